/*
 * Saves bytes as a new file in a private folder, trying a lasting folder under the home first and
 * a fresh temporary one second. Each place hands over an open descriptor of a folder whose owner
 * and mode were checked, and the file is created relative to that descriptor, so a later change of
 * the path cannot redirect the write. The reasons from both places are gathered into one error
 * text. The later check of a path works out the folders from the environment again, so it accepts
 * a file only while the environment still gives the folder it was written in.
 */
#include "cli/rescue_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "base/safe_name.h"
#include "base/unique_fd.h"

namespace tm84d::cli {
namespace {

constexpr std::string_view name_prefix = "settings-";
constexpr std::string_view name_suffix = ".cfg";
constexpr std::string_view temporary_prefix = "tm84d-rescue-";
constexpr int name_attempts = 100;
constexpr std::size_t serial_limit = 120;

std::string system_words(int error) { return std::generic_category().message(error); }

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// $XDG_STATE_HOME/tm84d; a relative or empty $XDG_STATE_HOME counts as unset, as the base
// directory rules say. Empty without a usable home either.
std::string state_folder() {
  std::string base = environment("XDG_STATE_HOME");
  if (base.empty() || base.front() != '/') {
    const std::string home = environment("HOME");
    if (home.empty() || home.front() != '/') return {};
    base = home + "/.local/state";
  }
  return base + "/tm84d";
}

std::string temporary_base() {
  const std::string base = environment("TMPDIR");
  // A relative TMPDIR would make the folder depend on the working directory, so it is passed over
  // like an empty one.
  return base.empty() || base.front() != '/' ? std::string("/tmp") : base;
}

// "/a/b" gives "/a", "/a" gives "/" and a bare name gives ".", so the result is never empty.
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Every folder up to `path` made where missing; the ones made are private, as the base
// directory rules ask of the state folder.
void make_folders(const std::string& path) {
  // The search starts at 1 to skip the root's slash: "/a/b/c" makes "/a", "/a/b" and then the
  // whole path. Results are ignored because most of these folders usually exist; a real failure
  // shows when the last folder is opened.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
}

// The folder opened without following a link at its last name, and only if it is this
// user's own with mode 0700; -1 otherwise, with `error` saying why. A folder just made by this
// process gets 0700 whatever the umask left of it.
int private_folder(const std::string& path, bool made_here, std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    error = path + ": " + system_words(errno);
    return -1;
  }
  struct stat info {};
  // Asked of the open descriptor, not the path, so the answer is about the very folder that is
  // used afterwards.
  if (::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) {
    error = path + ": not this user's own folder";
    return -1;
  }
  // `info` was read before the mode changed, so it is brought up to date by hand for the test
  // below.
  if (made_here && ::fchmod(fd.get(), 0700) == 0) info.st_mode = S_IFDIR | 0700;
  // The mask takes in the set-id and sticky bits too, so a folder with mode 02700 is refused.
  if ((info.st_mode & 07777) != 0700) {
    error = path + ": its mode is not 0700";
    return -1;
  }
  const int kept = fd.get();
  // Released so that the guard leaves the descriptor open; from here the caller must close it.
  fd.release();
  return kept;
}

struct Folder {
  std::string path;
  int fd = -1;
};

std::optional<Folder> state_place(std::string& error) {
  const std::string folder = state_folder();
  if (folder.empty()) {
    error = "no home folder";
    return std::nullopt;
  }
  make_folders(parent_of(folder));
  // Made apart from its parents, so the result tells whether this call created it. A folder that
  // was already there keeps its mode and is judged as found.
  const bool made = ::mkdir(folder.c_str(), 0700) == 0;
  const int fd = private_folder(folder, made, error);
  if (fd < 0) return std::nullopt;
  return Folder{folder, fd};
}

std::optional<Folder> temporary_place(std::string& error) {
  std::string pattern = temporary_base() + "/" + std::string(temporary_prefix) + "XXXXXX";
  // mkdtemp replaces the six X's in place, so `pattern` holds the real folder path from here on.
  if (::mkdtemp(pattern.data()) == nullptr) {
    // Appended, not assigned: this place is tried second, and the first one's reason already
    // stands in `error`.
    error += "; " + temporary_base() + ": " + system_words(errno);
    return std::nullopt;
  }
  std::string why;
  const int fd = private_folder(pattern, true, why);
  if (fd < 0) {
    ::rmdir(pattern.c_str());
    error += "; " + why;
    return std::nullopt;
  }
  return Folder{pattern, fd};
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes sets no errno, so one is given here for the caller to put into
      // words.
      if (written == 0) errno = EIO;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// A new file in the folder: never through a link, never over a file already there.
RescueFile write_in(const Folder& folder, std::string_view serial, std::span<const std::uint8_t> bytes) {
  for (int attempt = 1; attempt <= name_attempts; ++attempt) {
    const std::string name = rescue_name(serial, attempt);
    UniqueFd fd(::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() && errno == EEXIST) continue;
    const std::string path = folder.path + "/" + name;
    if (!fd.valid()) return {{}, path + ": " + system_words(errno)};
    // Writing counts as done only after the sync and the close, since a system may report a failed
    // write as late as that.
    if (write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0 && fd.close()) return {path, {}};
    // Kept before unlinkat, which may overwrite errno.
    const int error = errno;
    ::unlinkat(folder.fd, name.c_str(), 0);
    return {{}, path + ": " + system_words(error)};
  }
  return {{}, folder.path + ": every name for this serial number is taken"};
}

bool is_temporary_folder(const std::string& folder) {
  const std::string prefix = temporary_base() + "/" + std::string(temporary_prefix);
  return folder.size() == prefix.size() + 6 && folder.starts_with(prefix);
}

}  // namespace

// Serial "12AB" gives "settings-12AB.cfg" on attempt 1 and "settings-12AB-2.cfg" on attempt 2.
std::string rescue_name(std::string_view serial, int attempt) {
  // Appended piece by piece: gcc 12 at -O3 takes `"-" + std::to_string(n)` for an overlapping copy.
  std::string name(name_prefix);
  name += safe_name(serial, serial_limit);
  if (attempt > 1) {
    name += '-';
    name += std::to_string(attempt);
  }
  name += name_suffix;
  return name;
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

RescueFile write_rescue_file(std::string_view serial, std::span<const std::uint8_t> bytes) {
  std::string error;
  for (const auto& place : {state_place, temporary_place}) {
    const auto folder = place(error);
    if (!folder) continue;
    RescueFile written = write_in(*folder, serial, bytes);
    ::close(folder->fd);
    if (!written.path.empty()) return written;
    error += (error.empty() ? "" : "; ") + written.error;
    if (is_temporary_folder(folder->path)) ::rmdir(folder->path.c_str());
  }
  return {{}, error};
}

bool is_rescue_file(const std::string& path) {
  const std::string folder = parent_of(path);
  const std::string name = path.substr(folder.size() + 1);
  if (!name.starts_with(name_prefix) || !name.ends_with(name_suffix)) return false;
  // With no usable home state_folder() is empty, which never equals a parent folder, so only
  // temporary folders can match then.
  if (folder != state_folder() && !is_temporary_folder(folder)) return false;
  std::string why;
  // Passing false keeps a wrong mode from being repaired here: the folder is only tested.
  const int fd = private_folder(folder, false, why);
  if (fd < 0) return false;
  struct stat info {};
  const bool plain = ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
                     info.st_uid == ::geteuid();
  ::close(fd);
  return plain;
}

std::string remove_rescue_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return system_words(errno);
  const std::string folder = parent_of(path);
  // rmdir takes away only an empty folder, and its result is ignored because the file itself is
  // already gone.
  if (is_temporary_folder(folder)) ::rmdir(folder.c_str());
  return {};
}

}  // namespace tm84d::cli
