#include "link/stale_replies.h"

#include "link/commands.h"

namespace tm84d {

void StaleReplyGuard::save_placed(Clock::time_point now) {
  placed_ = true;
  last_ = now;
}

void StaleReplyGuard::save_sending(Clock::time_point now, bool from_slot) {
  forget_lost(now);
  // Counted before the first report goes out: a fast panel's reply may beat the send's end.
  ++awaited_;
  if (from_slot) placed_ = false;
  owed_ = false;
  last_ = now;
}

void StaleReplyGuard::save_failed(bool owed) {
  if (awaited_ > 0) --awaited_;
  owed_ = owed;
}

void StaleReplyGuard::owed_dropped() { owed_ = false; }

void StaleReplyGuard::device_closed() { awaited_ = 0; }

bool StaleReplyGuard::reply_is_current(std::uint8_t cmd, Clock::time_point now) {
  forget_lost(now);
  if (cmd == cmd_save && awaited_ > 0) {
    --awaited_;
    last_ = now;
  }
  return awaited_ == 0 && !placed_ && !owed_;
}

void StaleReplyGuard::forget_lost(Clock::time_point now) {
  if (awaited_ > 0 && now - last_ > reply_limit) awaited_ = 0;
}

}  // namespace tm84d
