/*
 * Loads a firmware package through the panel layer and words a problem as a two-part refusal.
 */
#include "cli/package_file.h"

namespace tm84d::cli {

std::variant<FirmwarePackage, PackageRefusal> read_package_file(const std::string& path) {
  auto loaded = load_package(path, std::nullopt);
  if (const auto* problem = std::get_if<PackageProblem>(&loaded)) {
    // Only these two stages concern reaching the file; later refusals put the bare path before the
    // reason.
    const bool unread = problem->stage == PackageProblem::Stage::open || problem->stage == PackageProblem::Stage::read;
    return PackageRefusal{unread ? "cannot read " + path : path, problem->reason};
  }
  return std::get<FirmwarePackage>(std::move(loaded));
}

}  // namespace tm84d::cli
