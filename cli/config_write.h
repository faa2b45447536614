#pragma once
// Configuration files as the tool writes them: the 113 written bytes of a record, whole or not
// at all.
#include <QString>
#include <string>

#include "settings/tsettings.h"

namespace tm84d::cli {

// Writes bytes 0-112 of `record` to `path` atomically; empty on success, otherwise why not.
// A file that was there stays as it was when the write fails.
std::string write_config(const QString& path, const Tsettings& record);

}  // namespace tm84d::cli
