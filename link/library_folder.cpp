#include "link/library_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "link/library_file.h"

namespace tm84d {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Relative values are to be ignored, as if unset.
std::filesystem::path cache_home() {
  const std::filesystem::path xdg = environment("XDG_CACHE_HOME");
  if (xdg.is_absolute()) return xdg;
  const std::filesystem::path home = environment("HOME");
  if (home.is_absolute()) return home / ".cache";
  return {};
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ignored;
  return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ignored);
}

// The user may not write to it; a folder that is not there at all is another matter.
bool not_ours_to_write(const std::filesystem::path& dir) {
  if (::access(dir.c_str(), W_OK | X_OK) == 0) return false;
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

// Makes `dir` and the folders above it; the last one readable by the user alone.
std::string make_private_folder(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir.parent_path(), error);
  if (error) return "create " + dir.parent_path().string() + ": " + error.message();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "create " + dir.string() + ": " + std::strerror(errno);
  }
  return {};
}

LibraryPlacement place_per_user(const LibraryFolders& folders, std::span<const std::uint8_t> image,
                                const std::string& why) {
  if (folders.per_user.empty()) return {{}, {}, why};
  std::string reason = make_private_folder(folders.per_user);
  if (reason.empty()) reason = ensure_library_file(folders.per_user, image);
  if (!reason.empty()) return {{}, {}, why + "; " + reason};
  return {folders.per_user, why + "; the library file is kept in " + folders.per_user.string(), {}};
}

}  // namespace

LibraryFolders program_library_folders() {
  LibraryFolders folders;
  const std::filesystem::path cache = cache_home();
  if (!cache.empty()) folders.per_user = cache / "tm84d";
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) {
    folders.error = "the working directory cannot be had: " + error.message();
  } else if (same_folder(cwd, environment("HOME"))) {
    folders.working_note = "the working directory is the home folder";
  } else {
    folders.working = cwd;
  }
  return folders;
}

LibraryPlacement place_library_file(const LibraryFolders& folders, std::span<const std::uint8_t> image) {
  if (!folders.error.empty()) return {{}, {}, folders.error};
  if (folders.working.empty()) return place_per_user(folders, image, folders.working_note);
  std::string reason = ensure_library_file(folders.working, image);
  if (reason.empty()) return {folders.working, {}, {}};
  if (!not_ours_to_write(folders.working)) return {{}, {}, reason};
  return place_per_user(folders, image, reason);
}

}  // namespace tm84d
