#include "settings/tsettings.h"

#include <algorithm>
#include <cstring>

#include "base/codepage.h"
#include "settings/fields.h"

namespace tm84d {

SettingsBytes to_bytes(const Tsettings& s) {
  SettingsBytes bytes{};
  std::memcpy(bytes.data(), &s, settings_size);
  return bytes;
}

Tsettings from_bytes(std::span<const std::uint8_t, settings_size> bytes) {
  Tsettings s{};
  std::memcpy(&s, bytes.data(), settings_size);
  return s;
}

WrittenBytes written_part(const Tsettings& s) {
  WrittenBytes bytes{};
  std::memcpy(bytes.data(), &s, written_size);
  return bytes;
}

void overlay_written(Tsettings& s, std::span<const std::uint8_t> bytes) {
  // An empty file's span may have no data pointer at all, which memcpy must not be given.
  if (bytes.empty()) return;
  std::memcpy(&s, bytes.data(), std::min(bytes.size(), written_size));
}

void normalise_key(Tsettings& s, int k) {
  // otype and group are reduced modulo, not masked: an otype of 4 survives (shown as no
  // selection) and a group of 3 becomes 0. status has no list; it is kept within two bits.
  s.status[k] &= 3;
  for (const Field& f : record_fields()) {
    if (f.per_key && f.normalised) f.of(s, k) = f.reduction.apply(f.of(s, k));
  }
}

void normalise(Tsettings& s) {
  for (int k = 0; k < key_count; ++k) normalise_key(s, k);
}

Tsettings factory_settings() {
  Tsettings s{};
  for (int k = 0; k < key_count; ++k) {
    s.source[k] = 1;
    s.nact_color[k] = 1;
    s.act_color[k] = 2;
    store_caption(s, k, 0, "BUTTON");
    store_caption(s, k, 1, std::string(1, static_cast<char>('1' + k)));
  }
  s.brg = 5;
  return s;
}

int key_light(const Tsettings& s, int k) {
  return s.source[k] == 0 ? 0 : s.live_color[k] & 3;
}

std::string read_caption(const Tsettings& s, int k, int line) {
  const std::uint8_t* bytes = s.cap[k][line];
  const auto* end = std::find(bytes, bytes + caption_bytes, std::uint8_t{0});
  const std::string raw(bytes, end);
  return cp1251_to_utf8(raw);
}

void store_caption(Tsettings& s, int k, int line, std::string_view utf8) {
  const std::string encoded = utf8_to_cp1251(utf8);
  std::uint8_t* bytes = s.cap[k][line];
  std::fill(bytes, bytes + caption_bytes, std::uint8_t{0});
  std::memcpy(bytes, encoded.data(), std::min(encoded.size(), caption_bytes));
}

}  // namespace tm84d
