// Why a node could not be opened for reading and writing, asked of real files: the system's
// error, told apart into "the user may not" and anything else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "link/access_diagnosis.h"
#include "link/access_probe.h"

namespace tm84d {
namespace {

namespace fs = std::filesystem;

TEST(AccessDiagnosis, OnlyPermissionErrorsAskForTheRule) {
  for (int error : {EACCES, EPERM}) EXPECT_TRUE(is_permission_error(error)) << error;
  for (int error : {0, ENOENT, ENODEV, ENXIO, EBUSY, EIO, EISDIR, EROFS}) {
    EXPECT_FALSE(is_permission_error(error)) << error;
  }
}

TEST(AccessDiagnosis, ErrorsAreToldInEnglishWhateverTheLocale) {
  EXPECT_EQ(english_error_text(ENODEV), "No such device");
  EXPECT_EQ(english_error_text(EACCES), "Permission denied");
}

class AccessProbe : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "access-probe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AccessProbe, TellsTheSystemsReason) {
  const fs::path locked = dir_ / "locked";
  std::ofstream(locked).put('x');
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const struct {
    std::string node;
    int error;
  } cases[] = {
      {(dir_ / "missing").string(), ENOENT},
      {dir_.string(), EISDIR},
      {(dir_ / "missing" / "deeper").string(), ENOENT},
      // A node that no longer shuts this user out is still reported as the scan found it.
      {"/dev/null", EACCES},
      // A device on the virtual bus, whose server refuses only for access.
      {"virtual-bus:7", EACCES},
      // A file that no one but root may open: EACCES either way, from the system for a user,
      // and as the scan's verdict for root, who may open it.
      {locked.string(), EACCES},
  };
  for (const auto& c : cases) EXPECT_EQ(read_write_open_error(c.node), c.error) << c.node;
}

}  // namespace
}  // namespace tm84d
