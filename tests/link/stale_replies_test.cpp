// Which settings replies may replace the operator's record: sequences of saves and replies
// with the time they happen, and the verdict expected for every reply.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/stale_replies.h"

namespace tm84d {
namespace {

using std::chrono::milliseconds;

// Plays scripted sequences of saves, failures, replies and clock readings into a StaleReplyGuard
// and compares its verdict at each reply or overdue check. Each Op stands for one call on the
// guard, and the loop at the end of the test translates them in order. The guard carries state
// from step to step, so a step's expected verdict depends on all the steps before it, and each
// case starts with a new guard.
enum class Op { placed, sending_placed, sending_owed, failed_owed, failed, owed_dropped, closed, poll_reply, save_reply, overdue };

// Left out, the time is 0 and the verdict false, so {Op::placed} is complete as it stands.
// `current` is read only for the two replies and for overdue; the other operations give no
// verdict.
struct Step {
  Op op;
  int at_ms = 0;
  bool current = false;  // the verdict expected for a reply, or whether a save is overdue
};

// The name goes into the failure message together with the index of the step, which counts from 0.
struct Case {
  std::string name;
  std::vector<Step> steps;
};

// Every save sent is expected to bring one answer, and only the answer to the last one makes
// replies current again. With the panel 8 s late, sends at 0, 5100 and 7100 ms are answered at
// 8000, 13100 and 15100 ms; the first two answers are stale and the third is current. If one of
// two answers is lost, the count never comes out even, and only closing the device ends the wait.
TEST(StaleReplyGuard, RepliesBeforeTheLatestSaveIsAnsweredAreStale) {
  const std::vector<Case> cases = {
      {"no save: every reply is current", {{Op::poll_reply, 0, true}, {Op::save_reply, 10, true}}},
      {"a placed save not sent yet", {{Op::placed}, {Op::poll_reply, 1, false}, {Op::save_reply, 2, false}}},
      {"replies until the save's own answer",
       {{Op::placed}, {Op::sending_placed}, {Op::poll_reply, 100, false}, {Op::save_reply, 900, true},
        {Op::poll_reply, 1000, true}}},
      {"the first of two saves answers: still stale",
       {{Op::placed}, {Op::sending_placed}, {Op::placed, 800}, {Op::sending_placed, 800},
        {Op::save_reply, 1000, false}, {Op::poll_reply, 1100, false}, {Op::save_reply, 1800, true}}},
      {"an answer faster than the send's end", {{Op::placed}, {Op::sending_placed}, {Op::save_reply, 0, true}}},
      {"an answer 8 s late is still waited for",
       {{Op::placed}, {Op::sending_placed}, {Op::poll_reply, 7900, false}, {Op::save_reply, 8000, true},
        {Op::poll_reply, 8100, true}}},
      {"a save unanswered past the limit is overdue once, and owed",
       {{Op::placed}, {Op::sending_placed}, {Op::overdue, 5000, false}, {Op::overdue, 5001, true},
        {Op::overdue, 9000, false}, {Op::poll_reply, 5100, false}}},
      {"the panel 8 s late: the first answer after the resend is the first save's",
       {{Op::placed}, {Op::sending_placed}, {Op::overdue, 5100, true}, {Op::sending_owed, 5100},
        {Op::placed, 7100}, {Op::sending_placed, 7100}, {Op::save_reply, 8000, false},
        {Op::poll_reply, 9000, false}, {Op::save_reply, 13100, false}, {Op::poll_reply, 14000, false},
        {Op::save_reply, 15100, true}}},
      {"an answer lost for good: the operator's record stays the truth until the device closes",
       {{Op::placed}, {Op::sending_placed}, {Op::overdue, 5100, true}, {Op::sending_owed, 5100},
        {Op::save_reply, 5200, false}, {Op::overdue, 60000, false}, {Op::poll_reply, 60000, false},
        {Op::closed, 60000}, {Op::poll_reply, 60100, true}}},
      {"the limit runs from the latest save sent",
       {{Op::placed}, {Op::sending_placed}, {Op::placed, 4000}, {Op::sending_placed, 4000},
        {Op::overdue, 8900, false}, {Op::overdue, 9100, true}}},
      {"an answer ends the wait for the overdue judgement",
       {{Op::placed}, {Op::sending_placed}, {Op::save_reply, 4000, true}, {Op::overdue, 20000, false}}},
      {"a failed send is owed, not overdue",
       {{Op::placed}, {Op::sending_placed}, {Op::failed_owed}, {Op::overdue, 20000, false},
        {Op::poll_reply, 20000, false}}},
      {"a failed save owed to its panel stays ahead until sent again",
       {{Op::placed}, {Op::sending_placed}, {Op::failed_owed}, {Op::poll_reply, 9000, false},
        {Op::sending_owed, 9000}, {Op::poll_reply, 9100, false}, {Op::save_reply, 9200, true}}},
      {"a failed save owed to nobody", {{Op::placed}, {Op::sending_placed}, {Op::failed}, {Op::poll_reply, 1, true}}},
      {"an owed save given up", {{Op::placed}, {Op::sending_placed}, {Op::failed_owed}, {Op::owed_dropped}, {Op::poll_reply, 1, true}}},
      {"the device closed: nothing it was asked will be answered",
       {{Op::placed}, {Op::sending_placed}, {Op::closed}, {Op::poll_reply, 1, true}}},
      {"a save placed while another is owed",
       {{Op::placed}, {Op::sending_placed}, {Op::failed_owed}, {Op::placed, 1}, {Op::sending_owed, 2},
        {Op::save_reply, 3, false}, {Op::sending_placed, 4}, {Op::save_reply, 5, true}}},
  };
  // An hour past the clock's zero point, so that a step at 0 ms is not the same as a default time
  // point.
  const auto start = StaleReplyGuard::Clock::time_point{} + std::chrono::hours(1);
  for (const Case& c : cases) {
    StaleReplyGuard guard;
    int step = 0;
    for (const Step& s : c.steps) {
      // Only sending a save and asking whether one is overdue take the time. Replies are judged by
      // their order alone, so their times are there for the reader.
      const auto now = start + milliseconds(s.at_ms);
      switch (s.op) {
        case Op::placed: guard.save_placed(); break;
        // The flag tells a newly placed save from the resend of an owed one. While a new save is
        // placed but not sent, the answer to an owed one is still stale.
        case Op::sending_placed: guard.save_sending(now, true); break;
        case Op::sending_owed: guard.save_sending(now, false); break;
        // True means the save is still owed to its panel and keeps replies stale; false means
        // nobody waits for it, and the next poll is current.
        case Op::failed_owed: guard.save_failed(true); break;
        case Op::failed: guard.save_failed(false); break;
        case Op::owed_dropped: guard.owed_dropped(); break;
        case Op::closed: guard.device_closed(); break;
        // A poll's reply never stands in for a save's answer: in the cases it leaves the wait as
        // it was, however many arrive.
        case Op::poll_reply: EXPECT_EQ(guard.reply_is_current(cmd_poll), s.current) << c.name << ", step " << step; break;
        case Op::save_reply: EXPECT_EQ(guard.reply_is_current(cmd_save), s.current) << c.name << ", step " << step; break;
        // Asking changes the guard: a save sent at 0 is not overdue at 5000 ms, is overdue at
        // 5001, and is no longer reported at 9000, because by then it counts as owed.
        case Op::overdue: EXPECT_EQ(guard.save_overdue(now), s.current) << c.name << ", step " << step; break;
      }
      ++step;
    }
  }
}

}  // namespace
}  // namespace tm84d
