#pragma once
// The HID access library's 18 entry points, looked up by name in the built library exactly as
// the application does it: dlopen once, dlsym each name, never unloaded.
#include <string>

#include "hidlib/hidlib.h"

namespace tm84d::kernel_test {

struct HidLibApi {
  decltype(&HIDscanForDevices) scan = nullptr;
  decltype(&HIDGetDeviceInfo) get_device_info = nullptr;
  decltype(&HIDopenDevice) open = nullptr;
  decltype(&HIDcloseDevice) close = nullptr;
  decltype(&HIDwriteDevice) write = nullptr;
  decltype(&HIDreadDevice) read = nullptr;
  decltype(&HIDOutputReportSize) output_size = nullptr;
  decltype(&HIDInputReportSize) input_size = nullptr;
  decltype(&HIDFeatureReportSize) feature_size = nullptr;
  decltype(&HIDOutputReportCount) output_count = nullptr;
  decltype(&HIDInputReportCount) input_count = nullptr;
  decltype(&HIDFeatureReportCount) feature_count = nullptr;
  decltype(&HIDSetOutputReport) set_output = nullptr;
  decltype(&HIDGetInputReport) get_input = nullptr;
  decltype(&HIDSetFeatureReport) set_feature = nullptr;
  decltype(&HIDGetFeatureReport) get_feature = nullptr;
  decltype(&HIDsetEventHandler) set_input_handler = nullptr;
  decltype(&USBsetEventHandler) set_change_handler = nullptr;
};

// Loads the library at `path` (once per process; later calls return the same table). Throws
// std::runtime_error naming the library or the missing entry point.
const HidLibApi& load_hidlib(const std::string& path);

// The library path the harness passes to the guest programs (TM84D_HIDLIB).
std::string hidlib_path();

// THIDshortString as a std::string.
std::string text(const THIDshortString& s);

}  // namespace tm84d::kernel_test
