#pragma once
// Running a piece of work on the UI thread from the link's other threads, and waiting for it.
//
// A caller posts a task and blocks until the UI thread has run it. The UI thread runs posted
// tasks from its event loop (a queued call) and, for the worker's tasks, from every wait of
// its own on the request slot, so the worker and the UI thread never wait on each other.
#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tm84d {

class UiHandover {
 public:
  enum class From { worker, reader };

  // Constructed on the UI thread: the queued calls run on the thread that made it.
  UiHandover();
  ~UiHandover();
  UiHandover(const UiHandover&) = delete;
  UiHandover& operator=(const UiHandover&) = delete;

  // Has `task` run on the UI thread and returns once it has; false, without running it, after
  // cancel(). Never call it on the UI thread itself.
  bool run(From from, std::function<void()> task);
  // UI thread: runs the tasks posted so far; with `reader_too` false only the worker's.
  void run_posted(bool reader_too);
  // Wakes every blocked caller and makes later calls of run() return false at once.
  void cancel();

 private:
  struct Job {
    From from;
    std::function<void()> task;
    bool done = false;
  };
  std::shared_ptr<Job> take(bool reader_too);

  QObject ui_context_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool cancelled_ = false;
};

}  // namespace tm84d
