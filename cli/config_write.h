#pragma once
// Configuration files as the tool writes them: the 113 written bytes of a record, whole or not
// at all.
#include <QString>
#include <string>

#include "base/chosen_name.h"
#include "settings/tsettings.h"

namespace tm84d::cli {

// Writes bytes 0-112 of `record` to `path` atomically; empty on success, otherwise why not.
// A file that was there stays as it was when the write fails.
std::string write_config(const QString& path, const Tsettings& record);
// The same for a name looked at before: only what stood there then is replaced.
std::string write_config(const ChosenName& target, const Tsettings& record);

}  // namespace tm84d::cli
