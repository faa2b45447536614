#pragma once
// Where the program keeps "HID_Lib.dll": in the working directory where that folder can be
// written, otherwise in the user's own cache folder. The file is derived from the program
// (checked against the library it carries and rewritten whenever it differs) and may be
// deleted at any time, which is what the cache folder of the XDG base directories is for.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace tm84d {

struct LibraryFolders {
  LibraryFolders() = default;
  // One folder and no other (tests, tools that keep the file in a folder of their own).
  LibraryFolders(std::filesystem::path working_dir) : working(std::move(working_dir)) {}

  std::filesystem::path working;  // tried first; empty to go to `per_user` at once
  std::string working_note;       // why `working` is empty, for the note on standard error
  std::string error;              // the folders cannot be had: the library cannot be placed
  std::filesystem::path per_user;  // where the file goes when `working` cannot be written
};

// The running program's folders: the working directory and $XDG_CACHE_HOME/tm84d (by default
// ~/.cache/tm84d). The home folder, where a desktop menu starts programs, is not used as a
// working directory, so a launcher leaves no file among the user's own. A working directory
// that cannot be had (deleted, or a folder above it not searchable) is an error.
LibraryFolders program_library_folders();

struct LibraryPlacement {
  std::filesystem::path dir;  // where the file is; empty on failure
  std::string note;           // set when the per-user folder stood in for the working directory
  std::string error;          // why the file could not be placed
};

// Makes sure one of the folders holds exactly `image` as "HID_Lib.dll". The working folder
// wins wherever it already holds the file or can be written; only a folder that the user
// may not write to sends the file to the per-user folder (created private if need be).
LibraryPlacement place_library_file(const LibraryFolders& folders, std::span<const std::uint8_t> image);

}  // namespace tm84d
