#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tm84d::cli {

struct ReadError {
  std::string reason;  // e.g. "No such file or directory"
};

// The first bytes of a file; `truncated` tells whether more followed.
struct FileStart {
  std::vector<std::uint8_t> bytes;
  bool truncated = false;
};

// Reads at most `limit` bytes, so that neither a huge file nor an endless stream is read whole.
std::variant<FileStart, ReadError> read_file_start(const std::string& path, std::size_t limit);

}  // namespace tm84d::cli
