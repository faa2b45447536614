/*
 * Reads and writes small kernel attribute files, and polls for conditions that come true some time
 * after a device is plugged in. find_hidraw joins these: it repeats a scan of the hidraw class
 * through wait_until until a device's uevent text matches and its node exists.
 */
#include "tests/kernel/sysfs.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tm84d::kernel_test {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::string& path, const std::string& value) {
  std::ofstream out(path);
  out << value;
  // Buffered text reaches the file only here, so a value the kernel refuses shows up in the check
  // below; left to the destructor, the error would be lost.
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the clock, so `done` runs at least once whatever the timeout.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

std::string hidraw_with(const std::string& line) {
  // With the error code, a missing class directory gives an empty loop instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", error)) {
    // Appended, not joined with +: gcc 12 at -O2 takes a literal joined to a temporary for an
    // overlapping copy.
    std::string uevent_path = entry.path().string();
    uevent_path.append("/device/uevent");
    // The leading newline lets the first line match as a whole line too, so "HID_UNIQ=RULE-1" does
    // not match "HID_UNIQ=RULE-10".
    std::string uevent(1, '\n');
    uevent.append(read_text(uevent_path));
    if (uevent.find("\n" + line + "\n") == std::string::npos) continue;
    const std::string node = "/dev/" + entry.path().filename().string();
    struct stat st {};
    if (stat(node.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) return node;
  }
  return {};
}

}  // namespace

std::string find_hidraw(const std::string& line, std::chrono::milliseconds timeout) {
  std::string node;
  wait_until([&] { return !(node = hidraw_with(line)).empty(); }, timeout);
  return node;
}

}  // namespace tm84d::kernel_test
