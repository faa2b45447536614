#include "base/safe_name.h"

#include <cstdint>

namespace tm84d {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool kept(char c, bool first) {
  if (c == '.') return !first;
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// FNV-1a: no cryptography is asked of it, only that long texts that share a beginning differ.
std::uint64_t hash(std::string_view text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

void append_hex(std::string& out, std::uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex_digits[(value >> shift) & 0xF];
}

}  // namespace

std::string safe_name(std::string_view text, std::size_t limit) {
  if (text.empty()) return "_";
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kept(text[i], i == 0)) {
      name += text[i];
    } else {
      name += '_';
      append_hex(name, static_cast<unsigned char>(text[i]), 2);
    }
  }
  // "_h" never comes out of the escapes above ("_" is always followed by two hex digits).
  constexpr std::size_t hash_size = 2 + 16;
  if (name.size() <= limit || limit <= hash_size) return name;
  name.resize(limit - hash_size);
  name += "_h";
  append_hex(name, hash(text), 16);
  return name;
}

}  // namespace tm84d
