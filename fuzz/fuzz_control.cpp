// Arbitrary control lines for a simulated panel on a real bus, and arbitrary command lines for
// tm84d-sim: every line gets nothing (a blank line), output ending in "ok", or one error line;
// the panel's identity strings never grow past what a USB device can give; and a command line
// that is taken names its sockets by absolute paths.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/control.h"
#include "sim/identity_text.h"
#include "sim/sim_options.h"

namespace {

using namespace tm84d::sim;

void check(bool condition) {
  if (!condition) std::abort();
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool within_usb(const PanelIdentity& id) {
  return utf16_units(id.manufacturer) <= max_identity_units && utf16_units(id.product) <= max_identity_units &&
         utf16_units(id.boot_product) <= max_identity_units && utf16_units(id.serial) <= max_identity_units;
}

// One panel for the whole run: its bus server and threads are set up once.
SimulatedPanel& panel() {
  static const auto path = std::filesystem::temp_directory_path() / ("fuzz-control-" + std::to_string(::getpid()));
  static SimulatedPanel the_panel(path);
  return the_panel;
}

void run_lines(std::string_view text) {
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const ControlAnswer answer = run_control(panel(), line);
    if (blank(line)) {
      check(answer.text.empty() && !answer.quit);
      continue;
    }
    const bool ok = answer.text.ends_with("ok\n");
    const bool error = answer.text.starts_with("error: ") && answer.text.find('\n') == answer.text.size() - 1;
    check(ok != error);
    check(within_usb(panel().identity()));
  }
}

void parse_command_line(std::string_view text) {
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::string environment = args.empty() ? std::string() : args.back();
  args.pop_back();
  const ParsedOptions parsed = parse_sim_options(args, environment);
  check(parsed.options.has_value() == parsed.error.empty());
  if (!parsed.options) return;
  check(within_usb(parsed.options->panel.identity));
  check(parsed.options->help || std::filesystem::path(parsed.options->bus).is_absolute());
  check(parsed.options->control.empty() || std::filesystem::path(parsed.options->control).is_absolute());
}

}  // namespace

// The first byte chooses: even, control lines; odd, a command line of NUL-separated words whose
// last word stands for HIDLIB_VIRTUAL_BUS.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    run_lines(text);
  } else {
    parse_command_line(text);
  }
  return 0;
}
