#pragma once
// Writing a whole file: the name holds either the file that was there or the whole new one,
// never a part. The bytes go to a temporary file beside it, unbuffered, are synced and
// renamed over the name; a failure leaves the old file as it was and no temporary behind.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tm84d {

// What a whole-file write may replace.
enum class WholeFileTarget {
  // A name the operator chose: a symbolic link is followed to the file it names, and only a
  // regular file (or no file) is replaced, keeping its permissions; a FIFO, a device, a
  // directory or a link to nothing is refused. A new file gets 0666 less the umask.
  chosen,
  // A name that is the program's own: whatever is at the name, but a directory, gives way to a
  // regular file with the permissions 0644; no link is followed.
  own,
  // A name that is the program's own where a file standing already must stay: the whole file
  // takes the name only while nothing is there (the stage is rename and the error EEXIST
  // otherwise).
  own_new,
};

struct WholeFileError {
  enum class Stage {
    create,  // the name was refused, or no temporary file could be made beside it
    write,   // the bytes could not all be written and synced
    rename,  // the temporary file could not be put in the name's place
  };
  Stage stage = Stage::create;
  std::string reason;  // the system's words, e.g. "No space left on device"
  int error = 0;       // the errno behind `reason`; 0 for a refusal of the name's own kind
};

std::optional<WholeFileError> write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                               WholeFileTarget target);

}  // namespace tm84d
