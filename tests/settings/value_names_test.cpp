/*
 * Checks that value_text gives a list's text for an index inside the list and the plain decimal
 * number for one outside it, negative values included.
 */
#include <gtest/gtest.h>

#include "settings/value_names.h"

namespace tm84d {
namespace {

TEST(ValueText, ListTextOrTheNumber) {
  struct Case {
    std::span<const std::string_view> names;
    int value;
    std::string text;
  };
  // otype_names ends at index 3, so 4 comes back as "4"; -1 must not wrap round into a valid
  // index.
  const Case cases[] = {
      {otype_names, 0, "Toggle"},
      {otype_names, 3, "Pulse 400 ms"},
      {otype_names, 4, "4"},
      {source_names, 1, "ВЫХОД"},
      {color_names, 3, "Жёлтый"},
      {group_names, 2, "Группа №2"},
      {group_names, 3, "3"},
      {key_func_names, 1, "Блокировка клавиатуры"},
      {key_func_names, 200, "200"},
      {brightness_names, 0, "12%"},
      {brightness_names, 7, "100%"},
      {brightness_names, -1, "-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_text(c.names, c.value), c.text) << "value " << c.value;
  }
}

}  // namespace
}  // namespace tm84d
