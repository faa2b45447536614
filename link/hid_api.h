#pragma once
// The HID access library's 18 entry points, bound by name at run time.
#include <string>
#include <variant>

#include "hidlib/hidlib.h"

namespace tm84d {

struct HidApi {
  decltype(&::USBsetEventHandler) USBsetEventHandler = nullptr;
  decltype(&::HIDsetEventHandler) HIDsetEventHandler = nullptr;
  decltype(&::HIDscanForDevices) HIDscanForDevices = nullptr;
  decltype(&::HIDGetDeviceInfo) HIDGetDeviceInfo = nullptr;
  decltype(&::HIDopenDevice) HIDopenDevice = nullptr;
  decltype(&::HIDcloseDevice) HIDcloseDevice = nullptr;
  decltype(&::HIDwriteDevice) HIDwriteDevice = nullptr;
  decltype(&::HIDreadDevice) HIDreadDevice = nullptr;
  decltype(&::HIDOutputReportSize) HIDOutputReportSize = nullptr;
  decltype(&::HIDInputReportSize) HIDInputReportSize = nullptr;
  decltype(&::HIDFeatureReportSize) HIDFeatureReportSize = nullptr;
  decltype(&::HIDOutputReportCount) HIDOutputReportCount = nullptr;
  decltype(&::HIDInputReportCount) HIDInputReportCount = nullptr;
  decltype(&::HIDFeatureReportCount) HIDFeatureReportCount = nullptr;
  decltype(&::HIDSetOutputReport) HIDSetOutputReport = nullptr;
  decltype(&::HIDGetInputReport) HIDGetInputReport = nullptr;
  decltype(&::HIDSetFeatureReport) HIDSetFeatureReport = nullptr;
  decltype(&::HIDGetFeatureReport) HIDGetFeatureReport = nullptr;
};

// Looks the 18 names up in `library` (a dlopen handle) in the order above. Either every entry
// point is bound, or the result names the first one missing and nothing may be called.
std::variant<HidApi, std::string> bind_hid_api(void* library);

}  // namespace tm84d
