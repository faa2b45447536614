#pragma once
// tm84d-cli station: provisions panels as they are plugged in, side by side, one worker
// process each, with a JSON line per panel in the log.
#include <optional>

#include "cli/commands.h"
#include "cli/options.h"
#include "panel/firmware_package.h"
#include "settings/tsettings.h"

namespace tm84d {
struct PanelListing;
}

namespace tm84d::cli {

class Session;

// The package and the configuration, read and checked before any panel is touched.
struct StationInput {
  std::optional<FirmwarePackage> package;
  std::optional<Tsettings> record;
};

// The station (or, with --path, its worker). Needs a QCoreApplication.
int run_station(const Options& options, Output io);

// The worker's work on its one panel: flash when needed, apply, verify; prints the result line.
int provision_panel(const Options& options, const StationInput& input, Session& session, const PanelListing& panel,
                    Output io);

}  // namespace tm84d::cli
