#pragma once
// The link's state, shared by its two source files (the request slot and worker; the
// connection). Not for use outside link/.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hidlib/hidlib.h"
#include "link/framing.h"
#include "link/hid_api.h"
#include "link/link.h"
#include "link/ui_handover.h"

namespace tm84d {

struct Link::Impl {
  Impl(LinkUi& link_ui, std::span<const std::uint8_t> library_image) : ui(link_ui), image(library_image) {}

  // Request slot and worker (link.cpp).
  void start_worker();
  void request_terminate();
  void stop_worker();
  void worker_loop();
  bool send_packet(std::uint8_t cmd, std::span<const std::uint8_t> data);
  void wait_slot(const std::function<void()>& between);
  void raise(std::atomic<bool>& flag);

  // Replies, on the library's reader thread (link.cpp).
  void hid_event(const THIDreport& report);
  void dispatch(std::span<const std::uint8_t> packet);
  void show_message(LinkMessage message);

  // The handlers registered with the library are plain functions; they reach the link that
  // registered them through `active`. A call in flight holds `handler_gate` shared, so the
  // link can wait for it to end before it goes away.
  static void on_input_report(THIDreport report, std::uint8_t count);
  static void on_device_change();
  inline static std::atomic<Impl*> active{nullptr};
  inline static std::shared_mutex handler_gate;

  // Connection, on the UI thread (connection.cpp).
  bool usb_init(const std::filesystem::path& dir);
  bool load_and_bind(const std::filesystem::path& dir);
  void find_device();
  void release_library();
  bool is_chosen(const THIDdevice& device) const;

  LinkUi& ui;
  const std::span<const std::uint8_t> image;
  SettingsStore settings;
  UiHandover handover;

  // Link flags: single bytes, release on write, acquire on test.
  std::atomic<bool> pending{false};
  std::atomic<bool> busy{false};
  std::atomic<bool> need_refresh{false};
  std::atomic<bool> connected{false};
  std::atomic<bool> boot_mode{false};
  std::atomic<bool> updating{false};
  std::atomic<bool> update_done{false};

  // Trequest. The UI thread writes it only while `pending` is low, the worker reads it only
  // while `pending` is high; `result` is stored before `pending` falls.
  struct Request {
    std::uint8_t cmd = 0;
    std::vector<std::uint8_t> data;  // owned by the slot: a copy taken when placed
    bool result = false;
  } slot;

  // Wakes the worker (a request, a refresh, terminate) and the UI thread's waits (a send done).
  std::mutex wake_mutex;
  std::condition_variable worker_wake;
  std::condition_variable slot_freed;
  bool terminate_requested = false;  // under wake_mutex
  std::thread worker;

  // The library: bound once by usb_init, never unloaded.
  HidApi api;
  bool handlers_registered = false;
  bool initialised = false;
  bool init_result = false;
  std::string init_error;
  std::function<bool(const PanelListing&)> chosen;  // UI thread only

  // rx_buffer: the reader thread's alone.
  Reassembler rx;
};

}  // namespace tm84d
