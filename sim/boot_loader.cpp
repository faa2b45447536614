/*
 * Simulates two 64 KiB memories and counts the faults made while they are erased and written. An
 * attempt runs from begin_attempt through erases and writes to finish, which judges it by the
 * counters and then clears them. The memory contents and firmware_sound_ outlast the attempt.
 */
#include "sim/boot_loader.h"

#include <algorithm>

namespace tm84d::sim {
namespace {

constexpr std::size_t block_count = memory_bytes / flash_block_bytes;

std::size_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::size_t{bytes[at]} << 8 | std::size_t{bytes[at + 1]};
}

}  // namespace

BootLoader::BootLoader(std::uint16_t release)
    : flash_(memory_bytes, 0xFF), eeprom_(memory_bytes, 0xFF), erased_(block_count, false),
      release_(release) {
  set_release(release);
}

void BootLoader::set_release(std::uint16_t release) {
  release_ = release;
  flash_[0] = static_cast<std::uint8_t>(release >> 8);
  flash_[1] = static_cast<std::uint8_t>(release & 0xFF);
}

void BootLoader::begin_attempt() {
  std::fill(erased_.begin(), erased_.end(), false);
  flash_blocks_ = 0;
  eeprom_blocks_ = 0;
  faults_ = 0;
}

void BootLoader::erase(std::span<const std::uint8_t> payload) {
  if (payload.size() != 2) {
    ++faults_;
    return;
  }
  // Two bytes address at most 65535, so block is at most 127 and the fill stays inside flash_.
  // Address 0x0345 (837) erases block 1, bytes 512 to 1023.
  const std::size_t block = be16(payload, 0) / flash_block_bytes;
  const auto first = flash_.begin() + static_cast<std::ptrdiff_t>(block * flash_block_bytes);
  std::fill(first, first + static_cast<std::ptrdiff_t>(flash_block_bytes), std::uint8_t{0xFF});
  erased_[block] = true;
  firmware_sound_ = false;
}

bool BootLoader::parse_write(std::span<const std::uint8_t> payload, Write& write) {
  if (payload.size() < 4) return false;
  const std::size_t address = be16(payload, 0);
  const std::size_t count = be16(payload, 2);
  // The sum may equal memory_bytes: 16 bytes at 0xFFF0 fit exactly, 17 are refused.
  if (payload.size() != 4 + count || address + count > memory_bytes) return false;
  write = Write{address, payload.subspan(4)};
  return true;
}

void BootLoader::write_flash(std::span<const std::uint8_t> payload) {
  ++flash_blocks_;
  // Cleared before the payload is checked, so even a malformed write leaves the firmware unsound
  // until a finish succeeds.
  firmware_sound_ = false;
  Write write{};
  if (!parse_write(payload, write)) {
    ++faults_;
    return;
  }
  // At address 0 with no data, the subtraction below would wrap round and index far beyond
  // erased_.
  if (write.data.empty()) return;
  const std::size_t first = write.address / flash_block_bytes;
  const std::size_t last = (write.address + write.data.size() - 1) / flash_block_bytes;
  for (std::size_t block = first; block <= last; ++block) {
    if (!erased_[block]) ++faults_;
    // One write uses up the mark, so a second write into the same block counts a fault unless it
    // is erased again.
    erased_[block] = false;
  }
  std::copy(write.data.begin(), write.data.end(),
            flash_.begin() + static_cast<std::ptrdiff_t>(write.address));
}

void BootLoader::write_eep(std::span<const std::uint8_t> payload) {
  ++eeprom_blocks_;
  Write write{};
  if (!parse_write(payload, write)) {
    ++faults_;
    return;
  }
  std::copy(write.data.begin(), write.data.end(),
            eeprom_.begin() + static_cast<std::ptrdiff_t>(write.address));
}

bool BootLoader::finish() {
  const bool sound = flash_blocks_ > 0 && faults_ == 0;
  if (sound) {
    firmware_sound_ = true;
    release_ = static_cast<std::uint16_t>(flash_[0] << 8 | flash_[1]);
  }
  // Must follow the uses of sound's counters, which it resets.
  begin_attempt();
  return sound;
}

}  // namespace tm84d::sim
