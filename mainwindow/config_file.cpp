#include "mainwindow/config_file.h"

#include <QFile>
#include <QSaveFile>

#include "settings/chosen_file.h"

namespace tm84d {
namespace {

[[noreturn]] void fail(const char* format, const QString& path, const QString& reason) {
  throw FileError(QString::fromUtf8(format).arg(path, reason).toStdString());
}

}  // namespace

QString with_cfg_extension(const QString& name) {
  const qsizetype separator = name.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString extension = dot > separator ? name.mid(dot) : QString();
  if (extension == QLatin1String(".cfg")) return name;
  return name + QLatin1String(".cfg");
}

std::vector<std::uint8_t> read_config_file(const QString& path) {
  auto read = read_chosen_file(QFile::encodeName(path).toStdString(), written_size);
  if (const auto* error = std::get_if<ChosenFileError>(&read)) {
    if (error->stage == ChosenFileError::Stage::read) throw FileError("Stream read error");
    fail("Cannot open file \"%1\". %2", path, QString::fromStdString(error->reason));
  }
  return std::get<std::vector<std::uint8_t>>(std::move(read));
}

void write_config_file(const QString& path, const WrittenBytes& bytes) {
  QSaveFile file(path);
  // Unbuffered, so that a short write shows in write()'s result: QSaveFile does not notice a
  // buffer flush that fails inside commit() and would rename a truncated file into place.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    fail("Cannot create file \"%1\". %2", path, file.errorString());
  }
  const auto size = static_cast<qint64>(bytes.size());
  if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size) {
    file.cancelWriting();
    throw FileError("Stream write error");
  }
  if (!file.commit()) {
    if (file.error() == QFileDevice::WriteError) throw FileError("Stream write error");
    fail("Cannot create file \"%1\". %2", path, file.errorString());
  }
}

}  // namespace tm84d
