#include <gtest/gtest.h>

#include <string>

#include "base/codepage.h"

namespace tm84d {
namespace {

struct Mapping {
  std::string cp1251;
  std::string utf8;
};

TEST(Codepage, KnownCharactersBothWays) {
  const Mapping cases[] = {
      {"BUTTON 1", "BUTTON 1"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"\xC0\xDF\xE0\xFF", "АЯая"},
      {"\xA8\xB8", "Ёё"},
      {"\xB9", "№"},
      {"\x88", "€"},
      {"\xAA\xBA\xAF\xBF\xB2\xB3\xA5\xB4", "ЄєЇїІіҐґ"},
      {"\x80\x90\x8A\x9A", "ЂђЉљ"},
      {"\x96\x97\x85\x99", "–—…™"},
      {"\xA0\xAB\xBB", "\u00A0«»"},
      {std::string("\x01\x7F", 2), std::string("\x01\x7F", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp1251_to_utf8(c.cp1251), c.utf8);
    EXPECT_EQ(utf8_to_cp1251(c.utf8), c.cp1251) << c.utf8;
  }
}

TEST(Codepage, EveryDefinedByteSurvivesTheRoundTrip) {
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;
    const std::string one(1, static_cast<char>(b));
    ASSERT_EQ(utf8_to_cp1251(cp1251_to_utf8(one)), one) << "byte " << b;
  }
}

TEST(Codepage, UndefinedByteBecomesReplacementCharacter) {
  EXPECT_EQ(cp1251_to_utf8("A\x98Z"), "A\uFFFDZ");
  // And the replacement character is not representable on the way back.
  EXPECT_EQ(utf8_to_cp1251("\uFFFD"), "?");
}

TEST(Codepage, UnrepresentableAndMalformedInputBecomesQuestionMarks) {
  const Mapping cases[] = {
      {"??", "日本"},
      {"?", "ä"},
      {"A?B", "A\U0001F600B"},        // a four-byte character is one character
      {"?", "\x80"},                   // a lone continuation byte
      {"A?", "A\xD0"},                 // a sequence cut short by the end
      {"?A", "\xD0" "A"},              // a sequence cut short by an ASCII byte
      {"??", "\xC0\x80"},              // an overlong NUL
      {"???", "\xED\xA0\x80"},         // a surrogate
      {"????", "\xF4\x90\x80\x80"},    // above U+10FFFF
      {"?", "\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_cp1251(c.utf8), c.cp1251) << "input of " << c.utf8.size() << " bytes";
  }
}

}  // namespace
}  // namespace tm84d
