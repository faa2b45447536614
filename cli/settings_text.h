#pragma once
// The settings record as the tool shows it, for decode and show: pure, no I/O.
#include <ostream>

#include "settings/tsettings.h"

namespace tm84d::cli {

// The settings in text, key by key and then the panel's, or as one JSON object on one line.
// A value outside its list is shown marked, and listed in the JSON's "outside_list".
void print_settings(std::ostream& out, const Tsettings& s, bool json);

}  // namespace tm84d::cli
