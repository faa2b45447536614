#include "tests/kernel/hidlib_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace tm84d::kernel_test {
namespace {

template <typename F>
void bind(void* library, const char* name, F& slot) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("entry point missing: ") + name);
  slot = reinterpret_cast<F>(symbol);
}

HidLibApi load(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
  HidLibApi api;
  bind(library, "USBsetEventHandler", api.set_change_handler);
  bind(library, "HIDsetEventHandler", api.set_input_handler);
  bind(library, "HIDscanForDevices", api.scan);
  bind(library, "HIDGetDeviceInfo", api.get_device_info);
  bind(library, "HIDopenDevice", api.open);
  bind(library, "HIDcloseDevice", api.close);
  bind(library, "HIDwriteDevice", api.write);
  bind(library, "HIDreadDevice", api.read);
  bind(library, "HIDOutputReportSize", api.output_size);
  bind(library, "HIDInputReportSize", api.input_size);
  bind(library, "HIDFeatureReportSize", api.feature_size);
  bind(library, "HIDOutputReportCount", api.output_count);
  bind(library, "HIDInputReportCount", api.input_count);
  bind(library, "HIDFeatureReportCount", api.feature_count);
  bind(library, "HIDSetOutputReport", api.set_output);
  bind(library, "HIDGetInputReport", api.get_input);
  bind(library, "HIDSetFeatureReport", api.set_feature);
  bind(library, "HIDGetFeatureReport", api.get_feature);
  return api;
}

}  // namespace

const HidLibApi& load_hidlib(const std::string& path) {
  static std::once_flag once;
  static HidLibApi api;
  std::call_once(once, [&] { api = load(path); });
  return api;
}

std::string hidlib_path() {
  const char* path = std::getenv("TM84D_HIDLIB");
  if (path == nullptr || *path == '\0') throw std::runtime_error("TM84D_HIDLIB is not set");
  return path;
}

std::string text(const THIDshortString& s) { return std::string(s.text, s.length); }

}  // namespace tm84d::kernel_test
