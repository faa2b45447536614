/*
 * Plays the panel's side of the report protocol. Each host report goes through the reassembler,
 * and a completed packet is recorded and then handled by the firmware or the boot loader,
 * whichever mode_ selects. Replies, bus actions and refusals are gathered in one HostReportResult,
 * which the caller carries out. The fault counters are consulted along the way and count
 * themselves down.
 */
#include "sim/panel_device.h"

#include <algorithm>

#include "link/commands.h"

namespace tm84d::sim {

std::vector<InputReport> input_reports(std::span<const std::uint8_t> packet) {
  std::vector<InputReport> reports;
  std::vector<Report> chunks = chunk_packet(packet);
  // The host examines a packet only when a report's offset reaches the packet's length.
  chunks.push_back(end_report(packet.size()));
  for (const Report& chunk : chunks) {
    // Zeroed first, because a chunk may be shorter than the input report and the rest must read as
    // padding.
    InputReport report{};
    std::copy(chunk.begin(), chunk.end(), report.begin());
    reports.push_back(report);
  }
  return reports;
}

PanelDevice::PanelDevice(std::uint16_t release) : boot_(release) {}

void PanelDevice::enter_boot() {
  mode_ = Mode::boot_loader;
  boot_.begin_attempt();
}

HostReportResult PanelDevice::on_host_report(std::span<const std::uint8_t> report, Millis now) {
  HostReportResult result;
  // A refused write stops here, before the reassembler sees it. A malformed report, by contrast,
  // is accepted and ignored.
  if (faults_.fail_writes) {
    result.accepted = false;
    return result;
  }
  if (report.size() < report_bytes || report[0] != report_id) return result;
  const auto chunk = report.first<report_bytes>();
  auto packet = reassembler_.feed(chunk);
  // The host sends no end report: the chunk that reaches the packet's end completes it.
  const std::size_t offset = std::size_t{chunk[1]} << 8 | chunk[2];
  const std::size_t total = std::size_t{chunk[3]} << 8 | chunk[4];
  // `offset < total` keeps out a report that is itself an end report, so a packet is not ended
  // twice.
  if (!packet && offset < total && offset + chunk_bytes >= total) {
    packet = reassembler_.feed(end_report(total));
  }
  if (packet) handle(*packet, now, result);
  return result;
}

void PanelDevice::handle(std::span<const std::uint8_t> packet, Millis now,
                         HostReportResult& result) {
  const PacketView view = view_packet(packet);
  result.packets_in.emplace_back(packet.begin(), packet.end());
  // Recorded before the handlers run, so the mode is the one the packet arrived in: a cmd_boot is
  // listed under normal mode although it switches to the boot loader.
  received_.push_back(Received{mode_, view.cmd, {view.payload.begin(), view.payload.end()}});
  if (mode_ == Mode::normal) {
    handle_normal(view.cmd, view.payload, now, result);
  } else {
    handle_boot(view.cmd, view.payload, result);
  }
}

void PanelDevice::handle_normal(std::uint8_t cmd, std::span<const std::uint8_t> payload,
                                Millis now, HostReportResult& result) {
  switch (cmd) {
    case cmd_poll:
      reply_record(cmd_poll, now, result);
      break;
    case cmd_save:
      // A short record cannot be stored without inventing bytes: it is not answered.
      if (payload.size() < written_size) break;
      // Bytes beyond written_size are ignored. The settings are applied before the reply is built,
      // so the host reads back the new state.
      model_.write_settings(payload.first<written_size>(), now);
      reply_record(cmd_save, now, result);
      break;
    case cmd_boot:
      // With ignore_boots at 2, the first two requests pass without effect and the third enters
      // the boot loader. The host gets no reply either way; it sees only the re-enumeration.
      if (faults_.ignore_boots > 0) {
        --faults_.ignore_boots;
        break;
      }
      enter_boot();
      result.action = BusAction::reenumerate;
      break;
    default:
      break;  // the boot loader's commands mean nothing to the firmware
  }
}

void PanelDevice::handle_boot(std::uint8_t cmd, std::span<const std::uint8_t> payload,
                              HostReportResult& result) {
  switch (cmd) {
    case cmd_erase:
      boot_.erase(payload);
      break;
    case cmd_write_flash:
      boot_.write_flash(payload);
      count_block(result);
      break;
    case cmd_write_eep:
      boot_.write_eep(payload);
      count_block(result);
      break;
    // The status is 1 for sound firmware and 0 otherwise. Only sound firmware leaves the boot
    // loader; after a 0 the host can still send further commands in this mode.
    case cmd_finish: {
      const bool sound = boot_.finish();
      const std::uint8_t status[] = {static_cast<std::uint8_t>(sound ? 1 : 0)};
      reply(cmd_finish, status, result);
      if (sound) {
        mode_ = Mode::normal;
        result.action = BusAction::reenumerate;
      }
      break;
    }
    case cmd_reset:
      model_.factory_reset();
      reply(cmd_reset, {}, result);
      break;
    case cmd_close:
      // A successful close is answered by the re-enumeration alone; a reply means that the panel
      // stays in the boot loader.
      if (boot_.firmware_sound()) {
        mode_ = Mode::normal;
        result.action = BusAction::reenumerate;
      } else {
        reply(cmd_close, {}, result);
      }
      break;
    default:
      break;  // polls and settings writes wait for the firmware
  }
}

// Runs after the block has been handed to the boot loader, so the block that trips a fault is
// still processed. With fail_writes_after_blocks at 2, the second block sets fail_writes and the
// next report is the first refused. Both counters return to -1 once they fire, so each fires once.
void PanelDevice::count_block(HostReportResult& result) {
  if (faults_.fail_writes_after_blocks > 0 && --faults_.fail_writes_after_blocks == 0) {
    faults_.fail_writes_after_blocks = -1;
    faults_.fail_writes = true;
  }
  if (faults_.unplug_after_blocks < 0) return;
  if (faults_.unplug_after_blocks > 0) --faults_.unplug_after_blocks;
  if (faults_.unplug_after_blocks == 0) {
    faults_.unplug_after_blocks = -1;
    result.action = BusAction::unplug;
  }
}

void PanelDevice::reply_record(std::uint8_t cmd, Millis now, HostReportResult& result) {
  const SettingsBytes bytes = to_bytes(model_.record(now));
  reply(cmd, bytes, result);
}

void PanelDevice::reply(std::uint8_t cmd, std::span<const std::uint8_t> payload,
                        HostReportResult& result) {
  // The order decides which fault uses up a reply: a muted one lowers no counter, and a dropped
  // one leaves `corrupt` alone. With drop and corrupt both at 1, the first reply is lost and the
  // second goes out damaged.
  if (faults_.mute) return;
  if (faults_.drop > 0) {
    --faults_.drop;
    return;
  }
  Packet packet = *frame_packet(cmd, payload);
  if (faults_.corrupt > 0) {
    --faults_.corrupt;
    packet.back() ^= 0x01;  // the CRC's low byte: the host's test must refuse it
  }
  result.replies.push_back(std::move(packet));
}

}  // namespace tm84d::sim
