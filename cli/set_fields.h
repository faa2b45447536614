#pragma once
// NAME=VALUE edits of the settings record by the names and list texts the window shows: pure,
// no I/O. A value is a list text (as the window shows it, any case), a plain ASCII alias, or
// the item's number; a caption is text of at most 8 characters of code page 1251.
#include <optional>
#include <string>
#include <string_view>

#include "settings/tsettings.h"

namespace tm84d::cli {

// Applies one edit to `record`; empty on success, otherwise why it was refused (the record is
// then unchanged).
std::string apply_assignment(Tsettings& record, std::string_view assignment);

// The setting an assignment names, the same for every alias of it ("key2.colour", "brightness",
// "key2.cap0"); nothing for a name that is no setting.
std::optional<std::string> assignment_target(std::string_view assignment);

// The names and values, for the help text.
std::string assignment_help();

}  // namespace tm84d::cli
