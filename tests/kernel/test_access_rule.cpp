// The access rule shipped with the program, on a real kernel and udev: it tags the panel's
// hidraw node, in normal operation and in the boot loader, for the user at the seat and gives
// it to the group plugdev, and leaves every other device alone, also one whose manufacturer
// string differs from "QORA-T" only by a trailing blank, which tm84d refuses. Without access,
// an unprivileged user's link finds the panel, does not take it as connected and names its
// node; with the rule's group, the link takes it. The package's maintainer script applies the
// rule to a panel already plugged in.
// Runs as root in the test guest; the unprivileged users are child processes.
#include <grp.h>
#include <gtest/gtest.h>
#include <libudev.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "link/access_diagnosis.h"
#include "link/link.h"
#include "sim/report_descriptor.h"
#include "tests/kernel/guest_support.h"
#include "tests/kernel/sysfs.h"
#include "tests/kernel/usb_gadget.h"

namespace tm84d::kernel_test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;
const std::filesystem::path installed_rule = "/run/udev/rules.d/70-tm84d.rules";

GadgetSpec gadget(const std::string& serial, std::uint16_t product_id, const std::string& manufacturer,
                  const std::string& product = "TM-84D") {
  return GadgetSpec{"rule-" + serial, 0x1209, product_id, 0x0103, manufacturer, product, serial,
                    sim::panel_report_descriptor(), 65, false};
}

// What a link run by `uid` (with these supplementary groups) makes of the attached devices.
std::string link_as(uid_t uid, const std::string& groups) {
  return run_self("--link-as " + std::to_string(uid) + " " + groups);
}

bool has_uaccess_tag(const std::string& node) {
  udev* context = udev_new();
  const std::string name = std::filesystem::path(node).filename();
  udev_device* device = udev_device_new_from_subsystem_sysname(context, "hidraw", name.c_str());
  const bool tagged = device != nullptr && udev_device_has_tag(device, "uaccess") != 0;
  if (device != nullptr) udev_device_unref(device);
  udev_unref(context);
  return tagged;
}

struct NodeAccess {
  gid_t group = 0;
  mode_t mode = 0;
};

NodeAccess access_of(const std::string& node) {
  struct stat info {};
  if (stat(node.c_str(), &info) != 0) return {};
  return {info.st_gid, info.st_mode & 07777};
}

gid_t plugdev() {
  const group* entry = getgrnam("plugdev");
  return entry != nullptr ? entry->gr_gid : 0;
}

void udev_reload() {
  ASSERT_EQ(std::system("udevadm control --reload"), 0);
}

void install_rule() {
  std::filesystem::create_directories(installed_rule.parent_path());
  std::filesystem::copy_file(TM84D_ACCESS_RULE, installed_rule, std::filesystem::copy_options::overwrite_existing);
  udev_reload();
}

class AccessRule : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto controllers = usb_device_controllers();
    ASSERT_GE(controllers.size(), 2u);
    controllers_ = controllers;
  }
  void TearDown() override {
    std::filesystem::remove(installed_rule);
    if (std::system("udevadm control --reload") != 0) std::fprintf(stderr, "udevadm control --reload failed\n");
  }
  std::vector<std::string> controllers_;
};

struct MatchCase {
  const char* name;
  const char* manufacturer;
  const char* product;
  bool taken;  // tagged for the seat, group plugdev, mode 0660
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class RuleMatch : public AccessRule, public ::testing::WithParamInterface<MatchCase> {};

// What the rule takes is what tm84d takes: the manufacturer string exactly, whatever the product.
TEST_P(RuleMatch, TakesExactlyThePanelsManufacturer) {
  const MatchCase& c = GetParam();
  install_rule();
  UsbHidGadget device(gadget(std::string("MATCH-") + c.name, 0x8484, c.manufacturer, c.product), controllers_[0]);
  const std::string node = device.hidraw_node(10s);
  ASSERT_NE(node, "");
  ASSERT_EQ(std::system("udevadm settle -t 10"), 0);
  EXPECT_EQ(has_uaccess_tag(node), c.taken);
  const NodeAccess access = access_of(node);
  if (c.taken) {
    EXPECT_EQ(access.group, plugdev());
    EXPECT_EQ(access.mode, 0660u);
  } else {
    EXPECT_NE(access.group, plugdev());
    EXPECT_EQ(access.mode & 0066, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Identities, RuleMatch,
    ::testing::Values(MatchCase{"normal", "QORA-T", "TM-84D", true},
                      MatchCase{"boot_loader", "QORA-T", "TM-84D(boot)", true},
                      MatchCase{"trailing_blank", "QORA-T ", "TM-84D", false},
                      MatchCase{"two_trailing_blanks", "QORA-T  ", "TM-84D(boot)", false},
                      MatchCase{"leading_blank", " QORA-T", "TM-84D", false},
                      MatchCase{"lower_case", "qora-t", "TM-84D", false}),
    [](const ::testing::TestParamInfo<MatchCase>& param) { return std::string(param.param.name); });

TEST_F(AccessRule, WithoutTheRuleTheLinkOfAnUnprivilegedUserReportsTheNode) {
  UsbHidGadget panel(gadget("RULE-0", 0x8484, "QORA-T"), controllers_[0]);
  const std::string node = panel.hidraw_node(10s);
  ASSERT_NE(node, "");
  ASSERT_EQ(std::system("udevadm settle -t 10"), 0);
  EXPECT_FALSE(has_uaccess_tag(node));
  EXPECT_EQ(access_of(node).mode & 0066, 0u) << "the node is root's alone without the rule";
  const std::string seen = link_as(nobody, "");
  EXPECT_NE(seen.find("init=1 connected=0 controls=0 denied=" + node + "\n"), std::string::npos) << seen;
}

TEST_F(AccessRule, TheRuleGivesThePanelToTheSeatAndToPlugdevAndNothingElse) {
  const gid_t group = plugdev();
  ASSERT_NE(group, 0u) << "no group plugdev";
  install_rule();

  UsbHidGadget panel(gadget("RULE-1", 0x8484, "QORA-T"), controllers_[0]);
  UsbHidGadget other(gadget("RULE-2", 0x0001, "qora-t"), controllers_[1]);
  const std::string panel_node = panel.hidraw_node(10s);
  const std::string other_node = other.hidraw_node(10s);
  ASSERT_NE(panel_node, "");
  ASSERT_NE(other_node, "");
  ASSERT_EQ(std::system("udevadm settle -t 10"), 0);

  EXPECT_TRUE(has_uaccess_tag(panel_node));
  EXPECT_EQ(access_of(panel_node).group, group);
  EXPECT_EQ(access_of(panel_node).mode, 0660u);
  EXPECT_FALSE(has_uaccess_tag(other_node));
  EXPECT_NE(access_of(other_node).group, group);
  EXPECT_EQ(access_of(other_node).mode & 0066, 0u);

  const std::string member = link_as(nobody, std::to_string(group));
  EXPECT_NE(member.find("init=1 connected=1 controls=1 denied=\n"), std::string::npos) << member;
  const std::string outsider = link_as(nobody, "");
  EXPECT_NE(outsider.find("init=1 connected=0 controls=0 denied=" + panel_node + "\n"), std::string::npos)
      << outsider;
}

// The package's maintainer script (postinst and postrm) applies the rule to a panel that was
// plugged in before it was installed, without plugging it in again. After the removal a panel
// plugged in is root's alone again; one left plugged in keeps what it was given, since udev
// sets no permissions where no rule asks for them.
TEST_F(AccessRule, TheMaintainerScriptAppliesTheRuleToAPanelAlreadyPluggedIn) {
  UsbHidGadget panel(gadget("RULE-3", 0x8484, "QORA-T"), controllers_[0]);
  const std::string node = panel.hidraw_node(10s);
  ASSERT_NE(node, "");
  ASSERT_EQ(std::system("udevadm settle -t 10"), 0);
  ASSERT_FALSE(has_uaccess_tag(node));

  // dpkg puts the rule in place; udev has not read it yet.
  std::filesystem::create_directories(installed_rule.parent_path());
  std::filesystem::copy_file(TM84D_ACCESS_RULE, installed_rule, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(std::system("sh " TM84D_MAINTAINER_SCRIPT " configure"), 0);
  ASSERT_EQ(std::system("udevadm settle -t 10"), 0);
  EXPECT_TRUE(has_uaccess_tag(node));
  EXPECT_EQ(access_of(node).group, plugdev());
  EXPECT_EQ(access_of(node).mode, 0660u);

  std::filesystem::remove(installed_rule);
  ASSERT_EQ(std::system("sh " TM84D_MAINTAINER_SCRIPT " remove"), 0);
  panel.unplug();
  UsbHidGadget again(gadget("RULE-4", 0x8484, "QORA-T"), controllers_[1]);
  const std::string later = again.hidraw_node(10s);
  ASSERT_NE(later, "");
  ASSERT_EQ(std::system("udevadm settle -t 10"), 0);
  EXPECT_FALSE(has_uaccess_tag(later));
  EXPECT_EQ(access_of(later).mode & 0066, 0u);
}

// The link of the user at hand, without windows: what it reports.
class NoteUi : public LinkUi {
 public:
  void set_controls_enabled(bool enabled) override { controls = enabled; }
  void show_identity(const DeviceIdentity&) override {}
  void panel_opened(PanelState) override {}
  void refresh() override {}
  void show_message(LinkMessage) override {}
  // A node the user may not open is named alone; any other failure is named with its errno.
  void report_no_access(const std::string& node, int error) override {
    denied = is_permission_error(error) ? node : node + " errno " + std::to_string(error);
  }

  bool controls = false;
  std::string denied;
};

// Child: becomes `uid` with the given supplementary groups and prints what its link did.
int link_as_user(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto uid = static_cast<uid_t>(std::stoul(argv[2]));
  std::vector<gid_t> groups;
  for (int i = 3; i < argc; ++i) groups.push_back(static_cast<gid_t>(std::stoul(argv[i])));
  if (setgroups(groups.size(), groups.data()) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 2;
  char pattern[] = "/tmp/tm84d-rule-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 3;
  NoteUi ui;
  Link link(ui);
  const bool ready = link.usb_init(std::filesystem::path(dir));
  std::printf("init=%d connected=%d controls=%d denied=%s\n", ready, link.connected(), ui.controls,
              ui.denied.c_str());
  if (!ready) std::printf("%s\n", link.init_error().c_str());
  link.terminate();
  return 0;
}

}  // namespace
}  // namespace tm84d::kernel_test

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--link-as") return tm84d::kernel_test::link_as_user(argc, argv);
  return tm84d::kernel_test::run_tests(argc, argv, tm84d::kernel_test::Loading::through_link);
}
