#pragma once
// Running a piece of work on the UI thread from the link's other threads, and waiting for it.
//
// A caller posts a task and blocks until the UI thread has run it. The UI thread runs posted
// tasks from its event loop and, for the worker's tasks, from every wait of its own on the
// request slot, so the worker and the UI thread never wait on each other.
//
// The event loop learns of a post through an eventfd watched by a socket notifier rather than
// through a posted Qt event: the tasks travel in this class's own queue under its own lock, and
// the wake-up is a plain write and read that ThreadSanitizer can follow.
#include <QSocketNotifier>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tm84d {

class UiHandover {
 public:
  enum class From { worker, reader };

  // Constructed on the UI thread, with its QCoreApplication: posted tasks run on the thread
  // that made it.
  UiHandover();
  ~UiHandover();
  UiHandover(const UiHandover&) = delete;
  UiHandover& operator=(const UiHandover&) = delete;

  // Has `task` run on the UI thread and returns once it has; false, without running it, after
  // cancel(). Never call it on the UI thread itself.
  bool run(From from, std::function<void()> task);
  // UI thread: runs the tasks posted before the call; with `reader_too` false only the
  // worker's. Tasks posted meanwhile wait for the next call, so a caller knows how far it ran.
  void run_posted(bool reader_too);
  // Wakes every blocked caller and makes later calls of run() return false at once.
  void cancel();

 private:
  struct Job {
    From from;
    std::function<void()> task;
    std::uint64_t number = 0;
    bool done = false;
  };
  std::shared_ptr<Job> take(bool reader_too, std::uint64_t up_to);

  void on_posted();

  const int wake_fd_;
  QSocketNotifier wake_notifier_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::uint64_t posted_ = 0;
  bool cancelled_ = false;
};

}  // namespace tm84d
