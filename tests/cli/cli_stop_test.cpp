// Stop requests as the tool's commands see them: SIGINT, SIGTERM and SIGHUP counted alike, the
// handler's pipe readable, a Qt event loop told, and SIGPIPE no longer deadly.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <cerrno>
#include <csignal>

#include "base/stop_requests.h"
#include "eventloop/stop_listener.h"

namespace tm84d {
namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

class StopRequests : public ::testing::Test {
 protected:
  // As the tool takes them, whatever the test runner left ignored.
  static void SetUpTestSuite() {
    default_stop_signals();
    ASSERT_TRUE(install_stop_requests({.parent_end = true, .ignore_broken_pipe = true}));
  }
};

TEST_F(StopRequests, EachSignalIsOneMoreRequestAndWakesThePipe) {
  struct Step {
    int signal;
    StopLevel level;
  };
  const int before = stop_requests();
  ASSERT_EQ(before, 0) << "the tests below count from a fresh process";
  // A parent's end comes as a first request, and adds nothing to requests already there.
  const Step steps[] = {{parent_end_signal, StopLevel::finish},
                        {parent_end_signal, StopLevel::finish},
                        {SIGINT, StopLevel::abandon},
                        {SIGTERM, StopLevel::abandon},
                        {SIGHUP, StopLevel::abandon},
                        {parent_end_signal, StopLevel::abandon}};
  int expected = 0;
  for (const Step& step : steps) {
    ASSERT_EQ(::raise(step.signal), 0);
    if (step.signal != parent_end_signal || expected == 0) ++expected;
    EXPECT_EQ(stop_requests(), expected) << "signal " << step.signal;
    EXPECT_EQ(stop_level(), step.level) << "signal " << step.signal;
    EXPECT_TRUE(readable(stop_request_fd())) << "signal " << step.signal;
  }
}

TEST_F(StopRequests, AnEventLoopHearsOfARequest) {
  int argc = 1;
  char name[] = "cli_stop_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QEventLoop loop;
  int heard = -1;
  StopListener listener([&](int count) {
    heard = count;
    loop.quit();
  });
  const int before = stop_requests();
  ASSERT_EQ(::raise(SIGHUP), 0);
  // Bounded, not timed: the loop ends as soon as the listener is called.
  const QDeadlineTimer deadline(10000);
  while (heard < 0 && !deadline.hasExpired()) loop.processEvents(QEventLoop::WaitForMoreEvents, 100);
  EXPECT_EQ(heard, before + 1);
  EXPECT_FALSE(readable(stop_request_fd())) << "the listener takes the pipe's bytes";
}

TEST_F(StopRequests, AWriteToAClosedPipeFailsInsteadOfEndingTheProcess) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const char byte = 'x';
  EXPECT_EQ(::write(fds[1], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tm84d
