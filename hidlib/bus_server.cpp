#include "hidlib/bus_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace hidbus {

DeviceHandler::~DeviceHandler() = default;

namespace {

// A connection whose library stops reading keeps at most this much queued input.
constexpr std::size_t max_queued_input = 1 << 20;

enum class Role { fresh, enumerating, monitor, open_device };

struct Connection {
  int fd = -1;
  Deframer in;  // used by the server thread only
  std::vector<uint8_t> out;
  Role role = Role::fresh;
  uint32_t device_id = 0;
  bool read_write = false;  // an open device connection that may move reports
  bool close_after_flush = false;
  bool dead = false;  // cut or finished: closed by the server thread at the next turn
};

struct Device {
  uint32_t id = 0;
  DeviceInfo info;
  std::shared_ptr<DeviceHandler> handler;
};

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "bus socket path");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

struct BusServer::State {
  std::string path;
  int listen_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;

  mutable std::mutex mutex;  // guards everything below
  std::vector<Device> devices;
  std::vector<std::unique_ptr<Connection>> connections;
  uint32_t next_id = 1;

  void wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  void send(Connection& c, MsgType type, std::span<const uint8_t> body) {
    if (c.dead) return;
    auto bytes = frame(type, body);
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
  }

  void cut(Connection& c) {
    if (c.dead) return;
    ::shutdown(c.fd, SHUT_RDWR);
    c.dead = true;
  }

  Device* find(uint32_t id) {
    auto it = std::find_if(devices.begin(), devices.end(), [id](const Device& d) { return d.id == id; });
    return it == devices.end() ? nullptr : &*it;
  }

  void notify_monitors(ChangeKind kind, uint32_t id) {
    BodyWriter w;
    w.u8(static_cast<uint8_t>(kind)).u32(id);
    for (auto& c : connections)
      if (c->role == Role::monitor) send(*c, MsgType::change, w.data());
  }

  void run();
  void accept_connections();
  void receive(Connection& c);
  void handle(Connection& c, const Message& m);
  void handle_fresh(Connection& c, const Message& m);
  void handle_device_request(Connection& c, const Message& m);
  void flush(Connection& c);
  void close_finished();
};

void BusServer::State::run() {
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  while (!stopping.load()) {
    fds.assign({{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}});
    polled.clear();
    {
      std::lock_guard lock(mutex);
      close_finished();
      for (auto& c : connections) {
        const short events = static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT));
        fds.push_back({c->fd, events, 0});
        polled.push_back(c.get());
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_fd, &count, sizeof count);
    }
    if (fds[0].revents & POLLIN) accept_connections();
    // Only this thread removes connections, so the pointers stay valid through the turn.
    for (std::size_t i = 0; i < polled.size(); ++i) {
      const short revents = fds[i + 2].revents;
      if (revents & (POLLIN | POLLHUP | POLLERR)) receive(*polled[i]);
      if (revents & POLLOUT) {
        std::lock_guard lock(mutex);
        flush(*polled[i]);
      }
    }
  }
}

void BusServer::State::accept_connections() {
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    std::lock_guard lock(mutex);
    connections.push_back(std::move(c));
  }
}

void BusServer::State::receive(Connection& c) {
  uint8_t buffer[4096];
  bool closed = false;
  for (;;) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      c.in.feed({buffer, static_cast<std::size_t>(n)});
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  while (auto m = c.in.next()) handle(c, *m);
  std::lock_guard lock(mutex);
  if (closed || c.in.broken()) cut(c);
  flush(c);
}

void BusServer::State::handle(Connection& c, const Message& m) {
  Role role;
  {
    std::lock_guard lock(mutex);
    if (c.dead) return;
    role = c.role;
  }
  if (role == Role::fresh) {
    handle_fresh(c, m);
  } else if (role == Role::open_device) {
    handle_device_request(c, m);
  } else {
    std::lock_guard lock(mutex);
    cut(c);  // enumeration and monitor connections take no further requests
  }
}

void BusServer::State::handle_fresh(Connection& c, const Message& m) {
  std::lock_guard lock(mutex);
  switch (m.type) {
    case MsgType::enumerate:
      for (const auto& d : devices) send(c, MsgType::device, encode_device({d.id, d.info}));
      send(c, MsgType::end, {});
      c.role = Role::enumerating;
      c.close_after_flush = true;
      return;
    case MsgType::monitor:
      c.role = Role::monitor;
      send(c, MsgType::watching, {});
      return;
    case MsgType::open: {
      BodyReader r(m.body);
      const auto id = r.u32();
      const auto access = r.u8();
      if (!access || !r.at_end()) break;
      const Device* d = find(*id);
      OpenStatus status = OpenStatus::opened;
      if (!d) status = OpenStatus::no_such_device;
      else if (*access == 1 && !d->info.read_write) status = OpenStatus::access_refused;
      const uint8_t body[] = {static_cast<uint8_t>(status)};
      send(c, MsgType::opened, body);
      if (status == OpenStatus::opened) {
        c.role = Role::open_device;
        c.device_id = *id;
        c.read_write = *access == 1;
      } else {
        c.close_after_flush = true;
      }
      return;
    }
    default:
      break;
  }
  cut(c);
}

namespace {

struct Answer {
  MsgType type;
  std::vector<uint8_t> body;
};

uint8_t status(bool ok) { return ok ? 0 : 1; }

// The handler is asked only on a connection that may move reports; nullopt: a malformed request.
std::optional<Answer> answer_request(DeviceHandler& handler, bool read_write, const Message& m) {
  BodyReader r(m.body);
  switch (m.type) {
    case MsgType::write:
      return Answer{MsgType::written, {status(read_write && handler.on_write(m.body))}};
    case MsgType::set_report: {
      const auto kind = r.u8();
      if (!kind || (*kind != static_cast<uint8_t>(ReportKind::output) && *kind != static_cast<uint8_t>(ReportKind::feature)))
        return std::nullopt;
      return Answer{MsgType::set_done, {status(read_write && handler.on_set_report(ReportKind{*kind}, r.rest()))}};
    }
    case MsgType::get_report: {
      const auto kind = r.u8();
      const auto id = r.u8();
      const auto len = r.u16();
      if (!len || !r.at_end() ||
          (*kind != static_cast<uint8_t>(ReportKind::input) && *kind != static_cast<uint8_t>(ReportKind::feature)))
        return std::nullopt;
      const auto report = read_write ? handler.on_get_report(ReportKind{*kind}, *id, *len) : std::nullopt;
      Answer a{MsgType::get_done, {status(report.has_value())}};
      if (report) a.body.insert(a.body.end(), report->begin(), report->end());
      return a;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

void BusServer::State::handle_device_request(Connection& c, const Message& m) {
  std::shared_ptr<DeviceHandler> handler;
  bool read_write = false;
  {
    std::lock_guard lock(mutex);
    if (Device* d = find(c.device_id)) handler = d->handler;
    read_write = c.read_write;
  }
  // The handler runs without the lock: it may call back into the server.
  const auto answer = handler ? answer_request(*handler, read_write, m) : std::nullopt;
  std::lock_guard lock(mutex);
  if (answer) send(c, answer->type, answer->body);
  else cut(c);
}

void BusServer::State::flush(Connection& c) {
  std::size_t done = 0;
  while (!c.dead && done < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + done, c.out.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) cut(c);
      break;
    }
  }
  c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(done));
  if (c.out.empty() && c.close_after_flush) cut(c);
}

void BusServer::State::close_finished() {
  std::erase_if(connections, [](const std::unique_ptr<Connection>& c) {
    if (!c->dead) return false;
    ::close(c->fd);
    return true;
  });
}

BusServer::BusServer(std::string socket_path) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = std::move(socket_path);
  const sockaddr_un addr = socket_address(s.path);
  s.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) throw_errno("bus socket");
  ::unlink(s.path.c_str());
  if (::bind(s.listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0 ||
      ::listen(s.listen_fd, 64) < 0) {
    const int saved = errno;
    ::close(s.listen_fd);
    throw std::system_error(saved, std::generic_category(), "bus socket " + s.path);
  }
  s.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s.wake_fd < 0) {
    const int saved = errno;
    ::close(s.listen_fd);
    ::unlink(s.path.c_str());
    throw std::system_error(saved, std::generic_category(), "bus wake-up");
  }
  s.thread = std::thread([&s] { s.run(); });
}

BusServer::~BusServer() {
  State& s = *state_;
  s.stopping.store(true);
  s.wake();
  s.thread.join();
  for (auto& c : s.connections) ::close(c->fd);
  ::close(s.listen_fd);
  ::close(s.wake_fd);
  ::unlink(s.path.c_str());
}

const std::string& BusServer::socket_path() const { return state_->path; }

uint32_t BusServer::add_device(DeviceInfo info, std::shared_ptr<DeviceHandler> handler) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const uint32_t id = s.next_id++;
  s.devices.push_back({id, std::move(info), std::move(handler)});
  s.notify_monitors(ChangeKind::arrived, id);
  s.wake();
  return id;
}

void BusServer::remove_device(uint32_t id) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const auto removed = std::erase_if(s.devices, [id](const Device& d) { return d.id == id; });
  if (removed == 0) return;
  for (auto& c : s.connections)
    if (c->role == Role::open_device && c->device_id == id) s.cut(*c);
  s.notify_monitors(ChangeKind::left, id);
  s.wake();
}

void BusServer::send_input(uint32_t id, std::span<const uint8_t> report) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  bool queued = false;
  for (auto& c : s.connections) {
    if (c->role != Role::open_device || c->device_id != id || !c->read_write || c->out.size() > max_queued_input)
      continue;
    s.send(*c, MsgType::input, report);
    queued = true;
  }
  if (queued) s.wake();
}

bool BusServer::has_open_connection(uint32_t id) const {
  const State& s = *state_;
  std::lock_guard lock(s.mutex);
  return std::any_of(s.connections.begin(), s.connections.end(), [id](const auto& c) {
    return c->role == Role::open_device && c->device_id == id && !c->dead;
  });
}

}  // namespace hidbus
