/*
 * One-byte command codes; the unscoped enum converts to a packet's cmd without a cast.
 */
#pragma once
#include <cstdint>

namespace tm84d {

enum : std::uint8_t {
  cmd_poll = 0,
  cmd_save = 128,
  cmd_erase = 240,
  cmd_write_flash = 241,
  cmd_write_eep = 243,
  cmd_finish = 250,
  cmd_boot = 251,
  cmd_close = 252,
  cmd_reset = 253,
};

}  // namespace tm84d
