#pragma once
// Builds what a host sends the panel: a packet cut into 65-byte output reports.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "link/framing.h"

namespace tm84d::sim::testing_util {

// A socket path of this process's own, fresh on every call.
inline std::string unique_socket_path(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return (std::filesystem::temp_directory_path() /
          (prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
      .string();
}

using HostReport = std::vector<std::uint8_t>;

inline std::vector<HostReport> host_reports(std::span<const std::uint8_t> packet) {
  std::vector<HostReport> reports;
  for (const Report& chunk : chunk_packet(packet)) {
    HostReport report(chunk.begin(), chunk.end());
    report.resize(hid_report_bytes, 0);
    reports.push_back(report);
  }
  return reports;
}

inline std::vector<HostReport> host_reports(std::uint8_t cmd,
                                            std::span<const std::uint8_t> payload = {}) {
  return host_reports(*frame_packet(cmd, payload));
}

// A block write's payload: address, count, data.
inline std::vector<std::uint8_t> block_payload(std::uint16_t address,
                                               const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> payload = {
      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF),
      static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size() & 0xFF)};
  // Appended, not inserted: gcc 12 at -O2 takes a vector's insert for a copy out of bounds.
  std::copy(data.begin(), data.end(), std::back_inserter(payload));
  return payload;
}

inline std::vector<std::uint8_t> be16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

}  // namespace tm84d::sim::testing_util
