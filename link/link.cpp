// The request slot, the worker that sends it, and the replies coming back.
#include "link/link.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "base/trace.h"
#include "link/commands.h"
#include "link/library_image.h"
#include "link/link_impl.h"
#include "link/reply.h"

namespace tm84d {
namespace {

constexpr auto slot_test_interval = std::chrono::milliseconds(1);

// The worker keeps the normal scheduling class it was started with: it sleeps whenever it has
// nothing to send, so it takes no processor time while idle, and when it has work the wire is
// waiting for it. Linux's idle class would give it almost nothing while any other program runs.
// Named, so it can be told apart in a process listing.
void name_worker() { pthread_setname_np(pthread_self(), "tm84d-link"); }

}  // namespace

Link::Link(LinkUi& ui) : Link(ui, embedded_hid_library()) {}

Link::Link(LinkUi& ui, std::span<const std::uint8_t> library_image)
    : impl_(std::make_unique<Impl>(ui, library_image)) {}

Link::~Link() {
  // Free the threads that wait on the UI thread first, so neither the worker nor a handler in
  // flight can hold up the shutdown.
  impl_->handover.cancel();
  impl_->device_changes.cancel();
  impl_->stop_worker();
  impl_->release_library();
}

bool Link::usb_init(const std::filesystem::path& dir) { return impl_->usb_init(LibraryFolders(dir)); }
bool Link::usb_init(const LibraryFolders& folders) { return impl_->usb_init(folders); }
const std::string& Link::init_error() const { return impl_->init_error; }
const LibraryPlacement& Link::library_placement() const { return impl_->placement; }
void Link::find_device() { impl_->find_device(); }
const std::optional<PanelHolder>& Link::panel_held() const { return impl_->held_by; }

void Link::set_timings(const Timings& timings) {
  std::lock_guard lock(impl_->reply_mutex);
  impl_->stale.set_reply_limit(timings.reply_limit);
}

void Link::terminate() { impl_->request_terminate(); }

SettingsStore& Link::settings() { return impl_->settings; }

bool Link::pending() const { return impl_->pending.load(std::memory_order_acquire); }

bool Link::place(std::uint8_t cmd, std::vector<std::uint8_t> payload) {
  // After terminate the worker takes nothing more: a request placed then would never go out.
  if (pending() || impl_->terminating()) return false;
  std::optional<DeviceIdentity> panel;
  if (cmd == cmd_save) {
    panel = impl_->operators_panel();
    impl_->save_placed([&payload](Tsettings& s) { overlay_written(s, payload); });
  }
  impl_->fill_slot(cmd, std::move(payload), panel);
  trace::mark(trace::Point::placed);
  impl_->raise(impl_->pending);
  return true;
}

bool Link::wait_sent() {
  impl_->wait_slot({});
  // The slot's result after terminate is that of a request sent before it.
  return !pending() && !impl_->terminating() && impl_->slot.result;
}

bool Link::save(const std::function<void(Tsettings&)>& edit, const std::function<void()>& between) {
  // The edit is made on the panel open now: another one opened during the wait must not get it.
  const std::optional<DeviceIdentity> panel = impl_->operators_panel();
  // Written at once, so that what the windows show meanwhile holds it.
  if (edit) impl_->settings.update(edit);
  impl_->wait_slot(between);
  if (pending() || impl_->terminating()) return false;
  const WrittenBytes bytes = impl_->save_placed(edit);
  impl_->fill_slot(cmd_save, {bytes.begin(), bytes.end()}, panel);
  impl_->raise(impl_->pending);
  return true;
}

bool Link::send_and_wait(std::uint8_t cmd, std::span<const std::uint8_t> payload) {
  impl_->wait_slot({});
  place(cmd, std::vector<std::uint8_t>(payload.begin(), payload.end()));
  return wait_sent();
}

Link::Ticket Link::queue(Streamed next, bool chained) {
  Impl& impl = *impl_;
  impl.wait_locked([&impl] { return !impl.queued; });
  const Ticket ticket = impl.tickets++;
  Impl::Request request{.cmd = next.request.cmd, .data = std::move(next.request.payload), .result = false,
                        .lead = std::move(next.lead), .ticket = ticket, .chained = chained, .panel = {}};
  {
    std::lock_guard lock(impl.wake_mutex);
    if (impl.terminate_requested) return ticket;  // never sent; result_of says false
    if (impl.pending.load(std::memory_order_acquire)) {
      // The worker takes it the moment the slot's request has gone out, or drops it.
      impl.queued = std::move(request);
      trace::mark(trace::Point::placed);
      return ticket;
    }
    // Everything before it has ended: a chained request after a failed one is not sent.
    if (chained && ticket > 0 && !impl.results[(ticket - 1) % impl.results.size()]) {
      impl.keep_result(ticket, false);
      return ticket;
    }
    impl.slot = std::move(request);
    trace::mark(trace::Point::placed);
    impl.pending.store(true, std::memory_order_release);
  }
  impl.worker_wake.notify_one();
  return ticket;
}

bool Link::result_of(Ticket ticket) {
  Impl& impl = *impl_;
  if (!impl.wait_locked([&impl, ticket] { return impl.ended > ticket; })) return false;
  trace::mark(trace::Point::woke);
  std::lock_guard lock(impl.wake_mutex);
  return impl.results[ticket % impl.results.size()];
}

void Link::wait_free(const std::function<void()>& between) { impl_->wait_slot(between); }

void Link::run_handover() { impl_->handover.run_posted(true); }

bool Link::connected() const { return impl_->connected.load(std::memory_order_acquire); }
bool Link::boot_mode() const { return impl_->boot_mode.load(std::memory_order_acquire); }
bool Link::need_refresh() const { return impl_->need_refresh.load(std::memory_order_acquire); }
void Link::refresh_on_change_only(bool on) { impl_->change_only.store(on, std::memory_order_release); }
void Link::want_refresh() { impl_->refresh_wanted.store(true, std::memory_order_release); }

void Link::Impl::raise(std::atomic<bool>& flag) {
  // Raised under the worker's lock, so the worker cannot test its flags, miss this one and
  // then sleep through the wake-up.
  {
    std::lock_guard lock(wake_mutex);
    flag.store(true, std::memory_order_release);
  }
  worker_wake.notify_one();
}

void Link::Impl::start_worker() { worker = std::thread([this] { worker_loop(); }); }

void Link::Impl::request_terminate() {
  {
    std::lock_guard lock(wake_mutex);
    terminate_requested = true;
  }
  worker_wake.notify_all();
  slot_freed.notify_all();
}

bool Link::Impl::terminating() {
  std::lock_guard lock(wake_mutex);
  return terminate_requested;
}

void Link::Impl::stop_worker() {
  request_terminate();
  if (worker.joinable()) worker.join();
}

void Link::Impl::worker_loop() {
  name_worker();
  for (;;) {
    {
      // Sleeps until there is work; a terminate request ends the worker before it takes more.
      std::unique_lock lock(wake_mutex);
      worker_wake.wait(lock, [this] {
        return terminate_requested || pending.load(std::memory_order_acquire) ||
               need_refresh.load(std::memory_order_acquire) || owed_due.load(std::memory_order_acquire);
      });
      if (terminate_requested) return;
    }
    const bool overdue = owe_overdue_save();
    const bool owed_now = owed_due.exchange(false, std::memory_order_acq_rel) || overdue;
    if (owed_now || pending.load(std::memory_order_acquire)) send_owed_save();
    if (pending.load(std::memory_order_acquire)) {
      trace::mark(trace::Point::taken);
      for (const Link::Send& lead : slot.lead) send_request(lead.cmd, lead.payload, {});
      slot.result = send_request(slot.cmd, slot.data, slot.panel);
      end_request();
    }
    if (need_refresh.exchange(false, std::memory_order_acq_rel)) {
      handover.run(UiHandover::From::worker, [this] { ui.refresh(); });
    }
  }
}

void Link::Impl::wait_slot(const std::function<void()>& between) {
  for (;;) {
    // The worker may be waiting for the UI thread to refresh before it can free the slot.
    handover.run_posted(false);
    if (!pending.load(std::memory_order_acquire)) {
      trace::mark(trace::Point::woke);
      return;
    }
    if (between) between();
    std::unique_lock lock(wake_mutex);
    if (terminate_requested) return;  // nothing will be sent any more
    slot_freed.wait_for(lock, slot_test_interval, [this] { return !pending.load(std::memory_order_acquire); });
  }
}

void Link::Impl::fill_slot(std::uint8_t cmd, std::vector<std::uint8_t> data, std::optional<DeviceIdentity> panel) {
  slot = Request{.cmd = cmd, .data = std::move(data), .result = false, .lead = {}, .ticket = tickets++,
                 .chained = false, .panel = std::move(panel)};
}

std::optional<DeviceIdentity> Link::Impl::operators_panel() {
  std::lock_guard lock(panel_mutex);
  return last_panel_id;
}

void Link::Impl::end_request() {
  {
    std::lock_guard lock(wake_mutex);
    keep_result(slot.ticket, slot.result);
    if (queued && queued->chained && !slot.result) {
      // Never written: what follows a failed request must not reach the panel.
      keep_result(queued->ticket, false);
      queued.reset();
    }
    if (queued) {
      // Taken at once, `pending` still high: the worker sends it on its next pass.
      slot = std::move(*queued);
      queued.reset();
    } else {
      pending.store(false, std::memory_order_release);
    }
  }
  trace::mark(trace::Point::freed);
  slot_freed.notify_all();
}

void Link::Impl::keep_result(Link::Ticket ticket, bool result) {
  results[ticket % results.size()] = result;
  ended = ticket + 1;
}

bool Link::Impl::wait_locked(const std::function<bool()>& done) {
  for (;;) {
    // The worker may be waiting for the UI thread to refresh before it can go on.
    handover.run_posted(false);
    std::unique_lock lock(wake_mutex);
    if (done()) return true;
    if (terminate_requested) return false;
    slot_freed.wait_for(lock, slot_test_interval, done);
  }
}

WrittenBytes Link::Impl::save_placed(const std::function<void(Tsettings&)>& edit) {
  std::lock_guard lock(reply_mutex);
  stale.save_placed();
  // The record holds what is sent: a reply copied in between the edit and this place cannot
  // stay in it.
  WrittenBytes bytes{};
  settings.update([&](Tsettings& s) {
    if (edit) edit(s);
    bytes = written_part(s);
  });
  // A poll reply copied in while the save waited for the slot may have been shown without the
  // edit; every reply until the save's answer leaves the record as it is now, so none would
  // show the edit again.
  refresh_wanted.store(true, std::memory_order_release);
  return bytes;
}

bool Link::Impl::send_request(std::uint8_t cmd, const std::vector<std::uint8_t>& data,
                              const std::optional<DeviceIdentity>& panel) {
  if (cmd != cmd_save) return send_packet(cmd, data);
  {
    // This save carries the whole written part: it takes the place of one still owed.
    std::lock_guard lock(panel_mutex);
    owed.reset();
  }
  const bool sent = send_save(data, true, panel);
  if (!sent) owe_save(data, panel);
  return sent;
}

bool Link::Impl::send_save(std::span<const std::uint8_t> payload, bool from_slot,
                           const std::optional<DeviceIdentity>& panel) {
  {
    std::lock_guard lock(reply_mutex);
    stale.save_sending(StaleReplyGuard::Clock::now(), from_slot);
  }
  {
    // A panel opened since the save was made (its own left meanwhile) never gets it.
    std::lock_guard lock(panel_mutex);
    if (open_panel_id && open_panel_id != panel) return false;
  }
  return send_packet(cmd_save, payload);
}

void Link::Impl::owe_save(std::span<const std::uint8_t> payload, const std::optional<DeviceIdentity>& panel) {
  // Kept for the panel the save was made for, and sent once it is open again: a device search
  // or a failed report must not silently undo an edit. Another panel never gets it, and one
  // opened since drops it, as panel_opened does.
  std::lock_guard panel_lock(panel_mutex);
  if (panel && (!open_panel_id || open_panel_id == panel)) owed = OwedSave{{payload.begin(), payload.end()}, *panel};
  std::lock_guard lock(reply_mutex);
  stale.save_failed(owed.has_value());
}

bool Link::Impl::owe_overdue_save() {
  // A save the panel has not answered in time may have been lost: the record as the operator
  // has it is owed and sent again. Its late answer, should it come, is still waited for.
  std::lock_guard panel_lock(panel_mutex);
  std::lock_guard lock(reply_mutex);
  if (!last_panel_id || !stale.save_overdue(StaleReplyGuard::Clock::now())) return false;
  const WrittenBytes operators = written_part(settings.load());
  owed = OwedSave{{operators.begin(), operators.end()}, *last_panel_id};
  return true;
}

void Link::Impl::send_owed_save() {
  std::vector<std::uint8_t> payload;
  std::optional<DeviceIdentity> panel;
  {
    std::lock_guard lock(panel_mutex);
    if (!owed || open_panel_id != owed->panel) return;
    payload = std::move(owed->payload);
    panel = owed->panel;
    owed.reset();
  }
  if (!send_save(payload, false, panel)) owe_save(payload, panel);
}

bool Link::Impl::send_packet(std::uint8_t cmd, std::span<const std::uint8_t> data) {
  if (!connected.load(std::memory_order_acquire)) return false;
  bool result = false;
  try {
    const auto packet = frame_packet(cmd, data);
    if (!packet) return false;
    // The library reads as many bytes as the device's output report has, at least one Treport.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(report_bytes, api.HIDOutputReportSize()));
    for (const Report& report : chunk_packet(*packet)) {
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
      std::copy(report.begin(), report.end(), buffer.begin());
      // A failed report does not stop the packet: the send's result is its last report's.
      trace::mark(trace::Point::report_call);
      result = api.HIDSetOutputReport(buffer.data()) != 0;
      trace::mark(trace::Point::report_back);
    }
  } catch (const std::bad_alloc&) {
    return result;
  }
  return result;
}

void Link::Impl::on_input_report(THIDreport report, std::uint8_t /*count*/) {
  std::shared_lock in_flight(handler_gate);
  if (Impl* link = active.load(std::memory_order_acquire)) link->hid_event(report);
}

void Link::Impl::hid_event(const THIDreport& report) {
  // Nothing may escape into the library: its reader thread would end.
  try {
    if (auto packet = rx.feed(std::span<const std::uint8_t, hid_report_bytes>(report.bytes))) dispatch(*packet);
  } catch (...) {
    rx.clear();
  }
}

void Link::Impl::dispatch(std::span<const std::uint8_t> packet) {
  const PacketView view = view_packet(packet);
  const ReplyAction action = classify_reply(view.cmd, view.payload);
  if (action.record) {
    const bool changed = take_settings_reply(view.cmd, *action.record);
    if (!action.refresh) {
      // A save's answer is not shown by itself, and the poll replies after it bring the same
      // record: the next one shows what it changed (a key lit by a press from the window).
      if (changed) refresh_wanted.store(true, std::memory_order_release);
    } else if (refresh_wanted.exchange(false, std::memory_order_acq_rel) || changed ||
               !change_only.load(std::memory_order_acquire)) {
      raise(need_refresh);
    }
  }
  if (action.message) show_message(*action.message);
}

bool Link::Impl::take_settings_reply(std::uint8_t cmd, const Tsettings& record) {
  std::lock_guard lock(reply_mutex);
  const bool current = stale.reply_is_current(cmd);
  bool changed = false;
  settings.update([&](Tsettings& s) {
    const Tsettings before = s;
    // A reply that shows the panel before the operator's latest save brings only its live
    // state.
    const WrittenBytes operators = written_part(s);
    s = record;
    if (!current) overlay_written(s, operators);
    changed = to_bytes(s) != to_bytes(before);
  });
  return changed;
}

void Link::Impl::show_message(LinkMessage message) {
  // The reader thread waits until the operator has closed the box, so nothing more is
  // dispatched meanwhile.
  handover.run(UiHandover::From::reader, [this, message] { ui.show_message(message); });
}

}  // namespace tm84d
