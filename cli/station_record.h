#pragma once
// One panel's story at the station: the worker's result line and the log's line. Pure.
#include <optional>
#include <string>
#include <string_view>

namespace tm84d::cli {

struct StationRecord {
  std::string serial;
  std::string path;
  std::string version_before;
  std::string version_after;
  // Each step: "ok", "failed", "skipped" (flash: the panel already ran the release), or
  // "not-asked" (no --flash, no --apply), or "not-reached" after an earlier failure.
  std::string flash = "not-asked";
  std::string apply = "not-asked";
  std::string verify = "not-reached";
  // "ok", "failed", "refused" (not tried), "abandoned" (stopped by request: mid-way at a second
  // one, before anything was sent at a first)
  std::string outcome;
  std::string error;    // why, for every outcome but "ok"
};

// A record whose steps asked for (a package to flash, a file to apply) are `not-reached` until
// they are.
StationRecord asked_steps(bool flash, bool apply);

// The worker's last line on standard output: {"result": {...}}.
std::string result_line(const StationRecord& record);
// A worker's line read back; empty when it is not a result line.
std::optional<StationRecord> parse_result(std::string_view line);

// The log's line: {"time": "2026-12-15T21:50:02.125Z", "serial": ..., "path": ...,
// "version_before": ..., "version_after": ..., "steps": {"flash": ..., "apply": ...,
// "verify": ...}, "outcome": ..., "error": ..., "seconds": 12.345}.
std::string log_line(const StationRecord& record, std::string_view time, double seconds);

}  // namespace tm84d::cli
