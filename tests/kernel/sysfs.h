#pragma once
// Small helpers over sysfs and configfs for the guest-side peers.
#include <chrono>
#include <functional>
#include <string>

namespace tm84d::kernel_test {

// The whole file, or "" when it cannot be read.
std::string read_text(const std::string& path);
// Writes `value` to an attribute file; throws std::runtime_error naming the file on failure.
void write_text(const std::string& path, const std::string& value);

// Polls `done` every 10 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// "/dev/hidrawN" of the first hidraw device whose HID parent's uevent holds `line` (a whole
// line such as "HID_PHYS=x"), once its node exists; "" after `timeout`.
std::string find_hidraw(const std::string& line, std::chrono::milliseconds timeout);

}  // namespace tm84d::kernel_test
