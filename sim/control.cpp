/*
 * Runs text commands against simulated panels and returns the answer as text. The overload for
 * several panels picks one and passes it the rest of the line. The single-panel overload splits
 * that into words, handles quit and the free-text commands itself, and finds the others in a table
 * of argument counts and handlers. Handlers write to one output stream, and a
 * std::invalid_argument thrown on the way becomes an error line.
 */
#include "sim/control.h"

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "link/commands.h"
#include "sim/identity_text.h"
#include "sim/parse_number.h"

namespace tm84d::sim {
namespace {

// A command's words after its name; a bad argument throws with the text the user sees.
using Args = std::vector<std::string_view>;
using Command = std::function<void(SimulatedPanel&, const Args&, std::ostringstream&)>;

// The words are views into line, so they are valid only as long as its characters are. run_control
// also relies on this to work out where a word starts.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r\n", pos);
    if (start == std::string_view::npos) break;
    // When no blank follows the last word, find_first_of gives npos, which min cuts to the length
    // of the line.
    const std::size_t end = std::min(line.find_first_of(" \t\r\n", start), line.size());
    words.push_back(line.substr(start, end - start));
    pos = end;
  }
  return words;
}

void expect_count(const Args& args, std::size_t count) {
  if (args.size() != count) {
    throw std::invalid_argument("expected " + std::to_string(count) + " argument(s)");
  }
}

// Turns a key's label into its index, so "3" gives 2. The argument count must have been checked
// before: at(0) on an empty list throws std::out_of_range, which run_control does not catch.
int key(const Args& args) {
  return static_cast<int>(parse_number(args.at(0), 1, key_count)) - 1;
}

int count(const Args& args) { return static_cast<int>(parse_number(args.at(0), 0, 1'000'000)); }

bool on_off(std::string_view word) {
  if (word == "on" || word == "1") return true;
  if (word == "off" || word == "0") return false;
  throw std::invalid_argument("expected on or off");
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high half of the byte comes first, so 0x2F becomes "2f".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

const char* mode_name(Mode mode) { return mode == Mode::normal ? "normal" : "boot"; }

// The rest of the line after the command word, for names that may hold spaces: an identity
// string, as long as a USB device may give.
std::string rest_of(std::string_view line, std::string_view word) {
  // The first match is the command word itself, since word is the line's first word and nothing
  // but blanks can stand before it.
  std::string_view rest = line.substr(line.find(word) + word.size());
  const std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) throw std::invalid_argument("expected a text");
  rest.remove_prefix(start);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
  return identity_text(rest);
}

// Maps a command name to its argument count and handler. The count is checked before the handler
// runs, which is why handlers can use a[0] and a[1] directly; a new entry must state the count its
// handler reads. quit, serial, boot-name and manufacturer have no entry because run_control
// handles them before it looks here.
const std::map<std::string_view, std::pair<std::size_t, Command>>& commands() {
  using Out = std::ostringstream;
  static const std::map<std::string_view, std::pair<std::size_t, Command>> table = {
      {"plug", {0, [](SimulatedPanel& p, const Args&, Out&) { p.plug(); }}},
      {"unplug", {0, [](SimulatedPanel& p, const Args&, Out&) { p.unplug(); }}},
      {"press", {1, [](SimulatedPanel& p, const Args& a, Out&) { p.press(key(a)); }}},
      {"release", {1, [](SimulatedPanel& p, const Args& a, Out&) { p.release(key(a)); }}},
      {"gpi", {2, [](SimulatedPanel& p, const Args& a, Out&) { p.set_gpi(key(a), on_off(a[1])); }}},
      {"keyswitch", {1, [](SimulatedPanel& p, const Args& a, Out&) { p.set_key_switch(on_off(a[0])); }}},
      {"boot", {0, [](SimulatedPanel& p, const Args&, Out&) { p.enter_boot(); }}},
      {"drop", {1, [](SimulatedPanel& p, const Args& a, Out&) { p.drop_replies(count(a)); }}},
      {"corrupt", {1, [](SimulatedPanel& p, const Args& a, Out&) { p.corrupt_replies(count(a)); }}},
      {"delay", {1, [](SimulatedPanel& p, const Args& a, Out&) {
         p.set_reply_delay(std::chrono::milliseconds{parse_number(a[0], 0, 60'000)});
       }}},
      {"mute", {1, [](SimulatedPanel& p, const Args& a, Out&) { p.set_mute(on_off(a[0])); }}},
      {"fail-writes", {1, [](SimulatedPanel& p, const Args& a, Out&) { p.set_fail_writes(on_off(a[0])); }}},
      {"unplug-after", {1, [](SimulatedPanel& p, const Args& a, Out&) {
         p.unplug_after_blocks(static_cast<int>(parse_number(a[0], 1, 1'000'000)));
       }}},
      {"release-number", {1, [](SimulatedPanel& p, const Args& a, Out&) {
         p.set_release(static_cast<std::uint16_t>(parse_number(a[0], 0, 0xFFFF)));
       }}},
      {"state", {0, [](SimulatedPanel& p, const Args&, Out& out) {
         // Prints the whole record, live state included: 124 bytes as 248 hex digits.
         out << hex(to_bytes(p.record())) << '\n';
       }}},
      {"mode", {0, [](SimulatedPanel& p, const Args&, Out& out) { out << mode_name(p.mode()) << '\n'; }}},
      {"received", {0, [](SimulatedPanel& p, const Args&, Out& out) {
         // One line per message: mode, command code in decimal, payload size, payload in hex. With
         // an empty payload the line ends in a space after the 0.
         for (const Received& r : p.received()) {
           out << mode_name(r.mode) << ' ' << int{r.cmd} << ' ' << r.payload.size() << ' '
               << hex(r.payload) << '\n';
         }
       }}},
      {"clear-received", {0, [](SimulatedPanel& p, const Args&, Out&) { p.clear_received(); }}},
      {"progress", {0, [](SimulatedPanel& p, const Args&, Out& out) {
         const UpdateProgress u = p.update_progress();
         out << "flash " << u.flash_blocks << " eeprom " << u.eeprom_blocks << " faults "
             << u.faults << " firmware " << (u.firmware_sound ? "sound" : "unsound") << '\n';
       }}},
      {"identity", {0, [](SimulatedPanel& p, const Args&, Out& out) {
         // The release is printed as two decimal numbers, high byte first: 0x010A shows as 1.10.
         const PanelIdentity id = p.identity();
         // Read once, so that the plugged and device-id lines agree; without an id they print no
         // and 0.
         const auto id_value = p.device_id();
         out << "manufacturer " << id.manufacturer << "\nproduct " << id.product
             << "\nboot-product " << id.boot_product << "\nserial " << id.serial
             << "\nrelease " << (id.release >> 8) << '.' << (id.release & 0xFF) << "\nplugged "
             << (id_value ? "yes" : "no") << "\ndevice-id " << (id_value ? *id_value : 0)
             << '\n';
       }}},
      {"help", {0, [](SimulatedPanel&, const Args&, Out& out) { out << control_help(); }}},
  };
  return table;
}

}  // namespace

std::string control_help() {
  std::string help = "plug | unplug\n";
  help.append("press K | release K          (K = 1..").append(std::to_string(key_count)).append(" as labelled)\n");
  return help.append(
      "gpi K on|off | keyswitch on|off\n"
      "boot\n"
      "drop N | corrupt N | delay MS | mute on|off | fail-writes on|off | unplug-after N\n"
      "serial TEXT | release-number 0xMMmm | boot-name TEXT | manufacturer TEXT\n"
      "state | mode | received | clear-received | progress | identity | help | quit\n"
      "panel K COMMAND               (with --panels: COMMAND for panel K; without, panel 1)\n");
}

// panels must hold at least one panel, as front() is called unchecked, even for a blank line.
ControlAnswer run_control(std::span<SimulatedPanel* const> panels, std::string_view line) {
  const std::vector<std::string_view> words = split_words(line);
  if (words.empty() || words[0] != "panel") return run_control(*panels.front(), line);
  ControlAnswer answer;
  try {
    // Also guards words[1] and words[2] below: "panel 2" without a command ends here.
    if (words.size() < 3) throw std::invalid_argument("expected a panel number and a command");
    const auto k = parse_number(words[1], 1, static_cast<long>(panels.size()));
    // words[2] points into line, so the difference is an offset: in "panel 2 press 3" it is 8, and
    // panel 2 gets "press 3". Passing on the text instead of the words keeps the spaces inside a
    // serial or a name.
    const std::size_t rest = static_cast<std::size_t>(words[2].data() - line.data());
    // The single-panel overload does not know the word panel, so "panel 1 panel 2 plug" is
    // answered with an unknown command error.
    return run_control(*panels[static_cast<std::size_t>(k - 1)], line.substr(rest));
  } catch (const std::invalid_argument& e) {
    answer.text = std::string("error: panel: ") + e.what() + "\n";
  }
  return answer;
}

ControlAnswer run_control(SimulatedPanel& panel, std::string_view line) {
  ControlAnswer answer;
  const std::vector<std::string_view> words = split_words(line);
  if (words.empty()) return answer;  // a blank line asks nothing and gets no answer
  const std::string_view name = words[0];
  const Args args(words.begin() + 1, words.end());
  std::ostringstream out;
  try {
    // quit and the free-text commands branch off before expect_count, because a text with spaces
    // would count as several arguments.
    if (name == "quit") {
      answer.quit = true;
    } else if (name == "serial") {
      panel.set_serial(rest_of(line, name));
    } else if (name == "boot-name") {
      panel.set_boot_name(rest_of(line, name));
    } else if (name == "manufacturer") {
      panel.set_manufacturer(rest_of(line, name));
    } else {
      const auto found = commands().find(name);
      // Must come before found is dereferenced, which is undefined at the end of the map.
      if (found == commands().end()) throw std::invalid_argument("unknown command");
      expect_count(args, found->second.first);
      found->second.second(panel, args, out);
    }
    // Written after the command's own output, so ok closes a successful answer; an exception skips
    // it.
    out << "ok\n";
  } catch (const std::invalid_argument& e) {
    // Drops whatever was written before the throw, so a failed command answers with its error line
    // alone.
    out.str({});
    out << "error: " << name << ": " << e.what() << '\n';
  }
  answer.text = out.str();
  return answer;
}

}  // namespace tm84d::sim
