// The kept settings' rescue copy: a file of the user's own in a private folder, whatever the
// serial number says and whatever was planted at the folder's or the file's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "cli/rescue_file.h"

namespace tm84d::cli {
namespace {

namespace fs = std::filesystem;

// Writes, recognises and removes rescue copies on a real directory tree, then checks names, bytes
// and modes on disk. The fixture points XDG_STATE_HOME, HOME and TMPDIR into one temporary
// directory before a test body runs, so state() is the folder expected first and tmp() the place
// where a fallback folder shows up. Some tests plant links, files or folders with wrong modes at
// those places before they call write_rescue_file. The environment belongs to the whole process
// and is not restored, so the tests rely on SetUp setting it afresh.
const std::vector<std::uint8_t> record = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x2f, 0x2e};

// A file that cannot be opened reads as an empty string, so a comparison with the non-empty record
// fails instead of throwing.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission and special bits: 0100600 becomes 0600. If lstat fails, the zeroed struct gives mode
// 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class RescueFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.path().toStdString();
    // Only the temporary folder is made here. The state folder is left out, so that a test which
    // does not plant one makes write_rescue_file create it.
    fs::create_directories(tmp());
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  fs::path state() const { return root_ / "state" / "tm84d"; }
  fs::path tmp() const { return root_ / "tmp"; }
  // The one private folder made under the temporary folder, or an empty path.
  fs::path temporary_folder() const {
    fs::path found;
    for (const auto& entry : fs::directory_iterator(tmp())) {
      // The last entry found is returned even when this check fails. A caller in a loop must have
      // removed the previous round's folder first.
      EXPECT_TRUE(found.empty()) << "a second folder " << entry.path();
      found = entry.path();
    }
    return found;
  }
  // Built from a range, since the record starts with a zero byte that would end a C string at
  // once.
  static std::string bytes() { return {record.begin(), record.end()}; }

  QTemporaryDir dir_;
  fs::path root_;
};

TEST_F(RescueFileTest, HostileSerialNumbersGivePlainNamesInTheFolder) {
  // The explicit length 8 takes in the whole run of control bytes. The 300-character serial is
  // longer than the name limit checked below, so it cannot be used whole.
  const std::string serials[] = {"A/B",           "../x", "", std::string(300, 'S'), std::string("\x1b[31m\x07\n\x01", 8),
                                 "..",            ".",    "/etc/passwd", "P-1"};
  std::set<std::string> names;
  for (const std::string& serial : serials) {
    SCOPED_TRACE(serial);
    const RescueFile file = write_rescue_file(serial, record);
    ASSERT_FALSE(file.path.empty()) << file.error;
    const fs::path path = file.path;
    EXPECT_EQ(path.parent_path(), state());
    const std::string name = path.filename().string();
    EXPECT_LE(name.size(), 160u);
    // The cast matters because isalnum is undefined for a negative char. With this set of
    // characters a slash from "A/B" cannot survive into the name.
    for (const char c : name) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') << name;
    }
    EXPECT_EQ(contents(path), bytes());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_TRUE(is_rescue_file(file.path));
    names.insert(name);
  }
  // The set merges equal names, so nine serials must leave nine entries.
  EXPECT_EQ(names.size(), std::size(serials)) << "two serial numbers shared a file";
  EXPECT_EQ(mode_of(state()), 0700u);
  EXPECT_EQ(mode_of(root_ / "state"), 0700u) << "a state folder made here is private";
  // Nothing anywhere else: the whole tree holds the state folder's files only.
  std::size_t files = 0;
  // Folders count as 0 and the iterator does not follow links to folders, so the sum is the number
  // of regular files.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) files += entry.is_regular_file() ? 1u : 0u;
  EXPECT_EQ(files, std::size(serials));
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(RescueFileTest, WhatStandsAtTheNameIsLeftAndTheNextNameTaken) {
  fs::create_directories(state());
  // A folder made under a umask of 022 would have mode 0755, which is refused as not private; the
  // copy would then go to the temporary folder and never meet the planted names.
  fs::permissions(state(), fs::perms::owner_all, fs::perm_options::replace);
  const fs::path victim = root_ / "victim";
  // The unnamed stream closes at the end of the statement, so the text is on disk before the
  // rescue copy is written.
  std::ofstream(victim) << "victim";
  fs::create_symlink(victim, state() / rescue_name("P-1", 1));
  // A link to nothing looks free to a check that follows links, and creating a file through it
  // would make root_/nothing.
  fs::create_symlink(root_ / "nothing", state() / rescue_name("P-1", 2));
  std::ofstream(state() / rescue_name("P-1", 3)) << "older copy";
  const RescueFile file = write_rescue_file("P-1", record);
  ASSERT_FALSE(file.path.empty()) << file.error;
  // Names 1, 2 and 3 are taken by a live link, a dangling link and a file, so the fourth is the
  // first free one.
  EXPECT_EQ(fs::path(file.path), state() / rescue_name("P-1", 4));
  EXPECT_EQ(contents(file.path), bytes());
  EXPECT_EQ(contents(victim), "victim");
  EXPECT_FALSE(fs::exists(root_ / "nothing"));
  EXPECT_EQ(contents(state() / rescue_name("P-1", 3)), "older copy");
  EXPECT_FALSE(is_rescue_file((state() / rescue_name("P-1", 1)).string())) << "a link is not a rescue file";
}

TEST_F(RescueFileTest, AFolderNotPrivatelyOursGivesWayToAPrivateTemporaryOne) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  // As private as the state folder should be: only the link itself may give it away.
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  // The plants create a single level only, so the parent of state() must be there before them.
  fs::create_directories(root_ / "state");
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, state()); }},
      {"mode 0755", [&] { fs::create_directory(state()); fs::permissions(state(), fs::perms(0755), fs::perm_options::replace); }},
      {"mode 0777", [&] { fs::create_directory(state()); fs::permissions(state(), fs::perms(0777), fs::perm_options::replace); }},
      {"a file", [&] { std::ofstream(state()) << "x"; }},
      {"another owner", [&] {
         fs::create_directory(state());
         fs::permissions(state(), fs::perms::owner_all, fs::perm_options::replace);
         // A failed ASSERT returns from this lambda only; the loop still goes on with the case.
         ASSERT_EQ(::chown(state().c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another owner" && ::geteuid() != 0) continue;  // only root can give a folder away
    // Clears the previous plant. For the link it removes the link and not its target, so elsewhere
    // stays for the later check.
    fs::remove_all(state());
    c.plant();
    const RescueFile file = write_rescue_file("P-1", record);
    ASSERT_FALSE(file.path.empty()) << file.error;
    const fs::path folder = temporary_folder();
    EXPECT_EQ(fs::path(file.path).parent_path(), folder);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(contents(file.path), bytes());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Follows the link in the first case, and is false when a plain file stands there.
    if (fs::is_directory(state())) {
      EXPECT_TRUE(fs::is_empty(state()));
    }
    // Removed once the settings are back: the file, and the folder made for it.
    ASSERT_TRUE(is_rescue_file(file.path));
    EXPECT_EQ(remove_rescue_file(file.path), "");
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(RescueFileTest, WithNoFolderToBeHadNothingIsWrittenAndBothReasonsAreGiven) {
  // Both places are blocked: a plain file stands where the state folder should be, and TMPDIR
  // names a folder that does not exist.
  fs::create_directories(root_ / "state");
  std::ofstream(state()) << "x";
  ::setenv("TMPDIR", (root_ / "missing").c_str(), 1);
  const RescueFile file = write_rescue_file("P-1", record);
  EXPECT_TRUE(file.path.empty());
  EXPECT_NE(file.error.find(state().string()), std::string::npos) << file.error;
  EXPECT_NE(file.error.find((root_ / "missing").string()), std::string::npos) << file.error;
}

TEST_F(RescueFileTest, OnlyTheProgramsOwnFilesCountAsRescueFiles) {
  const RescueFile made = write_rescue_file("P-1", record);
  ASSERT_FALSE(made.path.empty()) << made.error;
  EXPECT_TRUE(is_rescue_file(made.path));
  // The right name in the wrong folder; the next check is the reverse, a foreign name in the right
  // folder.
  const fs::path user_file = root_ / rescue_name("P-1", 1);
  std::ofstream(user_file) << "mine";
  EXPECT_FALSE(is_rescue_file(user_file.string())) << "a file of that name elsewhere is the user's";
  std::ofstream(state() / "panel.cfg") << "mine";
  EXPECT_FALSE(is_rescue_file((state() / "panel.cfg").string()));
  // An empty string means success; a failure would show its text here.
  EXPECT_EQ(remove_rescue_file(made.path), "");
  EXPECT_FALSE(fs::exists(made.path));
  EXPECT_TRUE(fs::exists(state())) << "the state folder stays";
}

TEST(RescueText, HexadecimalIsTwoDigitsAByte) {
  // Leading zeros are kept: 0x00 gives "00" and 0x01 gives "01", so seven bytes make fourteen
  // digits.
  EXPECT_EQ(hex_text(record), "00017f80ff2f2e");
  EXPECT_EQ(hex_text({}), "");
}

}  // namespace
}  // namespace tm84d::cli
