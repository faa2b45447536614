// HID devices that are real USB devices to the kernel (configfs gadgets on dummy_hcd): listed
// by the library with their string descriptors and release number, told apart by the link's
// panel-matching rule, and what the gadget's two ways of taking output reports carry. Runs as
// root in the test guest.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link/device_match.h"
#include "tests/hidlib/descriptors.h"
#include "tests/kernel/guest_support.h"
#include "tests/kernel/usb_gadget.h"

namespace tm84d::kernel_test {
namespace {

using namespace std::chrono_literals;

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

class GadgetIdentityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto controllers = usb_device_controllers();
    ASSERT_GE(controllers.size(), std::size(plugged)) << "dummy_hcd offers too few controllers";
    for (std::size_t i = 0; i < std::size(plugged); ++i) {
      GadgetSpec spec{"kt" + std::to_string(i), 0x1209, static_cast<std::uint16_t>(0x8480 + i), 0x0103,
                      plugged[i].manufacturer, "TM-84D", plugged[i].serial, fixtures::vendor_panel, 65, false};
      gadgets().push_back(std::make_unique<UsbHidGadget>(spec, controllers[i]));
      ASSERT_NE(gadgets().back()->hidraw_node(20s), "") << plugged[i].serial << " never bound";
    }
  }
  static void TearDownTestSuite() { gadgets().clear(); }
  static std::vector<std::unique_ptr<UsbHidGadget>>& gadgets() {
    static std::vector<std::unique_ptr<UsbHidGadget>> all;
    return all;
  }
};

const THIDdevice* by_serial(const std::vector<THIDdevice>& records, const std::string& serial) {
  for (const auto& d : records) {
    if (text(d.SerialNumber) == serial) return &d;
  }
  return nullptr;
}

TEST_F(GadgetIdentityTest, ListedWithTheUsbStringsAndReleaseNumber) {
  const auto records = scan_all();
  ASSERT_EQ(records.size(), std::size(plugged));
  for (std::size_t i = 0; i < std::size(plugged); ++i) {
    SCOPED_TRACE(plugged[i].serial);
    const THIDdevice* d = by_serial(records, plugged[i].serial);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text(d->Manufacturer), plugged[i].manufacturer);
    EXPECT_EQ(text(d->Product), "TM-84D");
    EXPECT_EQ(value(d->VersionNumber), 0x0103);
    EXPECT_EQ(value(d->VendorID), 0x1209);
    EXPECT_EQ(value(d->ProductID), 0x8480 + i);
    EXPECT_EQ(d->ReadWrite, 1);
    EXPECT_EQ(value(d->InputReportByteLength), 65);
    EXPECT_EQ(value(d->OutputReportByteLength), 65);
    EXPECT_EQ(value(d->FeatureReportByteLength), 0);
  }
}

TEST_F(GadgetIdentityTest, PanelRulePicksOnlyTheExactManufacturer) {
  const auto records = scan_all();
  const THIDdevice* first_panel = nullptr;
  for (const auto& d : records) {
    const std::string serial = text(d.SerialNumber);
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
  EXPECT_EQ(id.version, "1.3");
}

TEST_F(GadgetIdentityTest, OpenedPanelMovesReportsBothWays) {
  const auto records = scan_all();
  int index = -1;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (is_panel(records[i])) index = static_cast<int>(i);
  }
  ASSERT_GE(index, 0);
  ASSERT_EQ(lib().open(static_cast<std::uint8_t>(index)), 1);
  UsbHidGadget& panel = *gadgets()[2];

  THIDreport out{};
  out.bytes[0] = 1;
  for (std::size_t i = 1; i < sizeof out.bytes; ++i) out.bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(lib().set_output(out.bytes), 64);
  const auto received = panel.read_report(5s);
  EXPECT_EQ(received, std::vector<std::uint8_t>(out.bytes, out.bytes + sizeof out.bytes));

  std::vector<std::uint8_t> in(65);
  in[0] = 1;
  for (std::size_t i = 1; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(0xFF - i);
  ASSERT_TRUE(panel.write_report(in));
  THIDreport got{};
  std::uint8_t count = 0;
  spin_until([&] { return (count = lib().read(&got)) != 0; }, 5s);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(std::vector<std::uint8_t>(got.bytes, got.bytes + sizeof got.bytes), in);
  EXPECT_EQ(lib().close(), 1);
}

// Output reports as the link sends them (set-report requests through the library), three in a
// row while the device side does not read. With the interrupt OUT endpoint the host's
// transfers wait until the gadget takes them, so all three queue up; without it, the gadget
// answers every set-report at once and keeps only the latest unread one. That is why the panel
// behind a gadget needs the OUT endpoint for packets longer than one report.
TEST(GadgetTransportTest, UnreadOutputReportsQueueOnlyWithTheOutEndpoint) {
  struct Case {
    const char* name;
    bool no_out_endpoint;
    std::vector<std::uint8_t> markers_read;
  } cases[] = {{"interrupt OUT endpoint", false, {0x10, 0x11, 0x12}}, {"set-report requests", true, {0x12}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GadgetSpec spec{"kt-transport", 0x1209, 0x8490, 0x0100, "QORA-T", "TM-84D", "KT-TRANSPORT",
                    fixtures::vendor_panel, 65, c.no_out_endpoint};
    UsbHidGadget gadget(spec, usb_device_controllers().at(0));
    ASSERT_NE(gadget.hidraw_node(20s), "");
    ASSERT_GE(gadget.device_fd(), 0);
    const auto listed = find_listed(0x1209, 0x8490);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(lib().open(static_cast<std::uint8_t>(listed->first)), 1);
    for (std::uint8_t marker = 0x10; marker < 0x13; ++marker) {
      THIDreport out{};
      out.bytes[0] = 1;
      out.bytes[1] = marker;
      EXPECT_EQ(lib().set_output(out.bytes), 64) << "the host's request itself succeeds";
    }
    std::vector<std::uint8_t> markers;
    for (auto report = gadget.read_report(2s); !report.empty(); report = gadget.read_report(500ms)) {
      markers.push_back(report.size() > 1 ? report[1] : 0);
    }
    EXPECT_EQ(markers, c.markers_read);
    EXPECT_EQ(lib().close(), 1);
  }
}

// A device that stops taking output reports: once the gadget's few OUT requests are used up the
// host's transfers wait, the kernel's write would block for seconds, and the library's
// interrupt write gives up after its 200 ms instead. The kernel finishes an abandoned write on
// its own, so such a report may still arrive later.
TEST(GadgetTransportTest, InterruptWriteGivesUpOnAStalledEndpoint) {
  GadgetSpec spec{"kt-stalled", 0x1209, 0x8491, 0x0100, "QORA-T", "TM-84D", "KT-STALLED",
                  fixtures::vendor_panel, 65, false};
  UsbHidGadget gadget(spec, usb_device_controllers().at(0));
  ASSERT_NE(gadget.hidraw_node(20s), "");
  ASSERT_GE(gadget.device_fd(), 0);
  const auto listed = find_listed(0x1209, 0x8491);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(lib().open(static_cast<std::uint8_t>(listed->first)), 1);
  THIDreport out{};
  out.bytes[0] = 1;
  int written = 0;
  int given_up = 0;
  for (int i = 0; i < 10; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const int result = lib().write(out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "write " << i << " waited for the kernel";
    if (result == 64) {
      ++written;
    } else {
      EXPECT_EQ(result, 0);
      ++given_up;
    }
    EXPECT_TRUE(result == 0 || given_up == 0) << "a write succeeded after one gave up";
  }
  EXPECT_GT(written, 0);
  EXPECT_GT(given_up, 0) << "the endpoint never stalled";

  int taken = 0;
  while (!gadget.read_report(500ms).empty()) ++taken;
  EXPECT_GE(taken, written);
  out.bytes[1] = 0x5A;
  EXPECT_EQ(lib().write(out), 64) << "the drained endpoint takes reports again";
  const auto report = gadget.read_report(5s);
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(report[1], 0x5A);
  EXPECT_EQ(lib().close(), 1);
}

}  // namespace
}  // namespace tm84d::kernel_test

int main(int argc, char** argv) { return tm84d::kernel_test::run_tests(argc, argv); }
