#pragma once
// Where the program keeps "HID_Lib.dll". The file is derived from the program: the bytes that
// are loaded are always the carried ones (library_file.h), so the file only has to be there.
// It goes into the working directory where the program may put it there, otherwise into the
// first of the user's own folders that serves: the cache folder of the XDG base directories,
// which is for files that may be deleted at any time, the runtime folder, and a private folder
// in the temporary directory. The program never writes over a file that is not its own, and
// never fills a folder of another user's (as root under sudo, in the invoking user's home).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tm84d {

// Why a folder did not take the library file.
enum class FolderTrouble {
  gone,          // the working directory cannot be had (deleted, or a folder above it not searchable)
  home,          // the working directory is the home folder, where a desktop menu starts programs
  other_owner,   // the folder, or the folder it would be made in, belongs to another user
  foreign_file,  // the working directory holds a "HID_Lib.dll" that is not the program's: left as it is
  failed,        // the folder could not be made or the file not written there
};

struct FolderAttempt {
  std::filesystem::path dir;  // empty for `gone`
  FolderTrouble trouble = FolderTrouble::failed;
  int error = 0;  // the errno, for `gone` and `failed`
  bool operator==(const FolderAttempt&) const = default;
};

struct LibraryFolders {
  LibraryFolders() = default;
  // One folder of the caller's own and no other (tests, tools that keep the file in a folder
  // of their own).
  LibraryFolders(std::filesystem::path own_folder) : own{std::move(own_folder)} {}

  std::vector<FolderAttempt> passed_over;  // folders known beforehand not to serve
  std::filesystem::path working;           // tried first, unless empty; a foreign file there is kept
  std::vector<std::filesystem::path> own;  // then these, in order: made private where missing, the
                                           // file in them replaced when it differs
};

// The running program's folders: the working directory (passed over when it cannot be had, is
// the home folder or belongs to another user), then $XDG_CACHE_HOME/tm84d (by default
// ~/.cache/tm84d), $XDG_RUNTIME_DIR/tm84d and $TMPDIR/tm84d-UID (by default /tmp/tm84d-UID).
LibraryFolders program_library_folders();

struct LibraryPlacement {
  std::filesystem::path dir;               // the folder that holds the file; empty when none could
  std::vector<FolderAttempt> passed_over;  // the folders before it, in order, and why they did not serve
};

// Makes sure one of the folders holds exactly `image` as "HID_Lib.dll".
LibraryPlacement place_library_file(const LibraryFolders& folders, std::span<const std::uint8_t> image);

// The folders passed over and why, in English: "FOLDER: WHY; FOLDER: WHY".
std::string describe(const std::vector<FolderAttempt>& passed_over);

// Whether the user should hear where the file went: a folder was passed over for a reason other
// than the home folder (which a start from a desktop menu always passes over).
bool worth_telling(const LibraryPlacement& placement);

}  // namespace tm84d
