#include "base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>
#include <variant>

#include "base/unique_fd.h"

namespace tm84d {
namespace {

using Stage = WholeFileError::Stage;

WholeFileError failure(Stage stage, int error) { return {stage, std::generic_category().message(error), error}; }

// Where the bytes go in the end, and the permissions they get: those of the chosen file they
// replace, the program's own, or none for a new chosen file (open() and the umask decide).
struct Destination {
  std::string path;
  std::optional<mode_t> mode;
  bool replace = true;  // false: a file already at the name stays
};

std::variant<Destination, WholeFileError> chosen_destination(const std::string& path, bool is_link) {
  std::string real = path;
  if (is_link) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      if (errno == ENOENT) return WholeFileError{Stage::create, "The link names no file"};
      return failure(Stage::create, errno);
    }
    real = resolved;
    std::free(resolved);
  }
  struct stat info {};
  if (::stat(real.c_str(), &info) != 0) return failure(Stage::create, errno);
  if (S_ISDIR(info.st_mode)) return failure(Stage::create, EISDIR);
  if (!S_ISREG(info.st_mode)) return WholeFileError{Stage::create, "Not a regular file"};
  return Destination{real, info.st_mode & 07777};
}

// Where `path` leads: the name itself, or for a chosen link the file it names.
std::variant<Destination, WholeFileError> destination(const std::string& path, WholeFileTarget target) {
  // The program's own name is replaced whatever it holds; rename() itself refuses a directory.
  if (target == WholeFileTarget::own) return Destination{path, 0644};
  if (target == WholeFileTarget::own_new) return Destination{path, 0644, false};
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return Destination{path, std::nullopt};
    return failure(Stage::create, errno);
  }
  return chosen_destination(path, S_ISLNK(entry.st_mode));
}

// A new file beside `final_path` under a name nobody else uses; `name` receives its name.
// The descriptor, or -1 with errno set.
int create_temporary(const std::string& final_path, mode_t mode, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = final_path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    // Close-on-exec: a program started meanwhile must not keep the half-written file open.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

void sync_directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

std::optional<WholeFileError> fill_and_place(UniqueFd& fd, const std::string& temp, const Destination& dest,
                                             std::span<const std::uint8_t> bytes) {
  if (dest.mode && ::fchmod(fd.get(), *dest.mode) != 0) return failure(Stage::write, errno);
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()) return failure(Stage::write, errno);
  const unsigned flags = dest.replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.path.c_str(), flags) != 0) {
    return failure(Stage::rename, errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<WholeFileError> write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                               WholeFileTarget target) {
  auto found = destination(path, target);
  if (auto* refused = std::get_if<WholeFileError>(&found)) return *refused;
  const Destination dest = std::get<Destination>(std::move(found));
  std::string temp;
  // A new chosen file is made as open() makes files, so the umask has its say.
  UniqueFd fd(create_temporary(dest.path, dest.mode ? 0600 : 0666, temp));
  if (!fd.valid()) return failure(Stage::create, errno);
  auto failed = fill_and_place(fd, temp, dest, bytes);
  if (failed) {
    ::unlink(temp.c_str());
    return failed;
  }
  sync_directory_of(dest.path);
  return std::nullopt;
}

}  // namespace tm84d
