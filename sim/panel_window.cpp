/*
 * Shows one simulated panel and passes the user's clicks on to it, keeping no panel state of its
 * own. The constructor builds two stacked pages, keys and boot loader, and a timer then calls
 * refresh(), which reads the panel and rewrites the widgets. Clicks go straight to the panel, and
 * their effect on lights and outputs appears at the next refresh. The handlers hang on clicked,
 * pressed and released, which setChecked() does not emit, so a refresh does not come back to the
 * panel as input.
 */
#include "sim/panel_window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "settings/fields.h"
#include "settings/value_names.h"

namespace tm84d::sim {
namespace {

constexpr int refresh_ms = 50;
const QColor unlit(48, 48, 48);
const QColor lamp_off(90, 90, 90);
const QColor lamp_on(0, 200, 0);

QColor mix(const QColor& from, const QColor& to, double share) {
  const auto channel = [share](int a, int b) {
    // Adding 0.5 before the cast rounds to the nearest whole value: from 48 to 220 with share
    // 0.3875 is 114.65, which becomes 115.
    return static_cast<int>(a + (b - a) * share + 0.5);
  };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                channel(from.blue(), to.blue()));
}

void paint(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget->palette();
  // refresh() comes here on every tick; leaving early when the colour is unchanged spares the
  // widget a palette change and a repaint.
  if (palette.color(role) == colour) return;
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

}  // namespace

QColor key_light_colour(int colour, int brg) {
  static const QColor full[] = {unlit, QColor(0, 220, 0), QColor(230, 0, 0), QColor(240, 210, 0)};
  // The mask keeps the index inside the four-entry table for any int: 6 gives 2, red.
  const int code = colour & 3;
  // An unlit key returns before the brightness is applied, so it looks the same at every step.
  if (code == 0) return unlit;
  // Eight steps from 12 % to 100 %; the dimmest step still shows which colour is lit.
  const double share = 0.3 + 0.7 * (brightness_step(static_cast<std::uint8_t>(brg)) + 1) /
                       static_cast<double>(brightness_names.size());
  // With eight steps, step 0 gives a share of 0.3 + 0.7 / 8 = 0.3875 and step 7 gives 1, the full
  // colour.
  return mix(unlit, full[code], share);
}

PanelWindow::PanelWindow(SimulatedPanel& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
  setWindowTitle("TM-84D simulator");
  auto* layout = new QVBoxLayout(this);
  identity_ = new QLabel(this);
  layout->addWidget(identity_);
  pages_ = new QStackedWidget(this);
  // The order fixes the page indexes that refresh() and showing_boot_loader() rely on: 0 for the
  // keys, 1 for the boot loader. Both pages must exist before the first refresh(), which writes to
  // the widgets made here.
  pages_->addWidget(make_keys_page());
  pages_->addWidget(make_boot_page());
  layout->addWidget(pages_);
  auto* bottom = new QHBoxLayout;
  key_switch_ = new QCheckBox("Key switch", this);
  connect(key_switch_, &QCheckBox::clicked, this, [this](bool on) { panel_.set_key_switch(on); });
  plugged_ = new QCheckBox("USB connected", this);
  connect(plugged_, &QCheckBox::clicked, this, [this](bool on) {
    if (on) {
      panel_.plug();
    } else {
      panel_.unplug();
    }
  });
  bottom->addWidget(key_switch_);
  bottom->addStretch();
  bottom->addWidget(plugged_);
  layout->addLayout(bottom);

  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &PanelWindow::refresh);
  timer->start(refresh_ms);
  // Fills the window at once instead of leaving it blank until the first tick.
  refresh();
}

QWidget* PanelWindow::make_keys_page() {
  auto* page = new QWidget(this);
  auto* grid = new QGridLayout(page);
  for (int k = 0; k < key_count; ++k) {
    KeyWidgets& key = keys_[static_cast<std::size_t>(k)];
    key.button = new QPushButton(page);
    key.button->setObjectName(QString("key%1").arg(k + 1));
    key.button->setMinimumSize(96, 72);
    key.button->setAutoFillBackground(true);
    // Press and release are passed on separately, so a key stays held for as long as the mouse
    // button does. Keys count from 0 here and from 1 in the labels.
    connect(key.button, &QPushButton::pressed, this, [this, k] { panel_.press(k); });
    connect(key.button, &QPushButton::released, this, [this, k] { panel_.release(k); });
    key.output = new QLabel(QString("OUT %1").arg(k + 1), page);
    key.output->setAlignment(Qt::AlignCenter);
    // A label does not fill its own background by default; without this the lamp colour set in
    // show_key() would not be seen.
    key.output->setAutoFillBackground(true);
    key.gpi = new QCheckBox(QString("GPI %1").arg(k + 1), page);
    connect(key.gpi, &QCheckBox::clicked, this, [this, k](bool on) { panel_.set_gpi(k, on); });
    grid->addWidget(key.button, 0, k);
    grid->addWidget(key.output, 1, k);
    grid->addWidget(key.gpi, 2, k);
  }
  return page;
}

QWidget* PanelWindow::make_boot_page() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  auto* title = new QLabel("Boot loader", page);
  QFont font = title->font();
  font.setPointSize(font.pointSize() * 2);
  title->setFont(font);
  title->setAlignment(Qt::AlignCenter);
  boot_status_ = new QLabel(page);
  boot_status_->setAlignment(Qt::AlignCenter);
  boot_bar_ = new QProgressBar(page);
  boot_bar_->setTextVisible(false);
  layout->addWidget(title);
  layout->addWidget(boot_status_);
  layout->addWidget(boot_bar_);
  return page;
}

bool PanelWindow::showing_boot_loader() const { return pages_->currentIndex() == 1; }

void PanelWindow::refresh() {
  const bool boot = panel_.mode() == Mode::boot_loader;
  pages_->setCurrentIndex(boot ? 1 : 0);
  // One record serves all the keys, so captions and lights belong to the same moment. The other
  // getters lock the panel separately and may see a slightly later state, which the next tick
  // evens out.
  const Tsettings record = panel_.record();
  for (int k = 0; k < key_count; ++k) show_key(k, record);
  key_switch_->setChecked(panel_.key_switch());
  plugged_->setChecked(panel_.plugged());
  show_identity();
  if (boot) show_boot_progress();
}

void PanelWindow::show_key(int k, const Tsettings& record) {
  const KeyWidgets& key = keys_[static_cast<std::size_t>(k)];
  const QString caption = QString::fromStdString(read_caption(record, k, 0)) + "\n" +
                          QString::fromStdString(read_caption(record, k, 1));
  if (key.button->text() != caption) key.button->setText(caption);
  const QColor light = key_light_colour(key_light(record, k), record.brg);
  paint(key.button, QPalette::Button, light);
  // Chooses readable text by the light's grey value: full yellow is 187 and gets black text, full
  // green is 110 and gets white.
  paint(key.button, QPalette::ButtonText, qGray(light.rgb()) > 128 ? Qt::black : Qt::white);
  paint(key.output, QPalette::Window, panel_.output(k) ? lamp_on : lamp_off);
  key.gpi->setChecked(panel_.gpi(k));
}

void PanelWindow::show_identity() {
  const PanelIdentity id = panel_.identity();
  const bool boot = panel_.mode() == Mode::boot_loader;
  const QString product = QString::fromStdString(boot ? id.boot_product : id.product);
  QString text = QString("%1 %2   serial %3   firmware %4.%5")
                     .arg(QString::fromStdString(id.manufacturer), product,
                          QString::fromStdString(id.serial))
                     .arg(id.release >> 8)
                     .arg(id.release & 0xFF);
  if (!panel_.plugged()) text += "   (unplugged)";
  if (identity_->text() != text) identity_->setText(text);
}

void PanelWindow::show_boot_progress() {
  const UpdateProgress progress = panel_.update_progress();
  const int blocks = progress.flash_blocks + progress.eeprom_blocks;
  QString text = blocks == 0 ? QString("Waiting for an update")
                             : QString("Received %1 flash and %2 EEPROM blocks")
                                   .arg(progress.flash_blocks)
                                   .arg(progress.eeprom_blocks);
  if (progress.faults > 0) text += QString(", %1 unsound").arg(progress.faults);
  if (!progress.firmware_sound) text += "\nNo sound firmware: update needed";
  if (boot_status_->text() != text) boot_status_->setText(text);
  // The panel cannot know how many blocks are coming: the bar runs while they arrive.
  boot_bar_->setVisible(blocks > 0);
  // With minimum and maximum both 0, Qt draws a moving busy bar instead of a percentage.
  boot_bar_->setRange(0, 0);
}

}  // namespace tm84d::sim
