#pragma once
// One panel through the device link, for one run of the tool: choosing it, reading and
// writing its settings record, and the block writes of a firmware update. Every wait is
// bounded.
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/panel_list.h"
#include "panel/firmware_update.h"
#include "settings/tsettings.h"

namespace tm84d::cli {

// What the link shows to windows, kept for the tool to read.
class SessionUi : public LinkUi {
 public:
  void set_controls_enabled(bool) override {}
  void show_identity(const DeviceIdentity& id) override { identity = id; }
  void panel_opened(PanelState state) override {
    if (on_panel_opened) on_panel_opened(state);
  }
  void refresh() override { ++refreshes; }
  void show_message(LinkMessage message) override {
    messages.push_back(message);
    if (on_message) on_message(message);
  }

  DeviceIdentity identity;
  int refreshes = 0;
  std::vector<LinkMessage> messages;
  // Who follows the panel's openings and the messages as they come (a firmware update).
  std::function<void(PanelState)> on_panel_opened;
  std::function<void(LinkMessage)> on_message;
};

class Session {
 public:
  explicit Session(std::chrono::milliseconds timeout);

  // Loads the library without opening any panel. False with `error()` set when it fails.
  bool start();
  const std::string& error() const { return error_; }
  // Every panel there is now; kept for `open`.
  std::vector<PanelListing> panels();

  // Opens the panel at `path` and from then on follows the panel with its serial number, which
  // keeps it across the new device path it gets when it switches between its modes. A panel
  // whose number another panel of the last `panels()` shares, or that has none, is followed by
  // its path only: it is never taken for its twin, and is lost rather than guessed when its
  // path changes. A panel followed by its serial number that has left its path between the
  // listing and `open` is looked for by its number at once.
  bool open(const PanelListing& panel);
  // Whether `open` found the panel gone from the path it was listed at, and follows it by its
  // serial number wherever it comes back.
  bool moved() const { return moved_; }
  bool connected() const { return link_.connected(); }
  // Who holds the panel, when another process of this program kept the last search from
  // opening it.
  const std::optional<PanelHolder>& held_by() const { return link_.panel_held(); }
  bool boot_mode() const { return link_.boot_mode(); }
  const DeviceIdentity& identity() const { return ui_.identity; }
  // The link itself, for the panel layer's sequences.
  Link& link() { return link_; }

  // The panel's record from a poll reply placed after the call; empty on timeout.
  std::optional<Tsettings> read_record();
  // Sends bytes 0-112 of `record` and reads the record back; empty unless the panel holds
  // exactly those bytes afterwards.
  std::optional<Tsettings> write_record(const Tsettings& record);
  // The boot loader's settings reset, waiting until sent; the send's result.
  bool reset_settings();
  // A message of reply dispatch that arrives after `seen` messages, within the timeout.
  std::optional<LinkMessage> wait_message(std::size_t seen);
  std::size_t messages_seen() const { return ui_.messages.size(); }
  // Hands the panel's openings and dispatch's messages to `update` as they come, until the
  // returned guard goes.
  [[nodiscard]] std::shared_ptr<void> follow(FirmwareUpdate& update);

  // Device changes reach the link only while a wait follows them: each one closes and reopens
  // the panel, and a reply that arrives meanwhile would be lost. So waits for a reply leave
  // them queued, and only the waits for the panel's change of mode take them.
  enum class Follow { replies, changes };
  // True once `done` holds, false when the timeout (the session's unless given) comes first.
  // The link's hand-overs run meanwhile, and with Follow::changes the Qt event loop too.
  bool wait_until(const std::function<bool()>& done);
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                  Follow follow = Follow::replies);
  std::chrono::milliseconds timeout() const { return timeout_; }

  // From the command's first change to the panel on, a first stop request lets it finish; until
  // then that request ends every wait at once. A second request ends every wait.
  void begin_writing() { writing_ = true; }
  bool writing() const { return writing_; }
  // Whether the stop requests so far end this command's waits.
  bool stopping() const;

 private:
  const std::chrono::milliseconds timeout_;
  QTemporaryDir library_dir_;
  SessionUi ui_;
  Link link_;
  std::vector<PanelListing> listed_;
  std::string error_;
  bool moved_ = false;
  bool writing_ = false;
};

}  // namespace tm84d::cli
