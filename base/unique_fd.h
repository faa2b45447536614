#pragma once
// A file descriptor closed when it goes out of scope, for the code that reads and writes files
// through the system's own calls.
#include <unistd.h>

#include <utility>

namespace tm84d {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close went well (a late write error shows here).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  // Keeps the descriptor open for good.
  void release() { fd_ = -1; }

 private:
  int fd_;
};

}  // namespace tm84d
