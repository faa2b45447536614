#pragma once
// Captions and device strings are 8-bit text in code page 1251 on every platform, so that
// configuration files and the panel agree with those written on Windows.
#include <string>
#include <string_view>

namespace tm84d {

// UTF-8 to code page 1251; a character the code page cannot represent becomes '?', and so
// does every byte of malformed UTF-8.
std::string utf8_to_cp1251(std::string_view utf8);

// Code page 1251 to UTF-8; 0x98, the one byte the code page leaves undefined, becomes U+FFFD.
std::string cp1251_to_utf8(std::string_view cp1251);

}  // namespace tm84d
