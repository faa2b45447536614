// Keeping "HID_Lib.dll" equal to the carried library, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "link/library_file.h"

namespace tm84d {
namespace {

namespace fs = std::filesystem;

// Puts the library into a folder in two ways: ensure_library_file makes the file equal to the
// given image even where another file, a link or a fifo has its name, and add_library_file
// succeeds where the name is free and otherwise gives EEXIST. Both return 0 or an errno value.
// Each test gets a fresh temporary folder, puts something under the library's name, makes the
// call, then looks at the bytes, the kind of file and the folder's entries. The last test hands
// bytes that are no library to load_library_image, which then yields a string with the reason.
class LibraryFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the XXXXXX in place, so it needs a writable string, and
    // dir_ is taken from it after the call.
    std::string pattern = (fs::temp_directory_path() / "link-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Byte i is (7i + 3) mod 256: 3, 10, 17 and so on. Neighbouring bytes differ, so a lost or
    // shifted byte shows, and the first byte, 3, is not the 0x7F that starts an ELF file.
    for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / hid_library_file_name; }
  void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be opened reads as empty, which never equals the image.
  std::vector<std::uint8_t> read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Only the library file itself may be left in the directory: no temporary files.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path dir_;
  std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(100000);
};

TEST_F(LibraryFile, MissingFileIsWritten) {
  EXPECT_EQ(ensure_library_file(dir_, image_), 0);
  EXPECT_EQ(read(file()), image_);
  EXPECT_EQ(entries(), std::vector<std::string>{hid_library_file_name});
}

TEST_F(LibraryFile, MatchingFileIsLeftAlone) {
  write(file(), image_);
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  EXPECT_EQ(ensure_library_file(dir_, image_), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  // A new file renamed into place would have another inode; one rewritten in place would keep its
  // inode but get a new modification time.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(LibraryFile, DifferentFilesAreReplaced) {
  auto one_byte_off = image_;
  one_byte_off[image_.size() / 2] ^= 0x01;
  // In turn: the same length with byte 50,000 changed, 99,999 bytes, 100,001 bytes, and none. A
  // comparison of sizes alone would miss the first, and one of the common bytes alone the other
  // three.
  const std::vector<std::vector<std::uint8_t>> contents = {
      one_byte_off,
      std::vector<std::uint8_t>(image_.begin(), image_.end() - 1),
      [&] { auto longer = image_; longer.push_back(0); return longer; }(),
      {},
  };
  for (const auto& content : contents) {
    write(file(), content);
    EXPECT_EQ(ensure_library_file(dir_, image_), 0) << content.size();
    EXPECT_EQ(read(file()), image_) << content.size();
    EXPECT_EQ(entries(), std::vector<std::string>{hid_library_file_name});
  }
}

TEST_F(LibraryFile, LinkIsReplacedNotFollowed) {
  // Even a link to the right bytes is replaced: what is checked must be what is there.
  const fs::path target = dir_ / "elsewhere.so";
  auto other = image_;
  // The target differs from the image, so a write that went through the link would show as a
  // changed target.
  other[0] ^= 0xFF;
  write(target, other);
  fs::create_symlink(target, file());
  EXPECT_EQ(ensure_library_file(dir_, image_), 0);
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(read(file()), image_);
  EXPECT_EQ(read(target), other);
}

TEST_F(LibraryFile, FifoIsReplacedWithoutBlocking) {
  // A plain open of a fifo for reading waits for a writer, and none comes here: a blocking open
  // would hang the test.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(ensure_library_file(dir_, image_), 0);
  EXPECT_TRUE(fs::is_regular_file(file()));
  EXPECT_EQ(read(file()), image_);
}

TEST_F(LibraryFile, UnwritablePlacesFailWithTheirError) {
  // A directory in the file's place cannot be replaced; a directory that is a plain file
  // cannot take a new file. Each fails with the system's error and nothing left behind.
  fs::create_directory(file());
  EXPECT_EQ(ensure_library_file(dir_, image_), EISDIR);
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(entries(), std::vector<std::string>{hid_library_file_name});

  const fs::path not_a_dir = dir_ / "plain";
  write(not_a_dir, {1, 2, 3});
  EXPECT_EQ(ensure_library_file(not_a_dir, image_), ENOTDIR);
  // Missing parent folders are not created; the error comes back as it is.
  EXPECT_EQ(ensure_library_file(dir_ / "missing" / "deeper", image_), ENOENT);
}

TEST_F(LibraryFile, AddingWritesOnlyWhereNothingIs) {
  EXPECT_EQ(add_library_file(dir_, image_), 0);
  EXPECT_EQ(read(file()), image_);
  EXPECT_EQ(entries(), std::vector<std::string>{hid_library_file_name});
}

// Whatever is there under the name, also the program's own file, stays as it was.
TEST_F(LibraryFile, AddingLeavesWhatIsThere) {
  auto other = image_;
  other[0] ^= 0xFF;
  const fs::path target = dir_ / "elsewhere.so";
  write(target, other);
  struct Case {
    const char* name;
    std::function<void()> make;
    fs::file_type type;
    // Empty for the other kinds, which the loop does not read: opening the fifo would block.
    std::vector<std::uint8_t> content;  // of a regular file
  };
  const std::vector<Case> cases = {
      {"different file", [&] { write(file(), other); }, fs::file_type::regular, other},
      {"the same bytes", [&] { write(file(), image_); }, fs::file_type::regular, image_},
      {"link", [&] { fs::create_symlink(target, file()); }, fs::file_type::symlink, {}},
      {"fifo", [&] { ::mkfifo(file().c_str(), 0600); }, fs::file_type::fifo, {}},
      {"directory", [&] { fs::create_directory(file()); }, fs::file_type::directory, {}},
  };
  for (const Case& c : cases) {
    c.make();
    // Equal bytes are refused as well: adding goes by whether the name is taken, not by the
    // content.
    EXPECT_EQ(add_library_file(dir_, image_), EEXIST) << c.name;
    EXPECT_EQ(fs::symlink_status(file()).type(), c.type) << c.name;
    if (c.type == fs::file_type::regular) {
      EXPECT_EQ(read(file()), c.content) << c.name;
    }
    EXPECT_EQ(read(target), other) << c.name;
    // The two are elsewhere.so and whatever the case put under the library's name.
    EXPECT_EQ(entries().size(), 2u) << c.name;  // no temporary file left
    // Frees the name for the next case, whose link, fifo or folder could not be made over an
    // existing entry. A link is removed itself, not its target.
    fs::remove(file());
  }
}

TEST_F(LibraryFile, UnloadableImagesFailWithAReason) {
  const auto empty = load_library_image({});
  ASSERT_TRUE(std::holds_alternative<std::string>(empty));
  EXPECT_NE(std::get<std::string>(empty), "");
  const auto garbage = load_library_image(image_);
  ASSERT_TRUE(std::holds_alternative<std::string>(garbage));
  EXPECT_NE(std::get<std::string>(garbage).find("load the HID library"), std::string::npos);
}

}  // namespace
}  // namespace tm84d
