#pragma once
// The 124-byte settings record the program and the panel exchange: bytes 0-112 are written
// to the panel and to configuration files, bytes 113-123 are the panel's live state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tm84d {

inline constexpr int key_count = 5;
inline constexpr std::size_t caption_bytes = 8;
inline constexpr std::size_t settings_size = 124;
inline constexpr std::size_t written_size = 113;

struct Tsettings {
  std::uint8_t otype[key_count];       // 0 Toggle, 1 Push Down, 2 Pulse 200 ms, 3 Pulse 400 ms
  std::uint8_t source[key_count];      // 0 none, 1 output, 2 GPI, 3 inverted GPI
  std::uint8_t nact_color[key_count];  // 0 unlit, 1 green, 2 red, 3 yellow
  std::uint8_t act_color[key_count];
  std::uint8_t group[key_count];       // 0 independent, 1 group 1, 2 group 2
  std::uint8_t brg;                    // brightness step 0-7
  std::uint8_t reserved;
  std::uint8_t pressed[key_count];     // 1 while held down from the window
  std::uint8_t cap[key_count][2][caption_bytes];
  std::uint8_t key_func;               // 0 nothing, 1 lock keys, 2 outputs off
  std::uint8_t status[key_count];      // device only from here on
  std::uint8_t live_color[key_count];
  std::uint8_t key_state;
};

static_assert(sizeof(Tsettings) == settings_size);
static_assert(offsetof(Tsettings, otype) == 0);
static_assert(offsetof(Tsettings, source) == 5);
static_assert(offsetof(Tsettings, nact_color) == 10);
static_assert(offsetof(Tsettings, act_color) == 15);
static_assert(offsetof(Tsettings, group) == 20);
static_assert(offsetof(Tsettings, brg) == 25);
static_assert(offsetof(Tsettings, reserved) == 26);
static_assert(offsetof(Tsettings, pressed) == 27);
static_assert(offsetof(Tsettings, cap) == 32);
static_assert(offsetof(Tsettings, key_func) == 112);
static_assert(offsetof(Tsettings, status) == 113);
static_assert(offsetof(Tsettings, live_color) == 118);
static_assert(offsetof(Tsettings, key_state) == 123);

using SettingsBytes = std::array<std::uint8_t, settings_size>;
using WrittenBytes = std::array<std::uint8_t, written_size>;

SettingsBytes to_bytes(const Tsettings& s);
Tsettings from_bytes(std::span<const std::uint8_t, settings_size> bytes);
WrittenBytes written_part(const Tsettings& s);
// Copies min(bytes.size(), 113) leading bytes over the record, as loading a file does.
void overlay_written(Tsettings& s, std::span<const std::uint8_t> bytes);

// Normalisation of key k, as the window applies it before showing the record.
void normalise_key(Tsettings& s, int k);
void normalise(Tsettings& s);

// Factory values: all 124 bytes reset, then the per-key defaults and brightness 75 %.
Tsettings factory_settings();

// The colour key k is shown lit in: 0 unlit, 1 green, 2 red, 3 yellow.
int key_light(const Tsettings& s, int k);

// Caption line `line` (0 upper, 1 lower) of key k, as UTF-8 text.
std::string read_caption(const Tsettings& s, int k, int line);
// Stores UTF-8 text as code page 1251, cut to 8 bytes and zero-filled.
void store_caption(Tsettings& s, int k, int line, std::string_view utf8);

}  // namespace tm84d
