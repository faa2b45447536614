#pragma once
// Reading a file the operator named (in a file dialog or on the command line). The name may be
// a FIFO or a device, whose plain open() would wait for a writer forever: such files are
// refused before anything waits on them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tm84d {

struct ChosenFileError {
  enum class Stage { open, read };
  Stage stage = Stage::open;
  std::string reason;  // the system's words, e.g. "No such file or directory"
};

// The first `limit` bytes of the regular file at `path` (fewer if it is shorter). Opening never
// blocks; anything but a regular file fails at the open stage.
std::variant<std::vector<std::uint8_t>, ChosenFileError> read_chosen_file(const std::string& path,
                                                                          std::size_t limit);

}  // namespace tm84d
