#pragma once
// The arithmetic of a firmware update, apart from any window or device: which 512-byte
// blocks go out in which order, what each block carries, where the progress bar stands after
// it, and whether a package is meant for the connected model.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/framing.h"

namespace tm84d {

inline constexpr std::size_t block_bytes = 512;
// The most data one write request can carry: a packet's payload less the address and count.
inline constexpr std::size_t max_block_data = max_payload - 4;

enum class ImageKind : std::uint8_t { flash, eeprom };

struct BlockStep {
  ImageKind image;
  std::uint16_t address;  // byte offset of the block within its image
  std::size_t taken;      // image bytes in this block; the rest is 0xFF filling
  int progress;           // the bar's position once this block is written
};

// Every block of the flash image, then every block of the EEPROM image. Both lengths are at
// most 65,535, as the package reader guarantees, so every block address fits in 16 bits.
std::vector<BlockStep> plan_blocks(std::size_t flash_bytes, std::size_t eeprom_bytes);

// 100 * taken / total, rounded to the nearest integer, halves to the even neighbour.
// `total` is not zero.
int progress_percent(std::size_t taken, std::size_t total);

using Block = std::array<std::uint8_t, block_bytes>;

// The block at `address`: the image's bytes from there, at most 512, the rest 0xFF.
Block fill_block(std::span<const std::uint8_t> image, std::size_t address);

// The payload of a flash or EEPROM write: address and data count (big-endian), then the data.
// The data must leave room for the four head bytes within one packet (see max_block_data).
std::vector<std::uint8_t> block_payload(std::uint16_t address, std::span<const std::uint8_t> data);

// The device's model name with its first "(boot)" taken out (nothing taken when absent),
// compared case-sensitively with the package's name. Both are UTF-8.
bool model_matches(std::string_view device_name, std::string_view package_name);

}  // namespace tm84d
