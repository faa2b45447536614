/*
 * Makes arbitrary bytes fit for JSON or a terminal by walking them one UTF-8 sequence at a time.
 * utf8_sequence measures the next sequence, control_at judges it, and the caller copies or escapes
 * it. A length of 0 marks a bad byte, which the two converters replace alone before they try again
 * at the next one.
 */
#include "cli/json.h"

#include <array>
#include <cstdio>

namespace tm84d::cli {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`; 0 when it is not one
// (a stray continuation byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence(std::string_view text) {
  // Reads byte 0 unchecked, so `text` must not be empty; the callers loop only while it isn't.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The range allowed for the second byte, narrowed below for four leads: E0 80 would begin an
  // overlong form, ED A0 a surrogate, F0 80 an overlong form and F4 90 a value beyond U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut off by the end of the text is never read past it.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void append_escape(std::string& out, unsigned value) {
  // Room for the backslash, the u, four digits and the terminating zero; a value above 0xFFFF
  // would be cut.
  std::array<char, 7> escape{};
  std::snprintf(escape.data(), escape.size(), "\\u%04x", value);
  out += escape.data();
}

void append_hex_escape(std::string& out, unsigned char value) {
  std::array<char, 5> escape{};
  std::snprintf(escape.data(), escape.size(), "\\x%02x", unsigned{value});
  out += escape.data();
}

// A control character: C0, DEL, or C1 (U+0080-U+009F, "\xC2\x80"-"\xC2\x9F").
bool control_at(std::string_view text, std::size_t length) {
  const auto byte = static_cast<unsigned char>(text.front());
  return byte < 0x20 || byte == 0x7F || (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0);
}

}  // namespace

bool has_controls(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_sequence(text);
    if (length == 0 || control_at(text, length)) return true;
    text.remove_prefix(length);
  }
  return false;
}

std::string terminal_text(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t length = utf8_sequence(text);
    if (length == 0) {
      append_hex_escape(out, static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    if (control_at(text, length)) {
      for (std::size_t i = 0; i < length; ++i) append_hex_escape(out, static_cast<unsigned char>(text[i]));
    } else {
      // Backslashes pass unescaped, which keeps a second pass from changing anything; the price is
      // that a line feed and the four characters \x0a look alike.
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const std::size_t length = utf8_sequence(text);
    if (length == 0) {
      out += "\\ufffd";  // a byte that is no UTF-8: the replacement character
      text.remove_prefix(1);
      continue;
    }
    const char c = text.front();
    const auto byte = static_cast<unsigned char>(c);
    // Only ASCII characters have a case, so the first byte of a longer sequence always reaches the
    // default.
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (control_at(text, length)) {
          append_escape(out, length == 1 ? byte : static_cast<unsigned char>(text[1]));  // U+0000-U+009F
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace tm84d::cli
