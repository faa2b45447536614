#pragma once
// Whether a panel runs a package's release: pure, no I/O.
#include <string_view>

namespace tm84d::cli {

// The panel's version ("2.3": the high and low byte of its release number) against the
// release a package names ("2.3"; "2.03" is the same release). Texts that are not two decimal
// numbers with a point between are compared as they are.
bool same_release(std::string_view panel_version, std::string_view package_release);

}  // namespace tm84d::cli
