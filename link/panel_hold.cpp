#include "link/panel_hold.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/safe_name.h"

namespace tm84d {
namespace {

// How often a lock file that vanished or changed under the opener is tried again.
constexpr int open_attempts = 8;
constexpr std::size_t field_limit = 64;

bool plain_field(std::string_view text) {
  if (text.empty() || text.size() > field_limit) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::string user_name(uid_t uid) {
  std::array<char, 1024> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      plain_field(found->pw_name)) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string system_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// A folder that another user may change could have the lock file swapped under its holder.
std::string folder_problem(int fd, const std::filesystem::path& folder) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error("cannot look at " + folder.string(), errno);
  const bool owner_trusted = st.st_uid == 0 || st.st_uid == ::geteuid();
  const bool shared_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!owner_trusted || (shared_write && (st.st_mode & S_ISVTX) == 0)) {
    return "the lock folder " + folder.string() + " may be changed by other users";
  }
  return {};
}

std::string file_problem(int fd, const std::string& where) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error("cannot look at " + where, errno);
  if (!S_ISREG(st.st_mode)) return "the lock file " + where + " is not a regular file";
  if (st.st_nlink != 1) return "the lock file " + where + " has other names (hard links)";
  return {};
}

// The name still names the file behind `fd`: it was not removed or replaced meanwhile.
bool still_named(int folder, const std::string& name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::fstatat(folder, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

// Opens the lock file, making it when it is missing; never follows a link, never blocks on a
// FIFO, never takes over a file another user made by creating it again. -1 with errno set.
int open_lock_file(int folder, const std::string& name) {
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = ::openat(folder, name.c_str(), O_RDWR | flags);
  // A file another holder made, which only its maker may write, is locked all the same.
  if (fd < 0 && errno == EACCES) fd = ::openat(folder, name.c_str(), O_RDONLY | flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0644);
  // Every user must be able to open it to lock it, whatever the umask; only its maker writes.
  if (fd >= 0) ::fchmod(fd, 0644);
  return fd;
}

void write_holder(int fd) {
  PanelHolder me;
  me.program = program_invocation_short_name;
  me.pid = ::getpid();
  me.user = user_name(::geteuid());
  const std::string line = holder_line(me);
  // The new line first, then the length: a reader meanwhile still finds a whole first line.
  if (::pwrite(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
    // A failed cut leaves an older tail behind the new line, which readers never look past.
    [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(line.size()));
  }
}

// The process's program: the name it was started as, else the kernel's short name for it.
std::string program_of(long pid) {
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string first;
  std::getline(cmdline, first, '\0');
  const auto slash = first.rfind('/');
  if (slash != std::string::npos) first.erase(0, slash + 1);
  if (plain_field(first)) return first;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return plain_field(name) ? name : std::string();
}

// Who holds the lock on `fd`'s file, as the kernel tells: never what anyone wrote into a file.
PanelHolder read_holder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  std::ifstream table("/proc/locks");
  std::stringstream text;
  text << table.rdbuf();
  const long pid = flock_holder_in(text.str(), major(st.st_dev), minor(st.st_dev), st.st_ino);
  struct stat process {};
  if (pid <= 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0) return {};
  const std::string program = program_of(pid);
  if (program.empty()) return {};
  return {program, pid, user_name(process.st_uid), {}};
}

}  // namespace

std::string holder_line(const PanelHolder& holder) {
  return holder.program + " " + std::to_string(holder.pid) + " " + holder.user + "\n";
}

long flock_holder_in(std::string_view locks, unsigned major_number, unsigned minor_number, unsigned long inode) {
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major_number, minor_number, inode);
  std::istringstream lines{std::string(locks)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string number, kind, mode, access, pid_text, file;
    words >> number >> kind >> mode >> access >> pid_text >> file;
    // A waiter's line reads "N: -> FLOCK ..."; only a lock held counts.
    if (kind != "FLOCK" || file != wanted) continue;
    long pid = 0;
    const auto [stop, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error == std::errc{} && stop == pid_text.data() + pid_text.size() && pid > 0) return pid;
  }
  return 0;
}

std::string holder_text(const PanelHolder& holder) {
  if (holder.program.empty()) return "another process of this program";
  return holder.program + " (process " + std::to_string(holder.pid) + ", user " + holder.user + ")";
}

std::filesystem::path lock_folder() {
  for (const char* folder : {"/run/tm84d", "/run/lock"}) {
    struct stat st {};
    if (::lstat(folder, &st) == 0 && S_ISDIR(st.st_mode)) return folder;
  }
  return "/tmp";
}

std::string lock_file_name(std::string_view key) { return "tm84d-" + safe_name(key) + ".lock"; }

PanelHold::PanelHold(std::filesystem::path folder) : folder_(std::move(folder)) {}

PanelHold::~PanelHold() { release(); }

std::optional<PanelHolder> PanelHold::take(const std::string& key) {
  if (held_ && key == key_) return std::nullopt;
  const auto problem = [](std::string why) {
    PanelHolder h;
    h.problem = std::move(why);
    return h;
  };
  UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return problem(system_error("cannot open the lock folder " + folder_.string(), errno));
  if (auto why = folder_problem(folder.get(), folder_); !why.empty()) return problem(why);
  const std::string name = lock_file_name(key);
  const std::string where = (folder_ / name).string();
  for (int attempt = 0; attempt < open_attempts; ++attempt) {
    UniqueFd lock(open_lock_file(folder.get(), name));
    if (!lock.valid()) {
      if (errno == EEXIST || errno == ENOENT) continue;  // made or removed by another meanwhile
      if (errno == ELOOP) return problem("the lock file " + where + " is a symbolic link");
      return problem(system_error("cannot open the lock file " + where, errno));
    }
    if (auto why = file_problem(lock.get(), where); !why.empty()) return problem(why);
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return read_holder(lock.get());
      return problem(system_error("cannot lock " + where, errno));
    }
    // Its last holder may have removed it before we locked it: such a file no longer counts.
    if (!still_named(folder.get(), name, lock.get())) continue;
    write_holder(lock.get());
    release();
    held_.emplace(folder.get(), lock.get(), name);
    folder.release();
    lock.release();
    key_ = key;
    return std::nullopt;
  }
  return problem("the lock file " + where + " kept changing while it was opened");
}

void PanelHold::release() {
  if (!held_) return;
  // Removed while still locked, so that no one can lock the name and find it gone after.
  if (still_named(held_->folder.get(), held_->name, held_->lock.get())) {
    ::unlinkat(held_->folder.get(), held_->name.c_str(), 0);
  }
  held_.reset();
  key_.clear();
}

}  // namespace tm84d
