#pragma once
#include <string_view>

namespace tm84d::sim {

// A decimal or 0x-prefixed hexadecimal number from min to max; throws std::invalid_argument
// with a message for people when the word is anything else.
long parse_number(std::string_view word, long min, long max);

}  // namespace tm84d::sim
