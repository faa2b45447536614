#include <span>
#include <string_view>
#include <variant>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/read_file.h"
#include "settings/tsettings.h"
#include "settings/value_names.h"

namespace tm84d::cli {
namespace {

std::string brightness_text(std::uint8_t brg) {
  // The window shows brightness by its three low bits and sends the byte back unchanged.
  std::string text = value_text(brightness_names, brg & 7);
  if (brg > 7) text += " (byte value " + std::to_string(brg) + ")";
  return text;
}

void print_text(std::ostream& out, const Tsettings& s) {
  const auto line = [&](std::string_view label, const std::string& value) {
    out << "  " << label << value << '\n';
  };
  for (int k = 0; k < key_count; ++k) {
    out << "Key " << k + 1 << '\n';
    line("Output type:     ", value_text(otype_names, s.otype[k]));
    line("Light source:    ", value_text(source_names, s.source[k]));
    line("Active colour:   ", value_text(color_names, s.act_color[k]));
    line("Inactive colour: ", value_text(color_names, s.nact_color[k]));
    line("Group:           ", value_text(group_names, s.group[k]));
    line("Pressed:         ", std::to_string(s.pressed[k]));
    line("Captions:        ", quoted(read_caption(s, k, 0)) + " " + quoted(read_caption(s, k, 1)));
  }
  out << "Brightness:          " << brightness_text(s.brg) << '\n';
  out << "Key switch function: " << value_text(key_func_names, s.key_func) << '\n';
  out << "Reserved byte:       " << int{s.reserved} << '\n';
}

void print_json(std::ostream& out, const Tsettings& s) {
  const auto field = [](std::string_view name, int value) {
    std::string text = "\"";
    text.append(name).append("\": ").append(std::to_string(value));
    return text;
  };
  out << "{\"keys\": [";
  for (int k = 0; k < key_count; ++k) {
    out << (k ? ", " : "") << '{' << field("otype", s.otype[k]) << ", " << field("source", s.source[k])
        << ", " << field("act_color", s.act_color[k]) << ", " << field("nact_color", s.nact_color[k])
        << ", " << field("group", s.group[k]) << ", " << field("pressed", s.pressed[k])
        << ", \"cap\": [" << quoted(read_caption(s, k, 0)) << ", " << quoted(read_caption(s, k, 1))
        << "]}";
  }
  out << "], " << field("brg", s.brg) << ", " << field("reserved", s.reserved) << ", "
      << field("key_func", s.key_func) << "}\n";
}

}  // namespace

void print_settings(std::ostream& out, const Tsettings& s, bool json) {
  if (json) {
    print_json(out, s);
  } else {
    print_text(out, s);
  }
}

int decode(const std::string& path, bool json, Output io) {
  const auto read = read_file_start(path, written_size);
  if (const auto* error = std::get_if<ReadError>(&read)) {
    report_error(io, "cannot read " + path, error->reason);
    return exit_refused;
  }
  const FileStart& file = std::get<FileStart>(read);
  // As the window loads a file: its first bytes over the record, here an all-zero one.
  Tsettings s{};
  overlay_written(s, file.bytes);
  if (json) {
    print_settings(io.out, s, true);
    return exit_ok;
  }
  if (file.bytes.size() < written_size) {
    io.out << "The file holds " << file.bytes.size() << " of 113 bytes; the rest reads as zero.\n";
  } else if (file.truncated) {
    io.out << "The file is longer than 113 bytes; the rest is ignored.\n";
  }
  print_settings(io.out, s, false);
  return exit_ok;
}

}  // namespace tm84d::cli
