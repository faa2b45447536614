// The simulated panel over the real virtual bus socket, driven by a host in the test.
#include "sim/simulated_panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "link/commands.h"
#include "sim/report_descriptor.h"
#include "tests/sim/panel_host.h"
#include "tests/sim/sim_test_util.h"

namespace tm84d::sim {
namespace {

using namespace std::chrono_literals;
using testing_util::be16;
using testing_util::block_payload;
using testing_util::list_bus;
using testing_util::PanelHost;

// The counter in the path changes on each call, so two panels in one process get separate sockets
// unless the second is built on the first.
std::string socket_name() { return testing_util::unique_socket_path("tm84d-sim-"); }

// The 10 s is a ceiling for slow machines, not an expected duration.
bool eventually(const SimulatedPanel& panel, const std::function<bool(const SimulatedPanel&)>& done) {
  return panel.wait_for(done, 10s);
}

// Waits until the bus lists the panel under a product name, and returns its id.
std::optional<std::uint32_t> listed_as(const SimulatedPanel& panel, const std::string& product) {
  std::optional<std::uint32_t> id;
  // The result of the wait is ignored because the id already tells the outcome: it stays empty if
  // the name was never listed. The predicate asks the bus for a fresh list whenever it is
  // evaluated.
  panel.wait_for(
      [&](const SimulatedPanel& p) {
        for (const auto& d : list_bus(p.socket_path().string())) {
          // The comparison is exact, so waiting for "TM-84D" is not satisfied by a panel still
          // listed as "TM-84D(boot)".
          if (d.info.product == product) id = d.id;
        }
        return id.has_value();
      },
      10s);
  return id;
}

TEST(SimulatedPanelBus, ListsTheIdentityAndTheVendorDescriptor) {
  PanelOptions options;
  options.identity.serial = "SN-42";
  options.identity.release = 0x0102;
  SimulatedPanel panel(socket_name(), options);
  const auto devices = list_bus(panel.socket_path().string());
  // Asserted, not expected, because devices[0] below would be out of range on an empty list.
  ASSERT_EQ(devices.size(), 1u);
  const hidbus::DeviceInfo& info = devices[0].info;
  EXPECT_EQ(devices[0].id, panel.device_id());
  EXPECT_EQ(info.manufacturer, "QORA-T");
  EXPECT_EQ(info.product, "TM-84D");
  EXPECT_EQ(info.serial, "SN-42");
  EXPECT_EQ(info.release, 0x0102);
  EXPECT_TRUE(info.read_write);
  EXPECT_EQ(info.report_descriptor, panel_report_descriptor());
}

TEST(SimulatedPanelBus, PollAndSaveRoundTrip) {
  SimulatedPanel panel(socket_name());
  PanelHost host(panel.socket_path().string(), *panel.device_id());
  ASSERT_TRUE(host.opened());
  ASSERT_TRUE(host.send(cmd_poll));
  auto reply = host.next_packet();
  ASSERT_TRUE(reply);
  EXPECT_EQ(view_packet(*reply).cmd, cmd_poll);
  EXPECT_EQ(view_packet(*reply).payload.size(), settings_size);

  Tsettings s = factory_settings();
  s.otype[0] = 1;
  s.pressed[0] = 1;
  ASSERT_TRUE(host.send(cmd_save, written_part(s)));
  reply = host.next_packet();
  ASSERT_TRUE(reply);
  const PacketView view = view_packet(*reply);
  EXPECT_EQ(view.cmd, cmd_save);
  EXPECT_EQ(view.payload[27], 1);        // pressed[0] as written
  // The mask is needed because the same byte also carries the input state: an active GPI sets the
  // value 2, so bit 0 alone tells whether the output is on.
  EXPECT_EQ(view.payload[113] & 1, 1);   // status[0]: the push output is on
  EXPECT_EQ(view.payload[118], 2);       // live_color[0]: active red
  EXPECT_TRUE(panel.output(0));
  // This counts whole packets, not reports: the poll and the save make 2, although the save alone
  // travels as 3 reports.
  EXPECT_EQ(panel.received().size(), 2u);
}

TEST(SimulatedPanelBus, PanelControlsShowInTheNextPoll) {
  SimulatedPanel panel(socket_name());
  PanelHost host(panel.socket_path().string(), *panel.device_id());
  // The controls are worked directly on the panel, with no packet sent, so the poll reply is the
  // host's first sight of them.
  panel.press(3);
  panel.set_gpi(1, true);
  panel.set_key_switch(true);
  ASSERT_TRUE(host.send(cmd_poll));
  const auto reply = host.next_packet();
  ASSERT_TRUE(reply);
  const auto record = view_packet(*reply).payload;
  EXPECT_EQ(record[113 + 3], 1);
  // Input 1 shares the status array with the outputs, which starts at offset 113; its byte reads 2
  // because the input is on while output 1 is off.
  EXPECT_EQ(record[113 + 1], 2);
  EXPECT_EQ(record[123], 1);
}

TEST(SimulatedPanelBus, BootReenumeratesAndASoundUpdateComesBackWithTheNewRelease) {
  PanelOptions options;
  options.identity.release = 0x0100;
  SimulatedPanel panel(socket_name(), options);
  // Copied out now because the panel gets another id when it re-enumerates, and the two are
  // compared below.
  const std::uint32_t normal_id = *panel.device_id();
  {
    PanelHost host(panel.socket_path().string(), normal_id);
    ASSERT_TRUE(host.send(cmd_boot));
    EXPECT_FALSE(host.next_packet()) << "the connection ends when the panel leaves";
  }
  const auto boot_id = listed_as(panel, "TM-84D(boot)");
  ASSERT_TRUE(boot_id);
  EXPECT_NE(*boot_id, normal_id);
  EXPECT_EQ(panel.mode(), Mode::boot_loader);

  PanelHost host(panel.socket_path().string(), *boot_id);
  ASSERT_TRUE(host.opened());
  // The first two bytes carry the release the panel reports after the update: 0x02 and 0x05 become
  // 0x0205. The rest stays 0xA5, so flash()[2] shows that data beyond the release was stored too.
  std::vector<std::uint8_t> image(512, 0xA5);
  image[0] = 0x02;
  image[1] = 0x05;
  ASSERT_TRUE(host.send(cmd_erase, be16(0)));
  // The payload is 516 bytes: a 4-byte head with address 0 and count 512, then the image. The
  // erase of the same address goes first.
  ASSERT_TRUE(host.send(cmd_write_flash, block_payload(0, image)));
  ASSERT_TRUE(host.send(cmd_write_eep, block_payload(0, std::vector<std::uint8_t>(512, 7))));
  ASSERT_TRUE(host.send(cmd_finish));
  const auto verdict = host.next_packet();
  ASSERT_TRUE(verdict) << "the verdict arrives before the panel leaves";
  EXPECT_EQ(view_packet(*verdict).cmd, cmd_finish);
  EXPECT_EQ(view_packet(*verdict).payload[0], 1);

  const auto back = listed_as(panel, "TM-84D");
  ASSERT_TRUE(back);
  const auto devices = list_bus(panel.socket_path().string());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].info.release, 0x0205);
  EXPECT_EQ(panel.flash()[2], 0xA5);
  // Byte 511 is the last of the block, so a write cut short would show here.
  EXPECT_EQ(panel.eeprom()[511], 7);
}

TEST(SimulatedPanelBus, CloseWithoutSoundFirmwareAnswersError) {
  SimulatedPanel panel(socket_name());
  panel.enter_boot();
  const auto boot_id = listed_as(panel, "TM-84D(boot)");
  ASSERT_TRUE(boot_id);
  PanelHost host(panel.socket_path().string(), *boot_id);
  // Erasing the block at address 0 leaves the panel without sound firmware, so the close is
  // answered but the panel stays in its boot loader.
  ASSERT_TRUE(host.send(cmd_erase, be16(0)));
  ASSERT_TRUE(host.send(cmd_close));
  const auto reply = host.next_packet();
  ASSERT_TRUE(reply);
  EXPECT_EQ(view_packet(*reply).cmd, cmd_close);
  EXPECT_EQ(panel.mode(), Mode::boot_loader);
}

TEST(SimulatedPanelBus, TwoPanelsShareOneBusInArrivalOrder) {
  SimulatedPanel first(socket_name());
  PanelOptions second_options;
  second_options.identity.serial = "SECOND";
  second_options.identity.manufacturer = "QORA-T ";
  // Built on the first panel instead of a socket path, so it joins that panel's bus; this is why
  // both are listed through first.socket_path().
  SimulatedPanel second(first, second_options);
  const auto devices = list_bus(first.socket_path().string());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, first.device_id());
  EXPECT_EQ(devices[1].info.serial, "SECOND");
  // The trailing space must survive the trip over the bus, since it is part of what distinguishes
  // this identity.
  EXPECT_EQ(devices[1].info.manufacturer, "QORA-T ");
  // Each answers only its own host.
  PanelHost host(first.socket_path().string(), *second.device_id());
  ASSERT_TRUE(host.send(cmd_poll));
  ASSERT_TRUE(host.next_packet());
  EXPECT_EQ(second.received().size(), 1u);
  EXPECT_TRUE(first.received().empty());
}

TEST(SimulatedPanelBus, UnplugCutsTheOpenDeviceAndPlugArrivesUnderANewId) {
  SimulatedPanel panel(socket_name());
  const std::uint32_t before = *panel.device_id();
  PanelHost host(panel.socket_path().string(), before);
  panel.unplug();
  EXPECT_FALSE(host.send(cmd_poll));
  EXPECT_TRUE(list_bus(panel.socket_path().string()).empty());
  // Changed while unplugged, so that the next arrival on the bus announces the new serial.
  panel.set_serial("NEW");
  panel.plug();
  const auto devices = list_bus(panel.socket_path().string());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_NE(devices[0].id, before);
  EXPECT_EQ(devices[0].info.serial, "NEW");
}

TEST(SimulatedPanelBus, FailedWritesAreReportedToTheHost) {
  SimulatedPanel panel(socket_name());
  PanelHost host(panel.socket_path().string(), *panel.device_id());
  panel.set_fail_writes(true);
  EXPECT_FALSE(host.send(cmd_poll));
  panel.set_fail_writes(false);
  EXPECT_TRUE(host.send(cmd_poll));
  ASSERT_TRUE(host.next_packet());
  // Two polls were sent but one is counted: the refused write never became a received packet.
  EXPECT_EQ(panel.received().size(), 1u);
}

TEST(SimulatedPanelBus, DroppedAndCorruptedRepliesNeverReachTheHost) {
  SimulatedPanel panel(socket_name());
  PanelHost host(panel.socket_path().string(), *panel.device_id());
  panel.drop_replies(1);
  panel.corrupt_replies(1);
  // The replies meet the faults in order: the first is dropped, the second corrupted, the third
  // arrives intact. The single next_packet below must therefore skip the corrupted one.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(host.send(cmd_poll));
  ASSERT_TRUE(host.next_packet());
  // One reply dropped (nothing sent), one corrupted (4 reports the host refuses), one good.
  EXPECT_TRUE(eventually(panel, [](const SimulatedPanel& p) { return p.reports_out() == 8; }));
  // 0 reports for the dropped reply, 4 for the corrupted and 4 for the good one make 8. The
  // corrupted reports do arrive; it is their packet that the host rejects.
  EXPECT_EQ(host.reports_received(), 8);
}

// The host writes block after block without waiting; the panel takes exactly `count` of them.
TEST(SimulatedPanelBus, UnplugAfterBlocksLeavesRightAfterTheNthBlock) {
  for (const int count : {1, 3}) {
    SCOPED_TRACE(count);
    SimulatedPanel panel(socket_name());
    panel.enter_boot();
    const auto boot_id = listed_as(panel, "TM-84D(boot)");
    ASSERT_TRUE(boot_id);
    panel.unplug_after_blocks(count);
    PanelHost host(panel.socket_path().string(), *boot_id);
    const std::vector<std::uint8_t> block(512, 1);
    int acknowledged = 0;
    // At most 20 blocks are offered, far more than either count, so the loop ends by a refused
    // send. The last address, 19 * 512 = 9728, fits the 16-bit type.
    for (std::uint16_t a = 0; a < 20 * 512; a += 512) {
      if (!host.send(cmd_erase, be16(a)) || !host.send(cmd_write_flash, block_payload(a, block))) break;
      // Reached when both the erase and the write were taken. With count 1, the first pass gets
      // here and the second breaks off on a failed send.
      ++acknowledged;
    }
    EXPECT_EQ(acknowledged, count);
    EXPECT_FALSE(panel.plugged());
    EXPECT_EQ(panel.update_progress().flash_blocks, count);
  }
}

// A host that sends polls and never lets the panel answer them finds the panel's queue full:
// its reports are refused, and the panel holds no more than a bounded backlog.
TEST(SimulatedPanelBus, ReportsAreRefusedWhileTheReplyQueueIsFull) {
  SimulatedPanel panel(socket_name());
  PanelHost host(panel.socket_path().string(), *panel.device_id());
  panel.set_reply_delay(60s);  // nothing leaves while the test runs
  // An upper bound for the loop below: a panel with an unlimited queue would take all 20,000 polls
  // and fail the test instead of running on.
  constexpr int flood = 20'000;
  int taken = 0;
  while (taken < flood && host.send(cmd_poll)) ++taken;
  EXPECT_LT(taken, flood);
  EXPECT_GT(taken, 0);
  EXPECT_EQ(static_cast<int>(panel.received().size()), taken) << "a refused report never reached the panel";
}

TEST(SimulatedPanelBus, DelayHoldsTheReplyBack) {
  SimulatedPanel panel(socket_name());
  PanelHost host(panel.socket_path().string(), *panel.device_id());
  panel.set_reply_delay(300ms);
  // Started before the send, so the measured span covers the whole delay. Only a lower bound is
  // checked, as a busy machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.send(cmd_poll));
  ASSERT_TRUE(host.next_packet());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(SimulatedPanelBus, PacedPanelTakesAndSendsAtMostOneReportAMillisecond) {
  PanelOptions options;
  options.paced = true;
  SimulatedPanel panel(socket_name(), options);
  PanelHost host(panel.socket_path().string(), *panel.device_id());
  const auto start = std::chrono::steady_clock::now();
  // 10 saves of 3 reports each in, 10 replies of 4 reports each out.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(host.send(cmd_save, written_part(factory_settings())));
  const auto written = std::chrono::steady_clock::now() - start;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(host.next_packet());
  const auto answered = std::chrono::steady_clock::now() - start;
  // 30 reports have 29 gaps of at least 1 ms between them, hence 29 and not 30.
  EXPECT_GE(written, 29ms);
  // 40 reply reports have 39 gaps. The bound is not the sum of both directions, because replies
  // may leave while later saves are still coming in.
  EXPECT_GE(answered, 39ms);
}

TEST(SimulatedPanelBus, RefusesToReplaceAFileThatIsNotASocket) {
  const std::string path = socket_name();
  { std::ofstream(path) << "keep me"; }
  // The stream above was a temporary, so its text is flushed and the file closed before the panel
  // tries the path.
  EXPECT_THROW(SimulatedPanel panel(path), std::runtime_error);
  std::ifstream kept(path);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
  std::filesystem::remove(path);
}

TEST(SimulatedPanelBus, InjectedClockTimesPulses) {
  // Declared before the panel because the clock lambda holds a reference to it, and so it must
  // outlive the panel.
  std::atomic<std::int64_t> now_ms{1000};
  PanelOptions options;
  options.clock = [&] { return std::chrono::milliseconds{now_ms.load()}; };
  SimulatedPanel panel(socket_name(), options);
  // Starts from the panel's current record, so that output 2's type is the one setting that
  // changes.
  Tsettings s = panel.record();
  s.otype[2] = 3;
  panel.set_record(s);
  panel.press(2);
  panel.release(2);
  // The press came at 1000, and the pulse lasts 400 ms: still on at 1399, off at 1400. The release
  // at 1000 does not cut it short.
  now_ms = 1399;
  EXPECT_TRUE(panel.output(2));
  now_ms = 1400;
  EXPECT_FALSE(panel.output(2));
}

}  // namespace
}  // namespace tm84d::sim
