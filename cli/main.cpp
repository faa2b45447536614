#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/file_size_limit.h"
#include "base/stop_requests.h"
#include "cli/commands.h"
#include "cli/error_codes.h"
#include "link/panel_list.h"
#include "cli/options.h"
#include "cli/station.h"

namespace tm84d::cli {

namespace {

Failure& first_failure() {
  static Failure failure;
  return failure;
}

}  // namespace

void report_error(Output io, const std::string& what, const std::string& why, const PanelListing* panel) {
  io.err << "tm84d-cli: " << what << ": " << why << '\n';
  Failure& first = first_failure();
  if (!first.message.empty()) return;
  first.message = what + ": " + why;
  if (panel != nullptr) {
    first.panel_path = panel->path;
    first.panel_serial = panel->identity.serial;
  }
}

std::string first_error_message() { return first_failure().message; }

namespace {

// Why a run ended without one failure reported by name: a worker's own report went to its
// panel's events.
std::string unnamed_failure(int code) {
  if (code == exit_usage) return "wrong usage";
  return "at least one panel failed; its events tell why";
}

// The failure's object on standard output, for scripts (--json).
void report_json_failure(int code, Output io) {
  Failure failure = first_failure();
  if (failure.message.empty()) failure.message = unnamed_failure(code);
  io.out << error_json(code, failure) << '\n';
}

// --json before "--", for the usage errors that end the parse before it is known.
bool asks_json(const std::vector<std::string_view>& args) {
  for (const std::string_view arg : args) {
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

int run(const Options& o, int argc, char** argv, Output io) {
  if (o.command == "inspect") return inspect(o.operands.front(), o.json, io);
  if (o.command == "decode") return decode(o.operands.front(), o.json, io);
  // The link and the HID library's change notifier run on a Qt event loop.
  QCoreApplication app(argc, argv);
  if (o.command == "station") return run_station(o, io);
  return run_device_command(o, io);
}

}  // namespace
}  // namespace tm84d::cli

int main(int argc, char** argv) {
  using namespace tm84d::cli;
  tm84d::take_file_size_limit_as_error();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Output io{std::cout, std::cerr};
  const auto parsed = parse_options(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "tm84d-cli: " << *error << "\nTry 'tm84d-cli --help'.\n";
    if (asks_json(args)) std::cout << error_json(exit_usage, {*error, {}, {}}) << std::endl;
    return exit_usage;
  }
  const Options& o = std::get<Options>(parsed);
  if (o.version) {
    std::cout << "tm84d-cli " TM84D_VERSION "\n";
    return exit_ok;
  }
  if (o.help) {
    const std::string help = o.command.empty() ? general_help() : command_help(o.command);
    if (help.empty()) {
      std::cerr << "tm84d-cli: unknown command " << o.command << "\nTry 'tm84d-cli --help'.\n";
      return exit_usage;
    }
    std::cout << help;
    return exit_ok;
  }
  // A request to stop ends the command where it is safe, and a reader that goes away abandons no
  // panel: every way out goes through the destructors that remove its temporary folder. Any
  // command may be another's worker, which ends with its parent.
  if (!tm84d::install_stop_requests({.parent_end = true, .ignore_broken_pipe = true})) {
    std::cerr << "tm84d-cli: cannot take stop requests: " << std::strerror(errno) << '\n';
    return exit_panel_failed;
  }
  const int code = run(o, argc, argv, io);
  if (code != exit_ok && o.json) report_json_failure(code, io);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "tm84d-cli: cannot write the output\n";
    return code == exit_ok ? exit_refused : code;
  }
  return code;
}
