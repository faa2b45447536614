#include "base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <variant>

#include "base/unique_fd.h"

namespace tm84d {
namespace {

using Stage = WholeFileError::Stage;

WholeFileError failure(Stage stage, int error) { return {stage, std::generic_category().message(error), error}; }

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

// Puts the temporary file where nothing is. A file system that knows no such rename gets a
// second name for the file instead, which is refused just as surely where one exists.
bool place_new(const std::string& temp, const std::string& final_path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  if (::link(temp.c_str(), final_path.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
}

// `mode` is the file's mode, or none for a new chosen file (a flag and a value rather than an
// optional, which gcc 12 at -O2 takes for one read uninitialised).
struct FileMode {
  bool given;
  mode_t mode;
};

// Fills a temporary file beside `path` and hands it to `place`; a failure removes it again.
template <typename Place>
std::optional<WholeFileError> write_beside(const std::string& path, FileMode mode, std::span<const std::uint8_t> bytes,
                                           Place place) {
  std::string temp;
  // A new chosen file is made as open() makes files, so the umask has its say.
  UniqueFd fd(create_temporary(path, mode.given ? 0600 : 0666, temp));
  if (!fd.valid()) return failure(Stage::create, errno);
  std::optional<WholeFileError> failed;
  if (mode.given && ::fchmod(fd.get(), mode.mode) != 0) {
    failed = failure(Stage::write, errno);
  } else if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()) {
    failed = failure(Stage::write, errno);
  } else {
    failed = place(temp);
  }
  if (failed) {
    ::unlink(temp.c_str());
    return failed;
  }
  sync_directory_of(path);
  return std::nullopt;
}

std::optional<WholeFileError> renamed(bool done) {
  if (done) return std::nullopt;
  return failure(Stage::rename, errno);
}

// The chosen name looked at again just before the file is put in place: what stood there then
// must stand there now. Where nothing stood, the rename itself makes sure nothing does.
std::optional<WholeFileError> place_chosen(const ChosenName& looked, const std::string& temp) {
  if (!looked.exists) return renamed(place_new(temp, looked.path));
  auto now = look_at_chosen_name(looked.name);
  if (auto* refused = std::get_if<ChosenNameRefusal>(&now)) {
    return WholeFileError{Stage::create, refused->reason, refused->error};
  }
  if (!same_chosen_file(looked, std::get<ChosenName>(now))) {
    return WholeFileError{Stage::rename, "another file took its place meanwhile", EEXIST};
  }
  return renamed(::rename(temp.c_str(), looked.path.c_str()) == 0);
}

}  // namespace

std::optional<WholeFileError> write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                               WholeFileTarget target) {
  switch (target) {
    case WholeFileTarget::chosen: {
      auto looked = look_at_chosen_name(path);
      if (auto* refused = std::get_if<ChosenNameRefusal>(&looked)) {
        return WholeFileError{Stage::create, refused->reason, refused->error};
      }
      return write_chosen_file(std::get<ChosenName>(looked), bytes);
    }
    case WholeFileTarget::own:
      // Whatever is at the name gives way; rename() itself refuses a directory.
      return write_beside(path, {true, 0644}, bytes,
                          [&](const std::string& temp) { return renamed(::rename(temp.c_str(), path.c_str()) == 0); });
    case WholeFileTarget::own_new:
      return write_beside(path, {true, 0644}, bytes,
                          [&](const std::string& temp) { return renamed(place_new(temp, path)); });
  }
  return failure(Stage::create, EINVAL);
}

std::optional<WholeFileError> write_chosen_file(const ChosenName& looked, std::span<const std::uint8_t> bytes) {
  return write_beside(looked.path, {looked.exists, looked.mode}, bytes,
                      [&](const std::string& temp) { return place_chosen(looked, temp); });
}

}  // namespace tm84d
