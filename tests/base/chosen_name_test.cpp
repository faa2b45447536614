// A name the operator chose, as two users see it: a link another user made in a folder everyone
// may write is never followed, neither by a whole-file write nor by an append; the operator's own
// links, root's, and those of the folder's owner are. Run as root, which the tests need to be
// both users; otherwise skipped.
#include "base/chosen_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/whole_file.h"
#include "tests/two_users.h"

namespace tm84d {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct LinkCase {
  const char* name;
  uid_t link_owner;
  uid_t folder_owner;
  bool followed;
};

class ChosenLinks : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    std::string pattern = (fs::temp_directory_path() / "chosen-links-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const fs::path home = root_ / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), test::operator_uid, test::operator_uid), 0);
    target_ = home / "mine.cfg";
    std::ofstream(target_) << "mine";
    ASSERT_EQ(::chown(target_.c_str(), test::operator_uid, test::operator_uid), 0);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  // A folder everyone may write (sticky, like /tmp) of `owner`, with a link at `name` of
  // `link_owner` to the operator's file.
  fs::path shared_with_link(const LinkCase& c) const {
    const fs::path folder = root_ / c.name;
    fs::create_directory(folder);
    EXPECT_EQ(::chmod(folder.c_str(), 01777), 0);
    EXPECT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    const fs::path link = folder / "out.cfg";
    fs::create_symlink(target_, link);
    EXPECT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    return link;
  }

  fs::path root_;
  fs::path target_;
};

const LinkCase link_cases[] = {
    {"another user's link", test::stranger_uid, 0, false},
    {"the operator's own link", test::operator_uid, 0, true},
    {"root's link", 0, 0, true},
    {"the folder owner's link", test::stranger_uid, test::stranger_uid, true},
};

TEST_F(ChosenLinks, AWholeFileGoesThroughOnlyALinkTheKernelsRuleFollows) {
  for (const LinkCase& c : link_cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target_) << "mine";
    const fs::path link = shared_with_link(c);
    const int status = test::as_user(test::operator_uid, [&] {
      const auto failed =
          write_whole_file(link.string(), std::vector<std::uint8_t>{'n', 'e', 'w'}, WholeFileTarget::chosen);
      if (!failed) return 0;
      return failed->reason == "a link another user made in a folder others may write is not followed" ? 2 : 3;
    });
    EXPECT_EQ(status, c.followed ? 0 : 2);
    EXPECT_EQ(read_text(target_), c.followed ? "new" : "mine");
    EXPECT_TRUE(fs::is_symlink(link)) << "the link itself stays";
  }
}

TEST_F(ChosenLinks, AnAppendGoesThroughOnlyALinkTheKernelsRuleFollows) {
  for (const LinkCase& c : link_cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target_) << "mine";
    const fs::path link = shared_with_link(c);
    const int status = test::as_user(test::operator_uid, [&] {
      std::string error;
      const int fd = open_chosen_to_append(link.string(), error);
      if (fd < 0) return error.find("is not followed") != std::string::npos ? 2 : 3;
      const bool written = ::write(fd, "+line", 5) == 5;
      ::close(fd);
      return written ? 0 : 4;
    });
    EXPECT_EQ(status, c.followed ? 0 : 2);
    EXPECT_EQ(read_text(target_), c.followed ? "mine+line" : "mine");
  }
}

// A new file is made by the append only where nothing stands, with the program's mode.
TEST_F(ChosenLinks, AnAppendMakesANewFileOfItsOwn) {
  const fs::path folder = root_ / "own";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), test::operator_uid, test::operator_uid), 0);
  const fs::path log = folder / "station.log";
  const int status = test::as_user(test::operator_uid, [&] {
    ::umask(022);
    std::string error;
    const int fd = open_chosen_to_append(log.string(), error);
    if (fd < 0) return 1;
    const bool written = ::write(fd, "a\n", 2) == 2;
    ::close(fd);
    return written ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644U);
  EXPECT_EQ(st.st_uid, test::operator_uid);
  EXPECT_EQ(read_text(log), "a\n");
}

}  // namespace
}  // namespace tm84d
