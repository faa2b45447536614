// A HID library that lacks one of the 18 entry points (HIDGetFeatureReport). Every entry point
// it has ends the process, so a test that loads it sees any call that goes through. Loading
// it creates the file named by TM84D_LINK_TEST_MARKER, so a test also sees whether it ran.
#include <cstdio>
#include <cstdlib>

#include "hidlib/hidlib.h"

namespace {

[[noreturn]] void called() { std::abort(); }

struct LoadMarker {
  LoadMarker() {
    if (const char* path = std::getenv("TM84D_LINK_TEST_MARKER")) {
      if (std::FILE* marker = std::fopen(path, "w")) std::fclose(marker);
    }
  }
} load_marker;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint8_t HIDscanForDevices(void) { called(); }
__attribute__((visibility("default"))) void HIDGetDeviceInfo(uint8_t, THIDdevice*) { called(); }
__attribute__((visibility("default"))) uint8_t HIDopenDevice(uint8_t) { called(); }
__attribute__((visibility("default"))) uint8_t HIDcloseDevice(void) { called(); }
__attribute__((visibility("default"))) uint8_t HIDwriteDevice(THIDreport) { called(); }
__attribute__((visibility("default"))) uint8_t HIDreadDevice(THIDreport*) { called(); }
__attribute__((visibility("default"))) uint8_t HIDOutputReportSize(void) { called(); }
__attribute__((visibility("default"))) uint8_t HIDInputReportSize(void) { called(); }
__attribute__((visibility("default"))) uint8_t HIDFeatureReportSize(void) { called(); }
__attribute__((visibility("default"))) uint8_t HIDOutputReportCount(uint8_t) { called(); }
__attribute__((visibility("default"))) uint8_t HIDInputReportCount(uint8_t) { called(); }
__attribute__((visibility("default"))) uint8_t HIDFeatureReportCount(uint8_t) { called(); }
__attribute__((visibility("default"))) uint8_t HIDSetOutputReport(void*) { called(); }
__attribute__((visibility("default"))) uint8_t HIDGetInputReport(void*) { called(); }
__attribute__((visibility("default"))) uint8_t HIDSetFeatureReport(void*) { called(); }
__attribute__((visibility("default"))) void HIDsetEventHandler(THIDeventHandler) { called(); }
__attribute__((visibility("default"))) void USBsetEventHandler(TUSBeventHandler) { called(); }

}  // extern "C"
