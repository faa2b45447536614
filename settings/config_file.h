#pragma once
// Configuration files: exactly the 113 written bytes of the settings record, no header, no
// check of their own. Reading and writing them, for the window and the command-line tool alike,
// each of which puts a failure into its own words.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/chosen_file.h"
#include "base/whole_file.h"
#include "settings/tsettings.h"

namespace tm84d {

// The start of a configuration file.
struct ConfigFile {
  std::vector<std::uint8_t> bytes;  // at most the 113 bytes a record takes
  bool longer = false;              // whether more bytes followed them
};

// Reads no more than a record takes and one byte to tell whether the file is longer, so that
// neither a huge file nor an endless stream is read whole; anything but a regular file is
// refused before it can block.
std::variant<ConfigFile, ChosenFileError> read_config_file(const std::string& path);
// What a file that starts with `start` (read as above: at most a record and one byte) holds.
ConfigFile config_file_of(std::vector<std::uint8_t> start);

// Writes the 113 bytes to the file the operator chose, whole or not at all: a failed write
// leaves an existing file as it was.
std::optional<WholeFileError> write_config_file(const std::string& path, const WrittenBytes& bytes);
// The same for a name looked at before the record was read (look_at_chosen_name): nothing that
// came to the name meanwhile is written through or replaced.
std::optional<WholeFileError> write_config_file(const ChosenName& target, const WrittenBytes& bytes);

}  // namespace tm84d
