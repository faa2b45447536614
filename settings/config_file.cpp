/*
 * Reads a chosen file up to one byte past the record, cuts it to record size, and hands writes to
 * the shared file writers.
 */
#include "settings/config_file.h"

namespace tm84d {

std::variant<ConfigFile, ChosenFileError> read_config_file(const std::string& path) {
  auto read = read_chosen_file(path, written_size + 1);
  if (auto* error = std::get_if<ChosenFileError>(&read)) return std::move(*error);
  return config_file_of(std::get<std::vector<std::uint8_t>>(std::move(read)));
}

ConfigFile config_file_of(std::vector<std::uint8_t> start) {
  ConfigFile file;
  file.bytes = std::move(start);
  // A file of 114 bytes or more gives longer = true and 113 bytes kept; a shorter one stays short.
  file.longer = file.bytes.size() > written_size;
  if (file.longer) file.bytes.resize(written_size);
  return file;
}

std::optional<WholeFileError> write_config_file(const std::string& path, const WrittenBytes& bytes) {
  return write_whole_file(path, bytes, WholeFileTarget::chosen);
}

std::optional<WholeFileError> write_config_file(const ChosenName& target, const WrittenBytes& bytes) {
  return write_chosen_file(target, bytes);
}

}  // namespace tm84d
