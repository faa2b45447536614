#pragma once
// A HID device made in the running kernel through /dev/uhid: the kernel gives it a hidraw node
// like any other HID device, and this side plays the device. A thread of its own records what
// the host sends (output reports, set-report requests) and answers get-report requests.
#include <linux/uhid.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tm84d::kernel_test {

struct UhidSpec {
  std::string name;  // HID_NAME: what the kernel calls the device
  std::string phys;  // must be unique: the device's hidraw node is found by it
  std::string uniq;  // HID_UNIQ
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint32_t version = 0;
  std::vector<std::uint8_t> descriptor;
};

// One request or report that reached the device from the host.
struct UhidEvent {
  std::uint32_t type = 0;   // UHID_OUTPUT, UHID_SET_REPORT, UHID_GET_REPORT, UHID_OPEN ...
  std::uint8_t kind = 0;    // UHID_FEATURE_REPORT, UHID_OUTPUT_REPORT or UHID_INPUT_REPORT
  std::uint8_t number = 0;  // the report number of a get or set request
  std::vector<std::uint8_t> data;
};

class UhidDevice {
 public:
  // Creates the device; throws std::runtime_error when /dev/uhid refuses.
  explicit UhidDevice(UhidSpec spec);
  ~UhidDevice();  // destroys the device if still present
  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;

  // Unplugs: the kernel removes the device and its hidraw node.
  void destroy();
  // Sends one input report as the device's interrupt IN would.
  bool send_input(std::span<const std::uint8_t> report);
  // What a get-report request of `kind` (UHID_*_REPORT) is answered with; unset kinds are
  // refused with an I/O error.
  void set_report_answer(std::uint8_t kind, std::vector<std::uint8_t> report);

  // "/dev/hidrawN" once the kernel has made it, "" if it has not within `timeout`.
  std::string hidraw_node(std::chrono::milliseconds timeout) const;

  std::vector<UhidEvent> events() const;
  // Waits until an event of `type` arrives at or after position `from` of events(); returns
  // it, or an event of type 0 after `timeout`.
  UhidEvent wait_event(std::uint32_t type, std::size_t from, std::chrono::milliseconds timeout) const;

 private:
  void serve();
  void answer(const uhid_event& request);
  bool write_event(const uhid_event& event);

  UhidSpec spec_;
  int fd_ = -1;
  int wake_fd_ = -1;
  bool destroyed_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<UhidEvent> events_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> answers_;
  std::thread thread_;
};

}  // namespace tm84d::kernel_test
