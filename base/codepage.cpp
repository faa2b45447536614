/*
 * Converts text between UTF-8 and code page 1251, one character at a time, with a single table
 * serving both directions. Towards the code page, a sequence is checked and decoded to a code
 * point, which is then searched for in the table; on the way back the byte's own position is the
 * index. ASCII passes unchanged both ways. Bad input does not stop a conversion: a substitute goes
 * into the output and the loop moves on.
 */
#include "base/codepage.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tm84d {
namespace {

constexpr char32_t undefined = 0;
constexpr char unrepresentable = '?';

// Bytes 0x80-0xFF of Windows-1251; 0x98 has no character.
constexpr std::array<char32_t, 128> upper_half = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    undefined, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0xC0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0xC8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0xD0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0xD8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xE0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xE8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xF0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xF8
};

char to_char(unsigned byte) { return static_cast<char>(static_cast<unsigned char>(byte)); }

// The index where the code point is found, plus 0x80, is the byte: U+0416 stands at index 0x46 and
// gives 0xC6. U+0000 returns as ASCII before the search, so it cannot match the `undefined` entry.
std::optional<char> encode(char32_t cp) {
  if (cp < 0x80) return to_char(static_cast<unsigned>(cp));
  for (unsigned i = 0; i < upper_half.size(); ++i) {
    if (upper_half[i] == cp) return to_char(0x80 + i);
  }
  return std::nullopt;
}

// Three bytes are the longest form needed, since the table's values and U+FFFD all lie below
// 0x10000. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  const auto c = static_cast<unsigned>(cp);
  if (c < 0x80) {
    out += to_char(c);
  } else if (c < 0x800) {
    out += to_char(0xC0 | (c >> 6));
    out += to_char(0x80 | (c & 0x3F));
  } else {
    out += to_char(0xE0 | (c >> 12));
    out += to_char(0x80 | ((c >> 6) & 0x3F));
    out += to_char(0x80 | (c & 0x3F));
  }
}

struct Decoded {
  char32_t cp;
  std::size_t length;  // bytes consumed; 0 when the sequence at the position is malformed
};

// One code point of strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Decoded decode_one(std::string_view s, std::size_t pos) {
  // Plain char may be signed; without the cast a byte such as 0xD0 could turn negative and fail
  // the lead tests.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
    min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
    min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
    min = 0x10000;
  } else {
    return {0, 0};
  }
  // Must come before the loop, which reads the continuation bytes unchecked. It relies on `pos`
  // being inside the text, as the caller's loop ensures.
  if (s.size() - pos < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (next & 0x3F);
  }
  // `min` catches overlong forms: C0 80 decodes to 0, below 0x80. F4 90 80 80 gives 0x110000 and
  // fails the upper bound.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

}  // namespace

std::string utf8_to_cp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const Decoded d = decode_one(utf8, pos);
    if (d.length == 0) {
      out += unrepresentable;
      // One byte only, so that a good character after a broken lead survives: D0 41 becomes "?A".
      ++pos;
      continue;
    }
    out += encode(d.cp).value_or(unrepresentable);
    pos += d.length;
  }
  return out;
}

std::string cp1251_to_utf8(std::string_view cp1251) {
  std::string out;
  // A starting size, not a bound: 0x88 alone grows to three bytes.
  out.reserve(cp1251.size() * 2);
  for (const char c : cp1251) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
      continue;
    }
    const char32_t cp = upper_half[byte - 0x80u];
    append_utf8(out, cp == undefined ? char32_t{0xFFFD} : cp);
  }
  return out;
}

}  // namespace tm84d
