#pragma once
#include <string>
#include <string_view>

namespace tm84d::cli {

// `text` as a quoted JSON string, whatever bytes it holds: control characters (C0, DEL, C1)
// are escaped and bytes that are not UTF-8 become U+FFFD, so the result is valid JSON and
// safe to print to a terminal. Not named `quoted`: for a std::string argument
// argument-dependent lookup would prefer std::quoted, which escapes only '"' and '\'.
std::string json_string(std::string_view text);

// `text` for a terminal, as text output shows what a device or a file says: control
// characters (C0, DEL, C1) and bytes that are not UTF-8 become "\xHH", so nothing a panel
// reports can move the cursor, ring or change the terminal. Text passed through it once
// passes through again unchanged.
std::string terminal_text(std::string_view text);

// `text` holds a control character (C0, DEL, C1) or a byte that is not UTF-8.
bool has_controls(std::string_view text);

}  // namespace tm84d::cli
