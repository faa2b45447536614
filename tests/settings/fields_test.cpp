// The field table against the record's layout and the window's lists as they are specified.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "settings/fields.h"

namespace tm84d {
namespace {

using Texts = std::vector<std::string_view>;

// What one entry of the field table must say.
struct Expected {
  // For a per-key field this is the byte of key 0, and key k follows at offset + k: group of key 3
  // is at 23.
  std::size_t offset;
  bool per_key;
  // In order of value: the position of a text is the byte stored for it.
  Texts texts;
};

// Written out here rather than taken from the sources, so that a changed text or offset shows.
const std::map<std::string_view, Expected> expected = {
    {"otype", {0, true, {"Toggle", "Push Down", "Pulse 200 ms", "Pulse 400 ms"}}},
    {"source", {5, true, {"Не активна", "ВЫХОД", "GPI", "invert GPI"}}},
    {"nact_color", {10, true, {"Не подсвечена", "Зелёный", "Красный", "Жёлтый"}}},
    {"act_color", {15, true, {"Не подсвечена", "Зелёный", "Красный", "Жёлтый"}}},
    {"group", {20, true, {"Независимая", "Группа №1", "Группа №2"}}},
    {"brg", {25, false, {"12%", "25%", "38%", "50%", "62%", "75%", "88%", "100%"}}},
    {"key_func", {112, false, {"Не используется", "Блокировка клавиатуры", "Отключение выходов"}}},
};

TEST(Fields, EveryFieldHasItsPlaceAndItsList) {
  // Equal sizes, together with the lookup of each name below, keep a field from being added or
  // dropped on one side only.
  ASSERT_EQ(record_fields().size(), expected.size());
  for (const Field& f : record_fields()) {
    SCOPED_TRACE(std::string(f.name));
    // Checked first because at() throws for a name that is not in the map.
    ASSERT_EQ(expected.count(f.name), 1u);
    const Expected& want = expected.at(f.name);
    EXPECT_EQ(f.offset, want.offset);
    EXPECT_EQ(f.per_key, want.per_key);
    EXPECT_EQ(Texts(f.texts.begin(), f.texts.end()), want.texts);
    EXPECT_EQ(f.count(), want.texts.size());
    EXPECT_EQ(f.value_aliases.size(), f.count()) << "every value has its (possibly empty) aliases";
    // Addresses are compared, so field() must return the table's own entry and not a copy.
    EXPECT_EQ(&field(f.id), &f);
    EXPECT_FALSE(f.aliases.empty()) << "the help names each field by one alias";
  }
}

TEST(Fields, EveryValueRoundTripsThroughItsOwnByteOnly) {
  for (const Field& f : record_fields()) {
    // A field of the whole record has one byte, so only k = 0 is tried.
    for (int k = 0; k < (f.per_key ? key_count : 1); ++k) {
      for (std::size_t v = 0; v < f.count(); ++v) {
        SCOPED_TRACE(field_path(f, k) + " = " + std::to_string(v));
        SettingsBytes before{};
        // No list reaches 0xA5, so each write changes its byte, and a stray write elsewhere shows
        // in the comparison of the whole record.
        before.fill(0xA5);
        Tsettings s = from_bytes(before);
        f.of(s, k) = static_cast<std::uint8_t>(v);
        SettingsBytes want = before;
        want[f.offset + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v);
        EXPECT_EQ(to_bytes(s), want);
        // Reads through a const record, which of() must support as well as writing.
        const Tsettings& read = s;
        EXPECT_EQ(f.of(read, k), v);
        EXPECT_TRUE(f.in_list(static_cast<int>(v)));
        EXPECT_EQ(f.shown_item(static_cast<std::uint8_t>(v)), static_cast<int>(v));
      }
      // The count itself is the first value past the list.
      EXPECT_FALSE(f.in_list(static_cast<int>(f.count())));
    }
  }
}

TEST(Fields, NamesAreUniqueWithinTheirScope) {
  // Per-key and record-wide names are separate scopes, so each pass starts with an empty set.
  // Names and aliases share it: an alias equal to another field's name is a clash.
  for (const bool per_key : {true, false}) {
    std::set<std::string_view> names;
    for (const Field& f : record_fields()) {
      if (f.per_key != per_key) continue;
      EXPECT_TRUE(names.insert(f.name).second) << f.name;
      for (const auto alias : f.aliases) EXPECT_TRUE(names.insert(alias).second) << alias;
    }
    // Captions belong to keys, so their names must differ from the per-key ones only.
    if (!per_key) continue;
    for (const CaptionName& c : caption_names) {
      EXPECT_TRUE(names.insert(c.name).second) << c.name;
      EXPECT_TRUE(names.insert(c.alias).second) << c.alias;
    }
  }
}

TEST(Fields, CaptionLinesAreNamedUpperFirst) {
  // The entries are indexed below, so the size has to hold first.
  ASSERT_EQ(caption_names.size(), 2u);
  EXPECT_EQ(caption_names[0].name, "cap0");
  EXPECT_EQ(caption_names[0].alias, "caption1");
  EXPECT_EQ(caption_names[1].name, "cap1");
  EXPECT_EQ(caption_names[1].alias, "caption2");
}

// Keys count from 0 in the code and from 1 in names, so index 4 is written as key5.
TEST(Fields, KeysAreNamedAsTheyAreLabelled) {
  EXPECT_EQ(key_field_name(0, "otype"), "key1.otype");
  EXPECT_EQ(key_field_name(4, "cap1"), "key5.cap1");
  // The name is joined without a check: an empty field gives "key3.", a form that
  // split_key_field_name refuses.
  EXPECT_EQ(key_field_name(2, ""), "key3.");
  EXPECT_EQ(field_path(field(FieldId::group), 1), "key2.group");

  struct Case {
    std::string_view name;
    std::optional<std::pair<int, std::string_view>> split;
  };
  // Accepted is "key" in lower case, one digit from 1 to 5, a dot and at least one more character.
  // What follows the dot is not looked up, so "key3.x" splits. ':' comes right after '9' in ASCII
  // and tests the upper end of the digit check.
  const Case cases[] = {
      {"key1.otype", std::pair{0, "otype"}}, {"key5.Тип выхода", std::pair{4, "Тип выхода"}},
      {"key3.x", std::pair{2, "x"}},         {"key0.otype", std::nullopt},
      {"key6.otype", std::nullopt},          {"key12.otype", std::nullopt},
      {"key1.", std::nullopt},               {"key1otype", std::nullopt},
      {"kez1.otype", std::nullopt},          {"brg", std::nullopt},
      {"Key1.otype", std::nullopt},          {"key:.otype", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(split_key_field_name(c.name), c.split);
  }
}

TEST(Fields, KeyNumbersAreOneToFive) {
  // Exactly one character is taken, so "12" is not read as key 1. '/' comes right before '0' in
  // ASCII and would give a negative index if only the upper end were checked.
  const std::pair<std::string_view, std::optional<int>> cases[] = {
      {"1", 0}, {"3", 2}, {"5", 4}, {"0", std::nullopt}, {"6", std::nullopt}, {"9", std::nullopt},
      {"", std::nullopt}, {"12", std::nullopt}, {" 1", std::nullopt}, {"x", std::nullopt}, {"/", std::nullopt},
  };
  for (const auto& [number, key] : cases) {
    SCOPED_TRACE(std::string(number));
    EXPECT_EQ(key_of_number(number), key);
  }
}

TEST(Fields, TheBrightnessShownIsTheLowThreeBits) {
  // 13 is 1101 in binary; its low three bits are 5, which shows "75%". 8 has them all clear and
  // shows the first item.
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {0, "12%"}, {5, "75%"}, {7, "100%"}, {8, "12%"}, {13, "75%"}, {0xF8, "12%"}, {0xFE, "88%"}, {255, "100%"},
  };
  for (const auto& [brg, text] : cases) {
    SCOPED_TRACE(std::to_string(brg));
    const int step = brightness_step(brg);
    // A negative step would turn into a huge index in the cast below.
    ASSERT_GE(step, 0);
    EXPECT_EQ(field(FieldId::brg).texts[static_cast<std::size_t>(step)], text);
  }
}

TEST(Fields, AnyPressedByteButZeroHoldsItsKey) {
  const std::pair<std::uint8_t, bool> cases[] = {{0, false}, {1, true}, {2, true}, {0x80, true}, {255, true}};
  for (const auto& [byte, held] : cases) {
    SCOPED_TRACE(std::to_string(byte));
    Tsettings s{};
    s.pressed[3] = byte;
    EXPECT_EQ(key_pressed(s, 3), held);
    EXPECT_FALSE(key_pressed(s, 2));
    // The list must agree with key_pressed for the same byte.
    EXPECT_EQ(pressed_keys(s), held ? std::vector<int>{3} : std::vector<int>{});
  }
}

TEST(Fields, PressingWritesOneAndLettingGoZeroInTheKeysByteOnly) {
  SettingsBytes before{};
  before.fill(0xA5);
  for (int k = 0; k < key_count; ++k) {
    for (const bool held : {true, false}) {
      SCOPED_TRACE(std::to_string(k) + (held ? " held" : " let go"));
      Tsettings s = from_bytes(before);
      set_pressed(s, k, held);
      SettingsBytes want = before;
      // The pressed bytes start at offset 27, one for each key. Against 0xA5, letting go must
      // really write a 0.
      want[27 + static_cast<std::size_t>(k)] = held ? 1 : 0;
      EXPECT_EQ(to_bytes(s), want);
    }
  }
  Tsettings s{};
  set_pressed(s, 4, true);
  set_pressed(s, 0, true);
  set_pressed(s, 2, true);
  set_pressed(s, 2, false);
  // The keys come in ascending order and not in the order of pressing, which was 4, 0, 2.
  EXPECT_EQ(pressed_keys(s), (std::vector<int>{0, 4}));
}

TEST(Fields, WhatTheWindowMakesOfEveryByte) {
  struct Case {
    FieldId id;
    std::uint8_t value;
    std::uint8_t normalised;  // the byte after refresh's normalisation
    int shown;                // the item shown, -1 for no selection
  };
  // The normalised per-key bytes agree with a remainder: by 5 for otype, 3 for group, 4 for source
  // and the colours. So otype 9 becomes 4, which is kept although its list ends at 3, and shows no
  // selection. brg and key_func keep their bytes; only brg is reduced for showing, 13 to item 5.
  const Case cases[] = {
      {FieldId::otype, 7, 2, 2},        {FieldId::otype, 4, 4, -1},      {FieldId::otype, 9, 4, -1},
      {FieldId::otype, 255, 0, 0},      {FieldId::group, 5, 2, 2},       {FieldId::group, 3, 0, 0},
      {FieldId::source, 6, 2, 2},       {FieldId::source, 4, 0, 0},      {FieldId::act_color, 0xFF, 3, 3},
      {FieldId::nact_color, 5, 1, 1},   {FieldId::brg, 13, 13, 5},       {FieldId::brg, 8, 8, 0},
      {FieldId::key_func, 3, 3, -1},    {FieldId::key_func, 200, 200, -1},
  };
  for (const Case& c : cases) {
    const Field& f = field(c.id);
    SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(c.value));
    Tsettings s{};
    f.of(s, 1) = c.value;
    normalise(s);
    EXPECT_EQ(f.of(s, 1), c.normalised);
    // shown_item gets the raw byte, so it has to arrive at the item by itself, without normalise
    // having run.
    EXPECT_EQ(f.shown_item(c.value), c.shown);
    // None of these raw values is in a list, even where an item is shown for it.
    EXPECT_FALSE(f.in_list(c.value));
  }
}

TEST(Fields, OutsideListsNamesEveryValueWithoutAnItem) {
  EXPECT_TRUE(outside_lists(factory_settings()).empty());
  Tsettings s = factory_settings();
  s.otype[0] = 4;
  s.group[0] = 3;
  s.act_color[4] = 9;
  // 8 is reported although the window shows "12%" for it: what counts is the stored value, not the
  // item shown.
  s.brg = 8;
  s.key_func = 3;
  s.pressed[2] = 1;  // no list field
  s.status[1] = 9;   // not a list field either
  std::vector<std::string> paths;
  for (const OutsideList& o : outside_lists(s)) {
    paths.push_back(field_path(*o.field, o.k) + "=" + std::to_string(o.value));
  }
  // The order is key by key, then the record-wide fields: key1.group comes before key5.act_color
  // although its byte lies later in the record.
  EXPECT_EQ(paths, (std::vector<std::string>{"key1.otype=4", "key1.group=3", "key5.act_color=9", "brg=8",
                                             "key_func=3"}));
}

}  // namespace
}  // namespace tm84d
