#pragma once
// What the device link asks of the windows: the one narrow way from the link to whatever
// shows it (the main and update windows, the command-line tool, the tests).
#include <string>

namespace tm84d {

// The open device's identity as UTF-8 text; all three empty when no panel was found.
struct DeviceIdentity {
  std::string name;     // product string, the model name
  std::string serial;   // serial number
  std::string version;  // "major.minor" from the release number
  bool operator==(const DeviceIdentity&) const = default;
};

// The messages of reply dispatch (title "Обновление программного обеспечения",
// information icon, OK), owned by the update window.
enum class LinkMessage {
  update_succeeded,  // "Обновление завершено успешно!"
  update_failed,     // "Ошибка в процессе обновления"
  error,             // "Error!"
  settings_reset,    // "Настройки сброшены!"
};

// Every call arrives on the UI thread (the thread that ran usb_init).
class LinkUi {
 public:
  virtual ~LinkUi() = default;
  virtual void set_controls_enabled(bool enabled) = 0;        // the main window's Cont
  virtual void show_identity(const DeviceIdentity& id) = 0;   // dev_name, dev_serial, dev_version
  virtual void set_indicator_open() = 0;                      // OpenIndicator turns lime
  virtual void set_update_buttons_enabled(bool enabled) = 0;  // select and def
  virtual void refresh() = 0;                                 // the main window's refresh
  virtual void show_message(LinkMessage message) = 0;         // returns when the operator closed it
  virtual void set_update_timer_interval(int ms) = 0;         // the update window's tmrb
  // The panel at `node` was found but cannot be opened for reading and writing, for the
  // reason `error` (an errno; see is_permission_error); told once per node, not on every
  // search. A user interface that cannot tell anyone ignores it.
  virtual void report_no_access(const std::string& /*node*/, int /*error*/) {}
};

}  // namespace tm84d
