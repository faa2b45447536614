/*
 * Decides from a scanned record's strings whether a device is the panel, and makes the texts that
 * identify it; short_string supplies the raw characters for both.
 */
#include "link/device_match.h"

#include "base/codepage.h"
#include "link/product_name.h"

namespace tm84d {

std::string_view short_string(const THIDshortString& s) {
  return {s.text, s.length};  // the length byte can never exceed the 255 characters of room
}

bool is_panel(const THIDdevice& device) { return short_string(device.Manufacturer) == panel_manufacturer; }

bool is_boot_loader(std::string_view product) { return read_product(product).boot_loader; }

std::string version_text(std::uint16_t release) {
  // Both bytes are read as plain binary, not BCD: 0x0210 gives "2.16".
  return std::to_string(release >> 8) + "." + std::to_string(release & 0xFF);
}

DeviceIdentity identity_of(const THIDdevice& device) {
  return {cp1251_to_utf8(short_string(device.Product)), cp1251_to_utf8(short_string(device.SerialNumber)),
          version_text(device.VersionNumber)};
}

}  // namespace tm84d
