// The virtual bus back end: the devices served on a Unix socket (docs/virtual-bus.md).
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "hidlib/backend.h"
#include "hidlib/bus_owner.h"
#include "hidlib/bus_wire.h"
#include "hidlib/priority.h"

namespace hidlib {

namespace {

using hidbus::Message;
using hidbus::MsgType;
using Clock = std::chrono::steady_clock;

// How long the library waits for the server's answer to a question that has no limit of its
// own (enumeration, open, report requests).
constexpr std::chrono::milliseconds answer_limit{3000};
// Input reports waiting for the reader, as the system's queue keeps them; the oldest goes first.
constexpr std::size_t input_queue_limit = 64;
constexpr std::string_view path_prefix = "virtual-bus:";

int connect_bus(const std::string& socket_path) {
  sockaddr_un addr{};
  if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      !hidbus::foreign_bus(socket_path, fd).empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_message(int fd, MsgType type, std::span<const uint8_t> body) {
  const auto bytes = hidbus::frame(type, body);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads what the socket has (waiting up to `timeout_ms`, -1 for ever) into the deframer.
// False when the connection has ended.
bool pull(int fd, hidbus::Deframer& in, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  uint8_t buffer[4096];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return false;
  in.feed({buffer, static_cast<std::size_t>(n)});
  return !in.broken();
}

// The next message before the deadline; nullopt on time-out, end or garbage.
std::optional<Message> receive(int fd, hidbus::Deframer& in, Clock::time_point deadline) {
  for (;;) {
    if (auto m = in.next()) return m;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !pull(fd, in, static_cast<int>(left.count()))) return std::nullopt;
  }
}

std::optional<uint32_t> device_id_of(const std::string& path) {
  if (!path.starts_with(path_prefix)) return std::nullopt;
  uint32_t id = 0;
  const char* first = path.data() + path_prefix.size();
  const char* last = path.data() + path.size();
  const auto [end, ec] = std::from_chars(first, last, id);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return id;
}

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() { if (fd_ >= 0) ::close(fd_); }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class BusDevice : public OpenDevice {
 public:
  BusDevice(int fd, hidbus::Deframer in) : fd_(fd), in_(std::move(in)) {
    receiver_ = std::thread([this] { receive_loop(); });
  }
  ~BusDevice() override {
    cancel();
    receiver_.join();
    ::close(fd_);
  }
  BusDevice(const BusDevice&) = delete;
  BusDevice& operator=(const BusDevice&) = delete;

  uint32_t handle() const override { return static_cast<uint32_t>(fd_); }
  Waitable input_ready() const override { return input_event_.waitable(); }

  ReadStatus read(std::span<uint8_t> report) override {
    std::lock_guard lock(mutex_);
    if (inputs_.empty()) return gone_ ? ReadStatus::gone : ReadStatus::nothing;
    const auto& front = inputs_.front();
    std::copy_n(front.begin(), std::min(front.size(), report.size()), report.begin());
    inputs_.pop_front();
    if (inputs_.empty() && !gone_) input_event_.lower();
    return ReadStatus::report;
  }

  bool write(std::span<const uint8_t> report, std::chrono::milliseconds limit) override {
    auto answer = request(MsgType::write, report, limit);
    return answer && answer->type == MsgType::written && answer->body == std::vector<uint8_t>{0};
  }

  bool set_report(ReportKind kind, std::span<const uint8_t> report) override {
    hidbus::BodyWriter w;
    w.u8(static_cast<uint8_t>(kind == ReportKind::feature ? hidbus::ReportKind::feature : hidbus::ReportKind::output));
    w.bytes(report);
    auto answer = request(MsgType::set_report, w.data(), answer_limit);
    return answer && answer->type == MsgType::set_done && answer->body == std::vector<uint8_t>{0};
  }

  bool get_report(ReportKind kind, std::span<uint8_t> report) override {
    hidbus::BodyWriter w;
    w.u8(static_cast<uint8_t>(kind == ReportKind::feature ? hidbus::ReportKind::feature : hidbus::ReportKind::input));
    w.u8(report[0]).u16(static_cast<uint16_t>(report.size()));
    auto answer = request(MsgType::get_report, w.data(), answer_limit);
    if (!answer || answer->type != MsgType::get_done || answer->body.empty() || answer->body[0] != 0) return false;
    const std::span<const uint8_t> got = std::span<const uint8_t>(answer->body).subspan(1);
    std::fill(report.begin(), report.end(), uint8_t{0});
    std::copy_n(got.begin(), std::min(got.size(), report.size()), report.begin());
    return true;
  }

  void cancel() override { ::shutdown(fd_, SHUT_RDWR); }

  bool present() override {
    {
      std::lock_guard lock(mutex_);
      if (gone_) return false;
    }
    // The server's end may have closed before the receiver thread has seen it.
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0;
  }

 private:
  // Requests are answered in order; one is in flight at a time.
  std::optional<Message> request(MsgType type, std::span<const uint8_t> body, std::chrono::milliseconds limit) {
    std::lock_guard one_at_a_time(request_mutex_);
    std::unique_lock lock(mutex_);
    if (gone_) return std::nullopt;
    lock.unlock();
    if (!send_message(fd_, type, body)) return std::nullopt;
    lock.lock();
    if (!answer_cv_.wait_for(lock, limit, [this] { return gone_ || !answers_.empty(); })) {
      ++stale_answers_;  // its answer, should it come, belongs to no one
      return std::nullopt;
    }
    if (answers_.empty()) return std::nullopt;
    Message m = std::move(answers_.front());
    answers_.pop_front();
    return m;
  }

  void receive_loop() {
    // It stands for the bus's own completion of a transfer, which no load on the computer holds
    // up: every report written waits for it. At the reader's priority: in the ordinary class the
    // reader it wakes runs as soon as it is woken, so a burst of input reports does not outrun
    // it and overflow the queue.
    pthread_setname_np(pthread_self(), "THIDbus");
    raise_priority();
    bool alive = true;
    while (alive) {
      alive = pull(fd_, in_, -1);
      while (auto m = in_.next()) take(std::move(*m));
    }
    std::lock_guard lock(mutex_);
    gone_ = true;
    input_event_.raise();
    answer_cv_.notify_all();
  }

  void take(Message m) {
    std::lock_guard lock(mutex_);
    if (m.type == MsgType::input) {
      if (m.body.empty()) return;  // not a report: every report starts with its ID byte
      if (inputs_.size() == input_queue_limit) inputs_.pop_front();
      inputs_.push_back(std::move(m.body));
      input_event_.raise();
    } else if (stale_answers_ > 0) {
      --stale_answers_;
    } else {
      answers_.push_back(std::move(m));
      answer_cv_.notify_all();
    }
  }

  const int fd_;
  Event input_event_;  // raised while an input report waits or the device has gone
  hidbus::Deframer in_;  // the receiver thread's
  std::mutex request_mutex_;
  std::mutex mutex_;  // everything below
  std::condition_variable answer_cv_;
  std::deque<std::vector<uint8_t>> inputs_;
  std::deque<Message> answers_;
  std::size_t stale_answers_ = 0;
  bool gone_ = false;
  std::thread receiver_;
};

class BusMonitor : public ChangeMonitor {
 public:
  BusMonitor(int fd, hidbus::Deframer in) : fd_(fd), in_(std::move(in)) {}
  ~BusMonitor() override { ::close(fd_); }
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;

  Waitable ready() const override { return Waitable(fd_); }

  std::optional<int> take_notifications() override {
    const bool alive = pull(fd_, in_, 0);
    int changes = 0;
    while (auto m = in_.next()) changes += m->type == MsgType::change ? 1 : 0;
    if (!alive && changes == 0) return std::nullopt;
    return changes;
  }

 private:
  const int fd_;
  hidbus::Deframer in_;
};

class BusBackend : public Backend {
 public:
  explicit BusBackend(std::string socket_path) : socket_path_(std::move(socket_path)) {}

  std::optional<std::vector<DeviceIdentity>> enumerate() override {
    FdGuard fd(connect_bus(socket_path_));
    if (fd.get() < 0 || !send_message(fd.get(), MsgType::enumerate, {})) return std::nullopt;
    hidbus::Deframer in;
    const auto deadline = Clock::now() + answer_limit;
    std::vector<DeviceIdentity> found;
    for (;;) {
      auto m = receive(fd.get(), in, deadline);
      if (!m) return std::nullopt;
      if (m->type == MsgType::end) return found;
      if (m->type != MsgType::device) return std::nullopt;
      // One record that cannot be read is one device that cannot be listed, not an empty bus.
      if (auto record = hidbus::decode_device(m->body)) found.push_back(identity_of(*record));
    }
  }

  std::unique_ptr<OpenDevice> open(const std::string& path, bool read_write, bool) override {
    const auto id = device_id_of(path);
    if (!id) return nullptr;
    FdGuard fd(connect_bus(socket_path_));
    hidbus::BodyWriter w;
    w.u32(*id).u8(read_write ? 1 : 0);
    if (fd.get() < 0 || !send_message(fd.get(), MsgType::open, w.data())) return nullptr;
    hidbus::Deframer in;
    auto answer = receive(fd.get(), in, Clock::now() + answer_limit);
    if (!answer || answer->type != MsgType::opened || answer->body != std::vector<uint8_t>{0}) return nullptr;
    return std::make_unique<BusDevice>(fd.release(), std::move(in));
  }

  std::unique_ptr<ChangeMonitor> monitor() override {
    FdGuard fd(connect_bus(socket_path_));
    if (fd.get() < 0 || !send_message(fd.get(), MsgType::monitor, {})) return nullptr;
    // Once the server has said so, no later change can pass unseen.
    hidbus::Deframer in;
    auto answer = receive(fd.get(), in, Clock::now() + answer_limit);
    if (!answer || answer->type != MsgType::watching) return nullptr;
    return std::make_unique<BusMonitor>(fd.release(), std::move(in));
  }

 private:
  static DeviceIdentity identity_of(const hidbus::DeviceRecord& r) {
    DeviceIdentity d;
    d.path = std::string(path_prefix) + std::to_string(r.id);
    d.vendor_id = r.info.vendor_id;
    d.product_id = r.info.product_id;
    d.release = r.info.release;
    d.read_write = r.info.read_write;
    d.manufacturer = r.info.manufacturer;
    d.product = r.info.product;
    d.serial = r.info.serial;
    d.description = hiddesc::parse_report_descriptor(r.info.report_descriptor);
    return d;
  }

  std::string socket_path_;
};

}  // namespace

std::unique_ptr<Backend> make_bus_backend(std::string socket_path) {
  return std::make_unique<BusBackend>(std::move(socket_path));
}

}  // namespace hidlib
