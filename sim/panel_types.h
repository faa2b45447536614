#pragma once
// Words shared by the panel's pure model and its bus shell.
#include <cstdint>
#include <vector>

namespace tm84d::sim {

enum class Mode { normal, boot_loader };

// One tested packet the panel received from the host, in arrival order.
struct Received {
  Mode mode;
  std::uint8_t cmd;
  std::vector<std::uint8_t> payload;
};

}  // namespace tm84d::sim
