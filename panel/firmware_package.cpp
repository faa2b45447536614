/*
 * Turns a package file into a FirmwarePackage, or into a PackageProblem that names the first stage
 * to refuse it. The bytes are read once into memory; the header found in them then locates the
 * release text and the body, so each step relies on the one before having passed.
 */
#include "panel/firmware_package.h"

#include "base/chosen_file.h"
#include "base/codepage.h"
#include "firmware/flash_plan.h"

namespace tm84d {

std::variant<FirmwarePackage, PackageProblem> load_package(const std::string& path,
                                                           const std::optional<std::string>& device_name) {
  using Stage = PackageProblem::Stage;
  // One byte more than the largest package tells a longer file, which is never read whole.
  auto read = read_chosen_file(path, max_package_size + 1);
  // Every error stage other than open is reported as a read failure; the system's reason passes
  // through unchanged.
  if (const auto* error = std::get_if<ChosenFileError>(&read)) {
    return PackageProblem{error->stage == ChosenFileError::Stage::open ? Stage::open : Stage::read, error->reason};
  }
  const auto& bytes = std::get<std::vector<std::uint8_t>>(read);
  if (bytes.size() > max_package_size) {
    return PackageProblem{Stage::too_large,
                          "larger than " + std::to_string(max_package_size) + " bytes, the most a package can hold"};
  }
  const auto header = read_header(bytes);
  if (const auto* refused = std::get_if<Refusal>(&header)) return PackageProblem{Stage::header, refused->reason};
  const Header& head = std::get<Header>(header);
  // The name is 8-bit text in the code page the panel's strings use.
  FirmwarePackage package{cp1251_to_utf8(head.inf.name), {}, cp1251_to_utf8(header_release(bytes, head))};
  // The name is already UTF-8 here, like the product string, so a Cyrillic model name compares
  // equal.
  if (device_name && !package_fits(package, *device_name)) {
    return PackageProblem{Stage::model, "the package is for \"" + package.name + "\""};
  }
  // Kept non-const so that the images can be moved into the package instead of copied.
  auto images = split_records(package_body(bytes, head));
  if (const auto* refused = std::get_if<Refusal>(&images)) return PackageProblem{Stage::body, refused->reason};
  package.images = std::get<Images>(std::move(images));
  return package;
}

bool package_fits(const FirmwarePackage& package, std::string_view device_name) {
  return model_matches(device_name, package.name);
}

}  // namespace tm84d
