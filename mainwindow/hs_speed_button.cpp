#include "mainwindow/hs_speed_button.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace tm84d {

THSSpeedButton::THSSpeedButton(const QString& caption, QWidget* parent)
    : QAbstractButton(parent),
      // The design colours: silver with a silver shadow and a lighter hot-track.
      colors_{QColor(192, 192, 192), QColor(255, 255, 255), QColor(192, 192, 192),
              QColor(208, 208, 208)} {
  setText(caption);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
}

THSSpeedButton::Colors THSSpeedButton::style_colors(THSColorStyle style) {
  switch (style) {
    case THSColorStyle::lcsGreen:
      return {QColor(0, 175, 0), QColor(48, 255, 48), QColor(0, 128, 0), QColor(96, 207, 96)};
    case THSColorStyle::lcsRed:
      return {QColor(255, 0, 0), QColor(255, 192, 192), QColor(192, 0, 0),
              QColor(255, 112, 112)};
    case THSColorStyle::lcsGold:
      return {QColor(192, 192, 0), QColor(255, 255, 0), QColor(128, 128, 0),
              QColor(223, 223, 0)};
    case THSColorStyle::lcsBlue:
      return {QColor(0, 0, 255), QColor(160, 160, 255), QColor(0, 0, 160), QColor(112, 112, 255)};
    case THSColorStyle::lcsChrome:
      break;
  }
  return {QColor(192, 192, 192), QColor(255, 255, 255), QColor(192, 192, 192),
          QColor(208, 208, 208)};
}

void THSSpeedButton::set_color_style(THSColorStyle style) {
  if (style == color_style_ && drawing_style_ == DrawingStyle::bsModern) return;
  color_style_ = style;
  colors_ = style_colors(style);
  drawing_style_ = DrawingStyle::bsModern;
  update();
}

QSize THSSpeedButton::sizeHint() const { return {138, 57}; }

QColor THSSpeedButton::fill_color() const {
  if (isDown()) return down_color_;
  if (hot_ && isEnabled()) return colors_.hot_track;
  return colors_.face;
}

void THSSpeedButton::paint_bevel(QPainter& painter, const QRect& r) const {
  // Border width 1: light on the upper and left edges, shadow on the lower and right ones,
  // swapped while the button is held down.
  const QColor top_left = isDown() ? colors_.shadow : colors_.light;
  const QColor bottom_right = isDown() ? colors_.light : colors_.shadow;
  painter.setPen(top_left);
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  painter.setPen(bottom_right);
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
}

void THSSpeedButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect outer = rect();
  const QRect inner = outer.adjusted(1, 1, -2, -2);
  const QColor fill = fill_color();
  if (drawing_style_ == DrawingStyle::bsModern && !isDown()) {
    // The modern look shades the face from its light colour at the top to its shadow colour
    // at the bottom, so that a lit key reads as a lamp.
    QLinearGradient gradient(outer.topLeft(), outer.bottomLeft());
    gradient.setColorAt(0.0, colors_.light);
    gradient.setColorAt(0.45, fill);
    gradient.setColorAt(1.0, colors_.shadow);
    painter.fillRect(outer, gradient);
  } else {
    painter.fillRect(outer, fill);
  }
  painter.setPen(QColor(64, 64, 64));
  painter.drawRect(outer.adjusted(0, 0, -1, -1));
  paint_bevel(painter, inner);

  const bool hot = hot_ && isEnabled() && !isDown();
  painter.setFont(hot ? hot_track_font_ : caption_font_);
  QColor caption_color = hot ? palette().color(QPalette::WindowText) : QColor(0, 0, 0);
  if (!isEnabled()) caption_color = QColor(128, 128, 128);
  painter.setPen(caption_color);
  // Caption centred horizontally and placed at the top.
  painter.drawText(outer.adjusted(2, 3, -2, -2), Qt::AlignHCenter | Qt::AlignTop, text());
}

void THSSpeedButton::mousePressEvent(QMouseEvent* event) {
  setDown(true);
  emit mouse_down(event->button());
  event->accept();
}

void THSSpeedButton::mouseReleaseEvent(QMouseEvent* event) {
  // Not grouped: the button springs back as soon as the mouse button is let go.
  if (event->buttons() == Qt::NoButton) setDown(false);
  emit mouse_up(event->button());
  event->accept();
}

// The held look lasts until the release wherever the mouse goes meanwhile, as the key stays
// pressed on the panel until then; the base class would let it spring back on leaving.
void THSSpeedButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void THSSpeedButton::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void THSSpeedButton::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void THSSpeedButton::let_go() {
  if (!isDown()) return;
  setDown(false);
  emit lost();
}

// A disabled or hidden button is given no mouse events, so the release would never come.
void THSSpeedButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) let_go();
  QAbstractButton::changeEvent(event);
}

void THSSpeedButton::hideEvent(QHideEvent* event) {
  let_go();
  QAbstractButton::hideEvent(event);
}

}  // namespace tm84d
