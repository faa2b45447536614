#include "link/library_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "link/access_diagnosis.h"
#include "link/library_file.h"

namespace tm84d {
namespace {

namespace fs = std::filesystem;
using Trouble = FolderTrouble;

// An absolute path from the environment; a relative value is to be ignored, as if unset.
fs::path environment_path(const char* name) {
  const char* value = std::getenv(name);
  fs::path path = value != nullptr ? value : "";
  return path.is_absolute() ? path : fs::path();
}

fs::path cache_home() {
  if (fs::path xdg = environment_path("XDG_CACHE_HOME"); !xdg.empty()) return xdg;
  if (fs::path home = environment_path("HOME"); !home.empty()) return home / ".cache";
  return {};
}

fs::path temporary_folder() {
  fs::path root = environment_path("TMPDIR");
  if (root.empty()) root = "/tmp";
  return root / ("tm84d-" + std::to_string(::geteuid()));
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ignored;
  return !a.empty() && !b.empty() && fs::equivalent(a, b, ignored);
}

bool owned_by_me(const struct stat& info) { return info.st_uid == ::geteuid(); }

FolderAttempt failed(const fs::path& dir, int error) { return {dir, Trouble::failed, error}; }

std::optional<FolderAttempt> make_own_folder(const fs::path& dir);

// The folder a folder of the program's goes into: it must be there (it is made where it is
// missing) and be the user's own, or one like /tmp, where everyone may make folders and no one
// may remove another's (the sticky bit). It may be a link (a home's ~/.cache often is).
std::optional<FolderAttempt> make_room_in(const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    const int error = errno;
    if (error != ENOENT || dir == dir.parent_path()) return failed(dir, error);
    return make_own_folder(dir);
  }
  if (!S_ISDIR(info.st_mode)) return failed(dir, ENOTDIR);
  if (!owned_by_me(info) && (info.st_mode & S_ISVTX) == 0) return FolderAttempt{dir, Trouble::other_owner, 0};
  return std::nullopt;
}

// A folder of the user's own, itself and not a link to one; made private where it is missing,
// as the XDG base directories want their folders, and so are the folders missing above it.
std::optional<FolderAttempt> make_own_folder(const fs::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno != ENOENT) return failed(dir, errno);
    if (auto trouble = make_room_in(dir.parent_path())) return trouble;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failed(dir, errno);
    // Looked at again: it may have come from someone else meanwhile.
    if (::lstat(dir.c_str(), &info) != 0) return failed(dir, errno);
  }
  if (!S_ISDIR(info.st_mode)) return failed(dir, ENOTDIR);
  if (!owned_by_me(info)) return FolderAttempt{dir, Trouble::other_owner, 0};
  return std::nullopt;
}

std::optional<FolderAttempt> try_own_folder(const fs::path& dir, std::span<const std::uint8_t> image) {
  if (auto trouble = make_own_folder(dir)) return trouble;
  if (const int error = ensure_library_file(dir, image); error != 0) return failed(dir, error);
  return std::nullopt;
}

// The working directory keeps whatever it holds under the file's name: the program's own file
// is taken, a missing one is written, and anything else is the operator's (another platform's
// library beside its files, say) and is left alone.
std::optional<FolderAttempt> try_working_folder(const fs::path& dir, std::span<const std::uint8_t> image) {
  const fs::path file = dir / hid_library_file_name;
  if (library_file_matches(file, image)) return std::nullopt;
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) return FolderAttempt{dir, Trouble::foreign_file, 0};
  if (::stat(dir.c_str(), &info) == 0 && !owned_by_me(info)) return FolderAttempt{dir, Trouble::other_owner, 0};
  const int error = add_library_file(dir, image);
  if (error == EEXIST && !library_file_matches(file, image)) return FolderAttempt{dir, Trouble::foreign_file, 0};
  if (error != 0 && error != EEXIST) return failed(dir, error);
  return std::nullopt;
}

std::string why(const FolderAttempt& attempt) {
  switch (attempt.trouble) {
    case Trouble::gone:
      return "cannot be had: " + english_error_text(attempt.error);
    case Trouble::home:
      return "the home folder";
    case Trouble::other_owner:
      return "belongs to another user";
    case Trouble::foreign_file:
      return "holds a HID_Lib.dll of its own";
    case Trouble::failed:
      return english_error_text(attempt.error);
  }
  return {};
}

}  // namespace

LibraryFolders program_library_folders() {
  LibraryFolders folders;
  std::error_code error;
  const fs::path cwd = fs::current_path(error);
  const fs::path home = environment_path("HOME");
  if (error) {
    folders.passed_over.push_back({{}, Trouble::gone, error.value()});
  } else if (same_folder(cwd, home)) {
    // A launcher leaves no file among the user's own.
    folders.passed_over.push_back({cwd, Trouble::home, 0});
  } else {
    folders.working = cwd;
  }
  const fs::path runtime = environment_path("XDG_RUNTIME_DIR");
  for (const fs::path& own : {cache_home(), runtime}) {
    if (!own.empty()) folders.own.push_back(own / "tm84d");
  }
  folders.own.push_back(temporary_folder());
  return folders;
}

LibraryPlacement place_library_file(const LibraryFolders& folders, std::span<const std::uint8_t> image) {
  LibraryPlacement placement{{}, folders.passed_over};
  if (!folders.working.empty()) {
    const auto trouble = try_working_folder(folders.working, image);
    if (!trouble) return {folders.working, placement.passed_over};
    placement.passed_over.push_back(*trouble);
  }
  for (const fs::path& dir : folders.own) {
    const auto trouble = try_own_folder(dir, image);
    if (!trouble) return {dir, placement.passed_over};
    placement.passed_over.push_back(*trouble);
  }
  return placement;
}

std::string describe(const std::vector<FolderAttempt>& passed_over) {
  std::string text;
  for (const FolderAttempt& attempt : passed_over) {
    if (!text.empty()) text += "; ";
    text += (attempt.dir.empty() ? std::string("the working directory") : attempt.dir.string()) + ": " + why(attempt);
  }
  return text;
}

bool worth_telling(const LibraryPlacement& placement) {
  return std::any_of(placement.passed_over.begin(), placement.passed_over.end(),
                     [](const FolderAttempt& attempt) { return attempt.trouble != Trouble::home; });
}

}  // namespace tm84d
