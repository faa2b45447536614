#pragma once
// --demo: a simulated TM-84D served in-process, so that the program can be tried without
// the hardware.
#include <filesystem>
#include <memory>

#include "sim/simulated_panel.h"

namespace tm84d {

// Serves a panel on a bus socket at `socket_path`, configured so that its keys show several
// colours and captions and its key switch is on.
std::unique_ptr<sim::SimulatedPanel> start_demo_panel(const std::filesystem::path& socket_path);

}  // namespace tm84d
