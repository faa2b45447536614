#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/stop_requests.h"

namespace tm84d::cli {

void report_error(Output io, const std::string& what, const std::string& why) {
  io.err << "tm84d-cli: " << what << ": " << why << '\n';
}

namespace {

int run(const Options& o, int argc, char** argv, Output io) {
  if (o.command == "inspect") return inspect(o.operands.front(), o.json, io);
  if (o.command == "decode") return decode(o.operands.front(), o.json, io);
  // The link and the HID library's change notifier run on a Qt event loop.
  QCoreApplication app(argc, argv);
  return run_device_command(o, io);
}

}  // namespace
}  // namespace tm84d::cli

int main(int argc, char** argv) {
  using namespace tm84d::cli;
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Output io{std::cout, std::cerr};
  const auto parsed = parse_options(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "tm84d-cli: " << *error << "\nTry 'tm84d-cli --help'.\n";
    return exit_usage;
  }
  const Options& o = std::get<Options>(parsed);
  if (o.help) {
    const std::string help = o.command.empty() ? general_help() : command_help(o.command);
    if (help.empty()) {
      std::cerr << "tm84d-cli: unknown command " << o.command << "\nTry 'tm84d-cli --help'.\n";
      return exit_usage;
    }
    std::cout << help;
    return exit_ok;
  }
  // A request to stop, or a reader that goes away, ends the command where it is safe: every
  // way out goes through the destructors that remove its temporary folder.
  if (!install_stop_requests()) {
    std::cerr << "tm84d-cli: cannot take stop requests: " << std::strerror(errno) << '\n';
    return exit_panel_failed;
  }
  const int code = run(o, argc, argv, io);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "tm84d-cli: cannot write the output\n";
    return code == exit_ok ? exit_refused : code;
  }
  return code;
}
