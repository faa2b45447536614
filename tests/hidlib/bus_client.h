#pragma once
// A blocking test client for the virtual bus, to drive a BusServer byte by byte.
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "hidlib/bus_wire.h"

class RawBusClient {
 public:
  explicit RawBusClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawBusClient() { ::close(fd_); }
  RawBusClient(const RawBusClient&) = delete;
  RawBusClient& operator=(const RawBusClient&) = delete;

  bool connected() const { return connected_; }

  bool send(hidbus::MsgType type, std::span<const uint8_t> body = {}) {
    return send_raw(hidbus::frame(type, body));
  }

  bool send_raw(const std::vector<uint8_t>& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Whether the server has closed the connection (not merely kept silent).
  bool ended() const { return ended_; }

  // The next message, or nullopt when the server closed the connection or 10 s passed.
  std::optional<hidbus::Message> receive() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (auto m = in_.next()) return m;
      if (in_.broken() || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      uint8_t buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      in_.feed({buffer, static_cast<std::size_t>(n)});
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
  hidbus::Deframer in_;
};
