// The USB identity path: HID devices that are real USB devices to the kernel (configfs gadgets
// on dummy_hcd), listed by the library with their string descriptors and release number, and
// told apart by the link's panel-matching rule. Runs as root in the test guest.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link/device_match.h"
#include "tests/kernel/descriptors.h"
#include "tests/kernel/guest_support.h"
#include "tests/kernel/usb_gadget.h"

namespace tm84d::kernel_test {
namespace {

using namespace std::chrono_literals;

// A row's position matters as well as its contents: it selects the controller, forms the gadget's
// name and product ID, and is the index under which the gadget is later fetched.
struct Plugged {
  const char* manufacturer;
  const char* serial;
  bool panel;
};
// The look-alikes are plugged first, into the first controllers, so they are listed before the
// panel and the rule, not the order, has to reject them.
constexpr Plugged plugged[] = {
    {"QORA-T ", "KT-SPACE", false},
    {"qora-t", "KT-LOWER", false},
    {"QORA-T", "KT-PANEL-0103", true},
};

// The gadgets are plugged once and shared by the suite's tests, so a test must leave them plugged
// and usable for the next one.
class GadgetIdentityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto controllers = usb_device_controllers();
    // Checked before the loop because controllers[i] is indexed once per row.
    ASSERT_GE(controllers.size(), std::size(plugged)) << "dummy_hcd offers too few controllers";
    for (std::size_t i = 0; i < std::size(plugged); ++i) {
      // Row 2, for example, becomes "kt2" with product ID 0x8482; the release number 0x0103 is the
      // same for each row.
      GadgetSpec spec{"kt" + std::to_string(i), 0x1209, static_cast<std::uint16_t>(0x8480 + i), 0x0103,
                      plugged[i].manufacturer, "TM-84D", plugged[i].serial, panel_descriptor, 65, false};
      gadgets().push_back(std::make_unique<UsbHidGadget>(spec, controllers[i]));
      // The gadget is stored before this wait, so one that never gets a node is still destroyed by
      // the teardown.
      ASSERT_NE(gadgets().back()->hidraw_node(20s), "") << plugged[i].serial << " never bound";
    }
  }
  static void TearDownTestSuite() { gadgets().clear(); }
  static std::vector<std::unique_ptr<UsbHidGadget>>& gadgets() {
    static std::vector<std::unique_ptr<UsbHidGadget>> all;
    return all;
  }
};

// The result points into `records`, so the vector must outlive it; passing a temporary would leave
// it dangling.
const THIDdevice* by_serial(const std::vector<THIDdevice>& records, const std::string& serial) {
  for (const auto& d : records) {
    if (text(d.SerialNumber) == serial) return &d;
  }
  return nullptr;
}

TEST_F(GadgetIdentityTest, ListedWithTheUsbStringsAndReleaseNumber) {
  const auto records = scan_all();
  // An exact count: one further HID device in the guest's list fails the test.
  ASSERT_EQ(records.size(), std::size(plugged));
  for (std::size_t i = 0; i < std::size(plugged); ++i) {
    SCOPED_TRACE(plugged[i].serial);
    const THIDdevice* d = by_serial(records, plugged[i].serial);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text(d->Manufacturer), plugged[i].manufacturer);
    EXPECT_EQ(text(d->Product), "TM-84D");
    EXPECT_EQ(d->VersionNumber, 0x0103);
    EXPECT_EQ(d->VendorID, 0x1209);
    EXPECT_EQ(d->ProductID, 0x8480 + i);
    EXPECT_EQ(d->ReadWrite, 1);
    EXPECT_EQ(d->InputReportByteLength, 65);
    EXPECT_EQ(d->OutputReportByteLength, 65);
    EXPECT_EQ(d->FeatureReportByteLength, 0);
  }
}

TEST_F(GadgetIdentityTest, PanelRulePicksOnlyTheExactManufacturer) {
  const auto records = scan_all();
  const THIDdevice* first_panel = nullptr;
  for (const auto& d : records) {
    const std::string serial = text(d.SerialNumber);
    // A serial that is in no row keeps false, so an unrelated device must be rejected too.
    bool expected = false;
    for (const auto& p : plugged) {
      if (serial == p.serial) expected = p.panel;
    }
    EXPECT_EQ(is_panel(d), expected) << serial;
    if (first_panel == nullptr && is_panel(d)) first_panel = &d;
  }
  ASSERT_NE(first_panel, nullptr);
  EXPECT_EQ(text(first_panel->SerialNumber), "KT-PANEL-0103");
  const DeviceIdentity id = identity_of(*first_panel);
  EXPECT_EQ(id.name, "TM-84D");
  EXPECT_EQ(id.serial, "KT-PANEL-0103");
  // The release number 0x0103 is shown as major 1, minor 3, without the zero padding.
  EXPECT_EQ(id.version, "1.3");
}

TEST_F(GadgetIdentityTest, OpenedPanelMovesReportsBothWays) {
  const auto records = scan_all();
  int index = -1;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The position in the scan is kept because that is what open() takes.
    if (is_panel(records[i])) index = static_cast<int>(i);
  }
  ASSERT_GE(index, 0);
  ASSERT_EQ(lib().open(static_cast<std::uint8_t>(index)), 1);
  // This index is the panel's row in `plugged`, independent of its position in the library's list.
  UsbHidGadget& panel = *gadgets()[2];

  THIDreport out{};
  out.bytes[0] = 1;
  // Each byte after the first holds its own offset, 1 to 64, so a shifted or truncated report
  // shows up in the comparison.
  for (std::size_t i = 1; i < sizeof out.bytes; ++i) out.bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(lib().set_output(out.bytes), 64);
  const auto received = panel.read_report(5s);
  EXPECT_EQ(received, std::vector<std::uint8_t>(out.bytes, out.bytes + sizeof out.bytes));

  std::vector<std::uint8_t> in(65);
  in[0] = 1;
  // Counts down from 0xFE to 0xBF, sharing no value with the outgoing 1 to 64, so stale output
  // cannot pass for input.
  for (std::size_t i = 1; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(0xFF - i);
  ASSERT_TRUE(panel.write_report(in));
  THIDreport got{};
  std::uint8_t count = 0;
  // Zero means no report yet; on timeout `count` stays 0 and the next check fails.
  spin_until([&] { return (count = lib().read(&got)) != 0; }, 5s);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(std::vector<std::uint8_t>(got.bytes, got.bytes + sizeof got.bytes), in);
  EXPECT_EQ(lib().close(), 1);
}

}  // namespace
}  // namespace tm84d::kernel_test

int main(int argc, char** argv) { return tm84d::kernel_test::run_tests(argc, argv); }
