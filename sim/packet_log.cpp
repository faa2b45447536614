/*
 * Turns each packet event into one line of JSON and appends it to a file shared by all callers.
 * The formatting touches no shared state; only the file does, and a mutex guards it.
 */
#include "sim/packet_log.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tm84d::sim {

std::string packet_log_line(const PacketEvent& event, int panel) {
  static constexpr char digits[] = "0123456789abcdef";
  char head[128];
  const std::string which = panel > 0 ? "\"panel\": " + std::to_string(panel) + ", " : std::string();
  // The fixed buffer takes only the head, up to the payload's opening quote; the hex has no fixed
  // length and is appended below, so bytes 0x0a 0xff become 0aff.
  std::snprintf(head, sizeof head, R"({%s"t": %.6f, "dir": "%s", "cmd": %u, "len": %zu, "payload": ")",
                which.c_str(), event.seconds, event.in ? "in" : "out", unsigned{event.cmd}, event.payload.size());
  std::string line = head;
  line.reserve(line.size() + event.payload.size() * 2 + 2);
  for (const std::uint8_t b : event.payload) {
    line += digits[b >> 4];
    line += digits[b & 15];
  }
  line += "\"}";
  return line;
}

// "e": close-on-exec, so that no program started from this process inherits the log.
PacketLog::PacketLog(const std::filesystem::path& path)
    : file_(std::fopen(path.c_str(), "we")) {
  if (!file_) {
    throw std::runtime_error("cannot write the log " + path.string() + ": " + std::strerror(errno));
  }
}

void PacketLog::write(const PacketEvent& event, int panel) {
  const std::string line = packet_log_line(event, panel);
  // Held over both calls, so that lines from different threads cannot mix.
  std::lock_guard lock(mutex_);
  std::fprintf(file_.get(), "%s\n", line.c_str());
  std::fflush(file_.get());
}

}  // namespace tm84d::sim
