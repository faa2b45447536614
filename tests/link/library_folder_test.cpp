// Which folder takes "HID_Lib.dll", on real folders: the working directory keeps whatever it
// holds under that name, the program's own folders are made private and take the file, and
// only when none serves is there no place, with every folder's reason in order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "link/library_file.h"
#include "link/library_folder.h"

namespace tm84d {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
// Finds a folder for the library: place_library_file tries the working directory, then the
// program's own folders in order, and returns the one that took the image with the list of those
// passed over. The working directory serves if the name is free or already holds the same bytes;
// in an own folder a wrong file is replaced. Each entry of the list holds a folder, a kind of
// trouble and an errno value, from which worth_telling decides whether to speak and describe makes
// the text. The ProgramFolders tests cover the step before, where program_library_folders draws up
// the candidates and may start that list itself.
constexpr uid_t nobody = 65534;

void write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses lstat, so a link would show its own mode and not its target's. A path that cannot be
// examined gives 0, which fails the comparisons with 0700.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class LibraryFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "link-folder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(work());
    for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<std::uint8_t>(i * 5 + 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path work() const { return dir_ / "work"; }
  // SetUp creates neither this folder nor its parent, so placing the file here has two levels to
  // make. Some tests put a plain file in the parent's place to make that fail.
  fs::path cache() const { return dir_ / "cache" / "tm84d"; }
  fs::path spare() const { return dir_ / "spare"; }
  // Tests that want to start at the own folders clear `working`: an empty path there is skipped
  // without an entry in the list.
  LibraryFolders folders() const {
    LibraryFolders f;
    f.working = work();
    f.own = {cache(), spare()};
    return f;
  }

  fs::path dir_;
  Bytes image_ = Bytes(4096);
};

TEST_F(LibraryFolder, AnEmptyWorkingDirectoryTakesTheFile) {
  const LibraryPlacement placed = place_library_file(folders(), image_);
  EXPECT_EQ(placed.dir, work());
  EXPECT_TRUE(placed.passed_over.empty());
  EXPECT_EQ(read(work() / hid_library_file_name), image_);
  // The search ends at the first folder that serves, so the later ones are not even created.
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_FALSE(worth_telling(placed));
}

TEST_F(LibraryFolder, TheProgramsOwnFileInTheWorkingDirectoryIsTakenAsItIs) {
  write(work() / hid_library_file_name, image_);
  const auto before = fs::last_write_time(work() / hid_library_file_name);
  const LibraryPlacement placed = place_library_file(folders(), image_);
  EXPECT_EQ(placed.dir, work());
  // An unchanged time shows that the matching file was not written again.
  EXPECT_EQ(fs::last_write_time(work() / hid_library_file_name), before);
}

struct ForeignCase {
  const char* name;
  std::function<void(const fs::path& file, const Bytes& image)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ForeignCase. Without it, a failure would print the struct's raw bytes.
void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignFile : public LibraryFolder, public testing::WithParamInterface<ForeignCase> {};

// Anything else under the name is the operator's: it stays exactly as it was, and the file
// goes to the first own folder, which is made private on the way.
TEST_P(ForeignFile, IsLeftAloneAndTheCacheTakesTheFile) {
  const fs::path file = work() / hid_library_file_name;
  GetParam().make(file, image_);
  const fs::file_type type = fs::symlink_status(file).type();
  // Read only when it is a regular file: opening the fifo would block, and a link would give its
  // target's bytes.
  const Bytes content = type == fs::file_type::regular ? read(file) : Bytes();
  const LibraryPlacement placed = place_library_file(folders(), image_);
  EXPECT_EQ(placed.dir, cache());
  ASSERT_EQ(placed.passed_over.size(), 1u);
  // The errno value is 0 because no system call failed: the folder was turned down for what it
  // holds.
  EXPECT_EQ(placed.passed_over[0], (FolderAttempt{work(), FolderTrouble::foreign_file, 0}));
  EXPECT_TRUE(worth_telling(placed));
  EXPECT_EQ(fs::symlink_status(file).type(), type);
  if (type == fs::file_type::regular) {
    EXPECT_EQ(read(file), content);
  }
  EXPECT_EQ(read(cache() / hid_library_file_name), image_);
  EXPECT_EQ(mode_of(cache()), 0700u);
  // The parent was missing too, and is made just as private as the folder inside it.
  EXPECT_EQ(mode_of(cache().parent_path()), 0700u);
  // One entry, the foreign one: no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(work()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    WorkingDirectory, ForeignFile,
    testing::Values(ForeignCase{"another_library",
                                [](const fs::path& f, const Bytes&) {
                                  write(f, {'M', 'Z', 0x90});
                                }},
                    ForeignCase{"one_byte_off",
                                [](const fs::path& f, const Bytes& image) {
                                  Bytes off = image;
                                  // The difference sits in the last byte, so a comparison that
                                  // stops early would take the file for the program's own.
                                  off.back() ^= 1;
                                  write(f, off);
                                }},
                    ForeignCase{"empty_file", [](const fs::path& f, const Bytes&) { write(f, {}); }},
                    ForeignCase{"folder", [](const fs::path& f, const Bytes&) { fs::create_directory(f); }},
                    ForeignCase{"link_to_the_same_bytes",
                                [](const fs::path& f, const Bytes& image) {
                                  // Two levels up from the file is the test's own folder, outside
                                  // the working directory, which therefore still holds a single
                                  // entry. The bytes are the right ones, so it is being a link
                                  // that makes it foreign.
                                  write(f.parent_path().parent_path() / "same.so", image);
                                  fs::create_symlink(f.parent_path().parent_path() / "same.so", f);
                                }},
                    ForeignCase{"fifo", [](const fs::path& f, const Bytes&) { ::mkfifo(f.c_str(), 0600); }}),
    [](const testing::TestParamInfo<ForeignCase>& param) { return std::string(param.param.name); });

// The opposite of the working directory's rule: under an own folder a file with the wrong bytes is
// overwritten, not respected.
TEST_F(LibraryFolder, AWrongFileInAnOwnFolderIsReplaced) {
  fs::create_directories(cache());
  write(cache() / hid_library_file_name, {1, 2, 3});
  LibraryFolders f = folders();
  f.working.clear();
  const LibraryPlacement placed = place_library_file(f, image_);
  EXPECT_EQ(placed.dir, cache());
  EXPECT_EQ(read(cache() / hid_library_file_name), image_);
}

// Each folder that cannot serve is passed over with its reason, the next one tried.
TEST_F(LibraryFolder, FoldersThatCannotServeArePassedOverInOrder) {
  // A folder under the library's name counts as a foreign file, so the first entry has no errno
  // value, while the second carries the system's ENOTDIR.
  fs::create_directory(work() / hid_library_file_name);
  write(dir_ / "cache", {'x'});  // the cache's parent is a plain file
  const LibraryPlacement placed = place_library_file(folders(), image_);
  EXPECT_EQ(placed.dir, spare());
  const std::vector<FolderAttempt> expected = {{work(), FolderTrouble::foreign_file, 0},
                                               {cache(), FolderTrouble::failed, ENOTDIR}};
  EXPECT_EQ(placed.passed_over, expected);
}

TEST_F(LibraryFolder, WithNoFolderThatServesThereIsNoPlace) {
  LibraryFolders f = folders();
  // Trouble found while the candidates were drawn up comes in with them. Placing must keep it at
  // the head of the list and add its own entries after it.
  f.passed_over.push_back({{}, FolderTrouble::gone, ENOENT});
  f.working.clear();
  write(dir_ / "cache", {'x'});
  // Here the own folder itself is a plain file, while for the cache it is the parent; both end as
  // ENOTDIR.
  write(spare(), {'y'});
  const LibraryPlacement placed = place_library_file(f, image_);
  EXPECT_TRUE(placed.dir.empty());
  const std::vector<FolderAttempt> expected = {{{}, FolderTrouble::gone, ENOENT},
                                               {cache(), FolderTrouble::failed, ENOTDIR},
                                               {spare(), FolderTrouble::failed, ENOTDIR}};
  EXPECT_EQ(placed.passed_over, expected);
  EXPECT_NE(describe(placed.passed_over).find("Not a directory"), std::string::npos);
}

// An own folder must be the user's own, itself and not a link to one.
TEST_F(LibraryFolder, ALinkInPlaceOfAnOwnFolderIsNotFollowed) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(cache().parent_path());
  // The link leads to a folder of the same user, so ownership of the target would not rule it out;
  // the link itself does.
  fs::create_directory_symlink(dir_ / "elsewhere", cache());
  LibraryFolders f = folders();
  f.working.clear();
  const LibraryPlacement placed = place_library_file(f, image_);
  EXPECT_EQ(placed.dir, spare());
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / hid_library_file_name));
}

// Another user's folders (as the invoking user's home is to root under sudo) get nothing:
// neither the working directory, nor a folder made in one, nor one of theirs in place of the
// program's. A sticky folder such as /tmp, in which no one may remove another's folders, takes
// a folder of the user's own.
TEST_F(LibraryFolder, AnotherUsersFoldersGetNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  const fs::path theirs = dir_ / "theirs";
  const fs::path sticky = dir_ / "sticky";
  fs::create_directories(theirs / "tm84d");
  fs::create_directories(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  // Any user but root would do as the new owner. The test's top folder stays root's, so the
  // refusals come from these four alone.
  for (const fs::path& p : {work(), theirs, theirs / "tm84d", sticky}) ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
  LibraryFolders f;
  f.working = work();
  // Three situations in order: a folder still to be made inside another user's, an existing one of
  // that user's, and one to be made in a sticky folder.
  f.own = {theirs / ".cache" / "tm84d", theirs / "tm84d", sticky / "tm84d-0"};
  const LibraryPlacement placed = place_library_file(f, image_);
  EXPECT_EQ(placed.dir, sticky / "tm84d-0");
  // The second entry names `theirs`, not the .cache/tm84d asked for: it is the existing folder in
  // which the missing ones would have been made, and its owner is the reason.
  const std::vector<FolderAttempt> expected = {{work(), FolderTrouble::other_owner, 0},
                                               {theirs, FolderTrouble::other_owner, 0},
                                               {theirs / "tm84d", FolderTrouble::other_owner, 0}};
  EXPECT_EQ(placed.passed_over, expected);
  EXPECT_FALSE(fs::exists(work() / hid_library_file_name));
  // Not even the intermediate folder appears, so the owner is checked before anything is created.
  EXPECT_FALSE(fs::exists(theirs / ".cache"));
  EXPECT_FALSE(fs::exists(theirs / "tm84d" / hid_library_file_name));
  EXPECT_EQ(mode_of(sticky / "tm84d-0"), 0700u);
}

// Being the home folder is the one kind of trouble here that stays untold. One other entry is
// enough to tell: home alone gives false, home followed by a cache that failed with EROFS gives
// true.
TEST(LibraryNote, TellsOnlyOfFoldersPassedOverForAReason) {
  const struct {
    std::vector<FolderAttempt> passed_over;
    bool told;
  } cases[] = {
      {{}, false},
      {{{"/home/u", FolderTrouble::home, 0}}, false},
      {{{"/home/u", FolderTrouble::home, 0}, {"/home/u/.cache/tm84d", FolderTrouble::failed, EROFS}}, true},
      {{{"/w", FolderTrouble::foreign_file, 0}}, true},
      {{{{}, FolderTrouble::gone, ENOENT}}, true},
      {{{"/home/u", FolderTrouble::other_owner, 0}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(worth_telling({"/somewhere", c.passed_over}), c.told) << describe(c.passed_over);
}

// The running program's choice of folders, from its working directory and environment.
class ProgramFolders : public LibraryFolder {
 protected:
  void SetUp() override {
    LibraryFolder::SetUp();
    // The environment and the working directory belong to the whole process, so both are saved
    // here and put back in TearDown; otherwise later tests would inherit them.
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that it
      // can be unset again. The value is copied because a later setenv may invalidate getenv's
      // pointer.
      saved_.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
    }
    before_ = fs::current_path();
  }
  void TearDown() override {
    // Must come before the base TearDown, which deletes the folder the process may still be
    // standing in.
    fs::current_path(before_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    LibraryFolder::TearDown();
  }
  static void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  fs::path before_;
};

TEST_F(ProgramFolders, WorkingDirectoryThenCacheRuntimeAndTemporaryFolders) {
  set("HOME", dir_ / "home");
  set("XDG_CACHE_HOME", dir_ / "xdg-cache");
  set("XDG_RUNTIME_DIR", dir_ / "run");
  set("TMPDIR", dir_ / "tmp");
  fs::current_path(work());
  const LibraryFolders f = program_library_folders();
  EXPECT_TRUE(f.passed_over.empty());
  EXPECT_EQ(f.working, work());
  // The temporary folder is shared between users, so the name carries the effective user id, as in
  // tm84d-0 for root. The cache and runtime folders use the plain name.
  const std::string temporary = "tm84d-" + std::to_string(::geteuid());
  // HOME is set but adds nothing: an absolute XDG_CACHE_HOME takes the place of its .cache folder.
  const std::vector<fs::path> own = {dir_ / "xdg-cache" / "tm84d", dir_ / "run" / "tm84d", dir_ / "tmp" / temporary};
  EXPECT_EQ(f.own, own);
}

TEST_F(ProgramFolders, RelativeOrMissingVariablesAreIgnored) {
  set("HOME", dir_ / "home");
  set("XDG_CACHE_HOME", "relative/cache");
  set("XDG_RUNTIME_DIR", "relative/run");
  ::unsetenv("TMPDIR");
  fs::current_path(work());
  // The relative cache path falls back to .cache under HOME and the missing TMPDIR to /tmp, but
  // the relative runtime path has no substitute, so two folders remain of three.
  const std::vector<fs::path> own = {dir_ / "home" / ".cache" / "tm84d",
                                     fs::path("/tmp") / ("tm84d-" + std::to_string(::geteuid()))};
  EXPECT_EQ(program_library_folders().own, own);
}

TEST_F(ProgramFolders, TheHomeFolderAndALostWorkingDirectoryArePassedOver) {
  set("HOME", work());
  fs::current_path(work());
  const LibraryFolders at_home = program_library_folders();
  EXPECT_TRUE(at_home.working.empty());
  // The path is kept in the entry although `working` is empty, so the home folder can still be
  // named.
  EXPECT_EQ(at_home.passed_over, (std::vector<FolderAttempt>{{work(), FolderTrouble::home, 0}}));

  const fs::path doomed = dir_ / "doomed";
  fs::create_directory(doomed);
  fs::current_path(doomed);
  // Linux lets an empty folder be removed while a process is in it. Asking for the current path
  // then fails with ENOENT, so the entry below has an empty path.
  fs::remove(doomed);
  const LibraryFolders lost = program_library_folders();
  EXPECT_TRUE(lost.working.empty());
  EXPECT_EQ(lost.passed_over, (std::vector<FolderAttempt>{{{}, FolderTrouble::gone, ENOENT}}));
}

}  // namespace
}  // namespace tm84d
