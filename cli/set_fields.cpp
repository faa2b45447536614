#include "cli/set_fields.h"

#include <QString>
#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "cli/text.h"
#include "base/codepage.h"
#include "settings/value_names.h"

namespace tm84d::cli {
namespace {

// Aliases of each list item, by item number; the list text itself is always accepted.
using Aliases = std::vector<std::vector<std::string_view>>;

struct ListField {
  std::vector<std::string_view> names;  // first one is the record's field name
  std::span<const std::string_view> texts;
  Aliases aliases;
  std::function<std::uint8_t&(Tsettings&, int)> byte;  // key index, or 0 for panel fields
};

const Aliases otype_aliases = {{"toggle"}, {"push", "push-down"}, {"pulse200", "pulse-200"},
                               {"pulse400", "pulse-400"}};
const Aliases source_aliases = {{"none", "off"}, {"output"}, {"gpi"}, {"invert-gpi", "inverted-gpi"}};
const Aliases color_aliases = {{"unlit", "off", "none"}, {"Зеленый", "green"}, {"red"}, {"Желтый", "yellow"}};
const Aliases group_aliases = {{"independent", "none"}, {"group1", "group-1"}, {"group2", "group-2"}};
const Aliases key_func_aliases = {{"unused", "none"}, {"lock", "lock-keys"}, {"outputs-off"}};
const Aliases brightness_aliases = {{"12"}, {"25"}, {"38"}, {"50"}, {"62"}, {"75"}, {"88"}, {"100"}};

const std::vector<ListField>& key_fields() {
  static const std::vector<ListField> fields = {
      {{"otype", "output", "Тип выхода"}, otype_names, otype_aliases,
       [](Tsettings& s, int k) -> std::uint8_t& { return s.otype[k]; }},
      {{"source", "light", "Источник подсветки"}, source_names, source_aliases,
       [](Tsettings& s, int k) -> std::uint8_t& { return s.source[k]; }},
      {{"act_color", "active", "Цвет активной"}, color_names, color_aliases,
       [](Tsettings& s, int k) -> std::uint8_t& { return s.act_color[k]; }},
      {{"nact_color", "inactive", "Цвет неактивной"}, color_names, color_aliases,
       [](Tsettings& s, int k) -> std::uint8_t& { return s.nact_color[k]; }},
      {{"group", "Группа зависимости"}, group_names, group_aliases,
       [](Tsettings& s, int k) -> std::uint8_t& { return s.group[k]; }},
  };
  return fields;
}

const std::vector<ListField>& panel_fields() {
  static const std::vector<ListField> fields = {
      {{"key_func", "keyswitch", "Ключ"}, key_func_names, key_func_aliases,
       [](Tsettings& s, int) -> std::uint8_t& { return s.key_func; }},
      {{"brg", "brightness", "Яркость"}, brightness_names, brightness_aliases,
       [](Tsettings& s, int) -> std::uint8_t& { return s.brg; }},
  };
  return fields;
}

bool same_text(std::string_view a, std::string_view b) {
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

const ListField* find_field(const std::vector<ListField>& fields, std::string_view name) {
  for (const ListField& field : fields) {
    if (std::any_of(field.names.begin(), field.names.end(), [&](auto n) { return same_text(n, name); })) {
      return &field;
    }
  }
  return nullptr;
}

std::optional<std::uint8_t> list_value(const ListField& field, std::string_view value) {
  const std::size_t count = field.texts.size();
  if (!value.empty() && value.size() <= 3 && std::all_of(value.begin(), value.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    const auto number = static_cast<std::size_t>(std::stoi(std::string(value)));
    // A brightness in percent ("75") is no item number: those are 0-7.
    if (number < count) return static_cast<std::uint8_t>(number);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (same_text(field.texts[i], value)) return static_cast<std::uint8_t>(i);
    for (const auto alias : field.aliases[i]) {
      if (same_text(alias, value)) return static_cast<std::uint8_t>(i);
    }
  }
  return std::nullopt;
}

std::string choices(const ListField& field) {
  std::string text;
  for (std::size_t i = 0; i < field.texts.size(); ++i) {
    text += (i ? ", \"" : "\"") + std::string(field.texts[i]) + "\" (" + std::to_string(i);
    for (const auto alias : field.aliases[i]) text += ", " + std::string(alias);
    text += ")";
  }
  return text;
}

std::string set_caption(Tsettings& record, int k, int line, std::string_view text) {
  const std::string encoded = utf8_to_cp1251(text);
  if (cp1251_to_utf8(encoded) != text) return "the caption has characters that code page 1251 cannot hold";
  if (encoded.size() > caption_bytes) return "a caption holds at most 8 characters";
  store_caption(record, k, line, text);
  return {};
}

// "keyN.FIELD": the key index 0-4 and the field name, or nothing.
std::optional<std::pair<int, std::string_view>> key_name(std::string_view name) {
  if (name.size() < 6 || name.substr(0, 3) != "key" || name[4] != '.') return std::nullopt;
  const int k = name[3] - '1';
  if (k < 0 || k >= key_count) return std::nullopt;
  return std::pair{k, name.substr(5)};
}

std::string apply_list(Tsettings& record, const ListField& field, int k, std::string_view name,
                       std::string_view value) {
  const auto number = list_value(field, value);
  if (!number) return concat("unknown value \"", value, "\" for ", name, "; one of ", choices(field));
  field.byte(record, k) = *number;
  return {};
}

}  // namespace

std::string apply_assignment(Tsettings& record, std::string_view assignment) {
  const std::size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) return concat("\"", assignment, "\" is not NAME=VALUE");
  const std::string_view name = assignment.substr(0, equals);
  const std::string_view value = assignment.substr(equals + 1);
  if (const ListField* field = find_field(panel_fields(), name)) return apply_list(record, *field, 0, name, value);
  if (const auto key = key_name(name)) {
    const auto [k, rest] = *key;
    if (same_text(rest, "cap0") || same_text(rest, "caption1")) return set_caption(record, k, 0, value);
    if (same_text(rest, "cap1") || same_text(rest, "caption2")) return set_caption(record, k, 1, value);
    if (const ListField* field = find_field(key_fields(), rest)) return apply_list(record, *field, k, name, value);
  }
  return concat("unknown name \"", name, "\"; see tm84d-cli set --help");
}

std::string assignment_help() {
  std::string text = "Names (N is the key, 1-5) and values (list text, alias or number):\n";
  for (const ListField& f : key_fields()) {
    text += "  keyN." + std::string(f.names[0]) + " (also keyN." + std::string(f.names[1]) + "): " + choices(f) + "\n";
  }
  text += "  keyN.cap0, keyN.cap1 (also keyN.caption1, keyN.caption2): upper and lower caption,\n"
          "      at most 8 characters of code page 1251 (Latin and Cyrillic letters)\n";
  for (const ListField& f : panel_fields()) {
    text += "  " + std::string(f.names[0]) + " (also " + std::string(f.names[1]) + "): " + choices(f) + "\n";
  }
  return text;
}

}  // namespace tm84d::cli
