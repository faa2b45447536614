#pragma once
// What the library's threads sleep on: the reader until a report waits or it is woken, the
// change notifier until the system reports a change or it is told to stop. Back ends hand out
// a Waitable for what they watch; each platform gives it its own native object and
// implements the functions below in its own file (wait_posix.cpp here).
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace hidlib {

#ifdef _WIN32
using NativeWait = void*;  // a HANDLE, signalled while ready
#else
using NativeWait = int;  // a descriptor, readable (or hung up) while ready
#endif

// Refers to something that becomes ready; it owns nothing, so whatever it refers to must
// outlive every wait on it.
class Waitable {
 public:
  explicit Waitable(NativeWait native) : native_(native) {}
  NativeWait native() const { return native_; }

 private:
  NativeWait native_;
};

// A flag that one thread raises and the waiting thread lowers. Raising it twice before it is
// lowered wakes the waiter once.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void raise();
  void lower();
  Waitable waitable() const { return Waitable(native_); }

 private:
  NativeWait native_;
};

enum class WaitStatus { ready, timed_out, failed };

struct WaitResult {
  WaitStatus status;
  std::size_t index = 0;  // when ready: the first of `what` that is
};

// Sleeps until one of `what` is ready, for at most `limit` (without one, for as long as it
// takes). `failed` means the wait itself could not be made (no memory for it, a descriptor
// limit below what it waits on); it says nothing about what it waits on.
WaitResult wait_any(std::span<const Waitable> what, std::optional<std::chrono::milliseconds> limit);

}  // namespace hidlib
