/*
 * Builds the program's icon from one list of shapes measured in units. For each pixel size the
 * list is fetched anew, scaled and painted, so a change to the shapes reaches every size.
 */
#include "app/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <array>

namespace tm84d {
namespace {

QPixmap icon_pixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // At 48 pixels a unit is 3 pixels, so the 16 by 10 body covers 48 by 30.
  const qreal unit = size / static_cast<qreal>(icon_units);
  painter.scale(unit, unit);
  for (const IconShape& shape : icon_shapes()) {
    painter.setBrush(shape.color);
    painter.drawRoundedRect(shape.rect, shape.corner_radius, shape.corner_radius);
  }
  return pixmap;
}

}  // namespace

std::vector<IconShape> icon_shapes() {
  std::vector<IconShape> shapes{{QRectF(0, 3, 16, 10), 1, QColor(64, 64, 64)}};
  // Green, red, yellow, unlit and green again, as the panel's keys may show.
  const std::array<QColor, 5> lights = {QColor(0, 175, 0), QColor(255, 0, 0), QColor(192, 192, 0),
                                        QColor(192, 192, 192), QColor(0, 175, 0)};
  for (std::size_t k = 0; k < lights.size(); ++k) {
    // Keys start 3 units apart: the last spans 12.6 to 15.0, inside the 16-unit body.
    shapes.push_back({QRectF(0.6 + static_cast<qreal>(k) * 3.0, 5, 2.4, 6), 0, lights[k]});
  }
  return shapes;
}

std::vector<int> icon_sizes() { return {16, 32, 48, 64, 128, 256}; }

QIcon application_icon() {
  QIcon icon;
  for (int size : icon_sizes()) icon.addPixmap(icon_pixmap(size));
  return icon;
}

}  // namespace tm84d
