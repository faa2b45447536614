/*
 * Keeps one table of the record's list fields and answers from it: where a field's byte lies, what
 * it reduces to and whether its list has an item for it. The searches below walk that table in
 * order. Key indexes count from 0 in the code and from 1 in names.
 */
#include "settings/fields.h"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "settings/value_names.h"

namespace tm84d {
namespace {

using Kind = Reduction::Kind;

// Every value of the three low bits has its item in the brightness menu.
constexpr std::uint8_t brightness_bits = 7;
// Mask 7 yields 0 to 7, so eight names are needed; with fewer, a brightness byte could reduce to a
// step without an item.
static_assert(brightness_names.size() == brightness_bits + 1);

// Built on the first call and not changed afterwards, so the Field pointers that outside_lists
// hands out stay valid while the program runs.
const std::vector<Field>& table() {
  static const std::vector<Field> fields = {
      {FieldId::otype, "otype", {"output", "Тип выхода"}, "Output type", otype_names,
       {{"toggle"}, {"push", "push-down"}, {"pulse200", "pulse-200"}, {"pulse400", "pulse-400"}},
       offsetof(Tsettings, otype), true, {Kind::modulo, 5}, true},
      {FieldId::source, "source", {"light", "Источник подсветки"}, "Light source", source_names,
       {{"none", "off"}, {"output"}, {"gpi"}, {"invert-gpi", "inverted-gpi"}},
       offsetof(Tsettings, source), true, {Kind::mask, 3}, true},
      {FieldId::act_color, "act_color", {"active", "Цвет активной"}, "Active colour", color_names,
       {{"unlit", "off", "none"}, {"Зеленый", "green"}, {"red"}, {"Желтый", "yellow"}},
       offsetof(Tsettings, act_color), true, {Kind::mask, 3}, true},
      {FieldId::nact_color, "nact_color", {"inactive", "Цвет неактивной"}, "Inactive colour", color_names,
       {{"unlit", "off", "none"}, {"Зеленый", "green"}, {"red"}, {"Желтый", "yellow"}},
       offsetof(Tsettings, nact_color), true, {Kind::mask, 3}, true},
      {FieldId::group, "group", {"Группа зависимости"}, "Group", group_names,
       {{"independent", "none"}, {"group1", "group-1"}, {"group2", "group-2"}},
       offsetof(Tsettings, group), true, {Kind::modulo, 3}, true},
      // The window shows the brightness by its three low bits and sends the byte back as it was.
      {FieldId::brg, "brg", {"brightness", "Яркость"}, "Brightness", brightness_names,
       {{"12"}, {"25"}, {"38"}, {"50"}, {"62"}, {"75"}, {"88"}, {"100"}},
       offsetof(Tsettings, brg), false, {Kind::mask, brightness_bits}, false},
      {FieldId::key_func, "key_func", {"keyswitch", "Ключ"}, "Key switch function", key_func_names,
       {{"unused", "none"}, {"lock", "lock-keys"}, {"outputs-off"}},
       offsetof(Tsettings, key_func), false, {}, false},
  };
  return fields;
}

}  // namespace

std::uint8_t Reduction::apply(std::uint8_t value) const {
  switch (kind) {
    case Kind::mask:
      return static_cast<std::uint8_t>(value & by);
    case Kind::modulo:
      // by must not be 0 here, as that division is undefined; the table uses 5 and 3.
      return static_cast<std::uint8_t>(value % by);
    case Kind::none:
      break;
  }
  return value;
}

// For otype, reduced modulo 5, a byte of 7 gives item 2, while 9 gives 4, which the four-item list
// lacks, so the result is -1.
int Field::shown_item(std::uint8_t value) const {
  const std::uint8_t reduced = reduction.apply(value);
  return in_list(reduced) ? reduced : -1;
}

// Every member of Tsettings is made of single bytes, so offset plus k is key k's byte: group
// starts at 20, so k = 3 gives byte 23. k is not range-checked.
std::uint8_t& Field::of(Tsettings& s, int k) const {
  return reinterpret_cast<std::uint8_t*>(&s)[offset + static_cast<std::size_t>(per_key ? k : 0)];
}

std::uint8_t Field::of(const Tsettings& s, int k) const {
  return reinterpret_cast<const std::uint8_t*>(&s)[offset + static_cast<std::size_t>(per_key ? k : 0)];
}

std::span<const Field> record_fields() { return table(); }

const Field& field(FieldId id) {
  for (const Field& f : table()) {
    if (f.id == id) return f;
  }
  throw std::logic_error("a record field without an entry in the table");
}

// Tests the byte as it stands, not reduced: a brg of 13 is reported although the window shows it
// as step 5.
std::vector<OutsideList> outside_lists(const Tsettings& s) {
  std::vector<OutsideList> found;
  for (int k = 0; k < key_count; ++k) {
    for (const Field& f : table()) {
      if (f.per_key && !f.in_list(f.of(s, k))) found.push_back({&f, k, f.of(s, k)});
    }
  }
  for (const Field& f : table()) {
    if (!f.per_key && !f.in_list(f.of(s, 0))) found.push_back({&f, 0, f.of(s, 0)});
  }
  return found;
}

std::string field_path(const Field& f, int k) {
  return f.per_key ? key_field_name(k, f.name) : std::string(f.name);
}

std::string key_field_name(int k, std::string_view name) {
  return "key" + std::to_string(k + 1) + "." + std::string(name);
}

std::optional<std::pair<int, std::string_view>> split_key_field_name(std::string_view name) {
  // Six characters are the least: "key", a digit, a dot and one more. The size test must come
  // first, as name[4] is read unchecked.
  if (name.size() < 6 || name.substr(0, 3) != "key" || name[4] != '.') return std::nullopt;
  const auto k = key_of_number(name.substr(3, 1));
  if (!k) return std::nullopt;
  // The second part is a view into name, so it must not outlive name's characters.
  return std::pair{*k, name.substr(5)};
}

std::optional<int> key_of_number(std::string_view number) {
  // With five keys, "1" to "5" give 0 to 4; "0", "6" and "12" give nothing.
  if (number.size() != 1 || number[0] < '1' || number[0] >= '1' + key_count) return std::nullopt;
  return number[0] - '1';
}

int brightness_step(std::uint8_t brg) { return field(FieldId::brg).shown_item(brg); }

bool key_pressed(const Tsettings& s, int k) { return s.pressed[k] != 0; }

void set_pressed(Tsettings& s, int k, bool held) { s.pressed[k] = held ? 1 : 0; }

std::vector<int> pressed_keys(const Tsettings& s) {
  std::vector<int> keys;
  for (int k = 0; k < key_count; ++k) {
    if (key_pressed(s, k)) keys.push_back(k);
  }
  return keys;
}

}  // namespace tm84d
