#include "base/chosen_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

namespace tm84d {
namespace {

// As many links in a row as the kernel follows before it gives up with ELOOP.
constexpr int link_limit = 40;

ChosenNameRefusal refusal(int error) { return {std::generic_category().message(error), error}; }

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel's rule for a link in a sticky folder everyone may write, applied to every folder
// others may write: its owner must be the follower, root or the folder's owner.
bool may_follow(const std::string& link, const struct stat& entry) {
  if (entry.st_uid == ::geteuid() || entry.st_uid == 0) return true;
  struct stat folder {};
  if (::stat(folder_of(link).c_str(), &folder) != 0) return false;
  return (folder.st_mode & S_IWOTH) == 0 || folder.st_uid == entry.st_uid;
}

std::variant<std::string, ChosenNameRefusal> link_target(const std::string& link) {
  std::vector<char> text(PATH_MAX + 1);
  const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
  if (n < 0) return refusal(errno);
  if (static_cast<std::size_t>(n) >= text.size()) return refusal(ENAMETOOLONG);
  const std::string target(text.data(), static_cast<std::size_t>(n));
  if (target.starts_with('/')) return target;
  return folder_of(link) + "/" + target;
}

std::variant<ChosenName, ChosenNameRefusal> found_file(const std::string& path, const struct stat& entry,
                                                       bool any_kind) {
  if (S_ISDIR(entry.st_mode)) return refusal(EISDIR);
  if (!S_ISREG(entry.st_mode) && !any_kind) return ChosenNameRefusal{"Not a regular file", 0};
  const auto mode = static_cast<mode_t>(entry.st_mode & 07777);
  const auto kind = static_cast<mode_t>(entry.st_mode & S_IFMT);
  return ChosenName{{}, path, true, entry.st_dev, entry.st_ino, entry.st_uid, mode, kind};
}

// How often a name that changed between the look and the open is looked at again.
constexpr int open_attempts = 8;

// The file `looked` found, opened; -1 when something else stands there now.
int open_looked(const ChosenName& looked) {
  constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  if (!looked.exists) return ::open(looked.path.c_str(), flags | O_CREAT | O_EXCL, 0644);
  // A FIFO's open waits for its reader, as a log's writer should; for anything else a FIFO
  // swapped in meanwhile must not hold the open.
  const int fd = ::open(looked.path.c_str(), flags | (looked.kind == S_IFIFO ? 0 : O_NONBLOCK));
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && opened.st_dev == looked.device && opened.st_ino == looked.inode &&
      opened.st_uid == looked.owner && ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) == 0) {
    return fd;
  }
  ::close(fd);
  errno = EEXIST;
  return -1;
}

// The name, link after link, up to a file (only a regular one unless `any_kind`) or nothing.
std::variant<ChosenName, ChosenNameRefusal> follow(const std::string& name, bool any_kind) {
  std::string path = name;
  for (int hop = 0; hop <= link_limit; ++hop) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
      if (errno != ENOENT) return refusal(errno);
      if (hop > 0) return ChosenNameRefusal{"The link names no file", ENOENT};
      return ChosenName{{}, path};
    }
    if (!S_ISLNK(entry.st_mode)) return found_file(path, entry, any_kind);
    if (!may_follow(path, entry)) {
      return ChosenNameRefusal{"a link another user made in a folder others may write is not followed", EACCES};
    }
    auto target = link_target(path);
    if (auto* refused = std::get_if<ChosenNameRefusal>(&target)) return *refused;
    path = std::get<std::string>(std::move(target));
  }
  return refusal(ELOOP);
}

}  // namespace

std::variant<ChosenName, ChosenNameRefusal> look_at_chosen_name(const std::string& name) {
  auto found = follow(name, false);
  if (auto* looked = std::get_if<ChosenName>(&found)) looked->name = name;
  return found;
}

bool same_chosen_file(const ChosenName& before, const ChosenName& now) {
  if (before.exists != now.exists || before.path != now.path) return false;
  return !now.exists || (before.device == now.device && before.inode == now.inode && before.owner == now.owner);
}

int open_chosen_to_append(const std::string& name, std::string& error) {
  for (int attempt = 0; attempt < open_attempts; ++attempt) {
    auto looked = follow(name, true);
    if (const auto* refused = std::get_if<ChosenNameRefusal>(&looked)) {
      error = refused->reason;
      return -1;
    }
    const int fd = open_looked(std::get<ChosenName>(looked));
    if (fd >= 0) return fd;
    // Made, removed or replaced by another meanwhile: look again.
    if (errno != EEXIST && errno != ENOENT && errno != ELOOP) {
      error = std::generic_category().message(errno);
      return -1;
    }
  }
  error = "the file kept changing while it was opened";
  return -1;
}

}  // namespace tm84d
