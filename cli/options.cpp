/*
 * Turns the words of a command line into an Options value or a one-line usage message, and builds
 * the help texts. A single table of commands drives it: the first positional word is looked up
 * there, and the options and operand count given are then checked against that row. Options are
 * stored as they are met and judged against the command only after the last word, since they may
 * stand before it. The help and the option names for shell completion read the same table, so a
 * command's row serves all of them.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "cli/set_fields.h"
#include "settings/tsettings.h"

namespace tm84d::cli {
namespace {

// Each value is a separate bit, so a command's set is the OR of those it takes. One bit may cover
// several options. --help and --version have no bit because parse_options returns on them before
// the command's set is looked at.
enum Allow : unsigned {
  allow_json = 1,
  allow_choice = 2,   // --serial (once), --path
  allow_many = 4,     // --serial more than once, --all
  allow_timeout = 8,  // --timeout, --wait
  allow_yes = 16,
  allow_keep = 32,
  allow_force = 64,
  allow_station = 128,  // --flash, --apply, --count, --log, --always-flash
  allow_path = 256,     // --path without --serial
};

// One row of the table. The views point at string literals, so they stay valid for the whole run
// and may be handed out freely.
struct Command {
  std::string_view name;
  // Both bounds are inclusive and count the words after the command's name. Equal bounds mean an
  // exact count, and 0, 0 means no operands at all.
  std::size_t min_operands;
  std::size_t max_operands;
  // OR of Allow bits. It is tested with & against one bit or several; with several, having one of
  // them is enough.
  unsigned allowed;
  // Serves in the help and also as the usage message when the operand count is wrong.
  std::string_view synopsis;
  std::string_view text;
};

// What the commands for one chosen panel share: 1 | 2 | 8 = 11. It leaves out allow_many, so a
// second --serial or --path is refused unless the row adds that bit, as apply and flash do.
constexpr unsigned on_panel = allow_json | allow_choice | allow_timeout;

// The help of `press` names the keys as the panel's five.
static_assert(key_count == 5, "press's help names the keys 1-5");

// The table is built on the first call and is not changed afterwards, so references and pointers
// into it stay valid. Its order is the order of the commands in the general help and in
// command_names.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"inspect", 1, 1, allow_json, "inspect FILE.qoru",
       "Check a firmware package as the update window does and show its model name and, for its\n"
       "flash and EEPROM images, the size, the number of 512-byte blocks and the SHA-256.\n"},
      {"decode", 1, 1, allow_json, "decode FILE.cfg",
       "Show a configuration file as the main window loads it: the first 113 bytes (fewer if the\n"
       "file is shorter, the rest zero), with the texts of the window's lists.\n"},
      {"list", 0, 0, allow_json, "list",
       "Show every panel: path, model, serial number, firmware version, mode (normal or boot\n"
       "loader) and access (read-write, or found but not accessible, with the remedy).\n"},
      {"show", 0, 0, on_panel, "show [--serial S | --path P]",
       "Read the panel's settings and show them as decode shows a file.\n"},
      {"set", 1, 200, on_panel, "set [--serial S | --path P] NAME=VALUE...",
       "Change settings by the names and list texts of the main window, then read the panel's\n"
       "record back and compare. Every value is checked before anything is sent.\n"},
      {"apply", 1, 1, on_panel | allow_many, "apply [--serial S... | --path P | --all] FILE.cfg",
       "Write a 113-byte configuration file to the panel (or to several side by side) and read\n"
       "the record back to compare. A file of another size or with values no list has is refused.\n"},
      {"save", 1, 1, on_panel | allow_force, "save [--serial S | --path P] [--force] FILE.cfg",
       "Read the panel's settings into a 113-byte configuration file, written atomically. An\n"
       "existing file is replaced only with --force.\n"},
      {"press", 1, 1, on_panel, "press [--serial S | --path P] K",
       "Press key K (1-5) and release it, as a click on the main window's key button does.\n"},
      {"reset", 0, 0, on_panel | allow_yes, "reset [--serial S | --path P] [--yes]",
       "Put the factory settings on the panel (in its boot loader: ask the boot loader to reset\n"
       "them). Asks on the terminal unless --yes is given.\n"},
      {"flash", 1, 1, on_panel | allow_many | allow_keep,
       "flash [--serial S... | --path P... | --all] [--keep-settings[=FILE]] PACKAGE.qoru",
       "Update the firmware: check the package's model, lead the panel into its boot loader, write\n"
       "the blocks, ask for the verdict, wait for the panel to come back in normal mode and show\n"
       "its new version. With --keep-settings the settings are read before and written after; a\n"
       "copy is kept in a file of your own until they are back, and a failure names that file.\n"
       "--keep-settings=FILE puts back the settings of that file (the panel may be in its boot\n"
       "loader); the copy a failed run names is removed once its settings are back.\n"
       "A progress bar on a terminal; JSON Lines events with --json.\n"},
      {"station", 0, 0, allow_json | allow_path | allow_timeout | allow_station,
       "station [--flash PACKAGE.qoru [--always-flash]] [--apply FILE.cfg] [--count N] [--log FILE]",
       "Provision every panel on the bus and every panel plugged in later, each serial number once:\n"
       "flash the package when the panel's version differs from its release (always with\n"
       "--always-flash), write the configuration file, then check the version and the record\n"
       "read back. Panels are worked side by side, one worker process each. One JSON line per\n"
       "panel is appended to the log. Ends after --count panels, or on a stop request (SIGINT,\n"
       "SIGTERM: the panels in progress are finished; a second one abandons them). With --path P\n"
       "it provisions that one panel and ends (the station's worker).\n"},
      {"verify", 1, 1, allow_json | allow_choice | allow_many, "verify [--serial S... | --path P | --all] PACKAGE.qoru",
       "Tell whether the panel (or each of several) runs the release the package names (VERSION= in\n"
       "its header), from the version the panel reports on the bus; nothing is sent to the panel.\n"
       "Exit status 9 when a panel runs another release or is in its boot loader.\n"},
  };
  return table;
}

// Exact, case-sensitive match. The pointer leads into the static table and is not the caller's to
// free; an unknown or empty name gives nullptr.
const Command* find_command(std::string_view name) {
  const auto& table = commands();
  const auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

// Appended whole to the general help and to each command's help, whichever options that command
// takes. Nothing derives this text from the code, so a new option or a changed limit, such as the
// range in parse_timeout, has to be written here as well.
constexpr std::string_view option_help =
    "Options:\n"
    "  --json            print JSON (one object; JSON Lines for the progress of flash and apply)\n"
    "  --serial S        the panel with serial number S (flash, apply, verify: may be repeated)\n"
    "  --path P          the panel at device path P (as list shows it; flash, apply, verify: may\n"
    "                    be repeated)\n"
    "  --all             every panel (flash, apply, verify)\n"
    "  --timeout SEC     longest wait for the panel, each time (default 10, from 0.001 to 3600)\n"
    "  --wait            wait up to the timeout while another process works with the panel\n"
    "  --yes             do not ask (reset)\n"
    "  --force           replace an existing file (save)\n"
    "  --keep-settings   keep the panel's settings across the update (flash; =FILE: those of FILE)\n"
    "  --flash PACKAGE   flash the panels whose version differs from the package's (station)\n"
    "  --always-flash    flash every panel, whatever its version (station)\n"
    "  --apply FILE.cfg  write the configuration file to every panel (station)\n"
    "  --count N         end after N panels (station)\n"
    "  --log FILE        append one JSON line per panel to FILE (station)\n"
    "  --help, -h        show help\n"
    "  --version         show the tool's version\n"
    "  --                what follows is an operand, even if it begins with '-'\n"
    "An option's value may also follow an equals sign: --serial=S, --timeout=30.\n";

constexpr std::string_view exit_help =
    "Exit status: 0 done; 1 refused input (bad file, package, value, or not confirmed; nothing\n"
    "was sent), or the output could not be written when the command itself succeeded;\n"
    "2 wrong usage; 3 failure on the panel (it did not confirm, left the bus or did not answer);\n"
    "4 no panel; 5 ambiguous: more than one panel and none chosen, or panels that share a\n"
    "serial number; 6 the panel is in use by another process of this program (tm84d or tm84d-cli);\n"
    "7 the scan failed (list: the virtual bus cannot be reached); 9 the panel runs another release\n"
    "(verify); 130 stopped by a request (Ctrl-C, SIGTERM, SIGHUP): a panel was not started or was\n"
    "abandoned.\n"
    "With --json a failure also prints {\"error\": {\"code\": ..., \"message\": ..., \"panel\": ...}}\n"
    "on standard output.\n";

// Gives the message of the first problem found, or an empty string. Options foreign to the command
// come first, then combinations that exclude each other, then what station requires, and the
// operand count last.
std::string check_allowed(const Command& c, const Options& o) {
  // Empty when the option was not used or the command has at least one bit of `flag`. For station,
  // allowed is 1 | 256 | 8 | 128 = 393: --path tests 2 | 256 = 258, and 393 & 258 = 256 lets it
  // pass, while --serial tests 2, and 393 & 2 = 0 refuses it.
  const auto needs = [&](bool used, unsigned flag, std::string_view option) -> std::string {
    return used && (c.allowed & flag) == 0 ? std::string(option) + " does not go with " + std::string(c.name) : "";
  };
  // All the messages are built before the loop starts; the first non-empty one in the listed order
  // is reported.
  for (const auto& problem :
       {needs(o.json, allow_json, "--json"), needs(!o.serials.empty(), allow_choice, "--serial"),
        needs(!o.paths.empty(), allow_choice | allow_path, "--path"),
        needs(o.all || o.serials.size() > 1 || o.paths.size() > 1, allow_many, "--all or a second --serial or --path"),
        needs(o.yes, allow_yes, "--yes"), needs(o.force, allow_force, "--force"),
        needs(o.keep_settings, allow_keep, "--keep-settings"), needs(o.wait, allow_timeout, "--wait"),
        needs(!o.flash_package.empty() || !o.apply_file.empty() || !o.log_file.empty() || o.count > 0 || o.always_flash,
              allow_station, "--flash, --apply, --count, --log or --always-flash")}) {
    if (!problem.empty()) return problem;
  }
  // allow_many permits several panels but not several ways of choosing them: two --path are fine
  // for flash, one --path with one --serial is not.
  if (!o.paths.empty() && (o.all || !o.serials.empty())) return "--path goes with neither --serial nor --all";
  if (o.all && !o.serials.empty()) return "--all and --serial exclude each other";
  // A bare --keep-settings leaves keep_file empty and passes here, so it may go with several
  // panels; only the form with a file is tied to one.
  if (!o.keep_file.empty() && (o.all || o.serials.size() > 1 || o.paths.size() > 1)) {
    return "--keep-settings=FILE goes with one panel";
  }
  if (c.name == "station" && o.always_flash && o.flash_package.empty()) return "--always-flash needs --flash";
  // Without a package or a configuration file the station would have nothing to do, so `station
  // --count 3` is refused.
  if (c.name == "station" && o.flash_package.empty() && o.apply_file.empty()) return "station needs --flash, --apply or both";
  // `set` without an assignment has 0 operands, below its minimum of 1; `list x` has 1, above its
  // maximum of 0. Both get the command's synopsis.
  if (o.operands.size() < c.min_operands || o.operands.size() > c.max_operands) {
    return "usage: tm84d-cli " + std::string(c.synopsis);
  }
  return {};
}

// Seconds as a decimal number, given back in milliseconds, or a usage message. "1.5" gives 1500.
std::variant<std::chrono::milliseconds, std::string> parse_timeout(std::string_view text) {
  double seconds = 0;
  // from_chars ignores the locale and skips no leading space. It stops at the first character it
  // cannot use, so `end` must reach the end of the text: "1,5" and "10s" are refused. The lower
  // bound is written as a negated >= because "nan" parses as a number and every comparison with it
  // is false; "inf" falls to the upper bound.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Waits are counted in whole milliseconds, and a worker is given the very same count.
  if (error != std::errc{} || end != text.data() + text.size() || !(seconds >= 0.001) || seconds > 3600) {
    return "--timeout takes seconds, from 0.001 to 3600";
  }
  // Rounding instead of cutting off keeps a product that lands just below a whole number from
  // losing a millisecond. The smallest accepted value, 0.001, gives 1, so the result is never
  // zero.
  return std::chrono::milliseconds{std::llround(seconds * 1000)};
}

// The options that stand alone. The names here must match those in set_flag: one missing there
// would be accepted without effect, one missing here would not reach it. --keep-settings is listed
// for its bare form; parse_options takes the form with a file before asking here.
bool is_flag(std::string_view name) {
  static constexpr std::string_view flags[] = {"--help", "-h",           "--version", "--json",
                                               "--all",  "--yes",        "--force",   "--keep-settings",
                                               "--wait", "--always-flash"};
  return std::find(std::begin(flags), std::end(flags), name) != std::end(flags);
}

// Asks the same list that command_help's neighbours publish for completion, so the parser and the
// completion agree on which options take a value.
bool takes_value(std::string_view name) {
  const auto names = value_option_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A flag's effect on the options.
void set_flag(Options& o, std::string_view name) {
  // These only ever set a field to true, so repeating a flag changes nothing.
  if (name == "--help" || name == "-h") o.help = true;
  if (name == "--version") o.version = true;
  if (name == "--json") o.json = true;
  if (name == "--all") o.all = true;
  if (name == "--yes") o.yes = true;
  if (name == "--force") o.force = true;
  if (name == "--keep-settings") o.keep_settings = true;
  if (name == "--wait") o.wait = true;
  if (name == "--always-flash") o.always_flash = true;
}

// The whole text must be a decimal int: "3x", an empty text and a number too large for int are
// refused. Zero is refused too, because a count of 0 in Options stands for no limit.
std::variant<int, std::string> parse_count(std::string_view text) {
  int count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end != text.data() + text.size() || count < 1) return "--count takes a whole number of panels, 1 or more";
  return count;
}

// An option's value; a usage error's message, or empty.
std::string set_value(Options& o, std::string_view name, std::string_view v) {
  // --serial and --path collect their values in order. The other options overwrite, so the last
  // one wins: `--timeout 5 --timeout 9` leaves 9000 ms. The text is copied, so Options does not
  // depend on the argument views.
  if (name == "--serial") o.serials.emplace_back(v);
  if (name == "--path") o.paths.emplace_back(v);
  if (name == "--timeout") {
    auto t = parse_timeout(v);
    if (auto* e = std::get_if<std::string>(&t)) return *e;
    o.timeout = std::get<std::chrono::milliseconds>(t);
  }
  if (name == "--flash") o.flash_package = v;
  if (name == "--apply") o.apply_file = v;
  if (name == "--log") o.log_file = v;
  if (name == "--count") {
    auto c = parse_count(v);
    if (auto* e = std::get_if<std::string>(&c)) return *e;
    o.count = std::get<int>(c);
  }
  return {};
}

// The same setting named twice in one set (by its name or an alias) would leave which value
// wins to the order of the words: refused, whatever the values.
std::string twice_named(const Options& o) {
  // Only the operands of `set` are assignments; for other commands a repeated word is no concern
  // of this check.
  if (o.command != "set") return {};
  std::vector<std::string> seen;
  for (const std::string& assignment : o.operands) {
    const auto target = assignment_target(assignment);
    // This check looks for repeats only. A word without a target is not refused here and stays
    // among the operands.
    if (!target) continue;
    // A plain search through the list is enough: check_allowed has already held `set` to 200
    // operands.
    if (std::find(seen.begin(), seen.end(), *target) != seen.end()) return *target + " is given twice";
    seen.push_back(*target);
  }
  return {};
}

}  // namespace

// Walks the words once, left to right, and returns at the first bad option. The checks that need
// the command follow after the loop.
std::variant<Options, std::string> parse_options(const std::vector<std::string_view>& args) {
  Options o;
  std::vector<std::string_view> positional;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" and an empty word are too short to be options and count as positional, as does
    // everything after "--".
    if (options_end || arg.size() < 2 || arg.front() != '-') {
      positional.push_back(arg);
      continue;
    }
    // The first "--" is dropped. A second one is kept as an operand, because options_end then
    // catches it above.
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // "--opt=value" as well as "--opt value".
    const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
    // Without an equals sign the whole word is the name. The split is at the first one, so
    // `--log=a=b` gives the name --log and the value a=b. Words with a single dash are not split:
    // `-h=x` is an unknown option.
    const std::string_view name = arg.substr(0, equals);
    // Must come before the is_flag branch, which refuses any value. The file needs the equals
    // sign: in `--keep-settings FILE` the word FILE becomes an operand.
    if (name == "--keep-settings" && equals != std::string_view::npos) {
      // The one flag that may name a file: the settings to put back.
      o.keep_settings = true;
      o.keep_file = arg.substr(equals + 1);
      if (o.keep_file.empty()) return std::string("--keep-settings= needs a file");
    } else if (is_flag(name)) {
      if (equals != std::string_view::npos) return std::string(name) + " takes no value";
      set_flag(o, name);
    } else if (takes_value(name)) {
      std::string_view v;
      if (equals != std::string_view::npos) {
        v = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, and the loop skips it: `--serial --json`
        // makes "--json" the serial number.
        v = args[++i];
      } else {
        return std::string(arg) + " needs a value";
      }
      if (auto problem = set_value(o, name, v); !problem.empty()) return problem;
    } else {
      return "unknown option " + std::string(name);
    }
  }
  // The command is the first positional word, wherever it stands, so `--json list` works like
  // `list --json`.
  if (!positional.empty()) o.command = positional.front();
  // Returned before the command is looked up: it may be empty or unknown, and the operands are not
  // filled in. A bad option still wins, so `--help --timeout 0` gives the timeout's message.
  if (o.help || o.version) return o;
  if (o.command.empty()) return std::string("no command given");
  const Command* c = find_command(o.command);
  if (c == nullptr) return "unknown command " + o.command;
  // A non-empty command came from positional.front(), so there is at least one element and begin()
  // + 1 is valid.
  o.operands.assign(positional.begin() + 1, positional.end());
  if (auto problem = check_allowed(*c, o); !problem.empty()) return problem;
  if (auto problem = twice_named(o); !problem.empty()) return problem;
  return o;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Command& c : commands()) names.push_back(c.name);
  return names;
}

// Starts with --help for any known command; an unknown one gives an empty list.
std::vector<std::string_view> command_option_names(std::string_view command) {
  const Command* c = find_command(command);
  if (c == nullptr) return {};
  // Pairs options with the bits that check_allowed tests, and the two must be kept in step. --path
  // has one entry with both its bits, so it is offered once when either is set. For `list`, whose
  // set is 1, the result is --help and --json.
  static const std::pair<unsigned, std::string_view> by_flag[] = {
      {allow_json, "--json"},   {allow_choice, "--serial"}, {allow_choice | allow_path, "--path"}, {allow_many, "--all"},
      {allow_timeout, "--timeout"}, {allow_timeout, "--wait"}, {allow_yes, "--yes"},  {allow_keep, "--keep-settings"},
      {allow_force, "--force"}, {allow_station, "--flash"}, {allow_station, "--always-flash"},
      {allow_station, "--apply"}, {allow_station, "--count"}, {allow_station, "--log"},
  };
  std::vector<std::string_view> names = {"--help"};
  for (const auto& [flag, name] : by_flag) {
    if ((c->allowed & flag) != 0) names.push_back(name);
  }
  return names;
}

// The only place that decides whether an option takes a value. A name added here also needs a
// branch in set_value, or its value would be dropped without a message.
std::vector<std::string_view> value_option_names() {
  return {"--serial", "--path", "--timeout", "--flash", "--apply", "--count", "--log"};
}

std::string general_help() {
  std::string text = "Usage: tm84d-cli COMMAND [OPTIONS] [OPERANDS]\n\n"
                     "Reads the TM-84D configurator's files and configures and updates panels.\n\n"
                     "Commands:\n";
  for (const Command& c : commands()) text += "  " + std::string(c.synopsis) + "\n";
  text += "\n'tm84d-cli COMMAND --help' tells more of one command.\n\n";
  text += std::string(option_help) + "\n" + std::string(exit_help);
  return text;
}

std::string command_help(std::string_view command) {
  const Command* c = find_command(command);
  if (c == nullptr) return {};
  std::string text = "Usage: tm84d-cli ";
  text.append(c->synopsis).append("\n\n").append(c->text);
  // Only `set` has names and values to explain, so its help alone gets this extra part, between
  // the command's text and the shared ones.
  if (command == "set") text.append("\n").append(assignment_help());
  text.append("\n").append(option_help).append("\n").append(exit_help);
  return text;
}

}  // namespace tm84d::cli
