#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tm84d::sim {

// A USB string descriptor holds at most 253 bytes of UTF-16: 126 code units.
inline constexpr std::size_t max_identity_units = 126;

// The UTF-16 code units a UTF-8 text takes (a character beyond the BMP takes two).
std::size_t utf16_units(std::string_view utf8);

// `text` as the panel's manufacturer, product or serial number, if a USB device could give it;
// throws std::invalid_argument with a message for people otherwise.
std::string identity_text(std::string_view text);

}  // namespace tm84d::sim
