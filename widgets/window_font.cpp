/*
 * Picks one family for both scripts by preference, then by search, then by a generic name, and
 * builds the windows' fonts from it.
 */
#include "widgets/window_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace tm84d {
namespace {

QString find_family() {
  const QStringList cyrillic = QFontDatabase::families(QFontDatabase::Cyrillic);
  if (cyrillic.contains(QStringLiteral("DejaVu Sans"))) return QStringLiteral("DejaVu Sans");
  const QStringList latin = QFontDatabase::families(QFontDatabase::Latin);
  for (const QString& family : cyrillic) {
    if (latin.contains(family) && !QFontDatabase::isFixedPitch(family)) return family;
  }
  return QStringLiteral("Sans Serif");
}

}  // namespace

QString window_font_family() {
  // The search runs on the first call only, so fonts installed later are not noticed until the
  // program restarts.
  static const QString family = find_family();
  return family;
}

QFont window_font(int pixel_height) {
  QFont font(window_font_family());
  font.setPixelSize(pixel_height);
  font.setBold(true);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace tm84d
