// A property of the stale-reply guard, driven as the link drives it: random sequences of edits,
// sends (some failing), polls, a panel that answers in order, lost requests and lost answers,
// time passing and devices closing. Whatever happens, a reply the guard lets replace the
// operator's record shows the panel with the latest save; and when nothing was lost, the last
// reply after everything is answered is let through.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>

#include "link/commands.h"
#include "link/stale_replies.h"

namespace {

using tm84d::StaleReplyGuard;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Packet {
  std::uint8_t cmd;
  int version;  // the operator's record a save carries, or the panel's a reply shows
};

class Model {
 public:
  void edit_and_place() {
    if (slot_) return;  // the slot is taken: the window waits
    slot_ = Packet{tm84d::cmd_save, ++latest_};
    guard_.save_placed();
    accepted_.reset();  // the new save is the only truth
  }
  void place_poll() {
    if (!slot_) slot_ = Packet{tm84d::cmd_poll, 0};
  }
  // One turn of the worker: an overdue save is owed, the owed save goes first, then the slot.
  void worker_turn(bool send_fails) {
    if (guard_.save_overdue(now_)) owed_ = latest_;
    if (owed_) send_save(*owed_, false, send_fails);
    if (!slot_) return;
    const Packet request = *slot_;
    slot_.reset();
    if (request.cmd == tm84d::cmd_poll) {
      if (!send_fails) to_panel_.push_back(request);
      return;
    }
    owed_.reset();  // this save carries the whole record
    send_save(request.version, true, send_fails);
  }
  void panel_takes(bool lost) {
    if (to_panel_.empty()) return;
    const Packet request = to_panel_.front();
    to_panel_.pop_front();
    if (lost) return;
    if (request.cmd == tm84d::cmd_save) panel_ = request.version;
    from_panel_.push_back({request.cmd, panel_});
  }
  // A reply reaches the link; true when the guard let it replace the record.
  bool reply_arrives(bool lost) {
    if (from_panel_.empty()) return false;
    const Packet reply = from_panel_.front();
    from_panel_.pop_front();
    if (lost) return false;
    const bool current = guard_.reply_is_current(reply.cmd);
    if (current) check(reply.version == latest_ || (accepted_ && reply.version == *accepted_));
    return current;
  }
  void close_device() {
    // Closing forgets what was asked (a documented limit): a save sent but never taken by the
    // panel is not owed, so the panel's record at the close may come back as it is.
    guard_.device_closed();
    to_panel_.clear();
    from_panel_.clear();
    if (panel_ != latest_) accepted_ = panel_;
  }
  void wait(int steps) { now_ += std::chrono::milliseconds(50 * steps); }

  // Everything sent and answered, nothing lost: the last poll's answer is current.
  bool settles() {
    for (int turn = 0; turn < 3; ++turn) {
      wait(200);  // past the reply limit: an unanswered save is sent again
      worker_turn(false);
      place_poll();
      worker_turn(false);
      while (!to_panel_.empty()) panel_takes(false);
      bool current = false;
      while (!from_panel_.empty()) current = reply_arrives(false);
      if (current) return true;
    }
    return false;
  }

 private:
  void send_save(int version, bool from_slot, bool fails) {
    guard_.save_sending(now_, from_slot);
    if (fails) {
      owed_ = version;
      guard_.save_failed(true);
      return;
    }
    owed_.reset();
    to_panel_.push_back({tm84d::cmd_save, version});
  }

  StaleReplyGuard guard_;
  StaleReplyGuard::Clock::time_point now_{std::chrono::hours(1)};
  std::optional<Packet> slot_;
  std::optional<int> owed_;
  std::optional<int> accepted_;  // a record the window may also take: the panel's at a close
  std::deque<Packet> to_panel_, from_panel_;
  int latest_ = 0;  // the operator's record: the latest save placed
  int panel_ = 0;   // the panel's record
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Model model;
  bool lossless = true;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t op = data[i] & 7;
    const int arg = data[i] >> 3;  // 0-31
    switch (op) {
      case 0: model.edit_and_place(); break;
      case 1: model.place_poll(); break;
      case 2: model.worker_turn(arg == 0); lossless = lossless && arg != 0; break;
      case 3: model.panel_takes(arg == 0); lossless = lossless && arg != 0; break;
      case 4: model.reply_arrives(arg == 0); lossless = lossless && arg != 0; break;
      case 5: model.wait(arg); break;
      case 6: if (arg == 0) { model.close_device(); lossless = false; } break;
      default: for (int k = 0; k <= arg % 4; ++k) model.panel_takes(false); break;
    }
  }
  if (lossless) check(model.settles());
  return 0;
}
