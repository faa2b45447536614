#pragma once
// A FIFO that nobody writes to, as an operator might pick by mistake. A program that opens it
// blocking would wait forever; to keep such a fault from hanging the test run, a helper thread
// keeps opening the FIFO's write end, which lets a waiting reader go on to an empty read (and
// so to a wrong result the test can see). A reader that never waits is not affected.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tm84d::test {

class FifoRelease {
 public:
  explicit FifoRelease(std::filesystem::path path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (made_) thread_ = std::thread([this] { release_readers(); });
  }
  ~FifoRelease() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;

  bool made() const { return made_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void release_readers() {
    while (!stop_) {
      // Without a reader this fails at once (ENXIO); with one waiting it opens, and closing
      // it again ends the reader's wait with end of file.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::filesystem::path path_;
  bool made_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tm84d::test
