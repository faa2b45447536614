/*
 * Runs a series of checks on a connected bus socket and returns the first refusal as text, or an
 * empty string if none objects. The environment override comes first and skips the rest; then come
 * the peer's user, the socket file's owner and the folder's mode.
 */
#include "hidlib/bus_owner.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace hidbus {
namespace {

bool trusted(uid_t uid) { return uid == ::geteuid() || uid == 0; }

std::string user_text(uid_t uid) {
  std::array<char, 1024> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  const std::string number = "uid " + std::to_string(uid);
  // An unknown uid returns 0 with a null result, so both are tested; an entry too big for the
  // buffer also falls back to the number.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return number;
  return std::string(found->pw_name) + " (" + number + ")";
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/bus" would otherwise yield an empty folder; "/run/x/bus" yields "/run/x".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string refusal(const std::string& socket_path, const std::string& why) {
  return "the virtual bus " + socket_path + " " + why + "; " + shared_bus_variable + "=1 allows it";
}

}  // namespace

std::string foreign_bus(const std::string& socket_path, int fd) {
  const char* shared = std::getenv(shared_bus_variable);
  if (shared != nullptr && std::strcmp(shared, "1") == 0) return {};
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return refusal(socket_path, "names no server");
  if (!trusted(peer.uid)) return refusal(socket_path, "is served by user " + user_text(peer.uid));
  struct stat entry {};
  // lstat judges a symbolic link by its own owner, not its target's.
  if (::lstat(socket_path.c_str(), &entry) == 0 && !trusted(entry.st_uid)) {
    return refusal(socket_path, "belongs to user " + user_text(entry.st_uid));
  }
  const std::string folder = folder_of(socket_path);
  struct stat place {};
  // Mode 0777 is refused but 1777 passes, since the sticky bit stops other ordinary users from
  // renaming or removing the socket.
  if (::stat(folder.c_str(), &place) == 0 && (place.st_mode & S_IWOTH) != 0 && (place.st_mode & S_ISVTX) == 0) {
    return refusal(socket_path, "lies in " + folder + ", which every user may write and which is not sticky");
  }
  return {};
}

}  // namespace hidbus
