#pragma once
// Telling the panel apart from the other HID devices a scan lists: pure, no I/O.
#include <cstdint>
#include <string>
#include <string_view>

#include "hidlib/hidlib.h"
#include "link/device_identity.h"

namespace tm84d {

inline constexpr std::string_view panel_manufacturer = "QORA-T";

// The characters of a short string, as many as its length byte says.
std::string_view short_string(const THIDshortString& s);

// The panel names itself by this exact manufacturer string; case and blanks count.
bool is_panel(const THIDdevice& device);

// The product string names the boot loader (see product_name.h).
bool is_boot_loader(std::string_view product);

// "major.minor" in decimal from the release number's high and low byte.
std::string version_text(std::uint16_t release);

// The identity texts as UTF-8 (the record's strings are code page 1251).
DeviceIdentity identity_of(const THIDdevice& device);

}  // namespace tm84d
