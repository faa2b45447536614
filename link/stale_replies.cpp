#include "link/stale_replies.h"

#include "link/commands.h"

namespace tm84d {

void StaleReplyGuard::save_placed() { placed_ = true; }

void StaleReplyGuard::save_sending(Clock::time_point now, bool from_slot) {
  // Counted before the first report goes out: a fast panel's reply may beat the send's end.
  ++awaited_;
  if (from_slot) placed_ = false;
  owed_ = false;
  unanswered_ = true;
  sent_ = now;
}

void StaleReplyGuard::save_failed(bool owed) {
  if (awaited_ > 0) --awaited_;
  owed_ = owed;
  unanswered_ = false;  // no answer will come; an owed save is sent again when its panel is back
}

void StaleReplyGuard::owed_dropped() { owed_ = false; }

void StaleReplyGuard::device_closed() {
  awaited_ = 0;
  unanswered_ = false;
}

bool StaleReplyGuard::reply_is_current(std::uint8_t cmd) {
  if (cmd == cmd_save) {
    if (awaited_ > 0) --awaited_;
    unanswered_ = false;
  }
  return awaited_ == 0 && !placed_ && !owed_;
}

bool StaleReplyGuard::save_overdue(Clock::time_point now) {
  if (!unanswered_ || now - sent_ <= reply_limit_) return false;
  // Its answer may still come and is still counted: only a reply 128 ends a wait.
  unanswered_ = false;
  owed_ = true;
  return true;
}

}  // namespace tm84d
