#include "cli/package_file.h"

#include "cli/read_file.h"
#include "base/codepage.h"

namespace tm84d::cli {

std::variant<Package, PackageRefusal> read_package_file(const std::string& path) {
  const auto read = read_file_start(path, max_package_size);
  if (const auto* error = std::get_if<ReadError>(&read)) return PackageRefusal{"cannot read " + path, error->reason};
  const FileStart& file = std::get<FileStart>(read);
  if (file.truncated) {
    return PackageRefusal{path, "larger than " + std::to_string(max_package_size) + " bytes, the most a package can hold"};
  }
  const auto header = read_header(file.bytes);
  if (const auto* refused = std::get_if<Refusal>(&header)) return PackageRefusal{path, refused->reason};
  const Header& head = std::get<Header>(header);
  auto images = split_records(package_body(file.bytes, head));
  if (const auto* refused = std::get_if<Refusal>(&images)) return PackageRefusal{path, refused->reason};
  // The name is 8-bit text in the code page the panel's strings use.
  return Package{cp1251_to_utf8(head.inf.name), std::get<Images>(std::move(images))};
}

}  // namespace tm84d::cli
