// The wait object on POSIX: a Waitable is a descriptor, an Event an eventfd, and a wait one
// poll() over them.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "hidlib/wait.h"

namespace hidlib {

Event::Event() : native_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Event::~Event() {
  if (native_ >= 0) ::close(native_);
}

void Event::raise() {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(native_, &one, sizeof one);
}

void Event::lower() {
  uint64_t count = 0;
  [[maybe_unused]] auto n = ::read(native_, &count, sizeof count);
}

WaitResult wait_any(std::span<const Waitable> what, std::optional<std::chrono::milliseconds> limit) {
  using Clock = std::chrono::steady_clock;
  std::vector<pollfd> fds;
  fds.reserve(what.size());
  for (const Waitable& w : what) fds.push_back({w.native(), POLLIN, 0});
  const auto deadline = Clock::now() + limit.value_or(std::chrono::milliseconds{0});
  for (;;) {
    int timeout = -1;
    if (limit) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    // A signal only cut the sleep short: it goes on for what is left of it.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {WaitStatus::failed};
    if (ready == 0) return {WaitStatus::timed_out};
    // Any event counts: a hang-up or an error is for the owner's next read to tell.
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents != 0) return {WaitStatus::ready, i};
  }
}

}  // namespace hidlib
