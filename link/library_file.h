#pragma once
// Putting the HID access library beside the program and loading it.
//
// The file "HID_Lib.dll" is kept byte for byte equal to the library the program carries: a
// missing file is written, a different one replaced (temporary file, fsync, rename), never
// loaded. The bytes that are loaded are the carried ones, from a sealed memory file, so nothing
// that happens to the file after it was checked can change what runs.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

namespace tm84d {

inline constexpr const char* hid_library_file_name = "HID_Lib.dll";

// Makes dir/"HID_Lib.dll" a regular file holding exactly `image`. Empty on success, otherwise
// what went wrong.
std::string ensure_library_file(const std::filesystem::path& dir, std::span<const std::uint8_t> image);

// True when `path` names a regular file (not followed through a link) holding exactly `image`.
bool library_file_matches(const std::filesystem::path& path, std::span<const std::uint8_t> image);

// Loads `image` as a shared library; a dlopen handle, or what went wrong. The library is never
// unloaded: its reader thread runs until the process ends.
std::variant<void*, std::string> load_library_image(std::span<const std::uint8_t> image);

}  // namespace tm84d
