#pragma once
// The fields of the settings record an operator chooses from a list, each described once: its
// name and the other names it is known by, its list's texts, how the window reduces the byte
// before showing it, and where the byte lies. The window's lists, the command-line tool's
// `set`, `apply` and `decode`, the normalisation and the simulator all read this table.
//
// A value without an item in its list ("outside the list") is kept by the window as it stands
// (it shows the reduced value, or no selection) and sent on unchanged; the command-line tool
// refuses to send one; `decode` shows it marked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "settings/tsettings.h"

namespace tm84d {

// How the window reduces a byte before it shows it.
struct Reduction {
  enum class Kind : std::uint8_t { none, mask, modulo };
  Kind kind = Kind::none;
  std::uint8_t by = 0;

  std::uint8_t apply(std::uint8_t value) const;
};

enum class FieldId { otype, source, act_color, nact_color, group, brg, key_func };

struct Field {
  FieldId id;
  std::string_view name;                 // the record's name for it, as `set` and JSON use it
  std::vector<std::string_view> aliases;  // further names `set` accepts
  std::string_view title;                // the tool's English heading for it
  std::span<const std::string_view> texts;              // the list, in value order (value = index)
  std::vector<std::vector<std::string_view>> value_aliases;  // plain words `set` accepts, by value
  std::size_t offset;  // of the field (of key 0's byte for a per-key field) in the record
  bool per_key;
  Reduction reduction;
  // Whether refresh writes the reduced byte back into the record (the normalisation), or only
  // shows it reduced and sends the byte back as it was.
  bool normalised;

  // The number of valid values: 0 to count() - 1 have an item in the list.
  std::size_t count() const { return texts.size(); }
  bool in_list(int value) const { return value >= 0 && static_cast<std::size_t>(value) < count(); }
  // The item the window shows for `value`, or -1 for no selection.
  int shown_item(std::uint8_t value) const;
  // The byte of key k (0 for a panel field).
  std::uint8_t& of(Tsettings& s, int k) const;
  std::uint8_t of(const Tsettings& s, int k) const;
};

// Every list field: the per-key ones in the order of a key's column, then the panel's.
std::span<const Field> record_fields();
const Field& field(FieldId id);

// A value outside its list, found in a record.
struct OutsideList {
  const Field* field;
  int k;  // the key, 0 for a panel field
  std::uint8_t value;
};
// Every list field of `s` whose value has no item, key by key and then the panel's.
std::vector<OutsideList> outside_lists(const Tsettings& s);

// "key3.otype" for a per-key field, "brg" for a panel field.
std::string field_path(const Field& f, int k);

// Keys are named as they are labelled, from 1, by one digit each.
static_assert(key_count >= 1 && key_count <= 9, "a key is named by one digit");
// "key3.NAME": key k's field NAME, as `set`, `decode` and the completion name it.
std::string key_field_name(int k, std::string_view name);
// The key of "keyN.REST" and its REST; nothing for another name or a key the panel lacks.
std::optional<std::pair<int, std::string_view>> split_key_field_name(std::string_view name);
// The key a number as labelled names ("1" for key 0); nothing for anything else.
std::optional<int> key_of_number(std::string_view number);

// The two caption lines of a key as the tool names them, upper first: "key1.cap0" or
// "key1.caption1".
struct CaptionName {
  std::string_view name;
  std::string_view alias;
};
inline constexpr std::array<CaptionName, std::extent_v<decltype(Tsettings::cap), 1>> caption_names = {
    {{"cap0", "caption1"}, {"cap1", "caption2"}}};

// The brightness step the window's menu ticks and the simulated panel lights its keys at: the
// byte's three low bits. The byte itself is sent back as it was.
int brightness_step(std::uint8_t brg);

// Key k held down from the host: the window and the tool write 1 while they hold it and 0 to
// let it go; the panel takes any byte but 0 as held.
bool key_pressed(const Tsettings& s, int k);
void set_pressed(Tsettings& s, int k, bool held);
// The keys a record holds down, in key order: a file must hold none, or loading it would press
// them.
std::vector<int> pressed_keys(const Tsettings& s);

}  // namespace tm84d
