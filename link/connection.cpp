// Loading the HID library and finding the panel; all on the UI thread.
#include <cstring>
#include <variant>

#include "link/access_diagnosis.h"
#include "link/access_probe.h"
#include "link/device_match.h"
#include "link/library_file.h"
#include "link/library_folder.h"
#include "link/link_impl.h"
#include "link/panel_key.h"

namespace tm84d {
namespace {

// How soon a search runs again after it found the panel held by another process.
constexpr int hold_retry_ms = 250;

}  // namespace

bool Link::Impl::usb_init(const LibraryFolders& folders) {
  if (initialised) return init_result;
  initialised = true;
  hold_retry.setSingleShot(true);
  hold_retry.setInterval(hold_retry_ms);
  QObject::connect(&hold_retry, &QTimer::timeout, [this] { find_device(); });
  start_worker();
  init_result = load_and_bind(folders);
  if (init_result) find_device();
  return init_result;
}

bool Link::Impl::load_and_bind(const LibraryFolders& folders) {
  placement = place_library_file(folders, image);
  if (placement.dir.empty()) {
    init_error = "no folder takes the HID library file: " + describe(placement.passed_over);
    return false;
  }
  auto loaded = load_library_image(image);
  if (auto* reason = std::get_if<std::string>(&loaded)) {
    init_error = *reason;
    return false;
  }
  auto bound = bind_hid_api(std::get<void*>(loaded));
  if (auto* missing = std::get_if<std::string>(&bound)) {
    init_error = "the HID library has no entry point " + *missing;
    return false;
  }
  Impl* none = nullptr;
  if (!active.compare_exchange_strong(none, this, std::memory_order_acq_rel)) {
    init_error = "another link already serves the HID library's handlers";
    return false;
  }
  api = std::get<HidApi>(bound);
  api.HIDsetEventHandler(&on_input_report);
  api.USBsetEventHandler(&on_device_change);
  handlers_registered = true;
  return true;
}

void Link::Impl::on_device_change() {
  // Called on the library's notification thread, which waits while the UI thread searches
  // from its event loop: one search for every notification.
  std::shared_lock in_flight(handler_gate);
  if (Impl* link = active.load(std::memory_order_acquire))
    link->device_changes.run(UiHandover::From::reader, [link] { link->find_device(); });
}

void Link::Impl::find_device() {
  if (!handlers_registered) return;
  held_by.reset();
  // Scanned with the panel still open: the library keeps it open while it stays attached
  // and listed as it was, so a change elsewhere (a plug brings a burst of them) never cuts
  // its traffic or a save on its way.
  const int count = std::min<int>(api.HIDscanForDevices(), HID_MAX_DEVICES);
  const std::optional<ListedPanel> panel = first_panel(count);
  if (still_open(panel)) {
    ui.show_identity(identity_of(panel->record));
    return;
  }
  close_device();
  ui.set_controls_enabled(false);
  if (!panel) {
    ui.show_identity({});
    return;
  }
  open_panel(*panel);
}

// The first listed device that is the panel; devices after it are not examined.
std::optional<Link::Impl::ListedPanel> Link::Impl::first_panel(int count) {
  for (int i = 0; i < count; ++i) {
    ListedPanel listed{static_cast<std::uint8_t>(i), {}};
    api.HIDGetDeviceInfo(listed.index, &listed.record);
    if (is_panel(listed.record) && is_chosen(listed.record)) return listed;
  }
  return std::nullopt;
}

// The very device that is open: same path, identity and report layout, and the same handle,
// which the library keeps only for a device that never left.
bool Link::Impl::still_open(const std::optional<ListedPanel>& panel) const {
  return connected.load(std::memory_order_acquire) && panel &&
         std::memcmp(&panel->record, &open_record, sizeof open_record) == 0;
}

void Link::Impl::close_device() {
  if (connected.exchange(false, std::memory_order_acq_rel)) {
    api.HIDcloseDevice();
    std::lock_guard lock(reply_mutex);
    stale.device_closed();
  }
  std::lock_guard lock(panel_mutex);
  open_panel_id.reset();
}

void Link::Impl::open_panel(const ListedPanel& panel) {
  const DeviceIdentity identity = identity_of(panel.record);
  ui.show_identity(identity);
  if (refuse_without_access(panel.record)) return;
  if (!hold_panel(panel.record)) return;
  if (api.HIDopenDevice(panel.index) == 0) return;
  api.HIDGetDeviceInfo(panel.index, &open_record);
  connected.store(true, std::memory_order_release);
  if (is_boot_loader(short_string(panel.record.Product))) {
    boot_mode.store(true, std::memory_order_release);
    ui.panel_opened(PanelState::boot_loader);
    return;
  }
  ui.panel_opened(PanelState::firmware);
  boot_mode.store(false, std::memory_order_release);
  panel_opened(identity);
  ui.set_controls_enabled(true);
}

void Link::Impl::panel_opened(const DeviceIdentity& panel) {
  // The window shows the panel's first answer whatever it holds: it may equal what was shown
  // before the search while the controls have changed meanwhile.
  refresh_wanted.store(true, std::memory_order_release);
  std::lock_guard panel_lock(panel_mutex);
  open_panel_id = last_panel_id = panel;
  if (!owed) return;
  if (owed->panel == panel) {
    raise(owed_due);
    return;
  }
  owed.reset();
  std::lock_guard lock(reply_mutex);
  stale.owed_dropped();
}

// The library would open such a panel for query only and call that a success; every report
// would then go nowhere. The panel is not connected, and the operator learns why: the record
// says only that the scan could not open it, so the node is asked once more for the reason.
bool Link::Impl::refuse_without_access(const THIDdevice& device) {
  if (!access_denied(device)) {
    denied_node.clear();
    return false;
  }
  const std::string node(device_node(device));
  if (node != denied_node) {
    denied_node = node;
    ui.report_no_access(node, read_write_open_error(node));
  }
  return true;
}

// Another process of this program works with the panel: it is not opened, the user interface
// hears of it once, and the search runs again until the panel is free.
bool Link::Impl::hold_panel(const THIDdevice& device) {
  const std::string key = hold_key(device);
  held_by = hold.take(key);
  if (!held_by) {
    told_held_key.clear();
    return true;
  }
  if (key != told_held_key) {
    told_held_key = key;
    ui.report_panel_held(*held_by);
  }
  hold_retry.start();
  return false;
}

void Link::Impl::release_library() {
  if (!handlers_registered) return;
  api.HIDsetEventHandler(nullptr);
  api.USBsetEventHandler(nullptr);
  {
    // Waits for a handler call already in flight; later ones find no link.
    std::unique_lock no_handler_in_flight(handler_gate);
    active.store(nullptr, std::memory_order_release);
  }
  if (connected.exchange(false, std::memory_order_acq_rel)) api.HIDcloseDevice();
  handlers_registered = false;
}

}  // namespace tm84d
