#pragma once
// A firmware package file read and checked for an update, in one order with one set of
// refusals for the update window and tm84d-cli: the file, its size, the header, the model,
// the body's records. Nothing of a refused package reaches a panel.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "firmware/package.h"

namespace tm84d {

struct FirmwarePackage {
  std::string name;  // the model name, UTF-8
  Images images;
  std::string release;  // the header's "VERSION=", UTF-8; empty when it names none
};

struct PackageProblem {
  enum class Stage {
    open,       // the file could not be opened (or is no regular file)
    read,       // reading it failed
    too_large,  // longer than any package can be
    header,     // read_header refused it
    model,      // it names another model than the panel's
    body,       // split_records refused it
  };
  Stage stage;
  std::string reason;  // the system's words, the reader's reason, or why it is too large
};

// Reads the package at `path`. With `device_name` (the panel's product string, UTF-8) the
// model is checked after the header and before the body; without it that check is left to
// package_fits.
std::variant<FirmwarePackage, PackageProblem> load_package(const std::string& path,
                                                           const std::optional<std::string>& device_name);

// The package names the panel's model: the product string without its first "(boot)",
// compared case-sensitively.
bool package_fits(const FirmwarePackage& package, std::string_view device_name);

}  // namespace tm84d
