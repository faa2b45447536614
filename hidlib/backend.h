#pragma once
// The one interface every HID back end implements: the kernel's hidraw devices, or the devices
// served on a virtual bus. The library's module state (library.cpp) sees nothing else.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hidlib/record.h"
#include "hidlib/wait.h"

namespace hidlib {

enum class ReportKind { input, output, feature };

enum class ReadStatus { report, nothing, gone };

// A device opened by the library.
class OpenDevice {
 public:
  virtual ~OpenDevice();
  // What the device record shows as its Handle while the device is open.
  virtual uint32_t handle() const = 0;
  // Ready while a report is waiting or the device has gone; the reader thread waits on it as
  // long as the device lives.
  virtual Waitable input_ready() const = 0;
  // Takes one waiting input report, report ID first, without waiting. A report longer than
  // `report` is cut; bytes after a shorter one are left as they were. `gone` once the device
  // can give no more reports (unplugged, query only, cancelled).
  virtual ReadStatus read(std::span<uint8_t> report) = 0;
  // An interrupt OUT report, report ID first; false unless it was written within `limit`.
  virtual bool write(std::span<const uint8_t> report, std::chrono::milliseconds limit) = 0;
  // A set-report request of an output or feature report, report ID first.
  virtual bool set_report(ReportKind kind, std::span<const uint8_t> report) = 0;
  // A get-report request of an input or feature report: report[0] names the ID, the answer
  // fills `report` from byte 0.
  virtual bool get_report(ReportKind kind, std::span<uint8_t> report) = 0;
  // Makes transfers in flight and later ones fail at once; called when the library closes the
  // device while another thread may still hold it.
  virtual void cancel() = 0;
  // False once the device behind the handle has gone (unplugged, its bus ended), or when the
  // handle cannot tell: a scan then closes it rather than keep a dead one open.
  virtual bool present() = 0;
};

// A source of the system's device-change notifications, used by the notifier thread alone.
class ChangeMonitor {
 public:
  virtual ~ChangeMonitor();
  // Ready while a notification waits or the source has ended.
  virtual Waitable ready() const = 0;
  // Takes every notification waiting and says how many there were; nullopt when the source
  // has ended for good.
  virtual std::optional<int> take_notifications() = 0;
};

class Backend {
 public:
  virtual ~Backend();
  // Every HID interface present that can be described, in the system's order; nullopt when
  // the set of interfaces cannot be had.
  virtual std::optional<std::vector<DeviceIdentity>> enumerate() = 0;
  // Opens a listed path, for reading and writing or for query only; nullptr on failure.
  // `numbered` tells whether the device prefixes its reports with a report ID.
  virtual std::unique_ptr<OpenDevice> open(const std::string& path, bool read_write, bool numbered) = 0;
  // nullptr when the system offers no notifications at the moment. Asked on the loading thread
  // at load and on the notifier thread later: a source that needs a thread of its own to
  // receive on (a window's message queue) starts one.
  virtual std::unique_ptr<ChangeMonitor> monitor() = 0;
};

// The system's own HID devices: on Linux the hidraw back end.
std::unique_ptr<Backend> make_system_backend();
// The devices served on the virtual bus at `socket_path`; nullptr on a platform without one.
std::unique_ptr<Backend> make_bus_backend(std::string socket_path);

}  // namespace hidlib
