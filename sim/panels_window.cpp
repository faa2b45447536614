/*
 * Puts a PanelWindow for each panel in one row and lets the list above it hide all but one.
 */
#include "sim/panels_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tm84d::sim {

PanelsWindow::PanelsWindow(const std::vector<SimulatedPanel*>& panels, QWidget* parent) : QWidget(parent) {
  setWindowTitle("TM-84D simulator");
  auto* layout = new QVBoxLayout(this);
  chooser_ = new QComboBox(this);
  chooser_->addItem("All panels side by side");
  for (std::size_t i = 0; i < panels.size(); ++i) {
    chooser_->addItem(QString("Panel %1 (%2)").arg(i + 1).arg(QString::fromStdString(panels[i]->identity().serial)));
  }
  layout->addWidget(chooser_);
  auto* row = new QHBoxLayout;
  for (SimulatedPanel* panel : panels) {
    windows_.push_back(new PanelWindow(*panel, this));
    row->addWidget(windows_.back());
  }
  layout->addLayout(row);
  // Connected last, because adding the first list entry already changes the index.
  connect(chooser_, &QComboBox::currentIndexChanged, this, &PanelsWindow::show_panel);
}

void PanelsWindow::show_panel(int k) {
  // Setting the index emits the signal and re-enters this method with the same k; the check ends
  // that loop.
  if (chooser_->currentIndex() != k) chooser_->setCurrentIndex(k);
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    // Entry 0 is the whole row, so entry 2 shows windows_[1].
    windows_[i]->setVisible(k == 0 || static_cast<std::size_t>(k) == i + 1);
  }
  adjustSize();
}

}  // namespace tm84d::sim
