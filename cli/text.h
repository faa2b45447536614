#pragma once
// Joining pieces of text. gcc 12 at -O3 warns falsely (restrict) on `"literal" + std::string`,
// so messages are built by appending.
#include <string>
#include <string_view>

namespace tm84d::cli {

template <typename... Parts>
std::string concat(const Parts&... parts) {
  std::string text;
  (text.append(std::string_view(parts)), ...);
  return text;
}

}  // namespace tm84d::cli
