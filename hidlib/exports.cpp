// The 18 entry points: each one hands over to the library's single instance, made at load.
#include <cstdlib>

#pragma GCC visibility push(default)
#include "hidlib/hidlib.h"
#pragma GCC visibility pop

#include "hidlib/library.h"
#include "hidlib/notifier.h"

namespace {

std::unique_ptr<hidlib::Backend> choose_backend() {
  const char* bus = std::getenv("HIDLIB_VIRTUAL_BUS");
  if (bus && *bus)
    if (auto backend = hidlib::make_bus_backend(bus)) return backend;
  return hidlib::make_system_backend();
}

// Made when the library is loaded, on the loading thread; the library is linked so that it
// stays loaded until the process ends.
struct Loaded {
  Loaded() : library(new hidlib::Library(choose_backend())), notifier(new hidlib::ChangeNotifier(*library)) {}
  ~Loaded() {
    // A thread still inside the application's handler at exit keeps the state it uses.
    const bool notifier_ended = notifier->stop();
    if (notifier_ended) delete notifier;
    if (library->stop_reader() && notifier_ended) delete library;
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  hidlib::Library* library;
  hidlib::ChangeNotifier* notifier;
};

Loaded loaded;

hidlib::Library& lib() { return *loaded.library; }

}  // namespace

extern "C" {

uint8_t HIDscanForDevices(void) { return lib().scan(); }

void HIDGetDeviceInfo(uint8_t index, THIDdevice* device) { lib().device_info(index, device); }
uint8_t HIDopenDevice(uint8_t index) { return lib().open(index) ? 1 : 0; }
uint8_t HIDcloseDevice(void) { return lib().close() ? 1 : 0; }
uint8_t HIDwriteDevice(THIDreport report) { return lib().write(report); }
uint8_t HIDreadDevice(THIDreport* report) { return lib().read(report); }
uint8_t HIDOutputReportSize(void) { return lib().report_size(hidlib::ReportKind::output); }
uint8_t HIDInputReportSize(void) { return lib().report_size(hidlib::ReportKind::input); }
uint8_t HIDFeatureReportSize(void) { return lib().report_size(hidlib::ReportKind::feature); }
uint8_t HIDOutputReportCount(uint8_t id) { return lib().report_count(hidlib::ReportKind::output, id); }
uint8_t HIDInputReportCount(uint8_t id) { return lib().report_count(hidlib::ReportKind::input, id); }
uint8_t HIDFeatureReportCount(uint8_t id) { return lib().report_count(hidlib::ReportKind::feature, id); }
uint8_t HIDSetOutputReport(void* buffer) { return lib().set_report(hidlib::ReportKind::output, buffer); }
uint8_t HIDGetInputReport(void* buffer) { return lib().get_report(hidlib::ReportKind::input, buffer); }
uint8_t HIDSetFeatureReport(void* buffer) { return lib().set_report(hidlib::ReportKind::feature, buffer); }
uint8_t HIDGetFeatureReport(void* buffer) { return lib().get_report(hidlib::ReportKind::feature, buffer); }
void HIDsetEventHandler(THIDeventHandler handler) { lib().set_input_handler(handler); }

void USBsetEventHandler(TUSBeventHandler handler) { lib().set_change_handler(handler); }

}  // extern "C"
