// How the hidraw back end reads a device's identity from sysfs.
#include "hidlib/sysfs_identity.h"

#include <gtest/gtest.h>

using hidlib::SysfsFacts;

// Three hexadecimal fields, bus, vendor and product, in either letter case and without a fixed
// width. A value over 16 bits is refused rather than cut, so 000116C0 must not pass as 16C0.
TEST(SysfsIdentity, HidIdParsing) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t bus, vid, pid;
  };
  const Case cases[] = {
      {"0003:000016C0:000005DF", true, 3, 0x16C0, 0x05DF},
      {"0005:0000046d:0000b01a", true, 5, 0x046D, 0xB01A},
      {"0003:16C0:5DF", true, 3, 0x16C0, 0x05DF},
      {"0003:000116C0:000005DF", false, 0, 0, 0},  // vendor beyond 16 bits
      {"0003:000016C0", false, 0, 0, 0},
      {"0003::000005DF", false, 0, 0, 0},
      {"0003:000016C0:000005DF:1", false, 0, 0, 0},
      {"zz03:000016C0:000005DF", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto id = hidlib::parse_hid_id(c.text);
    // A mismatch ends the test here, so the reads below never touch an empty result.
    ASSERT_EQ(id.has_value(), c.ok) << c.text;
    if (!id) continue;
    EXPECT_EQ(id->bus, c.bus) << c.text;
    EXPECT_EQ(id->vendor_id, c.vid) << c.text;
    EXPECT_EQ(id->product_id, c.pid) << c.text;
  }
}

// The HID name and uniq value differ from the USB strings on purpose: with a USB parent the
// product comes from USB, and uniq must not stand in for a missing serial.
TEST(SysfsIdentity, UsbParentGivesStringsAndRelease) {
  SysfsFacts f;
  f.hid_id = "0003:000016C0:000005DF";
  f.hid_name = "QORA-T TM-84D";
  f.hid_uniq = "uniq";
  f.usb_parent = true;
  f.usb_manufacturer = "QORA-T";
  f.usb_product = "TM-84D";
  f.usb_bcd_device = "0107";
  const auto id = hidlib::identity_from_sysfs(f);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->vendor_id, 0x16C0);
  EXPECT_EQ(id->release, 0x0107);
  EXPECT_EQ(id->manufacturer, "QORA-T");
  EXPECT_EQ(id->product, "TM-84D");
  EXPECT_FALSE(id->serial.has_value()) << "no serial attribute: the record says ---";

  // Read as hexadecimal this is 0x10000, one more than 16 bits hold; the device is still
  // identified.
  f.usb_bcd_device = "10000";
  EXPECT_EQ(hidlib::identity_from_sysfs(f)->release, 0) << "an unreadable release is 0";
}

TEST(SysfsIdentity, WithoutUsbParentTheKernelNamesTheDevice) {
  SysfsFacts f;
  f.hid_id = "0006:00001234:00005678";
  f.hid_name = "uhid panel";
  // An empty uniq value counts as no serial at all, so the optional stays unset instead of holding
  // an empty string.
  f.hid_uniq = "";
  const auto id = hidlib::identity_from_sysfs(f);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->product, "uhid panel");
  EXPECT_FALSE(id->manufacturer.has_value());
  EXPECT_FALSE(id->serial.has_value());
  EXPECT_EQ(id->release, 0);

  f.hid_uniq = "AB:CD";
  EXPECT_EQ(hidlib::identity_from_sysfs(f)->serial, "AB:CD");
  // The ID is the one fact here that identity_from_sysfs cannot do without: name and uniq are
  // still set, yet no identity results.
  f.hid_id.reset();
  EXPECT_FALSE(hidlib::identity_from_sysfs(f).has_value());
}

// Only newlines at the end are removed, however many there are; the space before them belongs to
// the value and stays.
TEST(SysfsIdentity, AttributesLoseTheirLineEnd) {
  EXPECT_EQ(hidlib::trim_attribute("QORA-T\n"), "QORA-T");
  EXPECT_EQ(hidlib::trim_attribute("a b \n\n"), "a b ");
  EXPECT_EQ(hidlib::trim_attribute(""), "");
}
