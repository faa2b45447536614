// The wait object the library's threads sleep on: what wakes it, and which one it names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "hidlib/wait.h"

namespace hidlib {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe whose writing end a test closes: its reading end then hangs up without becoming
// readable, as a hidraw node whose device has gone.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_writing_end() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// Waits on a quiet event and on `woken` while another thread calls `wake` a little later: the
// wait must end ready, naming `woken`.
void expect_woken_by(Waitable woken, const std::function<void()>& wake) {
  Event quiet;
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    wake();
  });
  const std::array what{quiet.waitable(), woken};
  const WaitResult r = wait_any(what, 10s);
  waker.join();
  EXPECT_EQ(r.status, WaitStatus::ready);
  EXPECT_EQ(r.index, 1u);
}

TEST(Wait, AnEventRaisedWhileWaitingWakesTheWaiter) {
  Event raised;
  expect_woken_by(raised.waitable(), [&] { raised.raise(); });
}

TEST(Wait, AnEventStaysRaisedUntilLowered) {
  Event e;
  e.raise();
  e.raise();
  const std::array what{e.waitable()};
  EXPECT_EQ(wait_any(what, 0ms).status, WaitStatus::ready);
  EXPECT_EQ(wait_any(what, 0ms).status, WaitStatus::ready) << "a wait must not lower it";
  e.lower();
  EXPECT_EQ(wait_any(what, 0ms).status, WaitStatus::timed_out) << "two raises are lowered at once";
}

TEST(Wait, TheFirstReadyOneIsNamed) {
  struct Case {
    bool first, second;
    std::size_t index;
  } cases[] = {{true, true, 0}, {false, true, 1}, {true, false, 0}};
  for (const Case& c : cases) {
    Event a;
    Event b;
    if (c.first) a.raise();
    if (c.second) b.raise();
    const std::array what{a.waitable(), b.waitable()};
    const WaitResult r = wait_any(what, 0ms);
    EXPECT_EQ(r.status, WaitStatus::ready);
    EXPECT_EQ(r.index, c.index) << c.first << c.second;
  }
}

TEST(Wait, AnEndThatHangsUpWakesTheWaiter) {
  Pipe pipe;
  expect_woken_by(Waitable(pipe.fds[0]), [&] { pipe.close_writing_end(); });
}

TEST(Wait, NothingReadyWaitsOutTheLimit) {
  Event quiet;
  const std::array what{quiet.waitable()};
  const auto start = Clock::now();
  EXPECT_EQ(wait_any(what, 120ms).status, WaitStatus::timed_out);
  EXPECT_GE(Clock::now() - start, 120ms);
}

std::atomic<int> signals_caught{0};
void count_signal(int) { ++signals_caught; }

// A signal cuts the system's sleep short; the wait goes on for what is left of its limit.
TEST(Wait, ASignalDoesNotEndTheWait) {
  struct sigaction action {};
  action.sa_handler = count_signal;  // no SA_RESTART: the sleep is interrupted
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  Event quiet;
  const std::array what{quiet.waitable()};
  WaitResult r{WaitStatus::ready};
  auto start = Clock::now();
  std::thread waiter([&] {
    start = Clock::now();
    r = wait_any(what, 400ms);
  });
  const pthread_t waiting = waiter.native_handle();
  std::this_thread::sleep_for(100ms);
  ::pthread_kill(waiting, SIGUSR1);
  waiter.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(signals_caught.load(), 1);
  EXPECT_EQ(r.status, WaitStatus::timed_out);
  EXPECT_GE(Clock::now() - start, 400ms);
}

}  // namespace
}  // namespace hidlib
