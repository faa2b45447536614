#pragma once
// The windows' typeface: one bold sans-serif that draws both the Latin and the Cyrillic texts,
// so that no text is set in two faces side by side. DejaVu Sans (Debian's fonts-dejavu-core)
// is that face; without it, the first family the system lists with both scripts.
#include <QFont>

namespace tm84d {

// The family to use, found once.
QString window_font_family();

// Bold, `pixel_height` pixels high, in the family above.
QFont window_font(int pixel_height);

}  // namespace tm84d
