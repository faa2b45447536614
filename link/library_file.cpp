#include "link/library_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/unique_fd.h"
#include "base/whole_file.h"

namespace tm84d {
namespace {

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// The kernel refuses the write seal (EBUSY) while something else still holds one of the file's
// pages for a moment, as page scanning or migration does on a busy machine: ask again shortly.
bool seal_library(int fd) {
  constexpr int attempts = 50;
  for (int attempt = 1;; ++attempt) {
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) return true;
    if (errno != EBUSY || attempt == attempts) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads the whole of `fd` and compares it with `expected`, never taking in more than one byte
// beyond it, so a huge file costs no more than a matching one.
bool content_equals(int fd, std::span<const std::uint8_t> expected) {
  std::array<std::uint8_t, 65536> chunk{};
  for (;;) {
    const std::size_t want = std::min(chunk.size(), expected.size() + 1);
    const ssize_t got = ::read(fd, chunk.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    const auto count = static_cast<std::size_t>(got);
    if (count == 0) return expected.empty();
    if (count > expected.size() || !std::equal(chunk.begin(), chunk.begin() + got, expected.begin())) {
      return false;
    }
    expected = expected.subspan(count);
  }
}

// The errno of writing `image` whole as `path`, 0 when done; EIO when the file then does not read
// back as `image`.
int write_library_file(const std::filesystem::path& path, std::span<const std::uint8_t> image,
                       WholeFileTarget target) {
  if (const auto failed = write_whole_file(path.string(), image, target)) return failed->error != 0 ? failed->error : EIO;
  return library_file_matches(path, image) ? 0 : EIO;
}

}  // namespace

bool library_file_matches(const std::filesystem::path& path, std::span<const std::uint8_t> image) {
  // No link is followed and a FIFO does not block the open; only a regular file of the right
  // size is read at all.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uintmax_t>(info.st_size) != image.size()) return false;
  return content_equals(fd.get(), image);
}

int ensure_library_file(const std::filesystem::path& dir, std::span<const std::uint8_t> image) {
  const std::filesystem::path path = dir / hid_library_file_name;
  if (library_file_matches(path, image)) return 0;
  return write_library_file(path, image, WholeFileTarget::own);
}

int add_library_file(const std::filesystem::path& dir, std::span<const std::uint8_t> image) {
  const std::filesystem::path path = dir / hid_library_file_name;
  return write_library_file(path, image, WholeFileTarget::own_new);
}

std::variant<void*, std::string> load_library_image(std::span<const std::uint8_t> image) {
  if (image.empty()) return std::string("the program carries no HID library");
  UniqueFd fd(::memfd_create(hid_library_file_name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return failure("create a memory file for the library");
  if (!write_all(fd.get(), image)) return failure("copy the library into memory");
  // Sealed, the bytes cannot change any more between here and the loader mapping them.
  if (!seal_library(fd.get())) return failure("seal the library's memory file");
  const std::string name = "/proc/self/fd/" + std::to_string(fd.get());
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    return std::string("load the HID library: ") + (reason != nullptr ? reason : "unknown error");
  }
  // The loader knows a library by the name it was opened under and hands out the one it has
  // for a name it has seen. The descriptor stays open as long as the library stays loaded
  // (the rest of the run), so no later load can come by the same name.
  fd.release();
  return library;
}

}  // namespace tm84d
