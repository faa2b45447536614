// Loading the HID library and finding the panel; all on the UI thread.
#include <variant>

#include "link/access_diagnosis.h"
#include "link/device_match.h"
#include "link/library_file.h"
#include "link/library_folder.h"
#include "link/link_impl.h"

namespace tm84d {

bool Link::Impl::usb_init(const LibraryFolders& folders) {
  if (initialised) return init_result;
  initialised = true;
  start_worker();
  init_result = load_and_bind(folders);
  if (init_result) find_device();
  return init_result;
}

bool Link::Impl::load_and_bind(const LibraryFolders& folders) {
  const LibraryPlacement placed = place_library_file(folders, image);
  if (!placed.error.empty()) {
    init_error = placed.error;
    return false;
  }
  init_note = placed.note;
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
  // Called on the UI thread only, where the link is also destroyed: no gate needed.
  if (Impl* link = active.load(std::memory_order_acquire)) link->find_device();
}

void Link::Impl::find_device() {
  if (!handlers_registered) return;
  if (connected.load(std::memory_order_acquire)) api.HIDcloseDevice();
  connected.store(false, std::memory_order_release);
  const int count = std::min<int>(api.HIDscanForDevices(), HID_MAX_DEVICES);
  ui.set_controls_enabled(false);
  for (int i = 0; i < count; ++i) {
    THIDdevice device{};
    const auto index = static_cast<std::uint8_t>(i);
    api.HIDGetDeviceInfo(index, &device);
    if (!is_panel(device)) continue;
    ui.show_identity(identity_of(device));
    if (refuse_without_access(device)) return;
    if (api.HIDopenDevice(index) == 0) return;
    connected.store(true, std::memory_order_release);
    if (is_boot_loader(short_string(device.Product))) {
      boot_mode.store(true, std::memory_order_release);
      ui.set_update_buttons_enabled(true);
      return;
    }
    ui.set_indicator_open();
    ui.set_update_buttons_enabled(false);
    boot_mode.store(false, std::memory_order_release);
    ui.set_controls_enabled(true);
    return;
  }
  ui.show_identity({});
}

// The library would open such a panel for query only and call that a success; every report
// would then go nowhere. The panel is not connected, and the operator learns why.
bool Link::Impl::refuse_without_access(const THIDdevice& device) {
  if (!access_denied(device)) {
    denied_node.clear();
    return false;
  }
  const std::string node(device_node(device));
  if (node != denied_node) {
    denied_node = node;
    ui.report_access_denied(node);
  }
  return true;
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
