#pragma once
// A thread of the library's own (the reader, the change notifier) that runs until it is told
// to stop. At unload it is given a while to end; one still inside the application's handler
// is left to the process's end, and what it uses must then stay in memory.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace hidlib {

class OwnThread {
 public:
  OwnThread() = default;
  ~OwnThread();
  OwnThread(const OwnThread&) = delete;
  OwnThread& operator=(const OwnThread&) = delete;

  // Runs `body`, which returns once it sees stopping().
  void start(std::function<void()> body);
  bool stopping() const { return stopping_.load(); }
  // Asks the body to end, wakes it with `wake` and waits up to `grace` for it. False when it
  // did not end in time: the thread is then left running.
  bool stop(const std::function<void()>& wake, std::chrono::milliseconds grace);

 private:
  std::atomic<bool> stopping_{false};
  std::mutex exit_mutex_;
  std::condition_variable exit_cv_;
  bool exited_ = false;  // under exit_mutex_
  std::thread thread_;
};

}  // namespace hidlib
