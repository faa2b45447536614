#pragma once
#include <cstdint>
#include <vector>

namespace tm84d::sim {

// Vendor-defined (usage page 0xFF00), report ID 1: 64 bytes of input and 64 of output.
std::vector<std::uint8_t> panel_report_descriptor();

}  // namespace tm84d::sim
