/*
 * Prints a settings record either as aligned lines for people or as one line of JSON. Both forms
 * walk the same field table, so a field added there appears in both. The text form shows list
 * texts, while JSON keeps the raw numbers and names the fields with values outside their lists at
 * its end.
 */
#include "cli/settings_text.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "cli/json.h"
#include "settings/fields.h"

namespace tm84d::cli {
namespace {

// The list text, or the value marked as outside the list with what the window shows for it.
std::string value_text(const Field& f, std::uint8_t value) {
  if (f.in_list(value)) return std::string(f.texts[value]);
  // A negative item means the window selects nothing, so it must be tested before it serves as an
  // index.
  const int shown = f.shown_item(value);
  const std::string window = shown < 0 ? "no selection" : std::string(f.texts[static_cast<std::size_t>(shown)]);
  return std::to_string(value) + " (outside the list; the window shows " + window + ")";
}

std::string heading(std::string_view title, std::size_t width) {
  std::string text(title);
  text += ':';
  // "Pressed" at width 17 becomes the word, a colon and nine spaces. A title too long for the
  // width still gets one space.
  text.resize(std::max(width, text.size() + 1), ' ');
  return text;
}

void print_text(std::ostream& out, const Tsettings& s) {
  constexpr std::size_t key_width = 17;
  for (int k = 0; k < key_count; ++k) {
    out << "Key " << k + 1 << '\n';
    for (const Field& f : record_fields()) {
      if (f.per_key) out << "  " << heading(f.title, key_width) << value_text(f, f.of(s, k)) << '\n';
    }
    // The conversion to int makes the stream print a number where a byte type would come out as a
    // character.
    out << "  " << heading("Pressed", key_width) << int{s.pressed[k]} << '\n';
    out << "  " << heading("Captions", key_width) << json_string(read_caption(s, k, 0)) << " "
        << json_string(read_caption(s, k, 1)) << '\n';
  }
  constexpr std::size_t panel_width = 21;
  for (const Field& f : record_fields()) {
    if (!f.per_key) out << heading(f.title, panel_width) << value_text(f, f.of(s, 0)) << '\n';
  }
  out << heading("Reserved byte", panel_width) << int{s.reserved} << '\n';
}

std::string json_field(std::string_view name, int value) {
  return std::string(json_string(name)).append(": ").append(std::to_string(value));
}

void print_json(std::ostream& out, const Tsettings& s) {
  out << "{\"keys\": [";
  for (int k = 0; k < key_count; ++k) {
    out << (k ? ", " : "") << '{';
    for (const Field& f : record_fields()) {
      // The comma can follow each field because "pressed" comes after them all.
      if (f.per_key) out << json_field(f.name, f.of(s, k)) << ", ";
    }
    out << json_field("pressed", s.pressed[k]) << ", \"cap\": [" << json_string(read_caption(s, k, 0)) << ", "
        << json_string(read_caption(s, k, 1)) << "]}";
  }
  out << "]";
  for (const Field& f : record_fields()) {
    // Here the comma leads instead, since the "keys" list already stands before the first field.
    if (!f.per_key) out << ", " << json_field(f.name, f.of(s, 0));
  }
  out << ", " << json_field("reserved", s.reserved) << ", \"outside_list\": [";
  const auto outside = outside_lists(s);
  for (std::size_t i = 0; i < outside.size(); ++i) {
    out << (i ? ", " : "") << json_string(field_path(*outside[i].field, outside[i].k));
  }
  out << "]}\n";
}

}  // namespace

void print_settings(std::ostream& out, const Tsettings& s, bool json) {
  if (json) {
    print_json(out, s);
  } else {
    print_text(out, s);
  }
}

}  // namespace tm84d::cli
