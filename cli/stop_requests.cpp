/*
 * Counts stop signals and wakes the event loop to report them. The handler raises an atomic count
 * and writes a byte to a pipe that StopListener watches; the byte only wakes, the count is what
 * gets reported. install_stop_requests must succeed before a listener is made, since it creates
 * the pipe.
 */
#include "cli/stop_requests.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "cli/commands.h"

namespace tm84d::cli {
namespace {

std::atomic<int> requests{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free count");
int pipe_read = -1;
int pipe_write = -1;

extern "C" void on_stop_signal(int signal) {
  const int saved = errno;
  if (signal == parent_end_signal) {
    int none = 0;
    // Raises the count only from 0 to 1: after one Ctrl-C it stays 1, so this signal never turns
    // finish into abandon.
    requests.compare_exchange_strong(none, 1, std::memory_order_relaxed);
  } else {
    requests.fetch_add(1, std::memory_order_relaxed);
  }
  const char byte = 1;
  // A full pipe already wakes the listener; the count holds the rest.
  [[maybe_unused]] const auto written = ::write(pipe_write, &byte, 1);
  // The write may have changed errno, which the interrupted code may be about to read.
  errno = saved;
}

void drain() {
  char bytes[64];
  while (::read(pipe_read, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

bool install_stop_requests() {
  int fds[2];
  if (pipe_read < 0) {
    // Made before the handlers that write to it. Non-blocking, so a full pipe cannot hang the
    // handler and drain() returns once the pipe is empty.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    pipe_read = fds[0];
    pipe_write = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, parent_end_signal}) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

int stop_requests() { return requests.load(std::memory_order_relaxed); }

StopLevel stop_level() {
  const int n = stop_requests();
  return n == 0 ? StopLevel::none : n == 1 ? StopLevel::finish : StopLevel::abandon;
}

int stop_request_fd() { return pipe_read; }

StopListener::StopListener(std::function<void(int count)> on_request)
    : on_request_(std::move(on_request)),
      notifier_(std::make_unique<QSocketNotifier>(pipe_read, QSocketNotifier::Read)) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    // Drained before the count is read, so a signal in between leaves a new byte and wakes the
    // listener again; in the other order its byte could be swallowed unreported. Several signals
    // may arrive as one call with the total.
    drain();
    on_request_(stop_requests());
  });
}

StopListener::~StopListener() = default;

void prepare_worker(pid_t parent) {
  // The handlers inherited from `parent` would count a request in this copy of it, which exec
  // then forgets: until the worker installs its own, a request ends it (nothing sent yet).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, parent_end_signal}) ::sigaction(signal, &default_action, nullptr);
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, parent_end_signal);
  // A parent that ended before the prctl call triggers no signal, so that case is caught here,
  // after it.
  if (::getppid() != parent) ::_exit(exit_stopped);
}

}  // namespace tm84d::cli
