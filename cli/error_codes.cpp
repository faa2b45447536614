/*
 * Turns an exit status and a Failure into the JSON error object that main prints for --json:
 * error_json builds it around the word that error_code finds in its table.
 */
#include "cli/error_codes.h"

#include <array>
#include <utility>

#include "cli/commands.h"
#include "cli/json.h"

namespace tm84d::cli {

std::string_view error_code(int status) {
  // Scripts match on these words: a code, once given, is never changed or reused.
  static constexpr std::array<std::pair<int, std::string_view>, 9> codes{{
      {exit_refused, "refused"},
      {exit_usage, "usage"},
      {exit_panel_failed, "panel_failed"},
      {exit_no_panel, "no_panel"},
      {exit_ambiguous, "ambiguous"},
      {exit_held, "panel_busy"},
      {exit_scan_failed, "scan_failed"},
      {exit_stopped, "stopped"},
      {exit_other_version, "other_version"},
  }};
  for (const auto& [code_status, code] : codes) {
    if (code_status == status) return code;
  }
  // Also the answer for exit_ok, which has no row, so callers pass failing statuses only.
  return "failed";
}

std::string error_json(int status, const Failure& failure) {
  // One known half is enough for an object: a path "p1" without a serial gives {"path": "p1",
  // "serial": null}.
  std::string panel = "null";
  if (failure.panel_path || failure.panel_serial) {
    panel = "{\"path\": " + (failure.panel_path ? json_string(*failure.panel_path) : std::string("null")) +
            ", \"serial\": " + (failure.panel_serial ? json_string(*failure.panel_serial) : std::string("null")) + "}";
  }
  return "{\"error\": {\"code\": \"" + std::string(error_code(status)) + "\", \"message\": " +
         json_string(failure.message) + ", \"panel\": " + panel + "}}";
}

}  // namespace tm84d::cli
