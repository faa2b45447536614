#pragma once
// The whole panel as the host sees it through its reports: reassembly of the host's packets,
// normal mode and boot loader, the replies, and the faults a test can ask for. Pure: it takes
// reports and the time and says what to send and whether to leave the bus; the bus and the
// pacing are the caller's.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "link/framing.h"
#include "sim/boot_loader.h"
#include "sim/panel_model.h"
#include "sim/panel_types.h"

namespace tm84d::sim {

// One input report for the host: report ID 1 and 64 data bytes, zero padded.
using InputReport = std::array<std::uint8_t, hid_report_bytes>;

// The reports that carry a reply packet: its chunks, then the report that ends it.
std::vector<InputReport> input_reports(std::span<const std::uint8_t> packet);

enum class BusAction {
  none,
  reenumerate,  // leave the bus and arrive again (a switch between the modes)
  unplug,       // leave the bus and stay away
};

struct HostReportResult {
  bool accepted = true;           // false: the host's write fails
  std::vector<Packet> packets_in;  // tested packets this report completed
  std::vector<Packet> replies;     // to send in this order, faults applied
  BusAction action = BusAction::none;
};

struct Faults {
  int drop = 0;
  int corrupt = 0;
  bool mute = false;
  bool fail_writes = false;
  int unplug_after_blocks = -1;  // negative: never
  int fail_writes_after_blocks = -1;  // negative: never; then fail_writes
  int ignore_boots = 0;          // the firmware is busy: so many cmd_boot go unheeded
};

class PanelDevice {
 public:
  explicit PanelDevice(std::uint16_t release);

  // A report the host wrote (interrupt OUT or set-report output): report ID 1 and at least
  // 63 bytes; anything else is ignored.
  HostReportResult on_host_report(std::span<const std::uint8_t> report, Millis now);

  Mode mode() const { return mode_; }
  // The panel's own way into the boot loader; the caller re-enumerates.
  void enter_boot();

  PanelModel& model() { return model_; }
  const PanelModel& model() const { return model_; }
  BootLoader& boot_loader() { return boot_; }
  const BootLoader& boot_loader() const { return boot_; }
  Faults& faults() { return faults_; }
  const std::vector<Received>& received() const { return received_; }
  void clear_received() { received_.clear(); }

 private:
  void handle(std::span<const std::uint8_t> packet, Millis now, HostReportResult& result);
  void handle_normal(std::uint8_t cmd, std::span<const std::uint8_t> payload, Millis now,
                     HostReportResult& result);
  void handle_boot(std::uint8_t cmd, std::span<const std::uint8_t> payload,
                   HostReportResult& result);
  void count_block(HostReportResult& result);
  void reply(std::uint8_t cmd, std::span<const std::uint8_t> payload, HostReportResult& result);
  void reply_record(std::uint8_t cmd, Millis now, HostReportResult& result);

  PanelModel model_;
  BootLoader boot_;
  Reassembler reassembler_;
  Mode mode_ = Mode::normal;
  Faults faults_;
  std::vector<Received> received_;
};

}  // namespace tm84d::sim
