/*
 * Turns the text that sysfs gives for one hidraw node into an identity. HID_ID must parse, since
 * it is the source of vendor and product in every case; usb_parent then picks where the strings
 * and release come from. The number parsers share parse_hex32 and narrow its result to 16 bits.
 */
#include "hidlib/sysfs_identity.h"

#include <charconv>

namespace hidlib {

namespace {

std::optional<uint32_t> parse_hex32(std::string_view text) {
  uint32_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, value, 16);
  // from_chars stops at the first non-hex character, so the end test refuses trailing text, a line
  // end or a "0x" prefix.
  if (text.empty() || ec != std::errc() || end != last) return std::nullopt;
  return value;
}

std::optional<std::string> non_empty(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

}  // namespace

std::optional<uint16_t> parse_hex16(std::string_view text) {
  const auto v = parse_hex32(text);
  if (!v || *v > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

std::optional<HidId> parse_hid_id(std::string_view text) {
  const auto first_colon = text.find(':');
  const auto second_colon = text.find(':', first_colon == std::string_view::npos ? 0 : first_colon + 1);
  if (first_colon == std::string_view::npos || second_colon == std::string_view::npos) return std::nullopt;
  const auto bus = parse_hex32(text.substr(0, first_colon));
  const auto vendor = parse_hex32(text.substr(first_colon + 1, second_colon - first_colon - 1));
  const auto product = parse_hex32(text.substr(second_colon + 1));
  // "0003:00001234:0000ABCD" gives bus 3, vendor 0x1234, product 0xABCD; a vendor of 00011234 is
  // refused, not cut to 0x1234. A third colon lands in the product text and fails there.
  if (!bus || !vendor || !product || *bus > 0xFFFF || *vendor > 0xFFFF || *product > 0xFFFF)
    return std::nullopt;
  return HidId{static_cast<uint16_t>(*bus), static_cast<uint16_t>(*vendor), static_cast<uint16_t>(*product)};
}

std::optional<SysfsIdentity> identity_from_sysfs(const SysfsFacts& facts) {
  const auto id = facts.hid_id ? parse_hid_id(*facts.hid_id) : std::nullopt;
  if (!id) return std::nullopt;
  SysfsIdentity out;
  out.vendor_id = id->vendor_id;
  out.product_id = id->product_id;
  if (facts.usb_parent) {
    out.manufacturer = facts.usb_manufacturer;
    out.product = facts.usb_product;
    out.serial = facts.usb_serial;
    // A missing or unreadable release becomes 0 and does not cost the device its identity.
    out.release = facts.usb_bcd_device ? parse_hex16(*facts.usb_bcd_device).value_or(0) : 0;
  } else {
    out.product = non_empty(facts.hid_name);
    out.serial = non_empty(facts.hid_uniq);
  }
  return out;
}

// Drops the whole run of trailing line ends but keeps blanks.
std::string trim_attribute(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace hidlib
