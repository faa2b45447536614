#pragma once
// A firmware package file read and checked as the update window does, for inspect and flash.
#include <string>
#include <variant>

#include "update/package.h"

namespace tm84d::cli {

struct Package {
  std::string name;  // the model name, UTF-8
  Images images;
};

// Why a package file was refused, in the two parts of report_error.
struct PackageRefusal {
  std::string what;
  std::string why;
};

std::variant<Package, PackageRefusal> read_package_file(const std::string& path);

}  // namespace tm84d::cli
