#pragma once
// The HID access library loaded once per guest program, with the library tests' table of its
// 18 entry points.
#include <string>

#include "tests/hidlib/hid_lib_api.h"

namespace tm84d::kernel_test {

// Loads the library at `path` (once per process; later calls return the same table). Throws
// std::runtime_error naming the library or the missing entry points.
const ::HidLibApi& load_hidlib(const std::string& path);

// The library path the harness passes to the guest programs (TM84D_HIDLIB).
std::string hidlib_path();

// THIDshortString as a std::string.
std::string text(const THIDshortString& s);

}  // namespace tm84d::kernel_test
