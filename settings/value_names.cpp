/*
 * Turns a value into its list text, or into plain decimal digits when the list has no item.
 */
#include "settings/value_names.h"

namespace tm84d {

std::string value_text(std::span<const std::string_view> names, int value) {
  if (value >= 0 && static_cast<std::size_t>(value) < names.size()) {
    return std::string(names[static_cast<std::size_t>(value)]);
  }
  return std::to_string(value);
}

}  // namespace tm84d
