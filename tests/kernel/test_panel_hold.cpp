// One owner per panel on a real kernel: processes of their own, each with a device link, meet
// at the simulator's panel behind a USB HID gadget, reached over usbhid and hidraw. The hold
// is keyed by the panel's USB port, which its boot loader enumerates on as well.
// Runs as root in the test guest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "link/access_diagnosis.h"
#include "link/panel_key.h"
#include "sim/report_descriptor.h"
#include "tests/kernel/guest_support.h"
#include "tests/kernel/link_process.h"
#include "tests/kernel/panel_gadget.h"
#include "tests/kernel/sysfs.h"

namespace tm84d::kernel_test {
namespace {

using namespace std::chrono_literals;

// Generous: a process with a link starts slowly in an emulated guest, more so under a sanitizer.
constexpr auto patience = 60s;
constexpr const char* program = "kernel_panel_hold_test";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The USB device a hidraw node sits under, as the kernel numbers it: "BUS-DEVPATH" from the
// first ancestor in sysfs that has both attributes.
std::string usb_port_of(const std::string& node) {
  std::error_code error;
  const auto name = std::filesystem::path(node).filename();
  for (auto dir = std::filesystem::canonical("/sys/class/hidraw" / name, error); !error && dir.has_relative_path();
       dir = dir.parent_path()) {
    const std::string bus = trimmed(read_text(dir / "busnum"));
    const std::string path = trimmed(read_text(dir / "devpath"));
    if (!bus.empty() && !path.empty()) return bus + "-" + path;
  }
  return {};
}

std::string holder_line_of(const LinkProcess& holder) {
  return std::string(program) + " " + std::to_string(holder.pid()) + " root\n";
}

std::string held_by(const LinkProcess& holder) {
  return std::string("held-by ") + program + " " + std::to_string(holder.pid()) + " root";
}

// The state of a process whose last search saw `seen` held by `holder`, and did not open it.
std::string refused_at(const std::string& seen, const LinkProcess& holder) {
  return "state open=0 seen=" + seen + " held-by=" + std::to_string(holder.pid());
}

// What the process said, for a failure's message.
std::string transcript(LinkProcess& process) {
  std::string text = "\nprocess " + std::to_string(process.pid()) + " said:";
  for (const auto& line : process.said()) text += "\n  " + line;
  return text;
}

bool opened(LinkProcess& process) {
  const auto& lines = process.said();
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.starts_with("open "); });
}

// The panel as the library lists it now, when its product string is `product`.
std::optional<THIDdevice> listed_as(const std::string& product) {
  const auto listed = find_listed(0x1209, 0x8484);
  if (!listed || text(listed->second.Product) != product) return std::nullopt;
  return listed->second;
}

class PanelHoldOverGadget : public ::testing::Test {
 protected:
  void plug(const std::string& serial) {
    const auto controllers = usb_device_controllers();
    ASSERT_FALSE(controllers.empty());
    panel = std::make_unique<PanelGadget>(
        GadgetSpec{"panel-" + serial, 0x1209, 0x8484, 0x0103, "QORA-T", "TM-84D", serial,
                   sim::panel_report_descriptor(), 65, false},
        "TM-84D(boot)", controllers[0], 0x0103);
    node = panel->hidraw_node(20s);
    ASSERT_NE(node, "");
    port = usb_port_of(node);
    ASSERT_NE(port, "");
    lock_file = "/run/lock/tm84d-usb-" + port + ".lock";
  }

  std::unique_ptr<PanelGadget> panel;
  std::string node;
  std::string port;
  std::string lock_file;
};

TEST_F(PanelHoldOverGadget, OneProcessAtATimeAndTheNextOnceTheHolderIsGone) {
  ASSERT_NO_FATAL_FAILURE(plug("KT-HOLD-1"));
  LinkProcess first;
  ASSERT_TRUE(first.wait_for("open normal", patience)) << transcript(first);
  EXPECT_EQ(read_text(lock_file), holder_line_of(first));

  // The second is refused, told who holds the panel, and does not open it.
  LinkProcess second;
  ASSERT_TRUE(second.wait_for(held_by(first), patience)) << transcript(second);
  ASSERT_TRUE(second.wait_for(refused_at("TM-84D", first), patience)) << transcript(second);
  EXPECT_FALSE(opened(second)) << transcript(second);

  // The first ends as a program ends: the second takes the panel.
  ASSERT_TRUE(first.tell("quit"));
  const auto status = first.wait_ended(patience);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  ASSERT_TRUE(second.wait_for("open normal", patience)) << transcript(second);
  EXPECT_EQ(read_text(lock_file), holder_line_of(second));

  // Killed outright, the holder cannot give the panel up itself; the kernel drops its lock.
  LinkProcess third;
  ASSERT_TRUE(third.wait_for(held_by(second), patience)) << transcript(third);
  second.signal(SIGKILL);
  const auto killed = second.wait_ended(patience);
  ASSERT_TRUE(killed);
  EXPECT_TRUE(WIFSIGNALED(*killed));
  ASSERT_TRUE(third.wait_for("open normal", patience)) << transcript(third);
  EXPECT_EQ(read_text(lock_file), holder_line_of(third));
}

TEST_F(PanelHoldOverGadget, TheBootLoaderOnTheSamePortIsTheSamePanel) {
  ASSERT_NO_FATAL_FAILURE(plug("KT-HOLD-2"));
  // A key is read from sysfs while its node is there: a record kept after its device left no
  // longer leads to the port.
  const auto firmware = listed_as("TM-84D");
  ASSERT_TRUE(firmware);
  const std::string firmware_key = hold_key(*firmware);
  EXPECT_EQ(firmware_key, "usb-" + port);

  LinkProcess first;
  ASSERT_TRUE(first.wait_for("open normal", patience)) << transcript(first);
  LinkProcess second;
  ASSERT_TRUE(second.wait_for(held_by(first), patience)) << transcript(second);

  // The holder sends the panel into its boot loader and stops before it sees it arrive: the
  // second meets the boot loader first, on the same port under a new node (the stopped
  // holder still has the old one open).
  ASSERT_TRUE(first.tell("boot"));
  ASSERT_TRUE(first.wait_for("sent boot", patience)) << transcript(first);
  ASSERT_TRUE(first.wait_stopped(patience));
  std::optional<THIDdevice> boot;
  ASSERT_TRUE(wait_until([&] { return (boot = listed_as("TM-84D(boot)")).has_value(); }, patience));
  EXPECT_NE(std::string(device_node(*boot)), node);
  EXPECT_EQ(hold_key(*boot), firmware_key);
  ASSERT_TRUE(second.wait_for(refused_at("TM-84D(boot)", first), patience)) << transcript(second);
  EXPECT_FALSE(opened(second)) << transcript(second);

  // The holder goes on with the boot loader and back to the firmware; the second never gets in.
  first.signal(SIGCONT);
  ASSERT_TRUE(first.wait_for("open boot", patience)) << transcript(first);
  ASSERT_TRUE(first.tell("close"));
  ASSERT_TRUE(first.wait_for("open normal", patience)) << transcript(first);
  ASSERT_TRUE(second.wait_for(refused_at("TM-84D", first), patience)) << transcript(second);
  EXPECT_FALSE(opened(second)) << transcript(second);
  EXPECT_EQ(read_text(lock_file), holder_line_of(first));

  ASSERT_TRUE(first.tell("quit"));
  ASSERT_TRUE(second.wait_for("open normal", patience)) << transcript(second);
}

TEST_F(PanelHoldOverGadget, ALinkPlantedAtTheLockFileNameIsNeverFollowed) {
  ASSERT_NO_FATAL_FAILURE(plug("KT-HOLD-3"));
  const std::string victim = "/tmp/tm84d-hold-victim";
  write_text(victim, "untouched\n");
  std::filesystem::remove(lock_file);
  std::filesystem::create_symlink(victim, lock_file);

  LinkProcess process;
  ASSERT_TRUE(process.wait_for(
      [](const std::string& line) {
        return line.starts_with("problem: ") && line.find("symbolic link") != std::string::npos;
      },
      patience)) << transcript(process);
  EXPECT_FALSE(opened(process)) << transcript(process);
  EXPECT_EQ(read_text(victim), "untouched\n");

  // Once the link is gone, the panel is taken with a lock file of the program's own.
  std::filesystem::remove(lock_file);
  ASSERT_TRUE(process.wait_for("open normal", patience)) << transcript(process);
  EXPECT_EQ(read_text(lock_file), holder_line_of(process));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock_file)));
  EXPECT_EQ(read_text(victim), "untouched\n");
}

}  // namespace
}  // namespace tm84d::kernel_test

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == tm84d::kernel_test::link_process_flag) {
    return tm84d::kernel_test::run_link_process(argc, argv);
  }
  // A process that ended before it read its last command must not end this one.
  ::signal(SIGPIPE, SIG_IGN);
  return tm84d::kernel_test::run_tests(argc, argv);
}
