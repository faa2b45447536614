/*
 * Checks how a settings record is laid out in bytes, normalised, reset to factory values and given
 * captions. Most tests fill a SettingsBytes, turn it into a Tsettings with from_bytes, apply one
 * operation and compare the bytes from to_bytes, so a change to a neighbouring byte shows as well.
 * Offsets are written as numbers, which ties the tests to the record's layout: moving a field
 * means changing them here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "settings/tsettings.h"

namespace tm84d {
namespace {

// Byte i holds 100 + i, so a value tells where it came from: 125 is offset 25.
SettingsBytes distinct_bytes() {
  SettingsBytes bytes{};
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{100});
  return bytes;
}

// The raw bytes of one caption line, zeros included, where read_caption stops at the first zero.
std::vector<std::uint8_t> caption_of(const Tsettings& s, int k, int line) {
  return {s.cap[k][line], s.cap[k][line] + caption_bytes};
}

TEST(SettingsBytes, RecordLayoutRoundTrips) {
  const SettingsBytes bytes = distinct_bytes();
  const Tsettings s = from_bytes(bytes);
  EXPECT_EQ(s.otype[0], 100);
  EXPECT_EQ(s.brg, 125);
  // Captions start at offset 32 with 16 bytes for each key, 8 for each line, so this is byte 56.
  EXPECT_EQ(s.cap[1][1][0], 100 + 32 + 16 + 8);
  EXPECT_EQ(s.key_func, 212);
  EXPECT_EQ(s.key_state, 223);
  EXPECT_EQ(to_bytes(s), bytes);

  // The written part is the front of the record, so it is compared from the first byte on.
  const WrittenBytes written = written_part(s);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), bytes.begin()));
}

TEST(SettingsBytes, OverlayReplacesOnlyTheLeadingBytes) {
  for (const std::size_t length : {0u, 1u, 50u, 112u, 113u, 114u, 500u}) {
    Tsettings s = from_bytes(distinct_bytes());
    const std::vector<std::uint8_t> file(length, 0xEE);
    overlay_written(s, file);
    const SettingsBytes after = to_bytes(s);
    const SettingsBytes before = distinct_bytes();
    // A longer file has its excess ignored, and an empty one changes nothing.
    const std::size_t replaced = std::min<std::size_t>(length, written_size);
    for (std::size_t i = 0; i < settings_size; ++i) {
      ASSERT_EQ(after[i], i < replaced ? 0xEE : before[i]) << "file of " << length << ", byte " << i;
    }
  }
}

struct NormaliseCase {
  std::size_t field;  // offset of key 0's byte
  std::uint8_t raw;
  std::uint8_t normalised;
};

TEST(Normalise, EachPerKeyFieldByItsRule) {
  const std::size_t otype = 0, source = 5, nact = 10, act = 15, group = 20, status = 113;
  // The results agree with a remainder: by 5 for otype, 3 for group and 4 for the others. For
  // example, otype 7 gives 2, while 4 stays.
  const NormaliseCase cases[] = {
      {otype, 7, 2},   {otype, 4, 4},   {otype, 5, 0},   {otype, 255, 0}, {otype, 3, 3},
      {source, 6, 2},  {source, 4, 0},  {source, 3, 3},  {source, 255, 3},
      {act, 5, 1},     {act, 2, 2},     {nact, 12, 0},   {nact, 7, 3},
      {group, 5, 2},   {group, 3, 0},   {group, 2, 2},   {group, 255, 0},
      {status, 0xFF, 3}, {status, 6, 2},
  };
  for (const auto& c : cases) {
    for (int k = 0; k < key_count; ++k) {
      // Zero stays zero under normalise, so only the byte set below may differ from an empty
      // record.
      SettingsBytes bytes{};
      bytes[c.field + static_cast<std::size_t>(k)] = c.raw;
      Tsettings s = from_bytes(bytes);
      normalise(s);
      SettingsBytes want{};
      want[c.field + static_cast<std::size_t>(k)] = c.normalised;
      ASSERT_EQ(to_bytes(s), want) << "field " << c.field << " key " << k << " raw " << int{c.raw};
    }
  }
}

TEST(Normalise, LeavesTheOtherFieldsAlone) {
  Tsettings s = from_bytes(distinct_bytes());
  // 13 and 7 lie beyond their fields' lists, yet both must be kept.
  s.brg = 13;
  s.key_func = 7;
  normalise(s);
  const SettingsBytes before = distinct_bytes();
  const SettingsBytes after = to_bytes(s);
  EXPECT_EQ(s.brg, 13);
  EXPECT_EQ(s.key_func, 7);
  // reserved, pressed and the captions, then live_color and key_state.
  EXPECT_TRUE(std::equal(after.begin() + 26, after.begin() + 112, before.begin() + 26));
  // The gap between the two ranges is key_func, checked above, and the five status bytes from 113,
  // which normalise does change.
  EXPECT_TRUE(std::equal(after.begin() + 118, after.end(), before.begin() + 118));
}

TEST(Normalise, OneKeyTouchesOnlyThatKey) {
  SettingsBytes bytes{};
  // 0xFF is changed by the rule of each field checked here, so a key that still holds it was not
  // touched.
  bytes.fill(0xFF);
  Tsettings s = from_bytes(bytes);
  normalise_key(s, 3);
  EXPECT_EQ(s.otype[3], 0);
  EXPECT_EQ(s.group[3], 0);
  EXPECT_EQ(s.source[3], 3);
  EXPECT_EQ(s.status[3], 3);
  for (const int k : {0, 1, 2, 4}) {
    EXPECT_EQ(s.otype[k], 0xFF);
    EXPECT_EQ(s.status[k], 0xFF);
  }
}

TEST(KeyLight, SourceNoneIsUnlitWhateverTheLiveColour) {
  struct Case {
    std::uint8_t source;
    std::uint8_t live;
    int light;
  };
  // Source 4 normalises to 0 and so is unlit, while 6 becomes 2 and is lit. normalise leaves
  // live_color alone, so key_light itself has to bring 0xFE down to 2.
  const Case cases[] = {{0, 2, 0}, {4, 3, 0}, {1, 2, 2}, {2, 0xFE, 2}, {3, 0x07, 3}, {1, 0, 0}, {6, 1, 1}};
  for (const auto& c : cases) {
    Tsettings s{};
    s.source[1] = c.source;
    s.live_color[1] = c.live;
    normalise(s);
    EXPECT_EQ(key_light(s, 1), c.light) << "source " << int{c.source} << " live " << int{c.live};
  }
}

TEST(Factory, EveryByteOfTheFactoryRecord) {
  SettingsBytes want{};
  for (std::size_t k = 0; k < 5; ++k) {
    want[5 + k] = 1;   // source: output
    want[10 + k] = 1;  // inactive green
    want[15 + k] = 2;  // active red
    std::memcpy(&want[32 + 16 * k], "BUTTON", 6);
    // The second line starts 8 bytes after the first and holds the key's number: for k = 2, '3' at
    // offset 72. The bytes not set here stay zero and end both texts.
    want[32 + 16 * k + 8] = static_cast<std::uint8_t>('1' + k);
  }
  want[25] = 5;
  EXPECT_EQ(to_bytes(factory_settings()), want);

  const Tsettings s = factory_settings();
  EXPECT_EQ(read_caption(s, 2, 0), "BUTTON");
  EXPECT_EQ(read_caption(s, 2, 1), "3");
}

TEST(Captions, StoredAsCutZeroFilledCodePageBytes) {
  struct Case {
    std::string typed;
    std::string stored;  // exactly 8 bytes
  };
  // Letters are stored as single Windows-1251 bytes, so the cut at 8 falls after eight characters,
  // not eight bytes of UTF-8. A character outside that page becomes one '?'. A text of exactly 8
  // has no closing zero.
  const Case cases[] = {
      {"ABCDEFGHIJ", "ABCDEFGH"},
      {"", std::string(8, '\0')},
      {"ABC", std::string("ABC\0\0\0\0\0", 8)},
      {"ABCDEFGH", "ABCDEFGH"},
      {"Кнопка", std::string("\xCA\xED\xEE\xEF\xEA\xE0\0\0", 8)},
      {"Привет мир", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC"},
      {"日本", std::string("??\0\0\0\0\0\0", 8)},
  };
  for (const auto& c : cases) {
    Tsettings s = from_bytes(distinct_bytes());
    // This is the last caption, bytes 104 to 111, so one byte too many would land in key_func at
    // 112.
    store_caption(s, 4, 1, c.typed);
    const auto bytes = caption_of(s, 4, 1);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.stored) << c.typed;
    // The neighbours are untouched.
    EXPECT_EQ(s.cap[4][0][7], distinct_bytes()[32 + 64 + 7]);
    EXPECT_EQ(s.key_func, distinct_bytes()[112]);
  }
}

TEST(Captions, ReadUpToTheFirstZeroByte) {
  struct Case {
    std::string bytes;  // exactly 8
    std::string text;
  };
  // Bytes after the first zero are ignored, and a caption with no zero ends after its eighth byte.
  const Case cases[] = {
      {std::string("AB\0CDEFG", 8), "AB"},
      {"ABCDEFGH", "ABCDEFGH"},
      {std::string(8, '\0'), ""},
      {std::string("\xCA\xED\xEE\xEF\xEA\xE0\0\x41", 8), "Кнопка"},
      {"\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7", "АБВГДЕЖЗ"},
  };
  for (const auto& c : cases) {
    Tsettings s{};
    std::memcpy(s.cap[0][1], c.bytes.data(), caption_bytes);
    // cap[1][0] comes right after cap[0][1] in memory, so reading past a full caption would add
    // this 'X'.
    s.cap[1][0][0] = 'X';  // the next caption must not run into this one
    EXPECT_EQ(read_caption(s, 0, 1), c.text);
  }
}

}  // namespace
}  // namespace tm84d
