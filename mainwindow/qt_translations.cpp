#include "mainwindow/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace tm84d {

std::unique_ptr<QTranslator> install_qt_translations() {
  auto translator = std::make_unique<QTranslator>();
  // The windows speak Russian whatever the system's language is.
  if (translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator.get());
  }
  return translator;
}

}  // namespace tm84d
