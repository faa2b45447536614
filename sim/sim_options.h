#pragma once
// The command line of tm84d-sim.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim/simulated_panel.h"

namespace tm84d::sim {

struct SimOptions {
  std::string bus;      // the bus socket; from HIDLIB_VIRTUAL_BUS when not given
  std::string control;  // a control socket, if any
  std::string log;      // a packet log, if any
  bool headless = false;
  bool boot = false;    // start in the boot loader
  bool help = false;
  int panels = 0;       // --panels N; 0 when not given: one panel, its serial as given
  PanelOptions panel;
};

struct ParsedOptions {
  std::optional<SimOptions> options;
  std::string error;  // why the command line was refused
};

// `args` without the program name; `bus_from_environment` is HIDLIB_VIRTUAL_BUS or empty.
ParsedOptions parse_sim_options(const std::vector<std::string>& args,
                                const std::string& bus_from_environment);

// The options of panel `k` (1-based): with --panels, the serial number with "-k" appended.
PanelOptions panel_options(const SimOptions& options, int k);

std::string sim_usage();

}  // namespace tm84d::sim
