#pragma once
// Firmware package (*.qoru) reader: pure code. A refusal carries a reason a person can read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tm84d {

struct Tinf {
  std::string name;  // 8-bit text of "NAME=", empty when the key is absent
};

struct Refusal {
  std::string reason;
};

struct Header {
  Tinf inf;
  std::size_t body_offset;  // the header length L
};

struct Images {
  std::vector<std::uint8_t> flash;
  std::vector<std::uint8_t> eeprom;
};

// Header and body offsets are 16-bit and the body's records end at offset 65535 at the most,
// so no package that split_records accepts is longer than this.
inline constexpr std::size_t max_package_size = 65535 + 65535;

std::variant<Header, Refusal> read_header(std::span<const std::uint8_t> file);
// The release the header text names with "VERSION=" (at its start or after an '&'): the value
// up to the next '&' or the text's end; empty when it names none. The update itself never uses
// it; the tool compares it with a panel's version.
std::string header_release(std::span<const std::uint8_t> file, const Header& header);
// The body that follows the header; empty when the file ends inside its header.
std::span<const std::uint8_t> package_body(std::span<const std::uint8_t> file, const Header& header);
std::variant<Images, Refusal> split_records(std::span<const std::uint8_t> body);

}  // namespace tm84d
