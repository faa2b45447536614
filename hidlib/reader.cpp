// The reader thread: delivers the current device's input reports to the application's handler.
// It sleeps in poll() on the device and on a wake-up descriptor, so an idle device costs nothing
// and a report reaches the handler as soon as it arrives.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "hidlib/library.h"
#include "hidlib/priority.h"

namespace hidlib {

namespace {

// How long the reader rests before it polls again when poll() itself has failed.
constexpr std::chrono::milliseconds poll_retry_pause{100};

}  // namespace

void Library::reader_loop() {
  pthread_setname_np(pthread_self(), "THIDthread");  // for debuggers and top -H
  raise_priority();
  uint64_t gone_generation = ~uint64_t{0};
  while (!stopping_.load()) reader_pass(gone_generation);
  std::lock_guard lock(exit_mutex_);
  reader_exited_ = true;
  exit_cv_.notify_all();
}

// One pass: wait for something to do, then take at most one report.
void Library::reader_pass(uint64_t& gone_generation) {
  std::shared_ptr<OpenDevice> device;
  uint64_t generation = 0;
  // The handler of this pass: a report read in it goes to the handler that was registered when
  // the pass began, so emptying the handler just after the wait never drops a report.
  THIDeventHandler handler = nullptr;
  {
    std::lock_guard lock(mutex_);
    const Entry* e = current_entry();
    generation = generation_;
    handler = input_handler_.load();
    // Without a handler nothing is read: reports wait in the device's queue.
    if (e && e->device && handler && generation != gone_generation) device = e->device;
  }
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {device ? device->wait_fd() : -1, POLLIN, 0}};
  if (::poll(fds, device ? 2 : 1, -1) < 0) {
    // poll() itself failed (a signal, no memory for its tables, too low a descriptor limit),
    // not what it waits on: delivery goes on, tried again after a pause so that an error that
    // lasts costs no core.
    if (errno != EINTR) std::this_thread::sleep_for(poll_retry_pause);
    return;
  }
  if (fds[0].revents & POLLIN) {
    // The device or the handler changed while this pass waited: the next pass takes them anew,
    // so a report sent after a handler was registered goes to that handler.
    uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
    return;
  }
  if (!device || fds[1].revents == 0) return;

  THIDreport report{};
  uint8_t count = 0;
  ReadStatus status = ReadStatus::nothing;
  {
    std::lock_guard lock(mutex_);
    if (generation_ != generation) return;  // closed or replaced meanwhile
    status = read_current(report, count);
  }
  // A device that has gone (or can only be queried) is not polled again until it changes.
  if (status == ReadStatus::gone || (status == ReadStatus::nothing && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))))
    gone_generation = generation;
  // The handler runs without any lock of the library's: it may wait for a thread that is just
  // closing the device.
  if (status == ReadStatus::report && count > 0) handler(report, count);
}

}  // namespace hidlib
