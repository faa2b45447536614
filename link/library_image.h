#pragma once
// The HID access library as built with the program, carried inside it.
#include <cstdint>
#include <span>

namespace tm84d {

std::span<const std::uint8_t> embedded_hid_library();

}  // namespace tm84d
