#include "hidlib/bus_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace hidbus {

DeviceHandler::~DeviceHandler() = default;

namespace {

using Clock = std::chrono::steady_clock;

// Output a connection may have waiting, answers and input alike; a client that falls further
// behind (one that writes and never reads) is cut, so no client can make the server grow.
constexpr std::size_t max_unsent = 1 << 20;
// Bytes taken from one connection per turn, so a client that never stops writing cannot hold
// the server from its other connections.
constexpr std::size_t max_read_per_turn = 64 * 1024;
// How long the listening socket rests when accept fails for want of descriptors or memory:
// the pending connection keeps it readable, and polling it at once again would spin.
constexpr std::chrono::milliseconds accept_rest{100};

// device_gone: the device has left; the input already queued still goes out (the host may
// still read what reached it before the unplug), then the connection ends.
enum class Role { fresh, enumerating, monitor, open_device, device_gone };

struct Connection {
  int fd = -1;
  Deframer in;  // used by the server thread only
  std::vector<uint8_t> out;
  Role role = Role::fresh;
  uint32_t device_id = 0;
  bool read_write = false;  // an open device connection that may move reports
  bool close_after_flush = false;  // no more requests are taken; ends once out is sent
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

// Whether something serves the socket at addr: only a socket that refuses connections was left
// behind by a server that has gone, and only that may be replaced.
bool served(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: keep it
  const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                       (errno == ECONNREFUSED || errno == ENOENT);
  ::close(fd);
  return !refused;
}

void bind_private(int fd, const sockaddr_un& addr) {
  // Whoever can connect can erase the panel's firmware: the socket is the owner's alone,
  // whatever the umask. Linux gives the new file the mode of the unbound socket (less the
  // umask), so it is never open to others, not even between bind and chmod.
  constexpr mode_t owner_only = S_IRUSR | S_IWUSR;
  if (::fchmod(fd, owner_only) != 0) throw_errno("bus socket mode");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) throw_errno("bus socket");
  if (::chmod(addr.sun_path, owner_only) != 0) throw_errno("bus socket mode");
}

// Binds to the path, replacing a socket there only when no server answers on it.
void bind_replacing_stale(int fd, const sockaddr_un& addr) {
  try {
    bind_private(fd, addr);
    return;
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::address_in_use) throw;
  }
  struct stat st{};
  if (::lstat(addr.sun_path, &st) == 0 && !S_ISSOCK(st.st_mode))
    throw std::system_error(EEXIST, std::generic_category(), "not a socket");
  if (served(addr)) throw std::system_error(EADDRINUSE, std::generic_category(), "served");
  ::unlink(addr.sun_path);
  bind_private(fd, addr);
}

}  // namespace

struct BusServer::State {
  std::string path;
  int listen_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
  Clock::time_point accept_resumes{};  // the server thread's only

  mutable std::mutex mutex;  // guards everything below
  std::vector<Device> devices;
  std::vector<std::unique_ptr<Connection>> connections;
  uint32_t next_id = 1;
  std::function<void(pid_t)> listing_observer;

  void wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  // A body that no frame can carry is never sent: the peer would take the whole stream for
  // broken. Its callers leave such a device out of a list and drop such an input report; an
  // answer too long is refused before it gets here.
  void send(Connection& c, MsgType type, std::span<const uint8_t> body) {
    if (c.dead || body.size() > max_body_length) return;
    auto bytes = frame(type, body);
    if (c.out.size() + bytes.size() > max_unsent) {
      cut(c);
      return;
    }
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
  }

  void cut(Connection& c) {
    if (c.dead) return;
    ::shutdown(c.fd, SHUT_RDWR);
    c.dead = true;
    c.out.clear();
    c.out.shrink_to_fit();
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
  int poll_timeout_ms() const;  // until the listening socket rests no more; -1 when it does not
  void accept_connections();
  bool taking_requests(const Connection& c) const;
  void receive(Connection& c);
  void handle(Connection& c, const Message& m);
  void handle_fresh(Connection& c, const Message& m);
  void tell_listing(const Connection& c);
  void handle_device_request(Connection& c, const Message& m);
  void flush(Connection& c);
  void close_finished();
};

void BusServer::State::run() {
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  while (!stopping.load()) {
    // poll() skips a negative descriptor: the listening socket while it rests. One reading of
    // the clock decides both, so a rest never ends between them with the socket left out.
    const int timeout_ms = poll_timeout_ms();
    const bool resting = timeout_ms >= 0;
    fds.assign({{resting ? -1 : listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}});
    polled.clear();
    {
      std::lock_guard lock(mutex);
      close_finished();
      for (auto& c : connections) {
        // A connection that takes no more requests is not read: its unread bytes would keep
        // waking the server. A peer that hangs up is still reported.
        const short events = static_cast<short>((c->close_after_flush ? 0 : POLLIN) | (c->out.empty() ? 0 : POLLOUT));
        fds.push_back({c->fd, events, 0});
        polled.push_back(c.get());
      }
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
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

int BusServer::State::poll_timeout_ms() const {
  const auto now = Clock::now();
  if (now >= accept_resumes) return -1;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(accept_resumes - now).count());
}

void BusServer::State::accept_connections() {
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        accept_resumes = Clock::now() + accept_rest;
      return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    std::lock_guard lock(mutex);
    connections.push_back(std::move(c));
  }
}

bool BusServer::State::taking_requests(const Connection& c) const {
  std::lock_guard lock(mutex);
  return !c.dead && !c.close_after_flush;
}

void BusServer::State::receive(Connection& c) {
  if (!taking_requests(c)) {
    // Woken by a hang-up alone: what is still queued can no longer be delivered.
    std::lock_guard lock(mutex);
    cut(c);
    return;
  }
  uint8_t buffer[4096];
  bool closed = false;
  // Each message is handled as soon as it is whole, so the unread part stays in the socket
  // and the answers never outrun the limit unnoticed.
  for (std::size_t taken = 0; taken < max_read_per_turn && taking_requests(c);) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    taken += static_cast<std::size_t>(n);
    c.in.feed({buffer, static_cast<std::size_t>(n)});
    while (taking_requests(c)) {
      auto m = c.in.next();
      if (!m) break;
      handle(c, *m);
    }
  }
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
    if (m.type == MsgType::enumerate) tell_listing(c);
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
      const auto request = decode_open(m.body);
      if (!request) break;
      const Device* d = find(request->id);
      OpenStatus status = OpenStatus::opened;
      if (!d) status = OpenStatus::no_such_device;
      else if (request->access == 1 && !d->info.read_write) status = OpenStatus::access_refused;
      const uint8_t body[] = {static_cast<uint8_t>(status)};
      send(c, MsgType::opened, body);
      if (status == OpenStatus::opened) {
        c.role = Role::open_device;
        c.device_id = request->id;
        c.read_write = request->access == 1;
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
  switch (m.type) {
    case MsgType::write:
      return Answer{MsgType::written, {status(read_write && handler.on_write(m.body))}};
    case MsgType::set_report: {
      const auto request = decode_set_report(m.body);
      if (!request) return std::nullopt;
      return Answer{MsgType::set_done, {status(read_write && handler.on_set_report(request->kind, request->report))}};
    }
    case MsgType::get_report: {
      const auto request = decode_get_report(m.body);
      if (!request) return std::nullopt;
      auto report = read_write ? handler.on_get_report(request->kind, request->id, request->length) : std::nullopt;
      if (report && report->size() >= max_body_length) report.reset();  // the status byte comes first
      Answer a{MsgType::get_done, {status(report.has_value())}};
      if (report) a.body.insert(a.body.end(), report->begin(), report->end());
      return a;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

void BusServer::State::tell_listing(const Connection& c) {
  std::function<void(pid_t)> observer;
  {
    std::lock_guard lock(mutex);
    observer = listing_observer;
  }
  if (!observer) return;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return;
  observer(peer.pid);
}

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
  for (auto& c : connections)
    if (c->close_after_flush && c->out.empty()) cut(*c);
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
  try {
    bind_replacing_stale(s.listen_fd, addr);
  } catch (const std::system_error& e) {
    ::close(s.listen_fd);
    throw std::system_error(e.code(), "bus socket " + s.path);
  }
  if (::listen(s.listen_fd, 64) < 0) {
    const int saved = errno;
    ::close(s.listen_fd);
    ::unlink(s.path.c_str());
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
  for (auto& c : s.connections) {
    if (c->role != Role::open_device || c->device_id != id) continue;
    // Reports sent before the device left are not taken back: the connection ends once they
    // are out, and a reply sent just before a reset still reaches the host.
    // The server thread ends it, after the answer to a request in hand, if any.
    c->role = Role::device_gone;
    c->close_after_flush = true;
  }
  s.notify_monitors(ChangeKind::left, id);
  s.wake();
}

void BusServer::send_input(uint32_t id, std::span<const uint8_t> report) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  bool queued = false;
  for (auto& c : s.connections) {
    if (c->role != Role::open_device || c->device_id != id || !c->read_write) continue;
    s.send(*c, MsgType::input, report);
    queued = true;
  }
  if (queued) s.wake();
}

void BusServer::set_listing_observer(std::function<void(pid_t)> observer) {
  std::lock_guard lock(state_->mutex);
  state_->listing_observer = std::move(observer);
}

bool BusServer::has_open_connection(uint32_t id) const {
  const State& s = *state_;
  std::lock_guard lock(s.mutex);
  return std::any_of(s.connections.begin(), s.connections.end(), [id](const auto& c) {
    return c->role == Role::open_device && c->device_id == id && !c->dead;
  });
}

}  // namespace hidbus
