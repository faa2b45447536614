#pragma once
// A firmware update through the link, apart from any window: one object that leads a panel
// into its boot loader, writes the package's blocks, asks for the verdict and waits for the
// panel after it. It has no thread or timer of its own: it takes the panel's events (the link's
// openings, dispatch's verdict), its ticks and a clock, and gives out its phase, the bar's
// position and the outcome. The update window feeds it from its timers and its LinkUi calls; tm84d-cli flash
// through update_firmware, which waits in place. Both put the outcomes into their own words.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/timings.h"
#include "firmware/flash_plan.h"
#include "firmware/package.h"
#include "link/link.h"
#include "link/link_ui.h"

namespace tm84d {

// One cmd_boot, placed without waiting, when a panel runs its firmware and the slot is free.
// False when nothing was placed.
bool request_boot_loader(Link& link);

// The requests of one block, as the link streams them.
Link::Send set_erase(std::uint16_t adr);
// Erases first when `adr` starts a 512-byte block; only the write decides the outcome.
Link::Streamed write_flash(std::uint16_t adr, const Block& b);
Link::Streamed write_eep(std::uint16_t adr, const Block& b);

struct BlockWritten {
  int block;    // from 1
  int of;       // blocks in all
  int percent;  // the progress bar's position now
};
// Every block of the flash image, then of the EEPROM image, `progress` after each one sent.
// Zero when every block went out; else the number of the block that did not (nothing follows).
// One block is on the wire while the next waits behind it in the link, so the wire does not
// wait for this thread; each block's result is still examined in order before `progress`
// tells of it, and the block behind a failed one is never written. When `progress` runs, the
// next block is already in the link's slot: a `progress` that throws leaves that one to go out.
int write_images(Link& link, const Images& images, const std::function<void(const BlockWritten&)>& progress);

// cmd_finish, waiting until sent; the send's result. The verdict comes back as a message of
// reply dispatch.
bool request_verdict(Link& link);

// Where the panel is, as the link last found it.
PanelState panel_state(const Link& link);

struct UpdateOutcome {
  enum class Kind {
    updated,          // the panel confirmed it (and, when awaited, runs its firmware again)
    no_boot_loader,   // the panel did not come back as its boot loader
    block_not_sent,   // `block` of `blocks` was not sent
    verdict_not_sent, // cmd_finish was not sent
    failed,           // the panel reported that the update failed
    verdict_missing,  // no verdict; `panel` tells where the panel was found afterwards
    not_back,         // confirmed, but the panel did not come back in normal mode
  };
  Kind kind;
  int block = 0;
  int blocks = 0;
  PanelState panel = PanelState::absent;
};

class FirmwareUpdate {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Phase {
    idle,     // nothing asked of the panel
    boot,     // leading it into its boot loader: a cmd_boot on each tick while it runs its firmware
    writing,  // the blocks
    finish,   // cmd_finish went out: the verdict is awaited
    restart,  // confirmed: its return in normal mode is awaited
    ended,    // `outcome` says how
  };

  // `panel_wait`: how long a front end that waits in place gives the panel to reach its boot
  // loader and, once it confirmed the update, to come back running its firmware. Without it
  // (the window) the boot requests go on until stopped and a confirmation ends the update.
  // `clock` tells the time for every step and deadline (a test may run its own).
  FirmwareUpdate(Link& link, const Timings& timings, std::optional<std::chrono::milliseconds> panel_wait = {},
                 std::function<Clock::time_point()> clock = Clock::now);

  // Told of every change of phase, before the step of the new phase goes out.
  void observe(std::function<void(Phase)> observer) { observer_ = std::move(observer); }

  // Boot requests from the next tick on; a new update, the last outcome forgotten.
  void lead();
  // Nothing more is asked of the panel (the operator chose a package, or closed the window).
  void stop();
  // The blocks, `progress` after each one sent, then cmd_finish; the verdict is awaited until
  // `verdict_wait` after it. A block not sent ends the update. A cmd_finish not sent ends it
  // too when a panel wait was given; the window waits out its verdict wait regardless.
  void write(const Images& images, const std::function<void(const BlockWritten&)>& progress);

  // The panel's events.
  void panel_opened(PanelState state);
  void message(LinkMessage message);
  // The boot requests' pace while leading (the caller ticks every boot_request_interval), the
  // deadlines otherwise (the caller ticks at `due`).
  void tick();

  Phase phase() const { return phase_; }
  int progress() const { return progress_; }
  // When the next deadline falls, if any: the caller ticks then.
  std::optional<Clock::time_point> due() const { return deadline_; }
  // How long until then, by its clock: none once it has passed.
  std::chrono::milliseconds until_due() const;
  const std::optional<UpdateOutcome>& outcome() const { return outcome_; }
  bool in_boot_loader() const { return panel_state(link_) == PanelState::boot_loader; }
  const Timings& timings() const { return timings_; }

 private:
  void enter(Phase phase, std::optional<Clock::time_point> deadline = {});
  void end(UpdateOutcome outcome);

  Link& link_;
  Timings timings_;
  std::optional<std::chrono::milliseconds> panel_wait_;
  std::function<Clock::time_point()> clock_;
  std::function<void(Phase)> observer_;
  Phase phase_ = Phase::idle;
  int progress_ = 0;
  std::optional<Clock::time_point> deadline_;
  std::optional<UpdateOutcome> outcome_;
};

// How a front end waits: true once `done` holds, false when `timeout` passes first. It runs
// what its thread must run meanwhile, device changes and the link's messages included (which
// reach `update` through its LinkUi).
using WaitFor = std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds timeout)>;

// The whole update of a panel open in either mode, for a front end that waits in place:
// `update` leads it into its boot loader, writes the blocks and awaits the verdict and the
// panel's return, ticked between `wait`s.
UpdateOutcome update_firmware(FirmwareUpdate& update, const Images& images, const WaitFor& wait,
                              const std::function<void(const BlockWritten&)>& progress);

}  // namespace tm84d
