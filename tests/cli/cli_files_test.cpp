// The tool's configuration files: a write that fails part-way is a failure and leaves the
// file that was there as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QFile>
#include <QTemporaryDir>
#include <csignal>

#include "cli/config_write.h"

namespace tm84d::cli {
namespace {

// Files may grow to `bytes` while this lives; a larger write fails with EFBIG instead of
// ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ConfigWrite, WritesTheWrittenPartWhole) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("panel.cfg"));
  const Tsettings record = factory_settings();
  EXPECT_EQ(write_config(path, record), "");
  const auto bytes = written_part(record);
  EXPECT_EQ(contents(path), QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

TEST(ConfigWrite, AWriteCutShortIsAFailureAndKeepsTheOldFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("kept.cfg"));
  const QByteArray old_content = "an older file";
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    ASSERT_EQ(old.write(old_content), old_content.size());
  }
  std::string why;
  {
    const FileSizeLimit limit(50);
    why = write_config(path, factory_settings());
  }
  EXPECT_NE(why, "");
  EXPECT_EQ(contents(path), old_content);
}

}  // namespace
}  // namespace tm84d::cli
