#pragma once
// Telling a settings reply that shows the panel before the operator's latest save from one
// that shows it after: pure, no I/O, the time is passed in.
//
// The panel names no request in its replies, but it answers in the order it was asked and
// answers every save with a reply 128. So while a save has been placed and its reply 128 has
// not come, every settings reply answers a request made before that save and shows the panel
// without it; once that reply 128 is in, every later reply answers a request made after it.
// However late a reply 128 is, it is waited for: a judgement made by the clock could let an
// older reply through. A save unanswered for `reply_limit` is overdue instead: the caller owes
// the operator's record to the panel and sends it again, and until then no reply may replace
// it. A reply 128 that never comes keeps the operator's record the truth (only the live state
// is taken from replies) until the device is closed.
#include <chrono>
#include <cstdint>

#include "base/timings.h"

namespace tm84d {

class StaleReplyGuard {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StaleReplyGuard(std::chrono::milliseconds reply_limit = Timings{}.reply_limit) : reply_limit_(reply_limit) {}
  void set_reply_limit(std::chrono::milliseconds limit) { reply_limit_ = limit; }

  // A save was placed in the slot: from now on the operator's record is ahead of the panel.
  void save_placed();
  // The worker starts sending a save, `from_slot` or the owed one again: its reply 128 is due.
  // Either way no earlier save is owed any more (the slot's save carries the whole record).
  void save_sending(Clock::time_point now, bool from_slot);
  // That send failed: no reply 128 will come for it. A save `owed` to its panel is sent again
  // once the panel is back, so the operator's record stays ahead until then.
  void save_failed(bool owed);
  // An owed save was given up (another panel came).
  void owed_dropped();
  // The device was closed: replies to what was sent to it will never come.
  void device_closed();
  // A settings reply (code 0 or 128) arrived; true when it shows the panel after the latest
  // save, so it may replace the operator's record.
  bool reply_is_current(std::uint8_t cmd);
  // True, once, when no reply 128 has come within `reply_limit` of the latest save sent: that
  // save is owed from now on, and the caller keeps the operator's record to send it again.
  bool save_overdue(Clock::time_point now);

 private:
  std::chrono::milliseconds reply_limit_;
  int awaited_ = 0;           // saves sent whose reply 128 has not come
  bool placed_ = false;       // a placed save the worker has not taken yet
  bool owed_ = false;         // a failed or overdue save waits to be sent again
  bool unanswered_ = false;   // no reply 128 since the latest save was sent
  Clock::time_point sent_{};  // when that save was sent
};

}  // namespace tm84d
