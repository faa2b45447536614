#pragma once
// Every packet in both directions as JSON Lines:
// {"t": seconds, "dir": "in"|"out", "cmd": n, "len": n, "payload": "hex"} ("in" = from the host),
// with "panel": K first when the simulator serves several panels.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "sim/simulated_panel.h"

namespace tm84d::sim {

// One line of the log, without its line break; `panel` 0 names no panel.
std::string packet_log_line(const PacketEvent& event, int panel = 0);

class PacketLog {
 public:
  // Throws std::runtime_error when the file cannot be opened for writing.
  explicit PacketLog(const std::filesystem::path& path);
  // Safe from any thread; each line is flushed so a reader sees it at once.
  void write(const PacketEvent& event, int panel = 0);

 private:
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::mutex mutex_;
  std::unique_ptr<std::FILE, Close> file_;
};

}  // namespace tm84d::sim
