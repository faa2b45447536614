/*
 * Tries a real connection to the virtual bus socket and puts the first step that fails into words;
 * a bus that answers is then judged by the library over the same connection.
 */
#include "cli/scan_place.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/unique_fd.h"
#include "cli/json.h"
#include "hidlib/bus_owner.h"

namespace tm84d::cli {

std::string scan_failure() {
  const char* bus = std::getenv("HIDLIB_VIRTUAL_BUS");
  if (!bus || !*bus) return {};
  const std::string path(bus);
  const std::string named = "the virtual bus " + terminal_text(path);
  sockaddr_un address{};
  // An equal length is refused too, which leaves room for the closing zero from the zeroed
  // address: where sun_path has 108 bytes, the longest path is 107.
  if (path.size() >= sizeof address.sun_path) return named + ": the path is too long for a socket";
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // A connection the bus server sees open and closed at once, as a client that lists and leaves.
  const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return named + ": " + std::strerror(errno);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return named + " cannot be reached: " + std::strerror(errno);
  }
  return terminal_text(hidbus::foreign_bus(path, socket.get()));
}

}  // namespace tm84d::cli
