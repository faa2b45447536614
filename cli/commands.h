#pragma once
#include <ostream>
#include <string>

namespace tm84d::cli {

// Exit codes of the tool.
inline constexpr int exit_ok = 0;
inline constexpr int exit_refused = 1;  // refused or unreadable input
inline constexpr int exit_usage = 2;

struct Output {
  std::ostream& out;
  std::ostream& err;
};

// Checks a firmware package and shows its model name and images.
int inspect(const std::string& path, bool json, Output io);
// Shows a configuration file as the configurator reads it.
int decode(const std::string& path, bool json, Output io);

// "tm84d-cli: <what>: <why>" on the error stream.
void report_error(Output io, const std::string& what, const std::string& why);

}  // namespace tm84d::cli
