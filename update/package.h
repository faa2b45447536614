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

std::variant<Header, Refusal> read_header(std::span<const std::uint8_t> file);
std::variant<Images, Refusal> split_records(std::span<const std::uint8_t> body);

}  // namespace tm84d
