#pragma once
// The panel's boot loader: its flash and EEPROM memories and its judgement of an update.
// Pure: it takes the payloads of the boot-loader commands and keeps what they did.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tm84d::sim {

inline constexpr std::size_t memory_bytes = 65536;
inline constexpr std::size_t flash_block_bytes = 512;

class BootLoader {
 public:
  // A panel as shipped: a sound firmware whose image starts with `release` (major, minor).
  explicit BootLoader(std::uint16_t release);

  // Entering the boot loader starts a new update attempt.
  void begin_attempt();
  // cmd_erase: the 512-byte block holding the address becomes 0xFF.
  void erase(std::span<const std::uint8_t> payload);
  // cmd_write_flash: address (2, BE), count (2, BE), data. Writing a block that has not been
  // erased since it was last written is a fault.
  void write_flash(std::span<const std::uint8_t> payload);
  // cmd_write_eep: the same layout; EEPROM needs no erase.
  void write_eep(std::span<const std::uint8_t> payload);
  // cmd_finish: true when the attempt is sound (at least one flash block, every one erased
  // before written, no fault). A sound attempt makes the firmware sound and its release the
  // image's first two bytes. Either way the attempt ends.
  bool finish();

  // The firmware is sound until an attempt touches the flash, and again after a sound finish.
  bool firmware_sound() const { return firmware_sound_; }
  std::uint16_t release() const { return release_; }
  // Writes the release into the image's first two bytes, as a firmware built with it would be.
  void set_release(std::uint16_t release);

  int flash_blocks() const { return flash_blocks_; }
  int eeprom_blocks() const { return eeprom_blocks_; }
  int faults() const { return faults_; }
  const std::vector<std::uint8_t>& flash() const { return flash_; }
  const std::vector<std::uint8_t>& eeprom() const { return eeprom_; }

 private:
  struct Write {
    std::size_t address;
    std::span<const std::uint8_t> data;
  };
  // The write's address and data, or nothing when the payload is malformed or out of range.
  static bool parse_write(std::span<const std::uint8_t> payload, Write& write);

  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> eeprom_;
  std::vector<bool> erased_;  // per flash block: erased and not written since
  std::uint16_t release_;
  bool firmware_sound_ = true;
  int flash_blocks_ = 0;
  int eeprom_blocks_ = 0;
  int faults_ = 0;
};

}  // namespace tm84d::sim
