// The whole device link on a real kernel: the simulator's panel served behind a USB HID gadget,
// found by the link through the library's hidraw back end, polled, written and read back.
// Runs as root in the test guest.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "link/commands.h"
#include "link/link.h"
#include "settings/tsettings.h"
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
  void set_indicator_open() override { indicator_open = true; }
  void set_update_buttons_enabled(bool enabled) override { update_buttons = enabled; }
  void refresh() override { ++refreshes; }
  void show_message(LinkMessage message) override { messages.push_back(message); }
  void set_update_timer_interval(int) override {}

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
  // Saves the record as an edit does and waits until the panel holds it.
  bool save(const Tsettings& edited, PanelGadget& panel) {
    link->settings().store(edited);
    const WrittenBytes bytes = written_part(edited);
    if (!link->place(cmd_save, std::vector<std::uint8_t>(bytes.begin(), bytes.end())) || !link->wait_sent()) {
      return false;
    }
    return spin_until([&] { return panel_written(panel) == bytes; }, 10s);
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
    ASSERT_TRUE(poll());
    const Tsettings back = link->settings().load();
    EXPECT_EQ(written_part(back), written_part(edited));
    EXPECT_EQ(read_caption(back, 3, 0), caption);

    // The panel's own key: its live state reaches the host with the next poll.
    panel.with_panel([](sim::PanelDevice& device, sim::Millis now) { device.model().press(0, now); });
    ASSERT_TRUE(poll());
    EXPECT_EQ(link->settings().load().status[0] & 1, 1) << "key 0's output is not shown on";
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
  ASSERT_TRUE(link->place(cmd_boot));
  link->wait_sent();
  EXPECT_TRUE(spin_until([&] { return link->connected() && link->boot_mode() && ui.update_buttons; }, 20s));
  let_settle([&] { return ui.searches_shown; });
  EXPECT_TRUE(link->boot_mode());
  EXPECT_FALSE(ui.controls_enabled);
  EXPECT_EQ(ui.identity.name, "TM-84D(boot)");
  // The boot loader's settings reset: its confirmation comes back as the link's message.
  ASSERT_TRUE(link->place(cmd_reset));
  EXPECT_TRUE(link->wait_sent());
  EXPECT_TRUE(spin_until([&] { return !ui.messages.empty(); }, 10s));
  EXPECT_EQ(panel_written(*panel), written_part(factory_settings()));
  ASSERT_TRUE(link->place(cmd_close));
  link->wait_sent();
  EXPECT_TRUE(spin_until([&] { return link->connected() && !link->boot_mode() && ui.controls_enabled; }, 20s));
  EXPECT_FALSE(ui.update_buttons);
  EXPECT_EQ(ui.identity.name, "TM-84D");
  EXPECT_EQ(panel->replugs(), 2);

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
  EXPECT_EQ(ui.messages, std::vector<LinkMessage>{LinkMessage::settings_reset});
  link->terminate();
}

}  // namespace
}  // namespace tm84d::kernel_test

int main(int argc, char** argv) {
  return tm84d::kernel_test::run_tests(argc, argv, tm84d::kernel_test::Loading::through_link);
}
