#pragma once
// A USB HID device made in the running kernel: a configfs gadget with one HID function, bound
// to a controller of dummy_hcd. The kernel sees a real USB device (usbhid binds it, its hidraw
// node sits under a USB parent with the string descriptors); this side plays the device
// through /dev/hidgN.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tm84d::kernel_test {

struct GadgetSpec {
  std::string name;  // configfs directory name, unique among the live gadgets
  std::uint16_t vendor = 0;
  std::uint16_t product_id = 0;
  std::uint16_t release = 0;  // bcdDevice
  std::string manufacturer;
  std::string product;
  std::string serial;  // must be unique: the hidraw node is found by it
  std::vector<std::uint8_t> descriptor;
  std::uint16_t report_length = 65;  // the IN endpoint's packet size: a longer report is cut
  // Without the interrupt OUT endpoint, output reports travel as set-report requests on the
  // control pipe, and /dev/hidgN delivers those too.
  bool no_out_endpoint = false;
};

// The device controllers dummy_hcd offers, in name order.
std::vector<std::string> usb_device_controllers();

class UsbHidGadget {
 public:
  // Builds the gadget and plugs it into `controller`; throws std::runtime_error naming the
  // configfs step that failed.
  UsbHidGadget(GadgetSpec spec, const std::string& controller);
  ~UsbHidGadget();  // unplugs and removes the gadget
  UsbHidGadget(const UsbHidGadget&) = delete;
  UsbHidGadget& operator=(const UsbHidGadget&) = delete;

  void unplug();

  // "/dev/hidrawN" once the host side has bound it, "" if not within `timeout`.
  std::string hidraw_node(std::chrono::milliseconds timeout) const;

  // The device side: opened on first use, non-blocking.
  // One report the host sent (interrupt OUT or set-report), or empty after `timeout`.
  std::vector<std::uint8_t> read_report(std::chrono::milliseconds timeout);
  // One input report towards the host.
  bool write_report(std::span<const std::uint8_t> report);
  // Waits until the host has taken the last input report written; false after `timeout`.
  bool flush(std::chrono::milliseconds timeout);
  int device_fd();

 private:
  void build(const std::string& controller);
  void remove();

  GadgetSpec spec_;
  std::string root_;
  bool plugged_ = false;
  int fd_ = -1;
};

}  // namespace tm84d::kernel_test
