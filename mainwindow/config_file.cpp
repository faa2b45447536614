/*
 * Wraps the settings layer's file calls, which return their errors as values, and throws FileError
 * with a translated text instead. A failure while reading or writing gets a fixed text; a failure
 * at another stage also names the path and the reason. The extension rule stands apart: loading
 * and saving use the path exactly as given.
 */
#include "mainwindow/config_file.h"

#include <QCoreApplication>
#include <QFile>

#include "settings/config_file.h"

namespace tm84d {
namespace {

// Must equal the context in the QT_TRANSLATE_NOOP lines, or the look-up misses and the English
// source text is shown.
const char* const context = "tm84d::ConfigFile";
const char* const cannot_open = QT_TRANSLATE_NOOP("tm84d::ConfigFile", "Cannot open file \"%1\". %2");
const char* const cannot_create = QT_TRANSLATE_NOOP("tm84d::ConfigFile", "Cannot create file \"%1\". %2");
const char* const read_error = QT_TRANSLATE_NOOP("tm84d::ConfigFile", "Stream read error");
const char* const write_error = QT_TRANSLATE_NOOP("tm84d::ConfigFile", "Stream write error");

[[noreturn]] void fail(const char* format, const QString& path, const QString& reason) {
  // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not taken
  // for a place.
  throw FileError(QCoreApplication::translate(context, format).arg(path, reason).toStdString());
}

[[noreturn]] void fail_stream(const char* text) {
  throw FileError(QCoreApplication::translate(context, text).toStdString());
}

}  // namespace

QString with_cfg_extension(const QString& name) {
  const qsizetype separator = name.lastIndexOf(QLatin1Char('/'));
  // In "/a.b/name" the dot is at 2 and the separator at 4, so the dot belongs to a folder and
  // ".cfg" is added.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString extension = dot > separator ? name.mid(dot) : QString();
  if (extension == QLatin1String(".cfg")) return name;
  return name + QLatin1String(".cfg");
}

std::vector<std::uint8_t> load_config_file(const QString& path) {
  auto read = read_config_file(QFile::encodeName(path).toStdString());
  if (const auto* error = std::get_if<ChosenFileError>(&read)) {
    if (error->stage == ChosenFileError::Stage::read) fail_stream(read_error);
    fail(cannot_open, path, QString::fromStdString(error->reason));
  }
  return std::get<ConfigFile>(std::move(read)).bytes;
}

void save_config_file(const QString& path, const WrittenBytes& bytes) {
  const auto failed = write_config_file(QFile::encodeName(path).toStdString(), bytes);
  if (!failed) return;
  if (failed->stage == WholeFileError::Stage::write) fail_stream(write_error);
  fail(cannot_create, path, QString::fromStdString(failed->reason));
}

}  // namespace tm84d
