/*
 * Turns one word into shell text that reads back as the same bytes, in one of three forms: bare,
 * in single quotes, or as $'...' with escapes. The tests on its characters pick the form.
 */
#include "cli/shell_word.h"

#include <array>
#include <cstdio>

#include "cli/json.h"

namespace tm84d::cli {
namespace {

bool plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '/' || c == ':' || c == '=' || c == '@' || c == '%' || c == '+' || c == ',' || c == '-';
}

// Bytes a terminal would act on, or that are not plain 7-bit text.
bool raw(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte >= 0x7F;
}

std::string ansi_c_quoted(std::string_view word) {
  std::string out = "$'";
  for (const char c : word) {
    if (raw(c) || c == '\'' || c == '\\') {
      // A backslash, x, two digits and the null fill the five bytes; the unsigned cast keeps a
      // byte like 0xE9 from being sign-extended past two digits.
      std::array<char, 5> escape{};
      std::snprintf(escape.data(), escape.size(), "\\x%02x", unsigned{static_cast<unsigned char>(c)});
      out += escape.data();
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string shell_word(std::string_view word) {
  // An empty word must come out as '', or it would vanish from the command.
  bool all_plain = !word.empty();
  for (const char c : word) all_plain = all_plain && plain(c);
  if (all_plain) return std::string(word);
  if (has_controls(word)) return ansi_c_quoted(word);
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace tm84d::cli
