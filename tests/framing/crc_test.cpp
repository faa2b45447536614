/*
 * Checks crc16 and swap_be against fixed results, against a slow bitwise CRC written here, and by
 * swapping pairs in both directions. The fixed results catch a mistake that both CRC versions
 * might share, while the comparison covers all single bytes and random lengths. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "link/framing.h"

namespace tm84d {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Bit-at-a-time CRC-16/MODBUS, written from the definition, to check the table-driven one.
std::uint16_t crc16_bitwise(const std::vector<std::uint8_t>& data) {
  // Nothing is inverted at the end, so empty input gives this start value, as KnownValues expects.
  std::uint16_t reg = 0xFFFF;
  for (const std::uint8_t b : data) {
    reg ^= b;
    for (int bit = 0; bit < 8; ++bit) {
      // Bits go through lowest first, so 0xA001 is the polynomial 0x8005 with its bits reversed.
      reg = (reg & 1) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001) : static_cast<std::uint16_t>(reg >> 1);
    }
  }
  return reg;
}

TEST(Crc16, KnownValues) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::uint16_t crc;
  };
  const Case cases[] = {
      {bytes_of("123456789"), 0x4B37},
      {{0x00, 0x00, 0x00}, 0xC071},
      {{}, 0xFFFF},
      {{0xFA, 0x00, 0x00}, 0xF151},
      {{0xF0, 0x00, 0x02, 0x02, 0x00}, 0xB5C4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crc16(c.data), c.crc) << "over " << c.data.size() << " bytes";
  }
}

TEST(Crc16, CountLimitsTheBytesRead) {
  const auto data = bytes_of("123456789XYZ");
  EXPECT_EQ(crc16(data.data(), 9), 0x4B37);
  EXPECT_EQ(crc16(data.data(), 0), 0xFFFF);
}

TEST(Crc16, AgreesWithTheBitwiseDefinition) {
  // Every single byte value exercises every table entry once.
  for (int b = 0; b < 256; ++b) {
    const std::vector<std::uint8_t> one{static_cast<std::uint8_t>(b)};
    ASSERT_EQ(crc16(one), crc16_bitwise(one)) << "byte " << b;
  }
  // The fixed seed repeats the same data in each run, so a reported round can be reproduced;
  // lengths run from 0 to 299.
  std::mt19937 rng(84);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> data(rng() % 300);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(crc16(data), crc16_bitwise(data)) << "round " << round;
  }
}

TEST(SwapBe, ExchangesTheTwoBytes) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0x0102, 0x0201}, {0x00FF, 0xFF00}, {0x1234, 0x3412}, {0x0000, 0x0000}, {0xFFFF, 0xFFFF}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(swap_be(in), out);
    EXPECT_EQ(swap_be(out), in);
  }
}

}  // namespace
}  // namespace tm84d
