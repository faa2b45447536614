/*
 * Pins how safe_name turns arbitrary text into a file name: exact escapes for awkward inputs,
 * distinct names for distinct texts, and a 120-character limit.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/safe_name.h"

namespace tm84d {
namespace {

bool only_safe_bytes(const std::string& name) {
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  // "." and ".." pass the byte loop yet name directories, so they are refused here, as is an empty
  // name.
  return !name.empty() && name != "." && name != "..";
}

TEST(SafeName, HostileTextsBecomePlainNames) {
  const struct {
    std::string text;
    std::string name;
  } cases[] = {
      {"TM84D-000001", "TM84D-000001"},
      {"A/B", "A_2fB"},
      {"../x", "_2e._2fx"},
      {".", "_2e"},
      {"..", "_2e."},
      {"", "_"},
      {"A_B", "A_5fB"},
      {"a b", "a_20b"},
      {std::string("\"\\\x1b\x07\xff", 5), "_22_5c_1b_07_ff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_name(c.text), c.name) << c.text;
    EXPECT_TRUE(only_safe_bytes(safe_name(c.text))) << c.text;
  }
}

TEST(SafeName, DifferentTextsNeverShareAName) {
  // "A_2fB" is what "A/B" becomes, so the underscore must itself be escaped. The long texts differ
  // only beyond the cut, where the hash alone separates them.
  const std::string texts[] = {"A/B", "A_2fB", "A_B", "A_5fB", "", "_", "..", "_2e.", std::string(300, 'a'),
                               std::string(299, 'a') + "b", std::string(300, 'a') + "b"};
  std::set<std::string> names;
  for (const auto& t : texts) names.insert(safe_name(t));
  EXPECT_EQ(names.size(), std::size(texts));
}

TEST(SafeName, LongTextsAreCutToTheLimitWithAHashOfTheWhole) {
  const std::string long_text(10000, '/');
  const std::string name = safe_name(long_text);
  EXPECT_EQ(name.size(), 120U);
  EXPECT_TRUE(only_safe_bytes(name));
  // The last 18 characters are "_h" at 102 and 103, then 16 more up to 120.
  EXPECT_EQ(name.substr(120 - 18, 2), "_h");
  EXPECT_EQ(safe_name(std::string(120, 'x')), std::string(120, 'x')) << "a name at the limit is kept whole";
}

}  // namespace
}  // namespace tm84d
