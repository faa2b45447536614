// Writing whole files on a real file system: what the name may hold, permissions, and a write
// cut short.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/whole_file.h"
#include "tests/fifo_release.h"

namespace tm84d {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Files may grow to `bytes` while this lives; a larger write fails with EFBIG instead of
// ending the process.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
  // process. Only the soft limit changes: the hard limit stays as it was, so an unprivileged
  // process may raise the soft one again in the destructor.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: the limit goes back up first, so no write meets the low limit with
  // the old signal action in force.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  // A copy would put the limit and the signal action back a second time, perhaps while another
  // instance still relies on its own.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

// Gives a test its own empty folder and a known umask. The umask belongs to the whole process, so
// TearDown puts the earlier one back before it removes the folder.
class WholeFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X's, so the pattern has to be a modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "whole-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    saved_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(saved_umask_);
    fs::remove_all(dir_);
  }

  static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // A file that cannot be opened reads as empty, so a comparison with bytes_ fails without an
  // exception.
  static Bytes read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Follows links, and the mask drops the file type bits. A failed stat gives 0, which none of the
  // expected modes equals.
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  // Sorted because directory iteration has no set order. Subfolders are named but not entered; a
  // temporary file left in dir_ would show up here as an extra name.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  mode_t saved_umask_ = 022;
  // The length matters in two tests: it exceeds the 50-byte limit of the cut-short write, and is
  // less than the old file that gets replaced, so a leftover tail would be noticed.
  const Bytes bytes_ = Bytes(113, 0x5A);
};

TEST_F(WholeFile, ANewChosenFileIsMadeAsOpenMakesFiles) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    ::umask(mask);
    // to_string prints decimal: octal 022 becomes 18 and 077 becomes 63, hence the names expected
    // at the end. The modes come out as 0644 and 0600.
    const fs::path path = dir_ / ("new-" + std::to_string(mask) + ".cfg");
    // The result holds an error on failure and is empty on success, so false means the file was
    // written.
    ASSERT_FALSE(write_whole_file(path.string(), bytes_, WholeFileTarget::chosen));
    EXPECT_EQ(read(path), bytes_);
    EXPECT_EQ(mode_of(path), 0666 & ~mask);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"new-18.cfg", "new-63.cfg"})) << "no temporary file is left";
}

TEST_F(WholeFile, AChosenFileIsReplacedKeepingItsPermissions) {
  const fs::path path = dir_ / "old.cfg";
  put(path, "an older, longer file than the new one, by far: " + std::string(200, 'x'));
  // A mode that a new file would not get under umask 022 (that would be 0644), so finding 0640
  // afterwards shows it was carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_FALSE(write_whole_file(path.string(), bytes_, WholeFileTarget::chosen));
  EXPECT_EQ(read(path), bytes_);
  EXPECT_EQ(mode_of(path), 0640);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file is renamed into place, not the old one rewritten";
}

TEST_F(WholeFile, AChosenLinkIsFollowedToItsFile) {
  fs::create_directory(dir_ / "real");
  const fs::path target = dir_ / "real" / "panel.cfg";
  put(target, "old");
  // A relative target is resolved from the link's own folder, not from the working directory.
  fs::create_symlink("real/panel.cfg", dir_ / "link.cfg");
  ASSERT_FALSE(write_whole_file((dir_ / "link.cfg").string(), bytes_, WholeFileTarget::chosen));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.cfg"));
  EXPECT_EQ(read(target), bytes_);
  EXPECT_EQ(entries(), (std::vector<std::string>{"link.cfg", "real"}));
}

TEST_F(WholeFile, AChosenNameThatIsNoRegularFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    const char* reason;
  };
  fs::create_directory(dir_ / "folder.cfg");
  fs::create_symlink("missing.cfg", dir_ / "dangling.cfg");
  const test::FifoRelease fifo(dir_ / "fifo.cfg");
  ASSERT_TRUE(fifo.made());
  std::vector<Case> cases = {
      {"folder.cfg", "Is a directory"},
      {"dangling.cfg", "The link names no file"},
      {"fifo.cfg", "Not a regular file"},
      {"to-fifo.cfg", "Not a regular file"},
  };
  fs::create_symlink("fifo.cfg", dir_ / "to-fifo.cfg");
  // A device node of its own (the null device's numbers), never a link to the system's: a
  // writer that wrongly replaced it would otherwise replace /dev/null itself. Only a user
  // allowed to make device nodes gets this case.
  std::vector<std::string> left = {"dangling.cfg", "fifo.cfg", "folder.cfg", "to-fifo.cfg"};
  if (::mknod((dir_ / "device.cfg").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    cases.push_back({"device.cfg", "Not a regular file"});
    // Second place keeps the list sorted as entries() returns it: dangling, device, fifo, folder,
    // to-fifo.
    left.insert(left.begin() + 1, "device.cfg");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failed = write_whole_file((dir_ / c.name).string(), bytes_, WholeFileTarget::chosen);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->stage, WholeFileError::Stage::create);
    EXPECT_EQ(failed->reason, c.reason);
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.cfg"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.cfg"));
  EXPECT_FALSE(fs::exists(dir_ / "missing.cfg")) << "nothing is made where a dangling link points";
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.cfg"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "to-fifo.cfg"));
  EXPECT_EQ(entries(), left);
}

TEST_F(WholeFile, TheProgramsOwnNameGivesWayToARegularFile) {
  put(dir_ / "elsewhere", "other");
  fs::create_symlink("elsewhere", dir_ / "link");
  const test::FifoRelease fifo(dir_ / "fifo");
  ASSERT_TRUE(fifo.made());
  ::umask(077);
  for (const char* name : {"link", "fifo", "new"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(write_whole_file((dir_ / name).string(), bytes_, WholeFileTarget::own));
    // symlink_status looks at the name itself; is_regular_file on the plain path would also accept
    // a link to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / name)));
    EXPECT_EQ(read(dir_ / name), bytes_);
    // The umask is 077 here, which would cut a plainly created file to 0600, so 0644 must be set
    // regardless of it.
    EXPECT_EQ(mode_of(dir_ / name), 0644);
  }
  EXPECT_EQ(read(dir_ / "elsewhere"), Bytes({'o', 't', 'h', 'e', 'r'})) << "a link is not followed";

  fs::create_directory(dir_ / "folder");
  const auto failed = write_whole_file((dir_ / "folder").string(), bytes_, WholeFileTarget::own);
  ASSERT_TRUE(failed);
  // A file cannot be renamed over a directory, so the failure comes only at the last step, after
  // the content was written. The listing below shows that the temporary file is gone too.
  EXPECT_EQ(failed->stage, WholeFileError::Stage::rename);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"elsewhere", "fifo", "folder", "link", "new"}));
}

TEST_F(WholeFile, ANewOwnFileLeavesWhatStandsAtTheName) {
  put(dir_ / "foreign", "theirs");
  fs::create_symlink("nowhere", dir_ / "dangling");
  // A dangling link counts as a taken name although its target does not exist, so both cases end
  // in EEXIST.
  for (const char* name : {"foreign", "dangling"}) {
    SCOPED_TRACE(name);
    const auto failed = write_whole_file((dir_ / name).string(), bytes_, WholeFileTarget::own_new);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->stage, WholeFileError::Stage::rename);
    EXPECT_EQ(failed->error, EEXIST);
  }
  EXPECT_EQ(read(dir_ / "foreign"), Bytes({'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  ASSERT_FALSE(write_whole_file((dir_ / "new").string(), bytes_, WholeFileTarget::own_new));
  EXPECT_EQ(read(dir_ / "new"), bytes_);
  EXPECT_EQ(mode_of(dir_ / "new"), 0644);
  EXPECT_EQ(entries(), (std::vector<std::string>{"dangling", "foreign", "new"})) << "no temporary file is left";
}

TEST_F(WholeFile, AWriteCutShortFailsAndKeepsTheOldFile) {
  for (const WholeFileTarget target : {WholeFileTarget::chosen, WholeFileTarget::own}) {
    const fs::path path = dir_ / "kept.cfg";
    put(path, "an older file");
    std::optional<WholeFileError> failed;
    {
      const FileSizeLimit limit(50);
      failed = write_whole_file(path.string(), bytes_, target);
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->stage, WholeFileError::Stage::write);
    EXPECT_EQ(failed->reason, "File too large");
    EXPECT_EQ(read(path), Bytes({'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e'}));
    EXPECT_EQ(entries(), std::vector<std::string>{"kept.cfg"}) << "the temporary file is removed";
  }
}

TEST_F(WholeFile, AFolderThatIsNotThereFailsAtCreation) {
  // With the parent folder absent there is nowhere to make a file, so both targets stop at the
  // first stage.
  for (const WholeFileTarget target : {WholeFileTarget::chosen, WholeFileTarget::own}) {
    const auto failed = write_whole_file((dir_ / "missing" / "x.cfg").string(), bytes_, target);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->stage, WholeFileError::Stage::create);
    EXPECT_EQ(failed->reason, "No such file or directory");
  }
}

}  // namespace
}  // namespace tm84d
