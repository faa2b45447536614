/*
 * Reads a whole word as a bounded number and answers every kind of failure with the same message,
 * which names the range.
 */
#include "sim/parse_number.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace tm84d::sim {

long parse_number(std::string_view word, long min, long max) {
  int base = 10;
  if (word.starts_with("0x") || word.starts_with("0X")) {
    word.remove_prefix(2);
    base = 16;
  }
  long value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  // from_chars stops at the first character it cannot use, so "12x" fails the end check; a bare
  // "0x" is empty by now.
  if (word.empty() || error != std::errc{} || end != word.data() + word.size() || value < min ||
      value > max) {
    throw std::invalid_argument("expected a number from " + std::to_string(min) + " to " +
                                std::to_string(max));
  }
  return value;
}

}  // namespace tm84d::sim
