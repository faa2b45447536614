#include "mainwindow/window_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace tm84d {
namespace {

const char* const tahoma_files[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                    "/usr/share/wine/fonts/tahomabd.ttf"};

QString find_family() {
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) return QStringLiteral("Tahoma");
  bool registered = false;
  for (const char* path : tahoma_files) {
    if (QFile::exists(QString::fromLatin1(path)) &&
        QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0) {
      registered = true;
    }
  }
  if (registered) return QStringLiteral("Tahoma");
  // DejaVu Sans covers Cyrillic and is on every Debian desktop; otherwise whatever sans-serif
  // with Cyrillic the system has.
  const QStringList families = QFontDatabase::families(QFontDatabase::Cyrillic);
  if (families.contains(QStringLiteral("DejaVu Sans"))) return QStringLiteral("DejaVu Sans");
  return families.isEmpty() ? QStringLiteral("Sans Serif") : families.front();
}

}  // namespace

QString window_font_family() {
  static const QString family = find_family();
  return family;
}

QFont window_font(int pixel_height) {
  QFont font(window_font_family());
  font.setPixelSize(pixel_height);
  font.setBold(true);
  font.setStyleHint(QFont::SansSerif);
  // This Tahoma is drawn for crisp, unsmoothed pixels: smoothed, its bold strokes wash out to
  // look regular at these sizes.
  if (font.family() == QLatin1String("Tahoma")) font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

}  // namespace tm84d
