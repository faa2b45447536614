/*
 * Turns the command line into SimOptions by looking each word up in two tables, one of flags and
 * one of options that take a value. The tables hold small setters that write into the options and
 * may throw std::invalid_argument, which parse_sim_options() turns into an error text. Only when
 * all words are read does it fall back to the environment's bus socket and check that the serial
 * numbers fit. panel_options() then derives the options of a single panel from the shared ones.
 */
#include "sim/sim_options.h"

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>

#include "sim/identity_text.h"
#include "sim/parse_number.h"

namespace tm84d::sim {
namespace {

// A socket path as the operator means it, relative to the current folder. The control socket's
// server would otherwise take a bare name for one in the temporary folder, and a relative path
// with a folder in it for no name at all.
std::string absolute_path(const std::string& path) {
  // Empty means "not given" to the checks further down, so it must stay empty rather than become
  // the current folder.
  return path.empty() ? path : std::filesystem::absolute(path).string();
}

// Enough for a production line's rack; each panel is a thread and a bus client.
constexpr long max_panels = 64;

// The range is checked before the cast, so 0x10000 is refused instead of wrapping to 0.
std::uint16_t parse_u16(const std::string& text) {
  return static_cast<std::uint16_t>(parse_number(text, 0, 0xFFFF));
}

using ValueSetter = std::function<void(SimOptions&, const std::string&)>;
using FlagSetter = std::function<void(SimOptions&)>;

// Built on the first call and shared afterwards. A new option that takes a value needs an entry
// here and a line in sim_usage().
const std::map<std::string, ValueSetter>& value_options() {
  static const std::map<std::string, ValueSetter> table = {
      {"--bus", [](SimOptions& o, const std::string& v) { o.bus = absolute_path(v); }},
      {"--control", [](SimOptions& o, const std::string& v) { o.control = absolute_path(v); }},
      {"--log", [](SimOptions& o, const std::string& v) { o.log = v; }},
      {"--serial", [](SimOptions& o, const std::string& v) { o.panel.identity.serial = identity_text(v); }},
      {"--release", [](SimOptions& o, const std::string& v) { o.panel.identity.release = parse_u16(v); }},
      {"--boot-name", [](SimOptions& o, const std::string& v) { o.panel.identity.boot_product = identity_text(v); }},
      {"--manufacturer", [](SimOptions& o, const std::string& v) { o.panel.identity.manufacturer = identity_text(v); }},
      {"--product", [](SimOptions& o, const std::string& v) { o.panel.identity.product = identity_text(v); }},
      {"--vid", [](SimOptions& o, const std::string& v) { o.panel.identity.vendor_id = parse_u16(v); }},
      {"--pid", [](SimOptions& o, const std::string& v) { o.panel.identity.product_id = parse_u16(v); }},
      {"--panels", [](SimOptions& o, const std::string& v) {
         // The minimum is 1 because 0 in `panels` stands for "option not given". The upper limit
         // also makes the cast to int lossless.
         o.panels = static_cast<int>(parse_number(v, 1, max_panels));
       }},
      {"--replug-ms", [](SimOptions& o, const std::string& v) {
         o.panel.replug_gap = std::chrono::milliseconds{parse_number(v, 0, 60'000)};
       }},
  };
  return table;
}

const std::map<std::string, FlagSetter>& flag_options() {
  static const std::map<std::string, FlagSetter> table = {
      {"--paced", [](SimOptions& o) { o.panel.paced = true; }},
      {"--headless", [](SimOptions& o) { o.headless = true; }},
      {"--boot", [](SimOptions& o) { o.boot = true; }},
      {"--unplugged", [](SimOptions& o) { o.panel.plugged = false; }},
      {"--help", [](SimOptions& o) { o.help = true; }},
  };
  return table;
}

}  // namespace

// Setters run in the order of the words, so a repeated option keeps its last value. The first
// error ends the parse and no options are returned. --help does not stop it either: a bad word
// after it is still refused.
ParsedOptions parse_sim_options(const std::vector<std::string>& args,
                                const std::string& bus_from_environment) {
  SimOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (const auto flag = flag_options().find(arg); flag != flag_options().end()) {
      flag->second(options);
      continue;
    }
    const auto value = value_options().find(arg);
    if (value == value_options().end()) return {std::nullopt, "unknown option " + arg};
    // Checked before the index moves on, so the read of the next word stays inside `args`.
    if (i + 1 == args.size()) return {std::nullopt, arg + " needs a value"};
    try {
      // The next word is taken as the value whatever it looks like, and the increment keeps the
      // loop from reading it again as an option.
      value->second(options, args[++i]);
    } catch (const std::invalid_argument& e) {
      return {std::nullopt, arg + ": " + e.what()};
    }
  }
  // --bus wins over the environment, whose path is made absolute in the same way.
  if (options.bus.empty()) options.bus = absolute_path(bus_from_environment);
  // Asking for help must work without a bus.
  if (options.bus.empty() && !options.help) {
    return {std::nullopt, "no bus socket: give --bus SOCKET or set HIDLIB_VIRTUAL_BUS"};
  }
  try {
    // The longest serial number made must fit as well.
    if (options.panels > 0) identity_text(panel_options(options, options.panels).identity.serial);
  } catch (const std::invalid_argument& e) {
    return {std::nullopt, std::string("--serial with --panels: ") + e.what()};
  }
  return {options, {}};
}

// Works on a copy, so the shared options keep the plain serial number for the next call. With
// --panels 3 and serial "A", panel 2 becomes "A-2"; --panels 1 still gives "A-1", and without the
// option the serial stays "A" and k is not used.
PanelOptions panel_options(const SimOptions& options, int k) {
  PanelOptions panel = options.panel;
  if (options.panels > 0) {
    // Appended piece by piece: gcc 12 at -O3 takes `"-" + std::to_string(k)` for an overlapping copy.
    panel.identity.serial += '-';
    panel.identity.serial += std::to_string(k);
  }
  return panel;
}

// The range 1-64 in the text repeats max_panels by hand, so the two have to change together.
std::string sim_usage() {
  return "usage: tm84d-sim [--bus SOCKET] [--control SOCKET] [--log FILE] [--headless]\n"
         "                 [--serial TEXT] [--release 0xMMmm] [--boot-name TEXT]\n"
         "                 [--manufacturer TEXT] [--product TEXT] [--vid N] [--pid N]\n"
         "                 [--paced] [--boot] [--unplugged] [--replug-ms MS] [--panels N]\n"
         "A TM-84D panel on the virtual HID bus (default socket: $HIDLIB_VIRTUAL_BUS).\n"
         "--panels N serves N panels (1-64) on the bus, serial numbers SERIAL-1 ... SERIAL-N, each\n"
         "with its own record, boot loader and faults; a control line \"panel K COMMAND\" is for\n"
         "panel K, any other for panel 1.\n"
         "Control commands are read from stdin and from the control socket; see docs/simulator.md.\n";
}

}  // namespace tm84d::sim
