#include <iostream>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace tm84d::cli {
namespace {

constexpr std::string_view usage = R"(Usage: tm84d-cli COMMAND FILE [--json]

Reads the TM-84D configurator's files; no panel is needed.

Commands:
  inspect FILE   Check a firmware package (*.qoru) as the update window does and show its
                 model name and, for its flash and EEPROM images, the size, the number of
                 512-byte blocks and the SHA-256.
  decode FILE    Show a configuration file (*.cfg) as the main window loads it: the first
                 113 bytes (fewer if the file is shorter, the rest zero), with the texts of
                 the window's lists; a value the window has no text for shows as its number.

Options:
  --json         Print one JSON object instead of text.
  --help, -h     Show this help.
  --             Take what follows as the file name, even if it begins with '-'.

Exit status: 0 done, 1 a file that is refused or cannot be read, 2 wrong usage.
)";

struct Arguments {
  std::string command;
  std::string file;
  bool json = false;
  bool help = false;
};

// A usage error's message, or the parsed arguments.
std::variant<Arguments, std::string> parse(const std::vector<std::string_view>& args) {
  Arguments parsed;
  std::vector<std::string_view> positional;
  bool options_end = false;
  for (const auto arg : args) {
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && (arg == "--help" || arg == "-h")) {
      parsed.help = true;
    } else if (!options_end && arg == "--json") {
      parsed.json = true;
    } else if (!options_end && arg.size() > 1 && arg.front() == '-') {
      return "unknown option " + std::string(arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (parsed.help) return parsed;
  if (positional.empty()) return std::string("no command given");
  parsed.command = positional[0];
  if (parsed.command != "inspect" && parsed.command != "decode") {
    return "unknown command " + parsed.command;
  }
  if (positional.size() != 2) return parsed.command + " takes exactly one FILE";
  parsed.file = positional[1];
  return parsed;
}

}  // namespace

void report_error(Output io, const std::string& what, const std::string& why) {
  io.err << "tm84d-cli: " << what << ": " << why << '\n';
}

}  // namespace tm84d::cli

int main(int argc, char** argv) {
  using namespace tm84d::cli;
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Output io{std::cout, std::cerr};
  const auto parsed = parse(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "tm84d-cli: " << *error << "\nTry 'tm84d-cli --help'.\n";
    return exit_usage;
  }
  const Arguments& a = std::get<Arguments>(parsed);
  if (a.help) {
    std::cout << usage;
    return exit_ok;
  }
  const int code = a.command == "inspect" ? inspect(a.file, a.json, io) : decode(a.file, a.json, io);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "tm84d-cli: cannot write the output\n";
    return exit_refused;
  }
  return code;
}
