#include "cli/session.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include "base/stop_requests.h"
#include "cli/choose.h"
#include "cli/worker_pool.h"
#include "panel/panel_requests.h"

namespace tm84d::cli {
namespace {

// Replies arrive on the library's thread without an event of the UI thread's, so waits also
// look at the link every few milliseconds.
constexpr int check_interval_ms = 2;

// A worker of flash or apply on several panels makes its folder inside one its parent names,
// which the parent removes at its end even when the worker was killed.
QString library_dir_template() {
  const QString parent = qEnvironmentVariable(worker_dir_variable);
  return (parent.isEmpty() ? QDir::tempPath() : parent) + QStringLiteral("/tm84d-cli-XXXXXX");
}

}  // namespace

Session::Session(std::chrono::milliseconds timeout)
    : timeout_(timeout), library_dir_(library_dir_template()), link_(ui_) {}

bool Session::start() {
  // Every run writes the library into a folder of its own: no file is left in the caller's
  // folder, and runs side by side never write the same file.
  if (!library_dir_.isValid()) {
    error_ = "cannot make a folder for the HID library: " + library_dir_.errorString().toStdString();
    return false;
  }
  link_.choose_panels([](const PanelListing&) { return false; });
  if (!link_.usb_init(library_dir_.path().toStdString())) {
    error_ = link_.init_error();
    return false;
  }
  return true;
}

std::vector<PanelListing> Session::panels() {
  listed_ = link_.list_panels();
  return listed_;
}

bool Session::open(const PanelListing& panel) {
  const std::string path = panel.path;
  const std::string serial = panel.identity.serial;
  const bool by_serial = has_own_serial(panel) && twins(listed_, panel).empty();
  bool first = true;
  link_.choose_panels([path, serial, by_serial, first](const PanelListing& p) mutable {
    const bool taken = first || !by_serial ? p.path == path : p.identity.serial == serial;
    if (taken) first = false;
    return taken;
  });
  link_.find_device();
  // The link shows an empty identity when its search found no panel at the path: the panel
  // has left it since it was listed, as it does when another process takes it into its boot
  // loader or back. One with a serial number to itself is looked for by that number, now and
  // wherever it comes back.
  moved_ = by_serial && !link_.connected() && !link_.panel_held() && ui_.identity == DeviceIdentity{};
  if (moved_) {
    link_.choose_panels([serial](const PanelListing& p) { return p.identity.serial == serial; });
    link_.find_device();
  }
  return link_.connected();
}

bool Session::wait_until(const std::function<bool()>& done) { return wait_until(done, timeout_); }

bool Session::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout, Follow follow) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Not every event dispatcher leaves socket notifiers alone when asked to, so a wait that
    // must not see device changes runs no events at all; the link's hand-overs run directly.
    if (follow == Follow::changes) QCoreApplication::processEvents(QEventLoop::AllEvents);
    link_.run_handover();
    if (done()) return true;
    if (stopping() || std::chrono::steady_clock::now() >= deadline) return false;
    QThread::msleep(check_interval_ms);
  }
}

bool Session::stopping() const {
  const StopLevel level = stop_level();
  return level == StopLevel::abandon || (level == StopLevel::finish && !writing_);
}

bool Session::reset_settings() { return tm84d::reset_settings(link_); }

std::optional<Tsettings> Session::read_record() {
  const int before = ui_.refreshes;
  if (!poll_and_wait(link_)) return std::nullopt;
  if (!wait_until([&] { return ui_.refreshes > before; })) return std::nullopt;
  return link_.settings().load();
}

std::optional<Tsettings> Session::write_record(const Tsettings& record) {
  const auto bytes = written_part(record);
  if (!link_.save([&bytes](Tsettings& s) { overlay_written(s, bytes); }) || !link_.wait_sent()) return std::nullopt;
  auto back = read_record();
  if (!back || written_part(*back) != bytes) return std::nullopt;
  return back;
}

std::shared_ptr<void> Session::follow(FirmwareUpdate& update) {
  ui_.on_panel_opened = [&update](PanelState state) { update.panel_opened(state); };
  ui_.on_message = [&update](LinkMessage message) { update.message(message); };
  return std::shared_ptr<void>(nullptr, [this](void*) {
    ui_.on_panel_opened = nullptr;
    ui_.on_message = nullptr;
  });
}

std::optional<LinkMessage> Session::wait_message(std::size_t seen) {
  if (!wait_until([&] { return ui_.messages.size() > seen; })) return std::nullopt;
  return ui_.messages[seen];
}

}  // namespace tm84d::cli
