/*
 * Runs a body on a thread and reports its end through a flag, so that stopping can wait a bounded
 * time, which a plain join cannot.
 */
#include "hidlib/own_thread.h"

#include <utility>

namespace hidlib {

OwnThread::~OwnThread() {
  if (thread_.joinable()) thread_.join();
}

void OwnThread::start(std::function<void()> body) {
  thread_ = std::thread([this, body = std::move(body)] {
    body();
    std::lock_guard lock(exit_mutex_);
    exited_ = true;
    exit_cv_.notify_all();
  });
}

bool OwnThread::stop(const std::function<void()>& wake, std::chrono::milliseconds grace) {
  stopping_.store(true);
  wake();
  std::unique_lock lock(exit_mutex_);
  if (!exit_cv_.wait_for(lock, grace, [this] { return exited_; })) {
    // Detached, the thread still uses this object, which must outlive it.
    thread_.detach();
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

}  // namespace hidlib
