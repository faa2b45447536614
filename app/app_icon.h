#pragma once
// The program's icon: the panel's five keys, lit. Drawn rather than shipped as an image so
// that every size is sharp; the same shapes give the windows' icon, the hicolor theme's PNG
// files and its scalable SVG file.
#include <QColor>
#include <QIcon>
#include <QRectF>
#include <vector>

namespace tm84d {

// The icon is drawn on a square of this many units a side.
inline constexpr int icon_units = 16;

// One filled rounded rectangle of the icon, in units.
struct IconShape {
  QRectF rect;
  qreal corner_radius = 0;
  QColor color;
};

// The icon's shapes, back to front.
std::vector<IconShape> icon_shapes();

// The pixel sizes the icon is drawn in.
std::vector<int> icon_sizes();

QIcon application_icon();

}  // namespace tm84d
