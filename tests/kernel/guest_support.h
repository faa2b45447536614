#pragma once
// What every guest-side test program shares: the Qt event loop the library's device-change
// notifications need, the loaded library and scanning helpers.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/kernel/hidlib_api.h"

namespace tm84d::kernel_test {

// A packed record's field by value: the test macros bind references, and a multi-byte field
// of a record that sits at an odd address must not be referenced.
template <typename T>
T value(T field) {
  return field;
}

// Runs the calling thread's event loop until `done` holds or `timeout` passes.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Runs the event loop until `counter` has not changed for 500 ms (at most 20 s): a plug or an
// unplug brings a burst of notices, one per kernel and udev event.
void let_settle(const std::function<int()>& counter);

// Runs this test program again with `arguments` (a child that drops to another user) and gives
// what it printed on standard output and standard error; empty when it could not be started.
std::string run_self(const std::string& arguments);

// The library, loaded on the main thread by run_tests.
const ::HidLibApi& lib();

// Scans and returns every listed record.
std::vector<THIDdevice> scan_all();
// The index and record of the first listed device with these IDs.
std::optional<std::pair<int, THIDdevice>> find_listed(std::uint16_t vendor, std::uint16_t product);

// Creates the QCoreApplication, loads the library on this (the main) thread unless the
// program reaches it only through the link, and runs every GoogleTest; a program that cannot
// run in this environment exits 77.
enum class Loading { library, through_link };
int run_tests(int argc, char** argv, Loading loading = Loading::library);

}  // namespace tm84d::kernel_test
