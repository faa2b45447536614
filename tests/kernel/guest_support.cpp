/*
 * Runs the Qt event loop on behalf of the tests and starts the guest test programs. spin_until is
 * the basic wait, and let_settle repeats it until a counter stays still; both rely on the
 * QCoreApplication that run_tests creates. The scanning helpers go through lib(), which run_tests
 * calls ahead of the tests under Loading::library, so a failed load ends the program with 1.
 */
#include "tests/kernel/guest_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

namespace tm84d::kernel_test {

// `done` is asked before the deadline, so a condition that already holds gives true even with no
// time left.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QTimer tick;  // wakes the wait below even when nothing else happens
  tick.start(10);
  const QDeadlineTimer deadline(timeout.count());
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Each change opens a new 500 ms window: a last change at 300 ms ends the wait at about 800 ms.
void let_settle(const std::function<int()>& counter) {
  const QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired()) {
    const int seen = counter();
    if (!spin_until([&] { return counter() != seen; }, std::chrono::milliseconds(500))) return;
  }
}

std::string run_self(const std::string& arguments) {
  char self[512] = {};
  // readlink writes no terminator; the zeroed buffer and the spare byte supply it.
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {};
  std::string output;
  FILE* pipe = popen((std::string(self) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
  pclose(pipe);
  return output;
}

const ::HidLibApi& lib() { return load_hidlib(hidlib_path()); }

std::vector<THIDdevice> scan_all() {
  const int count = lib().scan();
  std::vector<THIDdevice> records(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) lib().info(static_cast<std::uint8_t>(i), &records[static_cast<std::size_t>(i)]);
  return records;
}

std::optional<std::pair<int, THIDdevice>> find_listed(std::uint16_t vendor, std::uint16_t product) {
  const auto records = scan_all();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].VendorID == vendor && records[i].ProductID == product) {
      return std::pair{static_cast<int>(i), records[i]};
    }
  }
  return std::nullopt;
}

int run_tests(int argc, char** argv, Loading loading) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Checked before loading, so a run without root needs no library.
  if (geteuid() != 0) {
    std::puts("skipped: the kernel tests make devices and need root (they run in the test guest)");
    return 77;
  }
  try {
    if (loading == Loading::library) lib();
  } catch (const std::runtime_error& error) {
    std::printf("cannot load the HID library: %s\n", error.what());
    return 1;
  }
  return RUN_ALL_TESTS();
}

}  // namespace tm84d::kernel_test
