/*
 * Turns NAME=VALUE texts into changes of a settings record, driven by the field table, which
 * supplies the names, aliases and list texts. A name is looked for first among the panel-wide
 * fields; failing that it is split into a key and a remainder, which is tried as a caption line
 * and then as a per-key field. Applying an edit and naming its target follow this same order and
 * must keep to it, or the two would disagree about a name. Values are checked before the record is
 * touched, so a refused edit leaves it unchanged.
 */
#include "cli/set_fields.h"

#include <QString>
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "cli/text.h"
#include "base/codepage.h"
#include "settings/fields.h"

namespace tm84d::cli {
namespace {

// Qt does the comparison because ignoring case must also work for letters outside ASCII, such as
// Cyrillic ones.
bool same_text(std::string_view a, std::string_view b) {
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

bool known_as(const Field& field, std::string_view name) {
  return same_text(field.name, name) ||
         std::any_of(field.aliases.begin(), field.aliases.end(), [&](auto n) { return same_text(n, name); });
}

// `per_key` keeps the two groups apart, so a per-key name given without its key is not found.
const Field* find_field(bool per_key, std::string_view name) {
  for (const Field& field : record_fields()) {
    if (field.per_key == per_key && known_as(field, name)) return &field;
  }
  return nullptr;
}

// A list text, an alias or an item number; nothing for a value outside the list.
std::optional<std::uint8_t> list_value(const Field& field, std::string_view value) {
  const std::size_t count = field.count();
  // At most three characters, all digits, means that stoi below can neither throw nor overflow;
  // "007" is read as item 7.
  if (!value.empty() && value.size() <= 3 && std::all_of(value.begin(), value.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    const auto number = static_cast<std::size_t>(std::stoi(std::string(value)));
    // A brightness in percent ("75") is no item number: those are 0-7.
    if (number < count) return static_cast<std::uint8_t>(number);
  }
  // A number too large for the list also gets here, so "75" can still match a list text or an
  // alias.
  for (std::size_t i = 0; i < count; ++i) {
    if (same_text(field.texts[i], value)) return static_cast<std::uint8_t>(i);
    for (const auto alias : field.value_aliases[i]) {
      if (same_text(alias, value)) return static_cast<std::uint8_t>(i);
    }
  }
  return std::nullopt;
}

std::string choices(const Field& field) {
  std::string text;
  for (std::size_t i = 0; i < field.texts.size(); ++i) {
    text += (i ? ", \"" : "\"") + std::string(field.texts[i]) + "\" (" + std::to_string(i);
    for (const auto alias : field.value_aliases[i]) text += ", " + std::string(alias);
    text += ")";
  }
  return text;
}

std::string set_caption(Tsettings& record, int k, int line, std::string_view text) {
  const std::string encoded = utf8_to_cp1251(text);
  // A character the code page lacks does not survive the way there and back, so a difference
  // reveals it.
  if (cp1251_to_utf8(encoded) != text) return "the caption has characters that code page 1251 cannot hold";
  // Counted after encoding, where each character takes one byte; a Cyrillic letter takes two in
  // UTF-8 and would count double.
  if (encoded.size() > caption_bytes)
    return concat("a caption holds at most ", std::to_string(caption_bytes), " characters");
  store_caption(record, k, line, text);
  return {};
}

// The caption line a key's field name stands for, or nothing.
std::optional<int> caption_line(std::string_view name) {
  for (std::size_t line = 0; line < caption_names.size(); ++line) {
    const CaptionName& c = caption_names[line];
    if (same_text(name, c.name) || same_text(name, c.alias)) return static_cast<int>(line);
  }
  return std::nullopt;
}

std::string apply_list(Tsettings& record, const Field& field, int k, std::string_view name,
                       std::string_view value) {
  const auto number = list_value(field, value);
  if (!number) return concat("unknown value \"", value, "\" for ", name, "; one of ", choices(field));
  // `of` gives access to the field's place inside the record, so this assignment is the edit
  // itself.
  field.of(record, k) = *number;
  return {};
}

}  // namespace

std::string apply_assignment(Tsettings& record, std::string_view assignment) {
  // Only the first equals sign splits, so a caption may contain more: the value in "NAME=a=b" is
  // "a=b".
  const std::size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) return concat("\"", assignment, "\" is not NAME=VALUE");
  const std::string_view name = assignment.substr(0, equals);
  const std::string_view value = assignment.substr(equals + 1);
  if (const Field* field = find_field(false, name)) return apply_list(record, *field, 0, name, value);
  if (const auto key = split_key_field_name(name)) {
    const auto [k, rest] = *key;
    if (const auto line = caption_line(rest)) return set_caption(record, k, *line, value);
    if (const Field* field = find_field(true, rest)) return apply_list(record, *field, k, name, value);
  }
  return concat("unknown name \"", name, "\"; see tm84d-cli set --help");
}

std::optional<std::string> assignment_target(std::string_view assignment) {
  // Without an equals sign find gives npos and substr takes the whole text, so a bare name works
  // too.
  const std::string_view name = assignment.substr(0, assignment.find('='));
  if (const Field* field = find_field(false, name)) return std::string(field->name);
  const auto key = split_key_field_name(name);
  if (!key) return std::nullopt;
  const auto [k, rest] = *key;
  if (const auto line = caption_line(rest)) return key_field_name(k, caption_names[static_cast<std::size_t>(*line)].name);
  if (const Field* field = find_field(true, rest)) return key_field_name(k, field->name);
  return std::nullopt;
}

std::string assignment_help() {
  std::string text = concat("Names (N is the key, 1-", std::to_string(key_count), ") and values (list text, alias or number):\n");
  for (const Field& f : record_fields()) {
    if (!f.per_key) continue;
    // The first alias is read without a test, so each field in the table needs at least one.
    text += "  keyN." + std::string(f.name) + " (also keyN." + std::string(f.aliases[0]) + "): " + choices(f) + "\n";
  }
  // This unpacking compiles only while there are exactly two caption lines.
  const auto [upper, lower] = caption_names;
  text += concat("  keyN.", upper.name, ", keyN.", lower.name, " (also keyN.", upper.alias, ", keyN.", lower.alias,
                 "): upper and lower caption,\n"
                 "      at most ", std::to_string(caption_bytes),
                 " characters of code page 1251 (Latin and Cyrillic letters)\n");
  for (const Field& f : record_fields()) {
    if (f.per_key) continue;
    text += "  " + std::string(f.name) + " (also " + std::string(f.aliases[0]) + "): " + choices(f) + "\n";
  }
  return text;
}

}  // namespace tm84d::cli
