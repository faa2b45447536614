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
  const qreal unit = size / 16.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(64, 64, 64));
  painter.drawRoundedRect(QRectF(0, 3 * unit, size, 10 * unit), unit, unit);
  // Green, red, yellow, unlit and green again, as the panel's keys may show.
  const std::array<QColor, 5> lights = {QColor(0, 175, 0), QColor(255, 0, 0), QColor(192, 192, 0),
                                        QColor(192, 192, 192), QColor(0, 175, 0)};
  const qreal key = 2.4 * unit;
  for (std::size_t k = 0; k < lights.size(); ++k) {
    painter.setBrush(lights[k]);
    painter.drawRect(QRectF(0.6 * unit + static_cast<qreal>(k) * 3.0 * unit, 5 * unit, key, 6 * unit));
  }
  return pixmap;
}

}  // namespace

QIcon application_icon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) icon.addPixmap(icon_pixmap(size));
  return icon;
}

}  // namespace tm84d
