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
  // Why usb_init failed; empty when it succeeded or has not run.
  const std::string& init_error() const;
  // Where the library file went when that was not the working directory, and why; else empty.
  const std::string& init_note() const;
  // Closes the device, rescans, opens the first "QORA-T" and tells normal mode from boot loader.
  void find_device();
  // Who holds the panel the last search found, when another process of this program held it
  // (or its lock could not be taken) and it was therefore not opened; empty otherwise.
  const std::optional<PanelHolder>& panel_held() const;
  // Every panel the library lists now, in its list order; empty before usb_init succeeded.
  std::vector<PanelListing> list_panels();
  // From now on find_device takes only a panel that `accept` takes (every panel when empty).
  void choose_panels(std::function<bool(const PanelListing&)> accept);
  // Asks the worker to stop (the main window's close); a request not yet taken is not sent.
  void terminate();

  SettingsStore& settings();

  // The request slot. UI thread only.
  bool pending() const;
  // Places a request into the free slot and raises `pending`. The payload is owned by the
  // slot until the send ends. A taken slot is left as it is and the result is false.
  // A cmd_save also writes its bytes into the record: until the panel has answered it,
  // settings replies bring only their live state.
  bool place(std::uint8_t cmd, std::vector<std::uint8_t> payload = {});
  // Waits until the worker has sent the placed request, sleeping 1 ms between tests and
  // running the worker's posted hand-over (refresh); returns the send's result. False at once
  // after terminate().
  bool wait_sent();
  // Waits until the slot is free; `between` runs between tests (save lets the window handle
  // its messages there). The worker's posted hand-over runs too; the messages of dispatch
  // wait for the event loop (or `between`), so none opens in the middle of a flashing loop.
  void wait_free(const std::function<void()>& between);
  // Runs the hand-overs (refresh, a dispatch message) posted to the UI thread so far, if any.
  void run_handover();

  bool connected() const;
  bool boot_mode() const;
  // A send is in progress; a poll reply waits to be shown.
  bool busy() const;
  bool need_refresh() const;
  // The update window's flags, shared with dispatch.
  bool updating() const;
  void set_updating(bool raised);
  bool update_done() const;
  void set_update_done(bool raised);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tm84d
