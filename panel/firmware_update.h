#pragma once
// A firmware update through the link, apart from any window: the boot requests that lead a
// panel into its boot loader, the package's blocks, the request for the verdict and the wait
// for the panel after it. The update window drives the steps from its timers; tm84d-cli flash
// runs them in one go with update_firmware. Both put the outcomes into their own words.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "link/link.h"
#include "link/link_ui.h"
#include "update/flash_plan.h"
#include "update/package.h"

namespace tm84d {

// The pace of the boot requests while the panel runs its firmware.
inline constexpr std::chrono::milliseconds boot_request_interval{200};
// The verdict follows cmd_finish within moments; a panel that has said nothing by then will not.
inline constexpr std::chrono::milliseconds verdict_wait{10000};
// A panel found running its firmware again without a verdict: a reply it sent just before it
// left may still be on its way.
inline constexpr std::chrono::milliseconds late_verdict{1000};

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
enum class PanelState { firmware, boot_loader, absent };
PanelState panel_state(const Link& link);

// How a front end waits: true once `done` holds, false when `timeout` passes first. It runs
// what its thread must run meanwhile, device changes included.
using WaitFor = std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds timeout)>;

// What update_firmware needs of a front end that waits in place.
struct UpdateFrontEnd {
  enum class Phase { boot, finish, restart };
  WaitFor wait;
  // The first verdict message after the finish phase began, or none within `timeout`.
  std::function<std::optional<LinkMessage>()> verdict;
  std::function<void(Phase)> phase;
  std::function<void(const BlockWritten&)> progress;
  std::chrono::milliseconds timeout;  // for each wait on the panel
};

struct UpdateOutcome {
  enum class Kind {
    updated,          // the panel confirmed it and runs its firmware again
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

// The whole update of a panel open in either mode: boot requests every 200 ms until it is its
// boot loader, the blocks, the verdict and the panel's return.
UpdateOutcome update_firmware(Link& link, const Images& images, const UpdateFrontEnd& front);

}  // namespace tm84d
