#pragma once
// Putting the HID access library into a folder and loading it.
//
// The file "HID_Lib.dll" is written whole or not at all (temporary file, fsync, rename), and
// never loaded: the bytes that are loaded are the carried ones, from a sealed memory file, so
// nothing that happens to the file can change what runs. Which folder takes the file, and
// whether a file already there may be replaced, is library_folder.h's choice.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

namespace tm84d {

inline constexpr const char* hid_library_file_name = "HID_Lib.dll";

// Makes dir/"HID_Lib.dll" a regular file holding exactly `image`, replacing whatever else is
// there under that name. 0 on success, otherwise the errno of the step that failed.
int ensure_library_file(const std::filesystem::path& dir, std::span<const std::uint8_t> image);

// Writes `image` as dir/"HID_Lib.dll" where nothing is there under that name, and leaves
// whatever is: EEXIST then, also when it came while the file was being written. 0 on success,
// otherwise the errno of the step that failed.
int add_library_file(const std::filesystem::path& dir, std::span<const std::uint8_t> image);

// True when `path` names a regular file (not followed through a link) holding exactly `image`.
bool library_file_matches(const std::filesystem::path& path, std::span<const std::uint8_t> image);

// Loads `image` as a shared library; a dlopen handle, or what went wrong. The library is never
// unloaded: its reader thread runs until the process ends.
std::variant<void*, std::string> load_library_image(std::span<const std::uint8_t> image);

}  // namespace tm84d
