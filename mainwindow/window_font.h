#pragma once
// The windows' typeface: Tahoma bold. Debian's fonts-wine ships a Tahoma with Cyrillic outside
// fontconfig's folders, so it is registered with Qt here; without it the closest sans-serif
// with Cyrillic stands in.
#include <QFont>

namespace tm84d {

// Registers the Tahoma files once (later calls do nothing) and returns the family to use.
QString window_font_family();

// Bold, `pixel_height` pixels high, in the family above.
QFont window_font(int pixel_height);

}  // namespace tm84d
