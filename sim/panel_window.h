#pragma once
// The simulated panel as a person sees it: five lit keys with their captions, the key switch,
// the inputs and outputs; in the boot loader, the update's progress. A thin shell: it reads the
// panel a few times a second and hands every click to it.
#include <QColor>
#include <QWidget>
#include <array>

#include "settings/tsettings.h"
#include "sim/simulated_panel.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tm84d::sim {

// The colour a key is lit in: `colour` 0 unlit, 1 green, 2 red, 3 yellow (two low bits used),
// dimmed by the brightness step `brg` 0-7 (three low bits used).
QColor key_light_colour(int colour, int brg);

class PanelWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PanelWindow(SimulatedPanel& panel, QWidget* parent = nullptr);

  // Reads the panel and shows it; the window's timer calls it, tests may too.
  void refresh();

  QPushButton* key_button(int k) const { return keys_[static_cast<std::size_t>(k)].button; }
  QCheckBox* gpi_box(int k) const { return keys_[static_cast<std::size_t>(k)].gpi; }
  QLabel* output_lamp(int k) const { return keys_[static_cast<std::size_t>(k)].output; }
  QCheckBox* key_switch_box() const { return key_switch_; }
  QCheckBox* plugged_box() const { return plugged_; }
  QLabel* identity_label() const { return identity_; }
  QLabel* boot_label() const { return boot_status_; }
  bool showing_boot_loader() const;

 private:
  struct KeyWidgets {
    QPushButton* button = nullptr;
    QLabel* output = nullptr;
    QCheckBox* gpi = nullptr;
  };
  QWidget* make_keys_page();
  QWidget* make_boot_page();
  void show_key(int k, const Tsettings& record);
  void show_identity();
  void show_boot_progress();

  SimulatedPanel& panel_;
  std::array<KeyWidgets, key_count> keys_{};
  QCheckBox* key_switch_ = nullptr;
  QCheckBox* plugged_ = nullptr;
  QLabel* identity_ = nullptr;
  QLabel* boot_status_ = nullptr;
  QProgressBar* boot_bar_ = nullptr;
  QStackedWidget* pages_ = nullptr;
};

}  // namespace tm84d::sim
