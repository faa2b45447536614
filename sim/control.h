#pragma once
// The simulator's line-based control language, shared by stdin and the control socket.
// One command per line; the answer is zero or more lines of output and then "ok" or
// "error: <why>". Keys are numbered 1-5 as they are labelled on the panel.
#include <span>
#include <string>
#include <string_view>

#include "sim/simulated_panel.h"

namespace tm84d::sim {

struct ControlAnswer {
  std::string text;   // the whole answer, every line ending in '\n'
  bool quit = false;  // the line asked the simulator to end
};

ControlAnswer run_control(SimulatedPanel& panel, std::string_view line);
// For a simulator of several panels: a line that begins with "panel K " is for panel K
// (1-based), any other for panel 1.
ControlAnswer run_control(std::span<SimulatedPanel* const> panels, std::string_view line);

// The command summary that "help" prints.
std::string control_help();

}  // namespace tm84d::sim
