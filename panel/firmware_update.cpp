#include "panel/firmware_update.h"

#include "link/commands.h"
#include "link/link.h"
#include "update/flash_plan.h"

namespace tm84d {
namespace {

using Kind = UpdateOutcome::Kind;
using Phase = UpdateFrontEnd::Phase;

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

}  // namespace

bool request_boot_loader(Link& link) {
  if (!link.connected() || link.boot_mode() || link.pending()) return false;
  return link.place(cmd_boot);
}

bool set_erase(Link& link, std::uint16_t adr) {
  const std::uint8_t payload[] = {static_cast<std::uint8_t>(adr >> 8), static_cast<std::uint8_t>(adr & 0xFF)};
  return link.send_and_wait(cmd_erase, payload);
}

bool write_flash(Link& link, std::uint16_t adr, std::span<const std::uint8_t> b) {
  if (adr % block_bytes == 0) set_erase(link, adr);  // only the write decides the block's outcome
  return b.size() <= max_block_data && link.send_and_wait(cmd_write_flash, block_payload(adr, b));
}

bool write_eep(Link& link, std::uint16_t adr, std::span<const std::uint8_t> b) {
  return b.size() <= max_block_data && link.send_and_wait(cmd_write_eep, block_payload(adr, b));
}

int write_images(Link& link, const Images& images, const std::function<void(const BlockWritten&)>& progress) {
  const auto steps = plan_blocks(images.flash.size(), images.eeprom.size());
  const int of = static_cast<int>(steps.size());
  for (int i = 0; i < of; ++i) {
    const BlockStep& step = steps[static_cast<std::size_t>(i)];
    const bool to_flash = step.image == ImageKind::flash;
    const Block block = fill_block(to_flash ? images.flash : images.eeprom, step.address);
    if (!(to_flash ? write_flash(link, step.address, block) : write_eep(link, step.address, block))) return i + 1;
    progress({i + 1, of, step.progress});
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
