#pragma once
// A device served on the test bus that records what reaches it. It takes every request unless
// told to refuse, and answers a get-report of `len` bytes with the report ID and then the
// bytes 1, 2, 3, ... (101, 102, ... for a feature report).
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "hidlib/bus_server.h"

class RecordingPeer : public hidbus::DeviceHandler {
 public:
  bool on_write(std::span<const uint8_t> report) override {
    std::lock_guard lock(mutex);
    writes.emplace_back(report.begin(), report.end());
    return !refuse.load();
  }
  bool on_set_report(hidbus::ReportKind kind, std::span<const uint8_t> report) override {
    std::lock_guard lock(mutex);
    sets.emplace_back(kind, std::vector<uint8_t>(report.begin(), report.end()));
    return !refuse.load();
  }
  std::optional<std::vector<uint8_t>> on_get_report(hidbus::ReportKind kind, uint8_t id, uint16_t len) override {
    ++gets;
    if (refuse.load() || len == 0) return std::nullopt;
    std::vector<uint8_t> r(len);
    r[0] = id;
    for (std::size_t i = 1; i < r.size(); ++i)
      r[i] = static_cast<uint8_t>(i + (kind == hidbus::ReportKind::feature ? 100 : 0));
    return r;
  }

  std::atomic<bool> refuse{false};
  std::atomic<int> gets{0};
  std::mutex mutex;  // guards the records below
  std::vector<std::vector<uint8_t>> writes;
  std::vector<std::pair<hidbus::ReportKind, std::vector<uint8_t>>> sets;
};
