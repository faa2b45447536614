#pragma once
#include <ostream>
#include <string>

#include "settings/tsettings.h"

namespace tm84d {
struct PanelListing;
}

namespace tm84d::cli {

struct Options;

// Exit codes of the tool.
inline constexpr int exit_ok = 0;
inline constexpr int exit_refused = 1;  // refused or unreadable input, or not confirmed
inline constexpr int exit_usage = 2;
inline constexpr int exit_panel_failed = 3;  // the panel did not confirm, left or did not answer
inline constexpr int exit_no_panel = 4;
inline constexpr int exit_ambiguous = 5;
inline constexpr int exit_held = 6;  // another process of this program works with the panel
inline constexpr int exit_scan_failed = 7;  // list: the place panels are listed from cannot be reached
inline constexpr int exit_other_version = 9;  // verify: the panel runs another release
// Stopped by a request (SIGINT, SIGTERM or SIGHUP, whichever came): the status a shell shows for
// a Ctrl-C, kept apart from the tool's own outcomes.
inline constexpr int exit_stopped = 130;

struct Output {
  std::ostream& out;
  std::ostream& err;
};

// Checks a firmware package and shows its model name and images.
int inspect(const std::string& path, bool json, Output io);
// Shows a configuration file as the configurator reads it.
int decode(const std::string& path, bool json, Output io);

// list, show, set, apply, save, press, reset and flash. Needs a QCoreApplication.
int run_device_command(const Options& options, Output io);

// "tm84d-cli: <what>: <why>" on the error stream. The first one of a run is also the failure
// that --json reports on standard output at the end, with the panel it concerns, if any.
void report_error(Output io, const std::string& what, const std::string& why, const PanelListing* panel = nullptr);
// The first message report_error wrote in this run (without "tm84d-cli: "); empty if none.
std::string first_error_message();

}  // namespace tm84d::cli
