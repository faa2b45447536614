#include "cli/read_file.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>

namespace tm84d::cli {

std::variant<FileStart, ReadError> read_file_start(const std::string& path, std::size_t limit) {
  QFile file(QFile::decodeName(path.c_str()));
  if (!file.open(QIODevice::ReadOnly)) return ReadError{file.errorString().toStdString()};
  // One byte past the limit tells whether the file is longer.
  const QByteArray bytes = file.read(static_cast<qint64>(limit) + 1);
  if (file.error() != QFileDevice::NoError) return ReadError{file.errorString().toStdString()};
  const auto got = static_cast<std::size_t>(bytes.size());
  FileStart start;
  start.truncated = got > limit;
  start.bytes.assign(bytes.begin(), bytes.begin() + static_cast<qsizetype>(std::min(got, limit)));
  return start;
}

}  // namespace tm84d::cli
