#include "panel/firmware_update.h"

#include <deque>

#include "link/commands.h"
#include "link/link.h"
#include "update/flash_plan.h"

namespace tm84d {
namespace {

using Kind = UpdateOutcome::Kind;
using Phase = UpdateFrontEnd::Phase;

// One block on the wire and the next waiting behind it: the worker goes on to the next the
// moment one has gone out, while this thread examines its result and moves the bar.
constexpr std::size_t blocks_in_flight = 2;

struct InFlight {
  Link::Ticket ticket;
  int index;  // in the plan, from 0
};

bool enter_boot_loader(Link& link, const UpdateFrontEnd& front) {
  const auto in_boot_loader = [&] { return link.connected() && link.boot_mode(); };
  const auto deadline = std::chrono::steady_clock::now() + front.timeout;
  while (!in_boot_loader()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    request_boot_loader(link);
    front.wait(in_boot_loader, boot_request_interval);
  }
  return true;
}

// No verdict: the panel may have restarted its firmware meanwhile, or still be its boot
// loader. Give it the moment a late verdict gets, then say where it is.
PanelState panel_after_lost_verdict(Link& link, const UpdateFrontEnd& front) {
  front.wait([&] { return panel_state(link) == PanelState::firmware; }, late_verdict);
  return panel_state(link);
}

UpdateOutcome after_verdict(Link& link, const UpdateFrontEnd& front) {
  const auto verdict = front.verdict();
  if (verdict == LinkMessage::update_failed) return {Kind::failed};
  if (verdict != LinkMessage::update_succeeded) {
    return {.kind = Kind::verdict_missing, .panel = panel_after_lost_verdict(link, front)};
  }
  front.phase(Phase::restart);
  if (!front.wait([&] { return panel_state(link) == PanelState::firmware; }, front.timeout)) return {Kind::not_back};
  return {Kind::updated};
}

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

int write_images(Link& link, const Images& images, const std::function<void(const BlockWritten&)>& progress) {
  const auto steps = plan_blocks(images.flash.size(), images.eeprom.size());
  const int of = static_cast<int>(steps.size());
  std::deque<InFlight> in_flight;
  // The oldest block's result: the bar moves only for a block that went out. Its number when
  // it did not.
  const auto settle = [&] {
    const InFlight oldest = in_flight.front();
    in_flight.pop_front();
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

UpdateOutcome update_firmware(Link& link, const Images& images, const UpdateFrontEnd& front) {
  front.phase(Phase::boot);
  if (!enter_boot_loader(link, front)) return {Kind::no_boot_loader};
  if (const int failed = write_images(link, images, front.progress); failed != 0) {
    return {.kind = Kind::block_not_sent, .block = failed,
            .blocks = static_cast<int>(plan_blocks(images.flash.size(), images.eeprom.size()).size())};
  }
  front.phase(Phase::finish);
  if (!request_verdict(link)) return {Kind::verdict_not_sent};
  return after_verdict(link, front);
}

}  // namespace tm84d
