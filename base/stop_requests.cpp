/*
 * Turns stop signals into a count that can be polled and a pipe that can be waited on. The handler
 * raises the count before it writes to the pipe, and the count alone decides the stop level;
 * draining the pipe does not lower it.
 */
#include "base/stop_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tm84d {
namespace {

std::atomic<int> requests{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free count");
int pipe_read = -1;
int pipe_write = -1;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_stop_signal(int signal) {
  // write() may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  if (signal == parent_end_signal) {
    int none = 0;
    // Moves the count only from 0 to 1, so repeats add nothing. A SIGTERM afterwards still makes
    // it 2, which means abandon.
    requests.compare_exchange_strong(none, 1, std::memory_order_relaxed);
  } else {
    requests.fetch_add(1, std::memory_order_relaxed);
  }
  const char byte = 1;
  // A full pipe already wakes the reader; the count holds the rest.
  [[maybe_unused]] const auto written = ::write(pipe_write, &byte, 1);
  errno = saved;
}

// The handler for `signal`, unless the program was started with it ignored.
bool take(int signal) {
  struct sigaction before {};
  if (::sigaction(signal, nullptr, &before) != 0) return false;
  if (before.sa_handler == SIG_IGN) return true;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return ::sigaction(signal, &action, nullptr) == 0;
}

bool set_action(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

bool install_stop_requests(StopSignals which) {
  // The pipe comes before the handlers, which write to it as soon as a signal arrives. A repeated
  // call keeps the existing pipe.
  if (pipe_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    pipe_read = fds[0];
    pipe_write = fds[1];
  }
  for (const int signal : stop_signals) {
    if (!take(signal)) return false;
  }
  if (which.parent_end && !take(parent_end_signal)) return false;
  return !which.ignore_broken_pipe || set_action(SIGPIPE, SIG_IGN);
}

int stop_requests() { return requests.load(std::memory_order_relaxed); }

StopLevel stop_level() {
  const int n = stop_requests();
  return n == 0 ? StopLevel::none : n == 1 ? StopLevel::finish : StopLevel::abandon;
}

int stop_request_fd() { return pipe_read; }

void drain_stop_request_fd() {
  char bytes[64];
  // Ends because the pipe is non-blocking: once it is empty, read() returns -1 instead of waiting.
  while (::read(pipe_read, bytes, sizeof bytes) > 0) {
  }
}

void default_stop_signals() {
  for (const int signal : stop_signals) set_action(signal, SIG_DFL);
  set_action(parent_end_signal, SIG_DFL);
}

}  // namespace tm84d
