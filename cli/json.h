#pragma once
#include <string>
#include <string_view>

namespace tm84d::cli {

// `text` (valid UTF-8) as a quoted JSON string; control characters are escaped, so the result
// is also safe to print to a terminal.
std::string quoted(std::string_view text);

}  // namespace tm84d::cli
