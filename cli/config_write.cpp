#include "cli/config_write.h"

#include <QSaveFile>

namespace tm84d::cli {

std::string write_config(const QString& path, const Tsettings& record) {
  QSaveFile file(path);
  const auto bytes = written_part(record);
  const auto size = static_cast<qint64>(bytes.size());
  // Unbuffered, so that a failed write shows in write()'s result: commit() does not notice a
  // buffer flush that fails and would rename a truncated file into place.
  if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
      file.write(reinterpret_cast<const char*>(bytes.data()), size) == size && file.commit()) {
    return {};
  }
  return file.errorString().toStdString();
}

}  // namespace tm84d::cli
