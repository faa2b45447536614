#pragma once
// The command line: which command, its operands and options. Pure, no I/O.
#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/timings.h"

namespace tm84d::cli {

struct Options {
  std::string command;
  std::vector<std::string> operands;
  bool json = false;
  bool help = false;
  bool version = false;
  bool all = false;
  bool yes = false;
  bool force = false;
  bool keep_settings = false;
  std::string keep_file;  // --keep-settings=FILE: the settings to put back are FILE's, not read
  bool wait = false;  // a panel held by another process is waited for, up to the timeout
  std::vector<std::string> serials;
  std::vector<std::string> paths;
  std::chrono::milliseconds timeout{Timings{}.tool_timeout};
  // station
  std::string flash_package;  // --flash
  std::string apply_file;     // --apply
  std::string log_file;       // --log
  int count = 0;              // --count; 0 runs until stopped
  bool always_flash = false;  // --always-flash
};

// The parsed command line, or a usage error's message.
std::variant<Options, std::string> parse_options(const std::vector<std::string_view>& args);

// The commands' names, and the options one command takes (each value option and flag once),
// for the shell completion.
std::vector<std::string_view> command_names();
std::vector<std::string_view> command_option_names(std::string_view command);
// The options that take a value.
std::vector<std::string_view> value_option_names();

// The tool's help, or one command's; empty for an unknown command.
std::string general_help();
std::string command_help(std::string_view command);

}  // namespace tm84d::cli
