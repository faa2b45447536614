#pragma once
// Whether the place the HID library lists panels from can be reached at all. The library's scan
// returns no devices both for an empty bus and for one it cannot reach, so `list` asks here
// before it says that no panel is there.
#include <string>

namespace tm84d::cli {

// Why the listing cannot be had, or empty when nothing stands in its way. Only the virtual bus
// (HIDLIB_VIRTUAL_BUS) is checked: on hidraw an empty listing is an empty bus.
std::string scan_failure();

}  // namespace tm84d::cli
