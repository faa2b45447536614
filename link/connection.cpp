// Loading the HID library and finding the panel; all on the UI thread.
#include <variant>

#include "link/device_match.h"
#include "link/library_file.h"
#include "link/link_impl.h"

namespace tm84d {

bool Link::Impl::usb_init(const std::filesystem::path& dir) {
  if (initialised) return init_result;
  initialised = true;
  start_worker();
  init_result = load_and_bind(dir);
  if (init_result) find_device();
  return init_result;
}

bool Link::Impl::load_and_bind(const std::filesystem::path& dir) {
  if (std::string reason = ensure_library_file(dir, image); !reason.empty()) {
    init_error = reason;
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
    if (!is_panel(device) || !is_chosen(device)) continue;
    ui.show_identity(identity_of(device));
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
