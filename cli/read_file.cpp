#include "cli/read_file.h"

#include "base/chosen_file.h"

namespace tm84d::cli {

std::variant<FileStart, ReadError> read_file_start(const std::string& path, std::size_t limit) {
  // One byte past the limit tells whether the file is longer.
  auto read = read_chosen_file(path, limit + 1);
  if (const auto* error = std::get_if<ChosenFileError>(&read)) return ReadError{error->reason};
  FileStart start;
  start.bytes = std::get<std::vector<std::uint8_t>>(std::move(read));
  start.truncated = start.bytes.size() > limit;
  if (start.truncated) start.bytes.resize(limit);
  return start;
}

}  // namespace tm84d::cli
