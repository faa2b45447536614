/*
 * Reads the start of a named file into memory, or reports at which stage it failed and why. The
 * path is opened once, and both the check of its kind and the reading use that descriptor, so
 * renaming the path in between cannot swap the file.
 */
#include "base/chosen_file.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/unique_fd.h"

namespace tm84d {
namespace {

ChosenFileError failure(ChosenFileError::Stage stage, int error) {
  return {stage, std::generic_category().message(error)};
}

// Refuses anything but a regular file, then lets reads wait for data again: the file was
// opened without blocking only so that a FIFO could not hold the open.
std::optional<ChosenFileError> refuse_unless_regular(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure(ChosenFileError::Stage::open, errno);
  // A directory opens for reading without error, so it has to be caught here.
  if (S_ISDIR(info.st_mode)) return failure(ChosenFileError::Stage::open, EISDIR);
  if (!S_ISREG(info.st_mode)) {
    return ChosenFileError{ChosenFileError::Stage::open, "Not a regular file"};
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return failure(ChosenFileError::Stage::open, errno);
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::vector<std::uint8_t>, ChosenFileError> read_chosen_file(const std::string& path,
                                                                          std::size_t limit) {
  // O_NOCTTY keeps a named terminal from becoming the process's controlling one.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return failure(ChosenFileError::Stage::open, errno);
  if (auto refused = refuse_unless_regular(fd.get())) return *refused;
  // The whole limit is allocated up front, however short the file is.
  std::vector<std::uint8_t> bytes(limit);
  std::size_t got = 0;
  // A read may return less than asked, so reading goes on until the limit or the end of the file.
  while (got < limit) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(ChosenFileError::Stage::read, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace tm84d
