#include "cli/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tm84d::cli {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

ReadError system_error() { return ReadError{std::strerror(errno)}; }

}  // namespace

std::variant<FileStart, ReadError> read_file_start(const std::string& path, std::size_t limit) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return system_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_error();
  if (S_ISDIR(info.st_mode)) return ReadError{"it is a directory"};

  // One byte past the limit tells whether the file is longer.
  FileStart start;
  start.bytes.resize(limit + 1);
  std::size_t got = 0;
  while (got < start.bytes.size()) {
    const ssize_t n = ::read(fd.get(), start.bytes.data() + got, start.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  start.truncated = got > limit;
  start.bytes.resize(got > limit ? limit : got);
  return start;
}

}  // namespace tm84d::cli
