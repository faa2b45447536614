// The whole device link on a real kernel: the simulator's panel served behind a USB HID gadget,
// found by the link through the library's hidraw back end, polled, written and read back.
// Runs as root in the test guest.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "link/commands.h"
#include "link/link.h"
#include "settings/tsettings.h"
#include "firmware/flash_plan.h"
#include "tests/kernel/guest_support.h"
#include "tests/kernel/panel_gadget.h"
#include "sim/report_descriptor.h"

namespace tm84d::kernel_test {
namespace {

using namespace std::chrono_literals;

class RecordingUi : public LinkUi {
 public:
  void set_controls_enabled(bool enabled) override { controls_enabled = enabled; }
  void show_identity(const DeviceIdentity& id) override {
    identity = id;
    ++searches_shown;
  }
  void panel_opened(PanelState state) override {
    if (state == PanelState::firmware) indicator_open = true;
    update_buttons = state == PanelState::boot_loader;
  }
  void refresh() override { ++refreshes; }
  void show_message(LinkMessage message) override { messages.push_back(message); }

  bool controls_enabled = false;
  bool indicator_open = false;
  bool update_buttons = false;
  DeviceIdentity identity;
  int refreshes = 0;
  std::vector<LinkMessage> messages;
  int searches_shown = 0;
};

GadgetSpec panel_spec(const std::string& serial, bool no_out_endpoint) {
  return GadgetSpec{"panel-" + serial, 0x1209, 0x8484, 0x0103, "QORA-T", "TM-84D", serial,
                    sim::panel_report_descriptor(), 65, no_out_endpoint};
}

std::filesystem::path private_dir() {
  char pattern[] = "/tmp/tm84d-link-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir == nullptr ? std::filesystem::path() : std::filesystem::path(dir);  // usb_init fails on ""
}

WrittenBytes panel_written(PanelGadget& panel) {
  WrittenBytes bytes{};
  panel.with_panel([&](sim::PanelDevice& device, sim::Millis now) {
    bytes = written_part(device.model().record(now));
  });
  return bytes;
}

class LinkOverGadget : public ::testing::Test {
 protected:
  // Polls as the main window's timer does, every 100 ms, until a reply has been shown. A
  // search that reopens the device in between loses what was queued, as on any unplug.
  bool poll() {
    const int before = ui.refreshes;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (link->place(cmd_poll)) link->wait_sent();
      if (spin_until([&] { return ui.refreshes > before; }, 100ms)) return true;
    }
    return false;
  }
  // Polls every 100 ms until what the replies brought satisfies `shown`. A reply to an earlier
  // poll may still be on its way, so one refresh alone proves nothing about the newest record.
  bool poll_until(const std::function<bool(const Tsettings&)>& shown) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (link->place(cmd_poll)) link->wait_sent();
      if (spin_until([&] { return shown(link->settings().load()); }, 100ms)) return true;
    }
    return false;
  }
  // Saves the record as an edit does and waits until the panel holds it.
  bool save(const Tsettings& edited, PanelGadget& panel) {
    link->settings().store(edited);
    const WrittenBytes bytes = written_part(edited);
    if (!send(cmd_save, std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) return false;
    return spin_until([&] { return panel_written(panel) == bytes; }, 10s);
  }

  // Sends the request and waits until it is sent, as the update window's block writes do.
  bool send(std::uint8_t cmd, std::vector<std::uint8_t> payload = {}) {
    return link->place(cmd, std::move(payload)) && link->wait_sent();
  }
  // A firmware update in the update window's order: every flash block erased, then written,
  // then every EEPROM block, then cmd_finish.
  bool flash(const std::vector<std::uint8_t>& flash_image, const std::vector<std::uint8_t>& eeprom_image) {
    for (const BlockStep& step : plan_blocks(flash_image.size(), eeprom_image.size())) {
      const bool to_flash = step.image == ImageKind::flash;
      const Block block = fill_block(to_flash ? flash_image : eeprom_image, step.address);
      const std::uint8_t erase[] = {static_cast<std::uint8_t>(step.address >> 8),
                                    static_cast<std::uint8_t>(step.address & 0xFF)};
      if (to_flash && !send(cmd_erase, {std::begin(erase), std::end(erase)})) return false;
      if (!send(to_flash ? cmd_write_flash : cmd_write_eep, block_payload(step.address, block))) return false;
    }
    return send(cmd_finish);
  }

  // The polls, the writes and the read-back of one plugged panel.
  void exercise(PanelGadget& panel, const char* caption) {
    let_settle([&] { return ui.searches_shown; });  // each search closes and reopens the panel
    ASSERT_TRUE(link->connected());
    ASSERT_TRUE(poll()) << "no poll reply came back; the panel took " << panel.host_reports()
                        << " reports, " << panel.failed_replies() << " replies failed, "
                        << ui.searches_shown << " searches";
    EXPECT_EQ(written_part(link->settings().load()), panel_written(panel));

    Tsettings edited = link->settings().load();
    edited.otype[2] = 2;
    edited.act_color[4] = 3;
    edited.group[1] = 1;
    edited.brg = 3;
    edited.key_func = 1;
    store_caption(edited, 3, 0, caption);
    ASSERT_TRUE(save(edited, panel)) << "the panel never held the edit";
    link->settings().store(Tsettings{});
    EXPECT_TRUE(poll_until([&](const Tsettings& back) {
      return written_part(back) == written_part(edited) && read_caption(back, 3, 0) == caption;
    })) << "the edit never came back with a poll reply";

    // The panel's own key: its live state reaches the host with the next polls.
    panel.with_panel([](sim::PanelDevice& device, sim::Millis now) { device.model().press(0, now); });
    EXPECT_TRUE(poll_until([](const Tsettings& shown) { return (shown.status[0] & 1) == 1; }))
        << "key 0's output is not shown on";
    EXPECT_EQ(panel.failed_replies(), 0);
  }

  RecordingUi ui;
  std::unique_ptr<Link> link;
};

TEST_F(LinkOverGadget, PanelThroughReplugsAndItsBootLoader) {
  const auto controllers = usb_device_controllers();
  ASSERT_FALSE(controllers.empty());
  auto panel = std::make_unique<PanelGadget>(panel_spec("KT-LINK-1", false), "TM-84D(boot)", controllers[0], 0x0103);
  ASSERT_NE(panel->hidraw_node(20s), "");

  link = std::make_unique<Link>(ui);
  ASSERT_TRUE(link->usb_init(private_dir()));
  EXPECT_TRUE(link->connected());
  EXPECT_FALSE(link->boot_mode());
  EXPECT_TRUE(ui.controls_enabled);
  EXPECT_TRUE(ui.indicator_open);
  EXPECT_EQ(ui.identity.name, "TM-84D");
  EXPECT_EQ(ui.identity.serial, "KT-LINK-1");
  EXPECT_EQ(ui.identity.version, "1.3");
  {
    SCOPED_TRACE("with the interrupt OUT endpoint");
    exercise(*panel, "Kernel");
  }

  // Unplugged: the library's change notice runs find_device, which finds nothing.
  panel.reset();
  EXPECT_TRUE(spin_until([&] { return !link->connected() && !ui.controls_enabled; }, 20s));
  EXPECT_EQ(ui.identity.name, "");

  // Plugged again: a new device, found through the change notices alone.
  panel = std::make_unique<PanelGadget>(panel_spec("KT-LINK-2", false), "TM-84D(boot)", controllers[0], 0x0103);
  EXPECT_TRUE(spin_until([&] { return link->connected() && ui.controls_enabled; }, 20s));
  EXPECT_EQ(ui.identity.serial, "KT-LINK-2");
  {
    SCOPED_TRACE("after the replug");
    exercise(*panel, "Gadget");
  }

  // Into the boot loader and back: the panel leaves the bus and returns under its other name.
  ASSERT_TRUE(send(cmd_boot));
  EXPECT_TRUE(spin_until([&] { return link->connected() && link->boot_mode() && ui.update_buttons; }, 20s));
  let_settle([&] { return ui.searches_shown; });
  EXPECT_TRUE(link->boot_mode());
  EXPECT_FALSE(ui.controls_enabled);
  EXPECT_EQ(ui.identity.name, "TM-84D(boot)");
  // The boot loader's settings reset: its confirmation comes back as the link's message.
  ASSERT_TRUE(send(cmd_reset));
  EXPECT_TRUE(spin_until([&] { return !ui.messages.empty(); }, 10s));
  EXPECT_EQ(panel_written(*panel), written_part(factory_settings()));
  ASSERT_TRUE(send(cmd_close));
  EXPECT_TRUE(spin_until([&] { return link->connected() && !link->boot_mode() && ui.controls_enabled; }, 20s));
  EXPECT_FALSE(ui.update_buttons);
  EXPECT_EQ(ui.identity.name, "TM-84D");

  // A firmware update over the kernel: packets of about ten reports a block, and the new release
  // number comes back as the re-enumerated device's bcdDevice.
  ASSERT_TRUE(send(cmd_boot));
  EXPECT_TRUE(spin_until([&] { return link->connected() && link->boot_mode(); }, 20s));
  let_settle([&] { return ui.searches_shown; });
  std::vector<std::uint8_t> flash_image(3 * block_bytes + 100);
  for (std::size_t i = 0; i < flash_image.size(); ++i) flash_image[i] = static_cast<std::uint8_t>(i * 7);
  flash_image[0] = 2;
  flash_image[1] = 5;
  const std::vector<std::uint8_t> eeprom_image(40, 0x3C);
  ASSERT_TRUE(flash(flash_image, eeprom_image));
  EXPECT_TRUE(spin_until([&] { return ui.messages.size() == 2; }, 10s));
  EXPECT_TRUE(spin_until([&] { return link->connected() && !link->boot_mode() && ui.controls_enabled; }, 20s));
  EXPECT_EQ(ui.identity.version, "2.5");
  panel->with_panel([&](sim::PanelDevice& device, sim::Millis) {
    const sim::BootLoader& boot = device.boot_loader();
    EXPECT_EQ(boot.faults(), 0);
    const auto count = [&](std::uint8_t cmd) {
      return std::count_if(device.received().begin(), device.received().end(),
                           [&](const sim::Received& r) { return r.cmd == cmd; });
    };
    EXPECT_EQ(count(cmd_erase), 4);
    EXPECT_EQ(count(cmd_write_flash), 4);
    EXPECT_EQ(count(cmd_write_eep), 1);
    EXPECT_EQ(count(cmd_finish), 1);
    EXPECT_TRUE(std::equal(flash_image.begin(), flash_image.end(), boot.flash().begin()));
    EXPECT_TRUE(std::equal(eeprom_image.begin(), eeprom_image.end(), boot.eeprom().begin()));
  });
  EXPECT_EQ(panel->replugs(), 4);

  panel.reset();
  EXPECT_TRUE(spin_until([&] { return !link->connected(); }, 20s));

  // Without the OUT endpoint every report is a set-report request that the gadget holds one
  // at a time (see the gadget transport test): one-report packets such as polls get through.
  panel = std::make_unique<PanelGadget>(panel_spec("KT-LINK-3", true), "TM-84D(boot)", controllers[0], 0x0103);
  EXPECT_TRUE(spin_until([&] { return link->connected() && ui.controls_enabled; }, 20s));
  let_settle([&] { return ui.searches_shown; });
  Tsettings shown = factory_settings();
  shown.brg = 6;
  store_caption(shown, 1, 1, "SETUP");
  panel->with_panel([&](sim::PanelDevice& device, sim::Millis now) {
    const WrittenBytes bytes = written_part(shown);
    device.model().write_settings(bytes, now);
  });
  ASSERT_TRUE(poll());
  EXPECT_EQ(written_part(link->settings().load()), written_part(shown));
  EXPECT_EQ(ui.messages, (std::vector<LinkMessage>{LinkMessage::settings_reset, LinkMessage::update_succeeded}));
  link->terminate();
}

}  // namespace
}  // namespace tm84d::kernel_test

int main(int argc, char** argv) {
  return tm84d::kernel_test::run_tests(argc, argv, tm84d::kernel_test::Loading::through_link);
}
