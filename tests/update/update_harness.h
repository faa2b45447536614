#pragma once
// The update window with everything it talks to: a simulated panel on its own virtual HID bus,
// the real link and library, a plain widget standing in for the main window, and scripted
// dialogs. One per process: the library is loaded once and reaches one link.
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

#include "link/link.h"
#include "sim/simulated_panel.h"
#include "tests/update/scripted_dialogs.h"
#include "update/uu.h"

namespace tm84d {

// Hands the link's calls to the update window, as the main window does in the program.
class UpdateWindowUi : public LinkUi {
 public:
  Tfu* tfu = nullptr;
  bool main_enabled = false;

  void set_controls_enabled(bool enabled) override { main_enabled = enabled; }
  void show_identity(const DeviceIdentity& id) override { tfu->show_identity(id); }
  void panel_opened(PanelState state) override { tfu->panel_opened(state); }
  void refresh() override {}
  void show_message(LinkMessage message) override { tfu->show_link_message(message); }
};

// The product's waits, but a verdict wait of 3 s rather than 10: long enough for a panel that
// restarted without a verdict to be found again before it ends, short enough that waiting it
// out for a silent panel costs the tests little.
inline Timings quick_verdict() {
  Timings timings;
  timings.verdict_wait = std::chrono::milliseconds(3000);
  return timings;
}

struct UpdateHarness {
  QTemporaryDir dir;
  std::unique_ptr<sim::SimulatedPanel> panel;
  QWidget main_window;
  ScriptedDialogs dialogs;
  UpdateWindowUi ui;
  Link link{ui};
  Tfu tfu{link, dialogs, &main_window, quick_verdict()};

  // Serves the panel and starts the link on it; false when anything fails.
  bool start(sim::PanelOptions options = {}) { return serve(std::move(options)) && connect(); }
  // The two halves of start: the panel on its bus, then the link.
  bool serve(sim::PanelOptions options) {
    if (!dir.isValid()) return false;
    ui.tfu = &tfu;
    const QString socket = dir.filePath(QStringLiteral("bus.sock"));
    panel = std::make_unique<sim::SimulatedPanel>(socket.toStdString(), std::move(options));
    qputenv("HIDLIB_VIRTUAL_BUS", socket.toLocal8Bit());
    return true;
  }
  bool connect() { return link.usb_init(dir.path().toStdString()); }

  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

}  // namespace tm84d
