#pragma once
// The device link: the request slot and its worker, reply dispatch, loading the HID access
// library and finding the panel. It has no widget dependency; it reaches the windows only
// through LinkUi.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/timings.h"
#include "link/library_folder.h"
#include "link/link_ui.h"
#include "link/panel_list.h"
#include "link/settings_store.h"

namespace tm84d {

class Link {
 public:
  // One link per run. The library's handlers are plain C functions, so the link that ran
  // usb_init is the one they reach.
  // Create it on the UI thread: the link's hand-overs run on the thread that created it.
  explicit Link(LinkUi& ui);
  // The same with another library image in place of the one the program carries (tests);
  // `library_image` must outlive the link.
  Link(LinkUi& ui, std::span<const std::uint8_t> library_image);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Starts the worker, makes sure "HID_Lib.dll" in `dir` holds exactly the library carried in
  // the program, loads it, looks up its 18 entry points, registers the handlers and runs
  // find_device. False when any step fails. Runs once; later calls return the first result.
  bool usb_init(const std::filesystem::path& dir);
  // The same, with the file in the first of `folders` that serves (see library_folder.h).
  bool usb_init(const LibraryFolders& folders = program_library_folders());
  // Why usb_init failed, in English; empty when it succeeded or has not run.
  const std::string& init_error() const;
  // Which folder took the library file and which were passed over, once usb_init has run; no
  // folder when none could take it.
  const LibraryPlacement& library_placement() const;
  // Closes the device, rescans, opens the first "QORA-T" and tells normal mode from boot loader.
  void find_device();
  // Who holds the panel the last search found, when another process of this program held it
  // (or its lock could not be taken) and it was therefore not opened; empty otherwise.
  const std::optional<PanelHolder>& panel_held() const;
  // Every panel the library lists now, in its list order; empty before usb_init succeeded.
  std::vector<PanelListing> list_panels();
  // From now on find_device takes only a panel that `accept` takes (every panel when empty).
  void choose_panels(std::function<bool(const PanelListing&)> accept);
  // The link's waits from `timings` (the reply limit) instead of the product's own: tests
  // hand it shorter ones.
  void set_timings(const Timings& timings);
  // Asks the worker to stop (the main window's close); a request not yet taken is not sent.
  void terminate();

  SettingsStore& settings();

  // The request slot. UI thread only.
  bool pending() const;
  // Places a request into the free slot and raises `pending`. The payload is owned by the
  // slot until the send ends. A taken slot is left as it is and the result is false; false
  // too, with nothing placed, after terminate().
  // A cmd_save also writes its bytes into the record, as save does.
  bool place(std::uint8_t cmd, std::vector<std::uint8_t> payload = {});
  // The one way the record is edited and sent: writes `edit` into the record at once, waits
  // until the slot is free (`between` as for wait_free), then writes it again under the lock
  // that settings replies take, so a reply copied in meanwhile cannot undo it, and places the
  // record's written part as a settings write. Until the panel has answered it, settings
  // replies bring only their live state. False when nothing was placed (after terminate()).
  bool save(const std::function<void(Tsettings&)>& edit, const std::function<void()>& between = {});
  // Waits until the worker has sent the placed request, sleeping 1 ms between tests and
  // running the worker's posted hand-over (refresh); returns the send's result. False at once
  // after terminate().
  bool wait_sent();
  // Waits until the slot is free, places the request and waits until the worker has sent it:
  // the one way every request that waits for its send goes out. The send's result; false at
  // once after terminate().
  bool send_and_wait(std::uint8_t cmd, std::span<const std::uint8_t> payload = {});
  // The update's blocks go out as a stream: the worker goes from one request straight on to
  // the next, so the wire never waits for the UI thread in between. A request of the stream
  // is numbered (a Ticket) and its result is asked for by that number.
  using Ticket = std::uint64_t;
  struct Send {
    std::uint8_t cmd;
    std::vector<std::uint8_t> payload;
  };
  struct Streamed {
    // Sent first in the same turn, whatever their outcome (the erase before a block's write).
    std::vector<Send> lead;
    Send request;  // its send alone decides the result
  };
  // Places `next` behind the request the worker is sending, or into the free slot. At most
  // one waits behind the slot: while one does, this waits (as wait_sent) until it is taken.
  // `chained`: it is sent only if the request numbered just before it was sent; otherwise it
  // is never written and its result is false. Returns its number.
  Ticket queue(Streamed next, bool chained);
  // Waits (as wait_sent) until request `ticket` of the last four has ended; whether it was
  // sent. False at once after terminate().
  bool result_of(Ticket ticket);
  // Waits until the slot is free; `between` runs between tests (save lets the window handle
  // its messages there). The worker's posted hand-over runs too; the messages of dispatch
  // wait for the event loop (or `between`), so none opens in the middle of a flashing loop.
  void wait_free(const std::function<void()>& between);
  // Runs the hand-overs (refresh, a dispatch message) posted to the UI thread so far, if any.
  void run_handover();

  bool connected() const;
  bool boot_mode() const;
  // A poll reply waits to be shown.
  bool need_refresh() const;
  // With `on`, a poll reply is handed to the window's refresh only when it changed the record,
  // after the window has asked with want_refresh(), or after a panel was opened: a panel that
  // shows the same state poll after poll then costs no wake-up of the worker or the UI thread.
  // Off (the default), every poll reply is handed over, which a caller waiting for a poll's
  // answer relies on.
  void refresh_on_change_only(bool on);
  // The next poll reply is handed to refresh even if it changes nothing (a control shows
  // something the record does not, or the focus moved).
  void want_refresh();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tm84d
