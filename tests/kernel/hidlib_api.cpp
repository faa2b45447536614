/*
 * Keeps one table of the HID library's entry points per process, takes its path from the
 * environment and turns failures into exceptions.
 */
#include "tests/kernel/hidlib_api.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace tm84d::kernel_test {

const ::HidLibApi& load_hidlib(const std::string& path) {
  static std::once_flag once;
  static ::HidLibApi api;
  // A throw leaves the flag unset, so the next call tries again.
  std::call_once(once, [&] {
    const std::string error = api.load(path.c_str());
    if (!error.empty()) throw std::runtime_error("cannot load " + path + ": " + error);
  });
  return api;
}

std::string hidlib_path() {
  const char* path = std::getenv("TM84D_HIDLIB");
  if (path == nullptr || *path == '\0') throw std::runtime_error("TM84D_HIDLIB is not set");
  return path;
}

std::string text(const THIDshortString& s) { return std::string(s.text, s.length); }

}  // namespace tm84d::kernel_test
