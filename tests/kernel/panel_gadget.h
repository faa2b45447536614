#pragma once
// The simulator's panel behind a USB HID gadget: the host's reports read from /dev/hidgN go
// to the panel's pure device model, and its replies go back as input reports, so the link
// meets the panel over a real kernel's usbhid and hidraw.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/panel_device.h"
#include "tests/kernel/usb_gadget.h"

namespace tm84d::kernel_test {

class PanelGadget {
 public:
  PanelGadget(GadgetSpec spec, const std::string& controller, std::uint16_t release);
  ~PanelGadget();
  PanelGadget(const PanelGadget&) = delete;
  PanelGadget& operator=(const PanelGadget&) = delete;

  std::string hidraw_node(std::chrono::milliseconds timeout) const { return gadget_.hidraw_node(timeout); }
  // Runs `use` on the panel while the serving thread keeps away from it.
  void with_panel(const std::function<void(sim::PanelDevice&, sim::Millis now)>& use);
  int host_reports() const { return host_reports_; }
  int failed_replies() const { return failed_replies_; }

 private:
  void serve();
  sim::Millis now() const;

  UsbHidGadget gadget_;
  std::mutex mutex_;
  sim::PanelDevice device_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<bool> stop_{false};
  std::atomic<int> host_reports_{0};
  std::atomic<int> failed_replies_{0};
  std::thread thread_;
};

}  // namespace tm84d::kernel_test
