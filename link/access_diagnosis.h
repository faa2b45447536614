#pragma once
// A panel that the system lists but lets no one here write to. Pure, no I/O.
#include <string_view>

#include "hidlib/hidlib.h"

namespace tm84d {

// The rule file that gives the user at the seat access to the panel's nodes.
inline constexpr std::string_view access_rule_file = "70-tm84d.rules";

// The device node a record names (its path without the closing NUL).
std::string_view device_node(const THIDdevice& device);

// The scan could not open the device for reading and writing: it can be asked who it is, but
// no report reaches it.
bool access_denied(const THIDdevice& device);

}  // namespace tm84d
