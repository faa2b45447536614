/*
 * Fills a HidApi table by looking up each entry point by name in a loaded library, which must stay
 * loaded while the pointers are in use.
 */
#include "link/hid_api.h"

#include <dlfcn.h>

namespace tm84d {
namespace {

// Fn is deduced from the slot, so the pointer type comes from hidlib.h; dlsym matches the name
// alone.
template <class Fn>
bool bind(void* library, const char* name, Fn*& slot) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) return false;
  slot = reinterpret_cast<Fn*>(symbol);
  return true;
}

}  // namespace

std::variant<HidApi, std::string> bind_hid_api(void* library) {
  HidApi api;
// One word serves as both field and symbol name, so they must stay identical. The return leaves
// bind_hid_api itself, dropping the partly filled table.
#define TM84D_BIND(name) \
  if (!bind(library, #name, api.name)) return std::string(#name)
  TM84D_BIND(USBsetEventHandler);
  TM84D_BIND(HIDsetEventHandler);
  TM84D_BIND(HIDscanForDevices);
  TM84D_BIND(HIDGetDeviceInfo);
  TM84D_BIND(HIDopenDevice);
  TM84D_BIND(HIDcloseDevice);
  TM84D_BIND(HIDwriteDevice);
  TM84D_BIND(HIDreadDevice);
  TM84D_BIND(HIDOutputReportSize);
  TM84D_BIND(HIDInputReportSize);
  TM84D_BIND(HIDFeatureReportSize);
  TM84D_BIND(HIDOutputReportCount);
  TM84D_BIND(HIDInputReportCount);
  TM84D_BIND(HIDFeatureReportCount);
  TM84D_BIND(HIDSetOutputReport);
  TM84D_BIND(HIDGetInputReport);
  TM84D_BIND(HIDSetFeatureReport);
  TM84D_BIND(HIDGetFeatureReport);
#undef TM84D_BIND
  return api;
}

}  // namespace tm84d
