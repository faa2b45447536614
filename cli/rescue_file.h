#pragma once
// The copy of a panel's settings that `flash --keep-settings` makes before it touches the
// panel, so that no failure on the way loses them. It is a file of the user's own in a folder
// of the user's own: another local user can neither read it nor plant a link or a file at its
// name, and nothing a device reports as its serial number can move it elsewhere.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tm84d::cli {

struct RescueFile {
  std::string path;   // the file written; empty when none could be
  std::string error;  // why not
};

// Writes `bytes` to a new file named from `serial` in $XDG_STATE_HOME/tm84d (by default
// ~/.local/state/tm84d), made with mode 0700 when missing, or, when that folder cannot be had
// or is not this user's own with mode 0700 and no symbolic link, in a new private folder
// under $TMPDIR (or /tmp). A file already at the name is left as it is and the next free name
// taken, so an older copy is never lost.
RescueFile write_rescue_file(std::string_view serial, std::span<const std::uint8_t> bytes);

// Whether `path` names a file that write_rescue_file made: a file named as it names them in a
// folder it uses, which is still this user's own with mode 0700.
bool is_rescue_file(const std::string& path);

// Removes a rescue file once its settings are back on the panel, and its folder when that was
// a temporary one and is now empty. Empty on success, otherwise the system's words.
std::string remove_rescue_file(const std::string& path);

// Pure parts.
// The file name for `serial`: "settings-", the serial number with every byte outside
// [A-Za-z0-9.-] escaped (base/safe_name.h), then "-N" from the second attempt on, then ".cfg".
std::string rescue_name(std::string_view serial, int attempt);
// The bytes as lower-case hexadecimal digits, two per byte, on one line.
std::string hex_text(std::span<const std::uint8_t> bytes);

}  // namespace tm84d::cli
