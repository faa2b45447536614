/*
 * Cuts a record to its written part, hands it to write_config_file and turns a failure into its
 * reason.
 */
#include "cli/config_write.h"

#include <QFile>

#include "settings/config_file.h"

namespace tm84d::cli {

std::string write_config(const QString& path, const Tsettings& record) {
  // encodeName gives the path in the file system's own encoding.
  const auto failed = write_config_file(QFile::encodeName(path).toStdString(), written_part(record));
  return failed ? failed->reason : std::string();
}

std::string write_config(const ChosenName& target, const Tsettings& record) {
  const auto failed = write_config_file(target, written_part(record));
  return failed ? failed->reason : std::string();
}

}  // namespace tm84d::cli
