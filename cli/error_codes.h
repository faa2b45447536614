#pragma once
// The failure as scripts read it with --json: one object on standard output,
// {"error": {"code": "...", "message": "...", "panel": {"path": ..., "serial": ...} or null}},
// with a code that stays the same for each exit status.
#include <optional>
#include <string>
#include <string_view>

namespace tm84d::cli {

// The stable code of an exit status other than 0; "failed" for a status without one.
std::string_view error_code(int status);

struct Failure {
  std::string message;  // as the error stream shows it, without "tm84d-cli: "
  std::optional<std::string> panel_path;
  std::optional<std::string> panel_serial;
};

// The object, without a line break.
std::string error_json(int status, const Failure& failure);

}  // namespace tm84d::cli
