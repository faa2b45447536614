#pragma once
// How the hidraw back end tells a device's identity from what sysfs shows: pure, so the rules
// are table-tested without a kernel device.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hidlib {

// The facts read for one hidraw node. `usb_*` are the attributes of its USB device parent,
// nullopt when the attribute (or the whole USB parent) is missing.
struct SysfsFacts {
  std::optional<std::string> hid_id;    // HID_ID of the HID device, "BBBB:VVVVVVVV:PPPPPPPP"
  std::optional<std::string> hid_name;  // HID_NAME
  std::optional<std::string> hid_uniq;  // HID_UNIQ
  bool usb_parent = false;
  std::optional<std::string> usb_manufacturer;
  std::optional<std::string> usb_product;
  std::optional<std::string> usb_serial;
  std::optional<std::string> usb_bcd_device;  // four hex digits
};

struct SysfsIdentity {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t release = 0;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial;
};

struct HidId {
  uint16_t bus = 0;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};

// Parses HID_ID; nullopt when it is not three hex fields separated by colons.
std::optional<HidId> parse_hid_id(std::string_view text);

// Parses a hexadecimal number of at most 16 bits (bcdDevice); nullopt otherwise.
std::optional<uint16_t> parse_hex16(std::string_view text);

// A device on USB gives its strings and release from the USB device; any other (Bluetooth,
// I2C, uhid) gives what the kernel knows: HID_NAME as the product, HID_UNIQ as the serial
// number, no manufacturer and release 0. Empty HID_NAME or HID_UNIQ count as absent.
// nullopt when HID_ID is missing or unreadable.
std::optional<SysfsIdentity> identity_from_sysfs(const SysfsFacts& facts);

// Takes a sysfs attribute as read from its file: without the line end the kernel adds.
std::string trim_attribute(std::string_view text);

}  // namespace hidlib
