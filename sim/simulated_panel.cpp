#include "sim/simulated_panel.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/trace.h"
#include "hidlib/bus_server.h"
#include "sim/panel_device.h"
#include "sim/report_descriptor.h"

namespace tm84d::sim {
namespace {

using Clock = std::chrono::steady_clock;

// A real device resets some time after its last answer; leaving at once would cut the
// connection before the answer has left the bus server's queue.
constexpr std::chrono::milliseconds answer_settle{50};
// Reports and bus actions waiting to go out. A host that sends faster than the panel answers
// (a flood of polls, or any host while the replies are delayed) finds the panel's OUT
// endpoint busy: its reports are refused until the queue has room again.
constexpr std::size_t max_outgoing = 256;
constexpr std::chrono::milliseconds usb_frame{1};
constexpr std::chrono::milliseconds wait_poll{10};

// The bus's frames come on a fixed clock: a report that waited for its frame moved at the
// frame's start, however late this thread woke from the wait; one that found the frame free
// moves as it comes. Taking the wake-up as the frame would slow the panel's clock by every
// late wake-up, about a tenth of a frame each.
Clock::time_point frame_start(Clock::time_point due, Clock::time_point came) { return came < due ? due : came; }

// Where the bus handler hands the host's reports.
class ReportSink {
 public:
  virtual bool take_report(std::span<const std::uint8_t> report) = 0;

 protected:
  ~ReportSink() = default;
};

// The bus calls a device's handler on its own thread and may still be inside a call when the
// panel goes; the handler therefore reaches the panel only through this guarded pointer.
class PanelHandler final : public hidbus::DeviceHandler {
 public:
  explicit PanelHandler(ReportSink* owner) : owner_(owner) {}
  void detach() {
    std::lock_guard lock(mutex_);
    owner_ = nullptr;
  }
  bool on_write(std::span<const uint8_t> report) override;
  bool on_set_report(hidbus::ReportKind kind, std::span<const uint8_t> report) override {
    return kind == hidbus::ReportKind::output && on_write(report);
  }
  std::optional<std::vector<uint8_t>> on_get_report(hidbus::ReportKind, uint8_t,
                                                    uint16_t) override {
    return std::nullopt;  // the panel reports only by interrupt IN
  }

 private:
  std::mutex mutex_;
  ReportSink* owner_;
};

bool PanelHandler::on_write(std::span<const uint8_t> report) {
  std::lock_guard lock(mutex_);
  return owner_ != nullptr && owner_->take_report(report);
}

}  // namespace

struct SimulatedPanel::Impl final : ReportSink {
  // Work for the sender thread, done in order: one input report, or a bus action.
  struct Outgoing {
    std::uint64_t generation;  // of the arrival it belongs to; older ones are dropped
    Clock::time_point not_before;
    std::optional<InputReport> report;
    std::optional<Packet> log_packet;  // logged when the packet's first report leaves
    BusAction action = BusAction::none;
  };

  Impl(std::shared_ptr<hidbus::BusServer> server, PanelOptions opts)
      : bus(std::move(server)), socket(bus->socket_path()), options(std::move(opts)),
        identity(options.identity), device(options.identity.release), start(Clock::now()) {
    handler = std::make_shared<PanelHandler>(this);
    sender = std::thread([this] { send_loop(); });
  }

  Millis now() const {
    if (options.clock) return options.clock();
    return std::chrono::duration_cast<Millis>(Clock::now() - start);
  }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

  void log(bool in, std::span<const std::uint8_t> packet) const {
    if (!options.on_packet) return;
    const PacketView view = view_packet(packet);
    options.on_packet({seconds(), in, view.cmd, {view.payload.begin(), view.payload.end()}});
  }

  hidbus::DeviceInfo device_info() const {
    hidbus::DeviceInfo info;
    info.vendor_id = identity.vendor_id;
    info.product_id = identity.product_id;
    info.release = device.boot_loader().release();
    info.manufacturer = identity.manufacturer;
    info.product = device.mode() == Mode::normal ? identity.product : identity.boot_product;
    info.serial = identity.serial;
    info.report_descriptor = panel_report_descriptor();
    info.read_write = options.read_write;
    return info;
  }

  // Both under `mutex`.
  void arrive() {
    id = bus->add_device(device_info(), handler);
    touch();
  }
  void leave() {
    if (!id) return;
    bus->remove_device(*id);
    id.reset();
    ++generation;
    touch();
  }
  void touch() {
    ++version;
    changed.notify_all();
  }

  bool take_report(std::span<const std::uint8_t> report) override;
  void queue_result(HostReportResult& result);
  void queue_action(BusAction action);
  void send_loop();
  void perform(std::unique_lock<std::mutex>& lock, BusAction action);
  bool sleep_until(std::unique_lock<std::mutex>& lock, Clock::time_point when);

  std::shared_ptr<hidbus::BusServer> bus;
  std::filesystem::path socket;
  const PanelOptions options;

  mutable std::mutex mutex;  // guards everything below
  mutable std::condition_variable changed;
  std::uint64_t version = 0;
  PanelIdentity identity;
  PanelDevice device;
  std::optional<std::uint32_t> id;
  std::uint64_t generation = 0;
  std::chrono::milliseconds reply_delay{0};
  int reports_in = 0;
  int reports_out = 0;
  Clock::time_point last_write_ack{};
  Clock::time_point last_input{};
  std::deque<Outgoing> outgoing;
  std::condition_variable outgoing_ready;
  bool stopping = false;

  const Clock::time_point start;
  std::shared_ptr<PanelHandler> handler;
  std::thread sender;
};

bool SimulatedPanel::Impl::take_report(std::span<const std::uint8_t> report) {
  std::unique_lock lock(mutex);
  if (outgoing.size() >= max_outgoing) return false;
  if (options.paced) {
    // An interrupt OUT endpoint takes one report per frame: hold the acknowledgement back.
    const auto arrived = Clock::now();
    trace::mark(trace::Point::wire_arrived, arrived);
    const auto due = last_write_ack + usb_frame;
    lock.unlock();
    std::this_thread::sleep_until(due);
    lock.lock();
    last_write_ack = frame_start(due, arrived);
    trace::mark(trace::Point::wire_taken, last_write_ack);
  }
  HostReportResult result = device.on_host_report(report, now());
  if (!result.accepted) return false;
  ++reports_in;
  // Logged before the replies are queued, so a log never shows an answer before its question.
  for (const Packet& packet : result.packets_in) log(true, packet);
  // An unplug takes effect before the host's next report: that one finds the panel gone.
  if (result.action == BusAction::unplug) {
    result.action = BusAction::none;
    leave();
  }
  queue_result(result);
  touch();
  if (options.paced) trace::mark(trace::Point::wire_acked);
  return true;
}

void SimulatedPanel::Impl::queue_result(HostReportResult& result) {
  const auto due = Clock::now() + reply_delay;
  for (Packet& packet : result.replies) {
    bool first = true;
    for (const InputReport& report : input_reports(packet)) {
      Outgoing item{generation, due, report, std::nullopt, BusAction::none};
      if (first) item.log_packet = packet;
      first = false;
      outgoing.push_back(std::move(item));
    }
  }
  if (result.action != BusAction::none) queue_action(result.action);
  outgoing_ready.notify_all();
}

void SimulatedPanel::Impl::queue_action(BusAction action) {
  outgoing.push_back({generation, Clock::now(), std::nullopt, std::nullopt, action});
  outgoing_ready.notify_all();
}

// Waits until `when` unless the panel is being destroyed; false when it is.
bool SimulatedPanel::Impl::sleep_until(std::unique_lock<std::mutex>& lock,
                                       Clock::time_point when) {
  return !outgoing_ready.wait_until(lock, when, [this] { return stopping; });
}

void SimulatedPanel::Impl::send_loop() {
  std::unique_lock lock(mutex);
  for (;;) {
    outgoing_ready.wait(lock, [this] { return stopping || !outgoing.empty(); });
    if (stopping) return;
    Outgoing item = std::move(outgoing.front());
    outgoing.pop_front();
    if (item.generation != generation) continue;  // meant for a device that has left
    auto due = item.not_before;
    if (item.report && options.paced) due = std::max(due, last_input + usb_frame);
    const auto ready = Clock::now();
    if (!sleep_until(lock, due)) return;
    if (item.generation != generation) continue;
    if (item.action != BusAction::none) {
      if (!sleep_until(lock, Clock::now() + answer_settle)) return;
      perform(lock, item.action);
      continue;
    }
    if (!id) continue;
    bus->send_input(*id, *item.report);
    last_input = frame_start(due, ready);
    ++reports_out;
    touch();
    if (item.log_packet) {
      lock.unlock();
      log(false, *item.log_packet);
      lock.lock();
    }
  }
}

void SimulatedPanel::Impl::perform(std::unique_lock<std::mutex>& lock, BusAction action) {
  if (!id) return;  // unplugged meanwhile: the mode has changed, the next plug shows it
  leave();
  if (action != BusAction::reenumerate) return;
  // The panel is away for a moment, as a USB device is between reset and enumeration.
  const std::uint64_t away = generation;
  if (!sleep_until(lock, Clock::now() + options.replug_gap)) return;
  if (!id && generation == away) arrive();
}

SimulatedPanel::SimulatedPanel(const std::filesystem::path& socket_path, PanelOptions options)
    : impl_(std::make_unique<Impl>(std::make_shared<hidbus::BusServer>(socket_path.string()),
                                   std::move(options))) {
  if (impl_->options.plugged) plug();
}

SimulatedPanel::SimulatedPanel(SimulatedPanel& bus_owner, PanelOptions options)
    : impl_(std::make_unique<Impl>(bus_owner.impl_->bus, std::move(options))) {
  if (impl_->options.plugged) plug();
}

SimulatedPanel::~SimulatedPanel() {
  impl_->handler->detach();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->outgoing_ready.notify_all();
  }
  impl_->sender.join();
  std::lock_guard lock(impl_->mutex);
  impl_->leave();
}

const std::filesystem::path& SimulatedPanel::socket_path() const { return impl_->socket; }

void SimulatedPanel::plug() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->id) impl_->arrive();
}

void SimulatedPanel::unplug() {
  std::lock_guard lock(impl_->mutex);
  impl_->leave();
}

bool SimulatedPanel::plugged() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->id.has_value();
}

std::optional<std::uint32_t> SimulatedPanel::device_id() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->id;
}

void SimulatedPanel::press(int k) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.model().press(k, impl_->now());
  impl_->touch();
}

void SimulatedPanel::release(int k) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.model().release(k, impl_->now());
  impl_->touch();
}

void SimulatedPanel::set_gpi(int k, bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.model().set_gpi(k, on);
  impl_->touch();
}

void SimulatedPanel::set_key_switch(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.model().set_key_switch(on);
  impl_->touch();
}

void SimulatedPanel::enter_boot() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->device.mode() == Mode::boot_loader) return;
  impl_->device.enter_boot();
  impl_->queue_action(BusAction::reenumerate);
  impl_->touch();
}

Mode SimulatedPanel::mode() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device.mode();
}

PanelIdentity SimulatedPanel::identity() const {
  std::lock_guard lock(impl_->mutex);
  PanelIdentity identity = impl_->identity;
  identity.release = impl_->device.boot_loader().release();
  return identity;
}

void SimulatedPanel::set_identity(const PanelIdentity& identity) {
  std::lock_guard lock(impl_->mutex);
  impl_->identity = identity;
  impl_->device.boot_loader().set_release(identity.release);
}

void SimulatedPanel::set_serial(const std::string& serial) {
  std::lock_guard lock(impl_->mutex);
  impl_->identity.serial = serial;
}

void SimulatedPanel::set_release(std::uint16_t release) {
  std::lock_guard lock(impl_->mutex);
  impl_->identity.release = release;
  impl_->device.boot_loader().set_release(release);
}

void SimulatedPanel::set_boot_name(const std::string& boot_product) {
  std::lock_guard lock(impl_->mutex);
  impl_->identity.boot_product = boot_product;
}

void SimulatedPanel::set_manufacturer(const std::string& manufacturer) {
  std::lock_guard lock(impl_->mutex);
  impl_->identity.manufacturer = manufacturer;
}

void SimulatedPanel::drop_replies(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.faults().drop = count;
}

void SimulatedPanel::corrupt_replies(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.faults().corrupt = count;
}

void SimulatedPanel::set_reply_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->reply_delay = delay;
}

void SimulatedPanel::set_mute(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.faults().mute = on;
}

void SimulatedPanel::set_ignore_boots(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.faults().ignore_boots = count;
}

void SimulatedPanel::set_fail_writes(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.faults().fail_writes = on;
}

void SimulatedPanel::unplug_after_blocks(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.faults().unplug_after_blocks = count;
}

void SimulatedPanel::fail_writes_after_blocks(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->device.faults().fail_writes_after_blocks = count;
}

void SimulatedPanel::set_listing_observer(std::function<void(pid_t)> observer) {
  impl_->bus->set_listing_observer(std::move(observer));
}

std::vector<Received> SimulatedPanel::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device.received();
}

void SimulatedPanel::clear_received() {
  std::lock_guard lock(impl_->mutex);
  impl_->device.clear_received();
}

Tsettings SimulatedPanel::record() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device.model().record(impl_->now());
}

void SimulatedPanel::set_record(const Tsettings& record) {
  std::lock_guard lock(impl_->mutex);
  const WrittenBytes bytes = written_part(record);
  impl_->device.model().write_settings(bytes, impl_->now());
  impl_->touch();
}

bool SimulatedPanel::output(int k) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device.model().output(k, impl_->now());
}

bool SimulatedPanel::gpi(int k) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device.model().gpi(k);
}

bool SimulatedPanel::key_held(int k) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device.model().key_held(k);
}

bool SimulatedPanel::key_switch() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device.model().key_switch();
}

UpdateProgress SimulatedPanel::update_progress() const {
  std::lock_guard lock(impl_->mutex);
  const BootLoader& boot = impl_->device.boot_loader();
  return {boot.flash_blocks(), boot.eeprom_blocks(), boot.faults(), boot.firmware_sound()};
}

std::vector<std::uint8_t> SimulatedPanel::flash() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device.boot_loader().flash();
}

std::vector<std::uint8_t> SimulatedPanel::eeprom() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->device.boot_loader().eeprom();
}

int SimulatedPanel::reports_in() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->reports_in;
}

int SimulatedPanel::reports_out() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->reports_out;
}

bool SimulatedPanel::wait_for(const std::function<bool(const SimulatedPanel&)>& done,
                              std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(impl_->mutex);
      seen = impl_->version;
    }
    if (done(*this)) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait_until(lock, std::min(deadline, now + wait_poll),
                              [&] { return impl_->version != seen; });
  }
}

}  // namespace tm84d::sim
