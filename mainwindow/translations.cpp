#include "mainwindow/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace tm84d {
namespace {

QString qt_folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

}  // namespace

Translations::Translations(Language language) {
  if (language == Language::russian) {
    // The windows' own texts are Russian already; only Qt's need translating. Without the
    // file Qt's texts stay English, which costs nothing but looks.
    install(QStringLiteral("qtbase_ru"), qt_folder());
    return;
  }
  complete_ = install(QStringLiteral("tm84d_en"), QStringLiteral(":/i18n"));
  install(QStringLiteral("qtbase_en"), qt_folder());
}

QString text_in(Language language, const char* context, const char* source) {
  if (language == Language::english) {
    QTranslator english;
    if (english.load(QStringLiteral("tm84d_en"), QStringLiteral(":/i18n"))) {
      const QString text = english.translate(context, source);
      if (!text.isEmpty()) return text;
    }
  }
  return QString::fromUtf8(source);
}

bool Translations::install(const QString& name, const QString& folder) {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(name, folder) || !QCoreApplication::installTranslator(translator.get())) return false;
  installed_.push_back(std::move(translator));
  return true;
}

}  // namespace tm84d
