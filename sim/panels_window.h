#pragma once
// The window of a simulator of several panels: each panel's window side by side, or only the
// one chosen in the list at the top.
#include <QWidget>
#include <vector>

#include "sim/panel_window.h"

class QComboBox;

namespace tm84d::sim {

class PanelsWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PanelsWindow(const std::vector<SimulatedPanel*>& panels, QWidget* parent = nullptr);

  // 0 shows every panel; k (1-based) only panel k.
  void show_panel(int k);
  QComboBox* chooser() const { return chooser_; }
  PanelWindow* panel_window(int k) const { return windows_.at(static_cast<std::size_t>(k - 1)); }

 private:
  QComboBox* chooser_ = nullptr;
  std::vector<PanelWindow*> windows_;
};

}  // namespace tm84d::sim
