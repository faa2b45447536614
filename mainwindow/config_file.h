#pragma once
// Configuration files as the window reads and writes them: the rules of settings/config_file.h,
// the failures in the error report's words.
#include <QCoreApplication>
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "settings/tsettings.h"

namespace tm84d {

// A file that could not be opened, created or written; what() is the operator's text (UTF-8),
// in the windows' language.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The dialogs' filter, its name in the windows' language.
inline QString config_filter() {
  return QCoreApplication::translate("tm84d::ConfigFile", "Config File") + QStringLiteral(" (*.cfg)");
}
inline const QString config_default_name = QStringLiteral("config.cfg");

// `name` unchanged when its extension (from the last dot after the last separator) is exactly
// ".cfg", case included; otherwise `name` with ".cfg" appended.
QString with_cfg_extension(const QString& name);

// The file's leading bytes, at most the 113 a record takes; throws FileError.
std::vector<std::uint8_t> load_config_file(const QString& path);

// Writes the 113 bytes whole or not at all; throws FileError.
void save_config_file(const QString& path, const WrittenBytes& bytes);

}  // namespace tm84d
