/*
 * Lays a file's bytes over a zeroed record and prints it, so a file of the wrong size is shown
 * with a remark, where read_config refuses it.
 */
#include <variant>

#include "cli/commands.h"
#include "cli/settings_text.h"
#include "settings/config_file.h"
#include "settings/tsettings.h"

namespace tm84d::cli {

int decode(const std::string& path, bool json, Output io) {
  const auto read = read_config_file(path);
  if (const auto* error = std::get_if<ChosenFileError>(&read)) {
    report_error(io, "cannot read " + path, error->reason);
    return exit_refused;
  }
  const ConfigFile& file = std::get<ConfigFile>(read);
  // As the window loads a file: its first bytes over the record, here an all-zero one.
  Tsettings s{};
  overlay_written(s, file.bytes);
  // JSON output returns before the size remarks, which would make it unparsable.
  if (json) {
    print_settings(io.out, s, true);
    return exit_ok;
  }
  // A 100-byte file leaves bytes 100 to 112 zero.
  if (file.bytes.size() < written_size) {
    io.out << "The file holds " << file.bytes.size() << " of 113 bytes; the rest reads as zero.\n";
  } else if (file.longer) {
    io.out << "The file is longer than 113 bytes; the rest is ignored.\n";
  }
  print_settings(io.out, s, false);
  return exit_ok;
}

}  // namespace tm84d::cli
