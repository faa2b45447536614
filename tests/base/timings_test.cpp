// The product's own waits: tests hand it shorter ones, so this is where the real ones are held.
#include <gtest/gtest.h>

#include "base/timings.h"

namespace tm84d {
namespace {

using std::chrono::milliseconds;

TEST(Timings, TheDefaultsAreTheProductsOwnWaits) {
  const Timings t;
  const struct {
    const char* name;
    milliseconds value;
    milliseconds expected;
  } cases[] = {
      {"reply limit", t.reply_limit, milliseconds(5000)},
      {"boot request interval", t.boot_request_interval, milliseconds(200)},
      {"verdict wait", t.verdict_wait, milliseconds(10000)},
      {"late verdict", t.late_verdict, milliseconds(1000)},
      {"first tick", t.first_tick, milliseconds(2000)},
      {"leave notice", t.leave_notice, milliseconds(1000)},
      {"tool timeout", t.tool_timeout, milliseconds(10000)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.count(), c.expected.count()) << c.name;
}

}  // namespace
}  // namespace tm84d
