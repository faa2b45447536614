#pragma once
// Writing a whole file: the name holds either the file that was there or the whole new one,
// never a part. The bytes go to a temporary file beside it, unbuffered, are synced and
// renamed over the name; a failure leaves the old file as it was and no temporary behind.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/chosen_name.h"

namespace tm84d {

// What a whole-file write may replace.
enum class WholeFileTarget {
  // A name the operator chose, looked at now: as write_chosen_file with what stands there.
  chosen,
  // A name that is the program's own: whatever is at the name, but a directory, gives way to a
  // regular file with the permissions 0644; no link is followed.
  own,
  // A name that is the program's own where nothing is yet: the file is made as for `own`, but
  // whatever is at the name when the file is put in place, also what came meanwhile, stays as
  // it is, and the write fails at the rename with EEXIST.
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
  int error = 0;       // the system's errno where it gave one, for words of the caller's own
};

std::optional<WholeFileError> write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                               WholeFileTarget target);

// Writes to a name the operator chose, as it was looked at before (look_at_chosen_name): a link
// is followed to its file, and only a regular file, or no file, is replaced, keeping its
// permissions; a new file gets 0666 less the umask. Where nothing stood, the file is put in
// place only if nothing stands there yet (what came meanwhile stays, and the write fails with
// EEXIST); over a file, only if it is still the same file of the same owner.
std::optional<WholeFileError> write_chosen_file(const ChosenName& looked, std::span<const std::uint8_t> bytes);

}  // namespace tm84d
