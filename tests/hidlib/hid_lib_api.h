/*
 * Lets a test call the shared library without linking against it. The pointer types come from the
 * library's own header through decltype, so a changed signature shows up when the tests are
 * compiled, while the addresses are looked up by name at run time. A test calls load() first and
 * goes on only if the returned string is empty; until then the pointers are null.
 */
#pragma once
// The library's 18 entry points, resolved with dlopen/dlsym exactly as an application does.
#include <dlfcn.h>

#include <string>

#include "hidlib/hidlib.h"

struct HidLibApi {
  decltype(&HIDscanForDevices) scan = nullptr;
  decltype(&HIDGetDeviceInfo) info = nullptr;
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

  // Loads the library and resolves every entry point; the error text when that fails.
  std::string load(const char* path) {
    // RTLD_NOW makes an unresolved dependency fail here instead of at the first call into the
    // library. The handle is not kept or closed, so the library stays loaded and the pointers stay
    // valid after load() returns.
    void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return ::dlerror();
    std::string missing;
    const auto get = [&](auto& fn, const char* name) {
      // fn is a reference to one of the members, so its reference is stripped to get the pointer
      // type to cast to.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      // Goes on after a failed lookup, so one run names every absent symbol, as in "missing:
      // HIDopenDevice HIDreadDevice".
      if (!fn) missing += std::string(" ") + name;
    };
    get(scan, "HIDscanForDevices");
    get(info, "HIDGetDeviceInfo");
    get(open, "HIDopenDevice");
    get(close, "HIDcloseDevice");
    get(write, "HIDwriteDevice");
    get(read, "HIDreadDevice");
    get(output_size, "HIDOutputReportSize");
    get(input_size, "HIDInputReportSize");
    get(feature_size, "HIDFeatureReportSize");
    get(output_count, "HIDOutputReportCount");
    get(input_count, "HIDInputReportCount");
    get(feature_count, "HIDFeatureReportCount");
    get(set_output, "HIDSetOutputReport");
    get(get_input, "HIDGetInputReport");
    get(set_feature, "HIDSetFeatureReport");
    get(get_feature, "HIDGetFeatureReport");
    get(set_input_handler, "HIDsetEventHandler");
    get(set_change_handler, "USBsetEventHandler");
    return missing.empty() ? std::string() : "missing:" + missing;
  }
};
