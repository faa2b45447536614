#pragma once
// Stop requests: SIGINT, SIGTERM and SIGHUP, taken alike and counted. The first asks a command
// to finish the panels it is writing and to start nothing more; the second to abandon them.
// A reader that goes away (SIGPIPE) is no stop request: the signal is ignored, writes to it then
// fail with EPIPE and their output is dropped while the panels are still finished.
//
// The handler only counts and writes one byte to a pipe (async-signal-safe); commands look at
// the count where they can stop, and a Qt event loop learns of each request through a
// StopListener on the pipe's read end.
#include <sys/types.h>

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tm84d::cli {

// What the requests so far ask for.
enum class StopLevel { none, finish, abandon };

// The signal a worker process asks for when its parent ends (PR_SET_PDEATHSIG). The kernel may
// send it more than once (once for each thread of the parent that ends), so it counts as a
// first request however often it comes: a parent's end never abandons a panel.
inline constexpr int parent_end_signal = SIGUSR1;

// A worker process's set-up between fork and exec (async-signal-safe calls only): a process
// group of its own, so that a Ctrl-C on the terminal reaches `parent` alone, which passes it on;
// a first stop request when `parent` ends, so that the panel being written is finished rather
// than left half-written with nobody told; an end at once if `parent` ended before that
// could be asked; and the stop signals' default actions, so that a request passed on before
// the worker installs its handlers ends it instead of being lost with the parent's copy.
void prepare_worker(pid_t parent);

// Installs the handlers (SA_RESTART, so no system call fails with EINTR) and ignores SIGPIPE.
// Call once, early in main, before threads start. False with errno set when the pipe or a
// handler cannot be had. Child processes start with the default handlers again (exec), but keep
// SIGPIPE ignored.
bool install_stop_requests();

// How many requests have come since install_stop_requests(); safe from any thread.
int stop_requests();
StopLevel stop_level();

// The read end of the handler's pipe (non-blocking, close-on-exec): readable after a request;
// -1 before install_stop_requests(). For a poll(2) beside another descriptor.
int stop_request_fd();

// Calls `on_request(count)` on the thread that made it, from its Qt event loop, once for each
// request (a burst may come as one call with the latest count). Made after
// install_stop_requests(); one listener at a time, as a listener takes the pipe's bytes.
class StopListener {
 public:
  explicit StopListener(std::function<void(int count)> on_request);
  ~StopListener();
  StopListener(const StopListener&) = delete;
  StopListener& operator=(const StopListener&) = delete;

 private:
  std::function<void(int)> on_request_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tm84d::cli
