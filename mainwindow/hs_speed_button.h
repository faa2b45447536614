#pragma once
// The key buttons: a speed button that reports the press and the release of every mouse
// button (the panel's keys are pressed from the window with any of them) and shows the key's
// light in one of a few colour styles.
#include <QAbstractButton>
#include <QColor>
#include <QFont>

namespace tm84d {

enum class THSColorStyle { lcsChrome, lcsGreen, lcsRed, lcsGold, lcsBlue };

class THSSpeedButton : public QAbstractButton {
  Q_OBJECT

 public:
  // The two looks: the design look, and the one a colour style switches to.
  enum class DrawingStyle { bsNormal, bsModern };

  struct Colors {
    QColor face;
    QColor light;
    QColor shadow;
    QColor hot_track;
  };

  explicit THSSpeedButton(const QString& caption, QWidget* parent = nullptr);

  // Gives the button the style's colours and switches it to the modern look.
  void set_color_style(THSColorStyle style);
  THSColorStyle color_style() const { return color_style_; }
  DrawingStyle drawing_style() const { return drawing_style_; }
  const Colors& colors() const { return colors_; }
  static Colors style_colors(THSColorStyle style);

  void set_caption_font(const QFont& font) { caption_font_ = font; }
  const QFont& caption_font() const { return caption_font_; }
  void set_hot_track_font(const QFont& font) { hot_track_font_ = font; }

  QSize sizeHint() const override;

  // Springs back and reports `lost` when held down: the mouse button's release will not come
  // to this button any more.
  void let_go();

 signals:
  void mouse_down(Qt::MouseButton button);
  void mouse_up(Qt::MouseButton button);
  // Let go of while held down, without a release.
  void lost();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor fill_color() const;
  void paint_bevel(QPainter& painter, const QRect& r) const;

  THSColorStyle color_style_ = THSColorStyle::lcsChrome;
  DrawingStyle drawing_style_ = DrawingStyle::bsNormal;
  Colors colors_;
  QColor down_color_{255, 255, 255};
  QFont caption_font_;
  QFont hot_track_font_;
  bool hot_ = false;
};

}  // namespace tm84d
