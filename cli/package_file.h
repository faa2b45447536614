#pragma once
// A firmware package file for inspect and flash: read and checked by the panel layer, its
// refusals put into the tool's words.
#include <string>
#include <variant>

#include "panel/firmware_package.h"

namespace tm84d::cli {

// Why a package file was refused, in the two parts of report_error.
struct PackageRefusal {
  std::string what;
  std::string why;
};

// The model is checked later, against each panel chosen (model_refusal).
std::variant<FirmwarePackage, PackageRefusal> read_package_file(const std::string& path);

}  // namespace tm84d::cli
