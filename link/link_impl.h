#pragma once
// The link's state, shared by its two source files (the request slot and worker; the
// connection). Not for use outside link/.
#include <QTimer>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hidlib/hidlib.h"
#include "link/framing.h"
#include "link/hid_api.h"
#include "link/link.h"
#include "link/panel_hold.h"
#include "link/stale_replies.h"
#include "link/ui_handover.h"

namespace tm84d {

struct Link::Impl {
  Impl(LinkUi& link_ui, std::span<const std::uint8_t> library_image) : ui(link_ui), image(library_image) {}

  // Request slot and worker (link.cpp).
  void start_worker();
  void request_terminate();
  bool terminating();  // terminate() has been asked for
  void stop_worker();
  void worker_loop();
  bool send_packet(std::uint8_t cmd, std::span<const std::uint8_t> data);
  // `panel`: a save's, the panel it was made for.
  bool send_request(std::uint8_t cmd, const std::vector<std::uint8_t>& data, const std::optional<DeviceIdentity>& panel);
  bool send_save(std::span<const std::uint8_t> payload, bool from_slot, const std::optional<DeviceIdentity>& panel);
  void owe_save(std::span<const std::uint8_t> payload, const std::optional<DeviceIdentity>& panel);
  bool owe_overdue_save();
  void send_owed_save();
  // Writes `edit` into the record under reply_mutex and marks a save placed; the record's
  // written part after it.
  WrittenBytes save_placed(const std::function<void(Tsettings&)>& edit);
  void wait_slot(const std::function<void()>& between);
  // Waits as wait_slot does until `done` holds under wake_mutex; false after terminate.
  bool wait_locked(const std::function<bool()>& done);
  // A request has been sent: its result is kept, and the one queued behind it is taken or
  // dropped. Worker only.
  void end_request();
  // A request that is not part of a stream, into the free slot (UI thread).
  void fill_slot(std::uint8_t cmd, std::vector<std::uint8_t> data, std::optional<DeviceIdentity> panel);
  // The panel an edit made now is made for: the latest one opened in normal mode.
  std::optional<DeviceIdentity> operators_panel();
  void keep_result(Link::Ticket ticket, bool result);  // under wake_mutex
  void raise(std::atomic<bool>& flag);

  // Replies, on the library's reader thread (link.cpp).
  void hid_event(const THIDreport& report);
  void dispatch(std::span<const std::uint8_t> packet);
  // Whether the record changed.
  bool take_settings_reply(std::uint8_t cmd, const Tsettings& record);
  void show_message(LinkMessage message);

  // The handlers registered with the library are plain functions; they reach the link that
  // registered them through `active`. A call in flight holds `handler_gate` shared, so the
  // link can wait for it to end before it goes away.
  static void on_input_report(THIDreport report, std::uint8_t count);
  static void on_device_change();
  inline static std::atomic<Impl*> active{nullptr};
  inline static std::shared_mutex handler_gate;

  // Connection, on the UI thread (connection.cpp).
  bool usb_init(const LibraryFolders& folders);
  bool load_and_bind(const LibraryFolders& folders);
  void find_device();
  bool refuse_without_access(const THIDdevice& device);
  bool hold_panel(const THIDdevice& device);
  struct ListedPanel {
    std::uint8_t index;
    THIDdevice record;
  };
  std::optional<ListedPanel> first_panel(int count);
  bool still_open(const std::optional<ListedPanel>& panel) const;
  void close_device();
  void open_panel(const ListedPanel& panel);
  void panel_opened(const DeviceIdentity& panel);
  void release_library();
  bool is_chosen(const THIDdevice& device) const;

  LinkUi& ui;
  const std::span<const std::uint8_t> image;
  SettingsStore settings;
  UiHandover handover;
  // The library's device changes, run from the UI thread's event loop alone: a wait that runs
  // the other hand-overs but no events (the tool's) sees no device change.
  UiHandover device_changes;

  // Link flags: single bytes, release on write, acquire on test.
  std::atomic<bool> pending{false};
  std::atomic<bool> need_refresh{false};
  std::atomic<bool> connected{false};
  std::atomic<bool> boot_mode{false};
  // A save that failed waits for its panel: raised when that panel is open again.
  std::atomic<bool> owed_due{false};
  // refresh_on_change_only and want_refresh.
  std::atomic<bool> change_only{false};
  std::atomic<bool> refresh_wanted{true};

  // Trequest. The UI thread writes it only while `pending` is low, the worker reads it only
  // while `pending` is high; `result` is stored before `pending` falls.
  struct Request {
    std::uint8_t cmd = 0;
    std::vector<std::uint8_t> data;  // owned by the slot: a copy taken when placed
    bool result = false;
    std::vector<Link::Send> lead;  // sent before it, their results unused
    Link::Ticket ticket = 0;
    bool chained = false;  // dropped unless the request before it was sent
    std::optional<DeviceIdentity> panel;  // a save's: the panel it was made for
  } slot;
  // The request that waits behind the slot's. Under wake_mutex; it exists only while
  // `pending` is high, and the worker moves it into the slot without lowering `pending`.
  std::optional<Request> queued;
  Link::Ticket tickets = 0;  // numbers given out (UI thread)
  // Requests ended (sent, failed or dropped) and the results of the last four, by number
  // modulo four. Under wake_mutex.
  Link::Ticket ended = 0;
  std::array<bool, 4> results{};

  // Wakes the worker (a request, a refresh, terminate) and the UI thread's waits (a send done).
  std::mutex wake_mutex;
  std::condition_variable worker_wake;
  std::condition_variable slot_freed;
  bool terminate_requested = false;  // under wake_mutex
  std::thread worker;

  // Which settings replies may replace the operator's record (dispatch, place, the worker).
  std::mutex reply_mutex;
  StaleReplyGuard stale;  // under reply_mutex

  // The panel the operator works with, and a save it has not received. Taken before
  // reply_mutex when both are needed.
  struct OwedSave {
    std::vector<std::uint8_t> payload;
    DeviceIdentity panel;
  };
  std::mutex panel_mutex;
  std::optional<DeviceIdentity> open_panel_id;  // open in normal mode now
  std::optional<DeviceIdentity> last_panel_id;  // the latest one opened in normal mode
  std::optional<OwedSave> owed;

  // The open device's record as read after it was opened, handle included (UI thread).
  THIDdevice open_record{};

  // The library: bound once by usb_init, never unloaded.
  HidApi api;
  bool handlers_registered = false;
  bool initialised = false;
  bool init_result = false;
  std::string init_error;
  LibraryPlacement placement;
  // The node last reported as found without access, so a storm of searches tells it once.
  std::string denied_node;
  // This process's hold on the panel it works with, kept across the panel's trips into its
  // boot loader; who held the panel the last search found, and the key last told about.
  PanelHold hold;
  std::optional<PanelHolder> held_by;
  std::string told_held_key;
  QTimer hold_retry;
  std::function<bool(const PanelListing&)> chosen;  // UI thread only

  // rx_buffer: the reader thread's alone.
  Reassembler rx;
};

}  // namespace tm84d
