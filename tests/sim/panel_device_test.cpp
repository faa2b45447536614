// The panel as its reports show it: reassembly, replies, modes and faults.
#include "sim/panel_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "link/commands.h"
#include "tests/sim/sim_test_util.h"

namespace tm84d::sim {
namespace {

using namespace std::chrono_literals;
using testing_util::be16;
using testing_util::block_payload;
using testing_util::host_reports;
using testing_util::HostReport;

// Feeds every report; returns the replies (tested packets as the host would reassemble
// them) and the last bus action.
struct Exchange {
  // Whole packets; reports[i] holds the input reports that replies[i] is cut into.
  std::vector<Packet> replies;
  std::vector<std::vector<InputReport>> reports;
  BusAction action = BusAction::none;
  // Turns false at the first refused report and stays false for the rest of the exchange.
  bool all_accepted = true;
};

// Time is what the caller passes in `now`, the same for each report of the exchange, so timed
// tests need no sleeping.
Exchange feed(PanelDevice& d, const std::vector<HostReport>& reports, Millis now = 0ms) {
  Exchange x;
  for (const HostReport& r : reports) {
    HostReportResult result = d.on_host_report(r, now);
    x.all_accepted = x.all_accepted && result.accepted;
    for (Packet& p : result.replies) {
      // The reports must be made before the packet is moved away on the next line.
      x.reports.push_back(input_reports(p));
      x.replies.push_back(std::move(p));
    }
    // A report that asks for nothing must not wipe out the action an earlier one asked for.
    if (result.action != BusAction::none) x.action = result.action;
  }
  return x;
}

Exchange send(PanelDevice& d, std::uint8_t cmd, std::span<const std::uint8_t> payload = {},
              Millis now = 0ms) {
  return feed(d, host_reports(cmd, payload), now);
}

// What the host's reassembly makes of the panel's reports.
std::optional<Packet> host_reassemble(const std::vector<InputReport>& reports) {
  Reassembler r;
  std::optional<Packet> packet;
  // Each report overwrites the result, so a packet is returned just when the last one, the end
  // report, completes it. Damaged replies therefore give nullopt.
  for (const InputReport& report : reports) packet = r.feed(std::span<const std::uint8_t, 65>(report));
  return packet;
}

TEST(PanelFraming, PollIsAnsweredWithTheWholeRecordInThreeReports) {
  PanelDevice d(0x0100);
  const Exchange x = send(d, cmd_poll);
  ASSERT_EQ(x.replies.size(), 1u);
  ASSERT_EQ(x.reports[0].size(), 4u);  // 129 bytes: 58 + 58 + 13, then the end report
  for (const InputReport& report : x.reports[0]) {
    EXPECT_EQ(report[0], 1);
    EXPECT_EQ(report[63], 0);  // the 64th data byte is padding
    EXPECT_EQ(report[64], 0);
  }
  const auto packet = host_reassemble(x.reports[0]);
  ASSERT_TRUE(packet);
  const PacketView view = view_packet(*packet);
  EXPECT_EQ(view.cmd, cmd_poll);
  Tsettings expected = factory_settings();
  // Live colours are filled in when the record is read: with the outputs off at the start, each
  // key shows 1.
  for (int k = 0; k < key_count; ++k) expected.live_color[k] = 1;
  const SettingsBytes want = to_bytes(expected);
  EXPECT_TRUE(std::equal(view.payload.begin(), view.payload.end(), want.begin(), want.end()));
}

TEST(PanelFraming, SaveInThreeReportsIsStoredAndAnsweredWith128) {
  PanelDevice d(0x0100);
  Tsettings s = factory_settings();
  s.brg = 2;
  s.otype[4] = 3;
  store_caption(s, 0, 0, "ПУСК");
  const WrittenBytes written = written_part(s);
  const auto reports = host_reports(cmd_save, written);
  // The written part is 113 bytes and the framing adds 6: 119 bytes, more than the 116 that two
  // chunks of 58 hold.
  ASSERT_EQ(reports.size(), 3u);
  const Exchange x = feed(d, reports);
  ASSERT_EQ(x.replies.size(), 1u);
  const PacketView view = view_packet(x.replies[0]);
  EXPECT_EQ(view.cmd, cmd_save);
  ASSERT_EQ(view.payload.size(), settings_size);
  // The reply is the whole record, longer than what was sent, so its beginning alone is compared
  // with the written part.
  EXPECT_TRUE(std::equal(written.begin(), written.end(), view.payload.begin()));
  EXPECT_EQ(read_caption(d.model().record(0ms), 0, 0), "ПУСК");
}

TEST(PanelFraming, TheChunkReachingThePacketsEndCompletesItInAnyOrder) {
  PanelDevice d(0x0100);
  Tsettings s = factory_settings();
  s.brg = 6;
  auto reports = host_reports(cmd_save, written_part(s));
  // The first two chunks trade places but the last stays last. Chunks are put where their own
  // position says, and the one reaching the packet's end triggers the check.
  std::swap(reports[0], reports[1]);
  const Exchange x = feed(d, reports);
  EXPECT_EQ(x.replies.size(), 1u);
  EXPECT_EQ(d.model().record(0ms).brg, 6);
}

TEST(PanelFraming, AnEndReportFromTheHostAfterACompletePacketIsHarmless) {
  PanelDevice d(0x0100);
  auto reports = host_reports(cmd_poll);
  const Report ending = end_report(5);
  reports.emplace_back(ending.begin(), ending.end());
  // Padded to the size of a real report, so that it is not turned away for its length.
  reports.back().resize(hid_report_bytes, 0);
  const Exchange x = feed(d, reports);
  EXPECT_EQ(x.replies.size(), 1u);
  EXPECT_EQ(d.received().size(), 1u);
  // The stray end report must leave no half-built packet behind that would spoil the next poll.
  EXPECT_EQ(send(d, cmd_poll).replies.size(), 1u);
}

struct BadReportCase {
  std::string name;
  // Damages the reports of a valid save in place, or removes one.
  std::function<void(std::vector<HostReport>&)> spoil;
};

class PanelIgnores : public testing::TestWithParam<BadReportCase> {};

TEST_P(PanelIgnores, SpoiledPacketIsNotAnsweredAndTheNextOneIs) {
  PanelDevice d(0x0100);
  auto reports = host_reports(cmd_save, written_part(factory_settings()));
  GetParam().spoil(reports);
  const Exchange bad = feed(d, reports);
  EXPECT_TRUE(bad.replies.empty());
  // A spoiled packet is not even listed as received, unlike a valid one that the mode ignores.
  EXPECT_TRUE(d.received().empty());
  // The poll follows on the same device, so leftovers of the spoiled packet must not mix with it.
  const Exchange good = send(d, cmd_poll);
  ASSERT_EQ(good.replies.size(), 1u);
  EXPECT_EQ(view_packet(good.replies[0]).cmd, cmd_poll);
}

// A report carries its chunk from byte 5 on, 58 bytes at most. So r[1][10] is packet byte 58 + 5 =
// 63, and r[2][5 + 1] is byte 116 + 1 = 117, one of the last two, which hold the CRC.
INSTANTIATE_TEST_SUITE_P(
    Panel, PanelIgnores,
    testing::Values(
        BadReportCase{"payload_bit_flipped", [](auto& r) { r[1][10] ^= 0x04; }},
        BadReportCase{"crc_byte_changed", [](auto& r) { r[2][5 + 1] ^= 0x80; }},
        BadReportCase{"length_claims_more_than_arrived",
                      [](auto& r) {
                        // Adds 256 to the length of 113, so the three chunks no longer reach the
                        // end the packet claims and it stays incomplete.
                        r[0][5 + 1] = 0x01;  // L = 0x171
                      }},
        BadReportCase{"wrong_report_id", [](auto& r) { for (auto& x : r) x[0] = 2; }},
        BadReportCase{"reports_cut_short", [](auto& r) { for (auto& x : r) x.resize(62); }},
        BadReportCase{"middle_report_lost", [](auto& r) { r.erase(r.begin() + 1); }}),
    [](const auto& row) { return row.param.name; });

TEST(PanelFraming, A63ByteReportWithoutPaddingIsTaken) {
  PanelDevice d(0x0100);
  auto reports = host_reports(cmd_poll);
  // 63 bytes are the shortest report accepted; the row above that cuts them to 62 is ignored.
  reports[0].resize(report_bytes);
  EXPECT_EQ(feed(d, reports).replies.size(), 1u);
}

TEST(PanelFraming, ShortSaveIsNotStoredNorAnswered) {
  PanelDevice d(0x0100);
  // The packet itself is valid, but 100 bytes are fewer than the 113 of a written part. The fill
  // of 3 would show in otype[0] if some of it were stored.
  const std::vector<std::uint8_t> short_record(100, 3);
  EXPECT_TRUE(send(d, cmd_save, short_record).replies.empty());
  EXPECT_EQ(d.model().record(0ms).otype[0], 0);
}

TEST(PanelModes, NormalModeIgnoresBootLoaderCommands) {
  PanelDevice d(0x0100);
  // 5 stands for a command that neither mode knows.
  const std::uint8_t others[] = {cmd_erase, cmd_write_flash, cmd_write_eep, cmd_finish,
                                 cmd_close, cmd_reset, 5};
  for (std::uint8_t cmd : others) {
    const Exchange x = send(d, cmd, be16(0));
    EXPECT_TRUE(x.replies.empty()) << int(cmd);
    EXPECT_EQ(x.action, BusAction::none) << int(cmd);
  }
  EXPECT_EQ(d.mode(), Mode::normal);
  // Ignored commands are still listed as received, one for each of the seven sent.
  EXPECT_EQ(d.received().size(), 7u);
}

TEST(PanelModes, BootCommandReenumeratesIntoTheBootLoaderWhichIgnoresPolls) {
  PanelDevice d(0x0100);
  // The device changes its mode itself but just reports the bus action; carrying out the
  // re-enumeration is left to the caller. The command gets no reply.
  EXPECT_EQ(send(d, cmd_boot).action, BusAction::reenumerate);
  EXPECT_EQ(d.mode(), Mode::boot_loader);
  EXPECT_TRUE(send(d, cmd_poll).replies.empty());
  EXPECT_TRUE(send(d, cmd_boot).replies.empty());
  EXPECT_EQ(d.mode(), Mode::boot_loader);
}

std::vector<std::uint8_t> block(std::uint8_t fill) { return std::vector<std::uint8_t>(512, fill); }

TEST(PanelModes, SoundUpdateAnswers250WithStatus1AndReturnsToNormalMode) {
  PanelDevice d(0x0100);
  send(d, cmd_boot);
  // Drops the boot command, so that the list checked below holds the update alone.
  d.clear_received();
  auto image = block(0x11);
  // The first two bytes of the image are its release, high byte first: 0x03 and 0x04 become 0x0304
  // once the update is accepted.
  image[0] = 0x03;
  image[1] = 0x04;
  send(d, cmd_erase, be16(0));
  send(d, cmd_write_flash, block_payload(0, image));
  send(d, cmd_erase, be16(512));
  send(d, cmd_write_flash, block_payload(512, block(0x22)));
  send(d, cmd_write_eep, block_payload(0, block(0x33)));
  const Exchange x = send(d, cmd_finish);
  ASSERT_EQ(x.replies.size(), 1u);
  const PacketView view = view_packet(x.replies[0]);
  EXPECT_EQ(view.cmd, cmd_finish);
  ASSERT_EQ(view.payload.size(), 1u);
  EXPECT_EQ(view.payload[0], 1);
  EXPECT_EQ(x.action, BusAction::reenumerate);
  EXPECT_EQ(d.mode(), Mode::normal);
  EXPECT_EQ(d.boot_loader().release(), 0x0304);
  // The received list shows the block sequence with addresses.
  std::vector<std::pair<int, int>> seen;
  for (const Received& r : d.received()) {
    // Block commands begin with a two-byte address, high byte first; cmd_finish has no payload and
    // is shown as -1.
    const int address = r.payload.size() >= 2 ? r.payload[0] << 8 | r.payload[1] : -1;
    seen.emplace_back(r.cmd, address);
  }
  const std::vector<std::pair<int, int>> expected = {
      {cmd_erase, 0}, {cmd_write_flash, 0}, {cmd_erase, 512}, {cmd_write_flash, 512},
      {cmd_write_eep, 0}, {cmd_finish, -1}};
  EXPECT_EQ(seen, expected);
  // The mode noted is the one in force when the packet came, so cmd_finish counts as boot loader
  // although handling it switched to normal.
  for (const Received& r : d.received()) EXPECT_EQ(r.mode, Mode::boot_loader);
}

TEST(PanelModes, UnsoundUpdateAnswersStatus0StaysAndCloseSaysError) {
  PanelDevice d(0x0100);
  send(d, cmd_boot);
  send(d, cmd_write_flash, block_payload(0, block(0x11)));  // no erase first
  const Exchange finish = send(d, cmd_finish);
  ASSERT_EQ(finish.replies.size(), 1u);
  EXPECT_EQ(view_packet(finish.replies[0]).payload[0], 0);
  EXPECT_EQ(finish.action, BusAction::none);
  EXPECT_EQ(d.mode(), Mode::boot_loader);
  // The write without an erase left the firmware unsound, so there is nothing to return to: close
  // is answered and the panel stays in the boot loader.
  const Exchange close = send(d, cmd_close);
  ASSERT_EQ(close.replies.size(), 1u);
  EXPECT_EQ(view_packet(close.replies[0]).cmd, cmd_close);
  EXPECT_EQ(close.action, BusAction::none);
  EXPECT_EQ(d.mode(), Mode::boot_loader);
}

TEST(PanelModes, CloseWithTheOldFirmwareStillSoundReturnsWithoutAnswer) {
  PanelDevice d(0x0100);
  send(d, cmd_boot);
  // No block was written, so close goes back to normal mode. The missing answer together with the
  // bus action is how success looks to the host.
  const Exchange close = send(d, cmd_close);
  EXPECT_TRUE(close.replies.empty());
  EXPECT_EQ(close.action, BusAction::reenumerate);
  EXPECT_EQ(d.mode(), Mode::normal);
}

TEST(PanelModes, ResetInTheBootLoaderRestoresFactorySettingsAndAnswers253) {
  PanelDevice d(0x0100);
  Tsettings s = factory_settings();
  s.brg = 0;
  s.key_func = 2;
  // The save must come before the boot command, because the boot loader does not take saves. Both
  // values differ from the factory's, so the reset is visible.
  send(d, cmd_save, written_part(s));
  send(d, cmd_boot);
  const Exchange x = send(d, cmd_reset);
  ASSERT_EQ(x.replies.size(), 1u);
  EXPECT_EQ(view_packet(x.replies[0]).cmd, cmd_reset);
  EXPECT_EQ(d.model().record(0ms).brg, 5);
  EXPECT_EQ(d.model().record(0ms).key_func, 0);
}

TEST(PanelModes, HostPressesThroughSaveDriveOutputsSeenByThePoll) {
  PanelDevice d(0x0100);
  Tsettings s = factory_settings();
  // Type 2 is a pulse of 200 ms: pressed at 1000 ms, the output is still on at 1199 and off at
  // 1200.
  s.otype[1] = 2;
  s.pressed[1] = 1;
  send(d, cmd_save, written_part(s), 1000ms);
  const auto status_at = [&](Millis now) {
    const Exchange x = send(d, cmd_poll, {}, now);
    // Status starts at offset 113 of the record, so key index 1 is at 114. at(0) throws if the
    // poll was not answered.
    return view_packet(x.replies.at(0)).payload[113 + 1];
  };
  EXPECT_EQ(status_at(1199ms), 1);
  EXPECT_EQ(status_at(1200ms), 0);
}

TEST(PanelFaults, DropAndCorruptCountDownThenRepliesAreNormal) {
  PanelDevice d(0x0100);
  d.faults().drop = 2;
  EXPECT_TRUE(send(d, cmd_poll).replies.empty());
  EXPECT_TRUE(send(d, cmd_poll).replies.empty());
  d.faults().corrupt = 1;
  const Exchange corrupt = send(d, cmd_poll);
  ASSERT_EQ(corrupt.replies.size(), 1u);
  // The corrupted reply is still sent, unlike a dropped one; it is the host's reassembly that
  // rejects it.
  EXPECT_FALSE(host_reassemble(corrupt.reports[0]));
  const Exchange fine = send(d, cmd_poll);
  ASSERT_EQ(fine.replies.size(), 1u);
  EXPECT_TRUE(host_reassemble(fine.reports[0]));
  // Two dropped, one corrupted and one normal reply: faults act on the answers, after the poll has
  // been listed.
  EXPECT_EQ(d.received().size(), 4u);  // every poll arrived
}

TEST(PanelFaults, MuteReceivesButNeverAnswers) {
  PanelDevice d(0x0100);
  d.faults().mute = true;
  EXPECT_TRUE(send(d, cmd_poll).replies.empty());
  // The poll is accepted and listed; silence is the sole effect.
  EXPECT_EQ(d.received().size(), 1u);
  d.faults().mute = false;
  EXPECT_EQ(send(d, cmd_poll).replies.size(), 1u);
}

TEST(PanelFaults, FailedWritesAreRefusedAndLeaveNoTrace) {
  PanelDevice d(0x0100);
  d.faults().fail_writes = true;
  const Exchange x = send(d, cmd_poll);
  // Here the report itself is refused, so no packet is built and nothing is listed, whereas a
  // muted panel takes the poll.
  EXPECT_FALSE(x.all_accepted);
  EXPECT_TRUE(x.replies.empty());
  EXPECT_TRUE(d.received().empty());
}

TEST(PanelFaults, UnplugAfterTheNthBlockOfAnUpdate) {
  PanelDevice d(0x0100);
  send(d, cmd_boot);
  // Flash and EEPROM writes both count as blocks, an erase does not: the flash write is the first
  // and the EEPROM write the second.
  d.faults().unplug_after_blocks = 2;
  EXPECT_EQ(send(d, cmd_erase, be16(0)).action, BusAction::none);
  EXPECT_EQ(send(d, cmd_write_flash, block_payload(0, block(1))).action, BusAction::none);
  EXPECT_EQ(send(d, cmd_write_eep, block_payload(0, block(1))).action, BusAction::unplug);
  // The fault fires once; later blocks do not ask for another unplug.
  EXPECT_EQ(send(d, cmd_write_eep, block_payload(512, block(1))).action, BusAction::none);
}

}  // namespace
}  // namespace tm84d::sim
