#pragma once
// What the device link asks of the windows: the one narrow way from the link to whatever
// shows it (the main and update windows, the command-line tool, the tests).
#include <string>

#include "link/device_identity.h"
#include "link/link_message.h"

namespace tm84d {

// Who holds a panel that another process of this program works with (link/panel_hold.h).
struct PanelHolder {
  std::string program;  // the holder's program name; empty when it cannot be told
  long pid = 0;         // its process; 0 when it cannot be told
  std::string user;     // the user it runs as
  std::string problem;  // the panel's lock could not be taken at all, and why; the rest is then empty
};

// Where the panel is, as the link found it.
enum class PanelState { firmware, boot_loader, absent };

// Every call arrives on the UI thread (the thread that ran usb_init).
class LinkUi {
 public:
  virtual ~LinkUi() = default;
  virtual void set_controls_enabled(bool enabled) = 0;        // the main window's Cont
  virtual void show_identity(const DeviceIdentity& id) = 0;   // dev_name, dev_serial, dev_version
  // A search opened the panel, running its firmware or its boot loader (never `absent`).
  virtual void panel_opened(PanelState state) = 0;
  virtual void refresh() = 0;                                 // the main window's refresh
  virtual void show_message(LinkMessage message) = 0;         // returns when the operator closed it
  // The panel at `node` was found but cannot be opened for reading and writing, for the
  // reason `error` (an errno; see is_permission_error); told once per node, not on every
  // search. A user interface that cannot tell anyone ignores it.
  virtual void report_no_access(const std::string& /*node*/, int /*error*/) {}
  // The panel found is held by another process of this program and is not opened; told once
  // per panel. The link searches again every so often and takes the panel once it is free.
  virtual void report_panel_held(const PanelHolder& /*holder*/) {}
};

}  // namespace tm84d
