// The reader thread: delivers the current device's input reports to the application's handler.
// It sleeps on the device and on its wake-up event, so an idle device costs nothing and a
// report reaches the handler as soon as it arrives.
#include <array>
#include <chrono>
#include <thread>

#include "hidlib/library.h"
#include "hidlib/priority.h"

namespace hidlib {

namespace {

// How long the reader rests before it waits again when the wait itself has failed.
constexpr std::chrono::milliseconds wait_retry_pause{100};

}  // namespace

void Library::reader_loop() {
  name_this_thread("THIDthread");
  raise_priority();
  uint64_t gone_generation = ~uint64_t{0};
  while (!reader_.stopping()) reader_pass(gone_generation);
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
  const std::array what{wake_.waitable(), device ? device->input_ready() : wake_.waitable()};
  const WaitResult woken = wait_any(std::span(what).first(device ? 2 : 1), std::nullopt);
  if (woken.status != WaitStatus::ready) {
    // The wait itself failed (no memory for it, too low a descriptor limit), not what it waits
    // on: delivery goes on, tried again after a pause so that an error that lasts costs no core.
    std::this_thread::sleep_for(wait_retry_pause);
    return;
  }
  if (woken.index == 0) {
    // The device or the handler changed while this pass waited: the next pass takes them anew,
    // so a report sent after a handler was registered goes to that handler.
    wake_.lower();
    return;
  }

  THIDreport report{};
  uint8_t count = 0;
  ReadStatus status = ReadStatus::nothing;
  {
    std::lock_guard lock(mutex_);
    if (generation_ != generation) return;  // closed or replaced meanwhile
    status = read_current(report, count);
  }
  // A device that has gone (or can only be queried) is not waited on again until it changes.
  if (status == ReadStatus::gone) gone_generation = generation;
  // The handler runs without any lock of the library's: it may wait for a thread that is just
  // closing the device.
  if (status == ReadStatus::report && count > 0) handler(report, count);
}

}  // namespace hidlib
