#pragma once
// Waiting for a simulated panel's boot loader to be on the bus, not merely chosen.
#include <chrono>

#include "sim/simulated_panel.h"

namespace tm84d::sim::testing_util {

// Sends the panel to its boot loader and waits until the loader has arrived: a device id of
// its own. mode() changes at once, and the normal-mode device stays listed (plugged() true)
// until it has left, so neither tells that the loader is there.
[[nodiscard]] inline bool enter_boot_and_wait(SimulatedPanel& panel,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto before = panel.device_id();
  panel.enter_boot();
  return panel.wait_for([before](const SimulatedPanel& p) { return p.device_id() && p.device_id() != before; },
                        limit);
}

}  // namespace tm84d::sim::testing_util
