#include "sim/identity_text.h"

#include <stdexcept>

namespace tm84d::sim {

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte adds nothing
    units += byte >= 0xF0 ? 2 : 1;        // a four-byte sequence is a surrogate pair
  }
  return units;
}

std::string identity_text(std::string_view text) {
  if (utf16_units(text) > max_identity_units) {
    throw std::invalid_argument("at most " + std::to_string(max_identity_units) + " characters");
  }
  return std::string(text);
}

}  // namespace tm84d::sim
