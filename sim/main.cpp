// tm84d-sim: a TM-84D panel on the virtual HID bus, with its window unless headless.
#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/file_size_limit.h"
#include "base/stop_requests.h"
#include "eventloop/stop_listener.h"
#include "sim/control_channels.h"
#include "sim/packet_log.h"
#include "sim/panel_window.h"
#include "sim/panels_window.h"
#include "sim/sim_options.h"

namespace {

using tm84d::sim::SimOptions;

// A variable that is set but empty counts as absent. QT_QPA_PLATFORM alone is enough, so a
// platform such as offscreen gets its window without a display server.
bool display_present() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Bad options are reported on stderr with the usage text, and the empty result makes main return
// 2. An unset HIDLIB_VIRTUAL_BUS is passed to the parser as an empty string, never as a null
// pointer.
std::optional<SimOptions> read_options(int argc, char** argv) {
  const char* env = std::getenv("HIDLIB_VIRTUAL_BUS");
  const auto parsed =
      tm84d::sim::parse_sim_options({argv + 1, argv + argc}, env != nullptr ? env : "");
  if (!parsed.options) {
    std::fprintf(stderr, "tm84d-sim: %s\n%s", parsed.error.c_str(), tm84d::sim::sim_usage().c_str());
    return std::nullopt;
  }
  return parsed.options;
}

// The panels of one simulator; the first serves the bus, so it goes last.
class Panels {
 public:
  Panels(const SimOptions& options, tm84d::sim::PacketLog* log) {
    // With `panels` at 0 one panel is still made, but its packets are logged under number 0, which
    // leaves "panel" out of the line. With 3, the lines name panels 1, 2 and 3.
    for (int k = 1; k <= std::max(options.panels, 1); ++k) {
      tm84d::sim::PanelOptions panel = tm84d::sim::panel_options(options, k);
      const int named = options.panels > 0 ? k : 0;
      if (log != nullptr) panel.on_packet = [log, named](const tm84d::sim::PacketEvent& e) { log->write(e, named); };
      owned_.push_back(owned_.empty() ? std::make_unique<tm84d::sim::SimulatedPanel>(options.bus, panel)
                                      : std::make_unique<tm84d::sim::SimulatedPanel>(*owned_.front(), panel));
      if (options.boot) owned_.back()->enter_boot();
      list_.push_back(owned_.back().get());
    }
  }
  // Popping from the back fixes the order, which std::vector leaves open for its own elements: the
  // panels built from owned_.front() must go before it.
  ~Panels() {
    while (!owned_.empty()) owned_.pop_back();
  }
  Panels(const Panels&) = delete;
  Panels& operator=(const Panels&) = delete;
  const std::vector<tm84d::sim::SimulatedPanel*>& list() const { return list_; }

 private:
  std::vector<std::unique_ptr<tm84d::sim::SimulatedPanel>> owned_;
  std::vector<tm84d::sim::SimulatedPanel*> list_;
};

std::unique_ptr<QWidget> make_window(const SimOptions& options, const Panels& panels) {
  // The loop in Panels runs at least once, so front() below is valid even with `panels` at 0.
  if (options.panels > 0) return std::make_unique<tm84d::sim::PanelsWindow>(panels.list());
  return std::make_unique<tm84d::sim::PanelWindow>(*panels.list().front());
}

// The order of the locals matters, since they are destroyed in reverse: the window and the control
// channels are given plain pointers to the panels, and the panels' packet callbacks hold a plain
// pointer to the log.
int run(const SimOptions& options, QCoreApplication& app, bool windowed) {
  // Before anything is served: whoever sees the sockets may already send a signal. A stop request
  // ends the event loop, so that the destructors remove the sockets.
  tm84d::install_stop_requests();
  const tm84d::StopListener end_on_signals([](int) { QCoreApplication::quit(); });
  std::unique_ptr<tm84d::sim::PacketLog> log;
  if (!options.log.empty()) log = std::make_unique<tm84d::sim::PacketLog>(options.log);
  const Panels panels(options, log.get());

  tm84d::sim::ControlChannels control(panels.list());
  // Queued, so that the quit runs from the event loop, after the handler that met the quit line
  // has returned and passed on its answers.
  QObject::connect(&control, &tm84d::sim::ControlChannels::quit_requested, &app,
                   &QCoreApplication::quit, Qt::QueuedConnection);
  if (!options.control.empty()) {
    QString error;
    if (!control.listen(QString::fromStdString(options.control), error)) {
      std::fprintf(stderr, "tm84d-sim: control socket %s: %s\n", options.control.c_str(),
                   error.toLocal8Bit().constData());
      return 1;
    }
  }
  control.read_stdin();

  std::unique_ptr<QWidget> window;
  if (windowed) {
    window = make_window(options, panels);
    window->show();
  }
  std::fprintf(stderr, "tm84d-sim: serving %s on %s\n", options.panel.identity.product.c_str(),
               options.bus.c_str());
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  tm84d::take_file_size_limit_as_error();
  const auto options = read_options(argc, argv);
  if (!options) return 2;
  if (options->help) {
    std::fputs(tm84d::sim::sim_usage().c_str(), stdout);
    return 0;
  }
  const bool windowed = !options->headless && display_present();
  // A QApplication that finds no usable display ends the process, so a run without a window gets
  // the core application, which needs none.
  std::unique_ptr<QCoreApplication> app;
  if (windowed) {
    app = std::make_unique<QApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  try {
    // Everything run() owns, widgets included, is destroyed before `app`, as Qt requires. A log
    // that cannot be opened arrives below as an exception and becomes exit status 1.
    return run(*options, *app, windowed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tm84d-sim: %s\n", e.what());
    return 1;
  }
}
