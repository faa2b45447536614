#pragma once
// The simulator's panel behind a USB HID gadget: the host's reports read from /dev/hidgN go
// to the panel's pure device model, and its replies go back as input reports, so the link
// meets the panel over a real kernel's usbhid and hidraw. When the panel switches between
// firmware and boot loader it leaves the bus and comes back under the other product string
// and its firmware's release number, as the real panel re-enumerates.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/panel_device.h"
#include "tests/kernel/usb_gadget.h"

namespace tm84d::kernel_test {

class PanelGadget {
 public:
  // `spec` describes the panel running its firmware; in the boot loader its product string is
  // `boot_product`. Throws std::runtime_error when the gadget cannot be built.
  PanelGadget(GadgetSpec spec, std::string boot_product, std::string controller, std::uint16_t release);
  ~PanelGadget();
  PanelGadget(const PanelGadget&) = delete;
  PanelGadget& operator=(const PanelGadget&) = delete;

  std::string hidraw_node(std::chrono::milliseconds timeout) const;
  // Runs `use` on the panel while the serving thread keeps away from it.
  void with_panel(const std::function<void(sim::PanelDevice&, sim::Millis now)>& use);
  int host_reports() const { return host_reports_; }
  int failed_replies() const { return failed_replies_; }
  int replugs() const { return replugs_; }

 private:
  void serve();
  void answer(const std::vector<std::uint8_t>& report);
  void replug();
  sim::Millis now() const;

  const GadgetSpec spec_;
  const std::string boot_product_;
  const std::string controller_;
  std::unique_ptr<UsbHidGadget> gadget_;  // the serving thread's alone once it runs
  std::mutex mutex_;
  sim::PanelDevice device_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<bool> stop_{false};
  std::atomic<int> host_reports_{0};
  std::atomic<int> failed_replies_{0};
  std::atomic<int> replugs_{0};
  std::thread thread_;
};

}  // namespace tm84d::kernel_test
