// The kernel back end on a machine without hidraw devices: everything answers "nothing", and
// loading, scanning and watching for changes neither fail nor hang. Skipped (77) where hidraw
// devices exist; the QEMU guest tests cover those.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/hidlib/hid_lib_api.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what);
  ++failures;
}

bool hidraw_nodes_present() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", ec)) {
    (void)entry;
    return true;
  }
  return false;
}

void change_handler() {}

}  // namespace

int main(int argc, char** argv) {
  if (hidraw_nodes_present()) {
    std::puts("hidraw devices present: skipped");
    return 77;
  }
  ::unsetenv("HIDLIB_VIRTUAL_BUS");
  QCoreApplication app(argc, argv);
  HidLibApi api;
  const std::string error = api.load(HIDLIB_PATH);
  if (!error.empty()) {
    std::fprintf(stderr, "load: %s\n", error.c_str());
    return 1;
  }
  api.set_change_handler(change_handler);
  check(api.scan() == 0, "scan finds nothing");
  THIDdevice d;
  std::memset(&d, 0x11, sizeof d);
  api.info(0, &d);
  check(d.Handle == HID_INVALID_HANDLE && d.VendorID == 0 && d.Path.length == 0, "record 0 is reset");
  check(api.open(0) == 0, "nothing to open");
  check(api.close() == 0, "nothing to close");
  check(api.input_size() == 0 && api.output_count(1) == 0, "no sizes or counts");
  uint8_t buffer[65] = {1};
  check(api.get_feature(buffer) == 0 && api.set_output(buffer) == 0, "no report requests");
  QCoreApplication::processEvents();
  std::puts(failures == 0 ? "all checks passed" : "checks failed");
  return failures == 0 ? 0 : 1;
}
