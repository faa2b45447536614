/*
 * Drives a firmware update as a small state machine over the link. lead starts the boot phase, in
 * which ticks ask for the boot loader; write streams the blocks and sends cmd_finish; message and
 * panel_opened then take in the verdict and the panel's return, while tick ends phases whose
 * deadline has passed. All of them share one phase, one deadline and one outcome, and
 * update_firmware runs the whole sequence in place.
 */
#include "panel/firmware_update.h"

#include <algorithm>
#include <deque>

#include "link/commands.h"
#include "link/link.h"

namespace tm84d {
namespace {

using Kind = UpdateOutcome::Kind;
using Phase = FirmwareUpdate::Phase;

// One block on the wire and the next waiting behind it: the worker goes on to the next the
// moment one has gone out, while this thread examines its result and moves the bar.
constexpr std::size_t blocks_in_flight = 2;

struct InFlight {
  Link::Ticket ticket;
  int index;  // in the plan, from 0
};

Link::Streamed block_requests(const Images& images, const BlockStep& step) {
  const bool to_flash = step.image == ImageKind::flash;
  const Block block = fill_block(to_flash ? images.flash : images.eeprom, step.address);
  return to_flash ? write_flash(step.address, block) : write_eep(step.address, block);
}

}  // namespace

bool request_boot_loader(Link& link) {
  if (!link.connected() || link.boot_mode() || link.pending()) return false;
  return link.place(cmd_boot);
}

// The address goes out high byte first: 0x1234 is sent as 0x12, 0x34.
Link::Send set_erase(std::uint16_t adr) {
  return {cmd_erase, {static_cast<std::uint8_t>(adr >> 8), static_cast<std::uint8_t>(adr & 0xFF)}};
}

Link::Streamed write_flash(std::uint16_t adr, const Block& b) {
  Link::Streamed block{.lead = {}, .request = {cmd_write_flash, block_payload(adr, b)}};
  if (adr % block_bytes == 0) block.lead.push_back(set_erase(adr));
  return block;
}

Link::Streamed write_eep(std::uint16_t adr, const Block& b) {
  return {.lead = {}, .request = {cmd_write_eep, block_payload(adr, b)}};
}

// With three blocks, the first two are queued at once, the first is settled before the third is
// queued, and the loop at the end settles the last two. An empty plan sends nothing and returns
// zero.
int write_images(Link& link, const Images& images, const std::function<void(const BlockWritten&)>& progress) {
  const auto steps = plan_blocks(images.flash.size(), images.eeprom.size());
  const int of = static_cast<int>(steps.size());
  std::deque<InFlight> in_flight;
  // The oldest block's result: the bar moves only for a block that went out. Its number when
  // it did not.
  const auto settle = [&] {
    const InFlight oldest = in_flight.front();
    in_flight.pop_front();
    // Indexes count from 0 and the returned number from 1, which leaves zero free to mean success.
    if (!link.result_of(oldest.ticket)) return oldest.index + 1;
    progress({oldest.index + 1, of, steps[static_cast<std::size_t>(oldest.index)].progress});
    return 0;
  };
  for (int i = 0; i < of; ++i) {
    if (in_flight.size() == blocks_in_flight) {
      if (const int failed = settle(); failed != 0) return failed;
    }
    // Every block after the first goes out only if the one before it did.
    in_flight.push_back({link.queue(block_requests(images, steps[static_cast<std::size_t>(i)]), i > 0), i});
  }
  while (!in_flight.empty()) {
    if (const int failed = settle(); failed != 0) return failed;
  }
  return 0;
}

bool request_verdict(Link& link) { return link.send_and_wait(cmd_finish); }

PanelState panel_state(const Link& link) {
  if (!link.connected()) return PanelState::absent;
  return link.boot_mode() ? PanelState::boot_loader : PanelState::firmware;
}

FirmwareUpdate::FirmwareUpdate(Link& link, const Timings& timings, std::optional<std::chrono::milliseconds> panel_wait,
                               std::function<Clock::time_point()> clock)
    : link_(link), timings_(timings), panel_wait_(panel_wait), clock_(std::move(clock)) {}

// Phase and deadline are both set before the observer runs, so it can read the new values. A call
// without a deadline clears the one of the phase before.
void FirmwareUpdate::enter(Phase phase, std::optional<Clock::time_point> deadline) {
  phase_ = phase;
  deadline_ = deadline;
  if (observer_) observer_(phase);
}

// The outcome is stored first, because an observer told of the ended phase may read it at once.
void FirmwareUpdate::end(UpdateOutcome outcome) {
  outcome_ = outcome;
  enter(Phase::ended);
}

void FirmwareUpdate::lead() {
  outcome_.reset();
  progress_ = 0;
  enter(Phase::boot, panel_wait_ ? std::optional(clock_() + *panel_wait_) : std::nullopt);
}

void FirmwareUpdate::stop() { enter(Phase::idle); }

void FirmwareUpdate::write(const Images& images, const std::function<void(const BlockWritten&)>& progress) {
  outcome_.reset();
  progress_ = 0;
  enter(Phase::writing);
  const auto moved = [&](const BlockWritten& written) {
    progress_ = written.percent;
    progress(written);
  };
  // The block total comes from the same plan that write_images follows, so it agrees with the
  // total given to progress.
  if (const int failed = write_images(link_, images, moved); failed != 0) {
    end({.kind = Kind::block_not_sent, .block = failed,
         .blocks = static_cast<int>(plan_blocks(images.flash.size(), images.eeprom.size()).size())});
    return;
  }
  // Entered without a deadline, so no tick can call the verdict missing while cmd_finish is still
  // being sent; the wait is counted from the end of the send.
  enter(Phase::finish);
  if (!request_verdict(link_) && panel_wait_) {
    end({Kind::verdict_not_sent});
    return;
  }
  deadline_ = clock_() + timings_.verdict_wait;
}

void FirmwareUpdate::panel_opened(PanelState state) {
  // An opening in boot loader mode changes nothing here: the boot phase learns of it through
  // in_boot_loader.
  if (state != PanelState::firmware) return;
  // Running its firmware while the verdict is awaited: the panel has restarted, and only a
  // reply sent just before it left can still come.
  if (phase_ == Phase::finish) deadline_ = clock_() + timings_.late_verdict;
  // A tick may notice the return as well; whichever comes first ends the update, and the other
  // then finds the ended phase and does nothing.
  if (phase_ == Phase::restart) end({Kind::updated});
}

void FirmwareUpdate::message(LinkMessage message) {
  // A verdict outside the finish phase is dropped, so a repeated one cannot change an outcome
  // already set.
  if (phase_ != Phase::finish) return;
  if (message == LinkMessage::update_failed) {
    end({Kind::failed});
  } else if (message == LinkMessage::update_succeeded) {
    if (panel_wait_) {
      enter(Phase::restart, clock_() + *panel_wait_);
    } else {
      end({Kind::updated});
    }
  }
}

std::chrono::milliseconds FirmwareUpdate::until_due() const {
  if (!deadline_) return std::chrono::milliseconds(0);
  // Rounded up, so that a caller waiting this long does not wake just before the deadline: 0.4 ms
  // left gives 1 ms, not 0.
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - clock_()), std::chrono::milliseconds(0));
}

void FirmwareUpdate::tick() {
  const Clock::time_point now = clock_();
  switch (phase_) {
    case Phase::boot:
      // A panel already in its boot loader is not failed by a passed deadline. A request that
      // could not be placed needs no handling, since the next tick tries again.
      if (deadline_ && now >= *deadline_ && panel_state(link_) != PanelState::boot_loader) {
        end({Kind::no_boot_loader});
      } else {
        request_boot_loader(link_);
      }
      return;
    case Phase::finish:
      if (deadline_ && now >= *deadline_) end({.kind = Kind::verdict_missing, .panel = panel_state(link_)});
      return;
    case Phase::restart:
      // The panel's return is tested before the deadline, so one that is back by the last tick
      // still counts as updated. The deadline is read without a test because this phase is entered
      // only with one.
      if (panel_state(link_) == PanelState::firmware) {
        end({Kind::updated});
      } else if (now >= *deadline_) {
        end({Kind::not_back});
      }
      return;
    case Phase::idle:
    case Phase::writing:
    case Phase::ended:
      return;
  }
}

UpdateOutcome update_firmware(FirmwareUpdate& update, const Images& images, const WaitFor& wait,
                              const std::function<void(const BlockWritten&)>& progress) {
  update.lead();
  // A panel already in its boot loader skips this loop. Without a panel wait there is no deadline
  // to end it, and it goes on until the boot loader appears.
  while (update.phase() == Phase::boot && !update.in_boot_loader()) {
    update.tick();
    if (update.phase() == Phase::boot) {
      wait([&] { return update.in_boot_loader(); }, update.timings().boot_request_interval);
    }
  }
  if (update.phase() != Phase::boot) return *update.outcome();
  update.write(images, progress);
  while (update.phase() != Phase::ended) {
    // The wait also ends on a phase change, and the time left is asked anew on each pass, because
    // a confirmation can move finish to restart with a deadline of its own.
    const Phase waiting = update.phase();
    wait([&] { return update.phase() != waiting; }, update.until_due());
    update.tick();
  }
  return *update.outcome();
}

}  // namespace tm84d
