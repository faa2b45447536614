// The control language, the command line and the packet log's lines.
#include "sim/control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "link/commands.h"
#include "sim/packet_log.h"
#include "tests/sim/sim_test_util.h"
#include "sim/sim_options.h"

namespace tm84d::sim {
namespace {

using namespace std::chrono_literals;

std::string socket_name() { return testing_util::unique_socket_path("tm84d-ctl-"); }

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct ControlCase {
  std::string name;
  std::vector<std::string> lines;
  // Tested repeatedly by wait_for until it returns true or the time runs out, so it must just read
  // the panel.
  std::function<bool(const SimulatedPanel&)> holds;
};

class ControlCommands : public testing::TestWithParam<ControlCase> {};

TEST_P(ControlCommands, ActOnThePanelAndAnswerOk) {
  SimulatedPanel panel(socket_name());
  for (const std::string& line : GetParam().lines) {
    EXPECT_EQ(run_control(panel, line).text, "ok\n") << line;
  }
  // The answer can come before the change has reached the bus, as with plugging, so the condition
  // gets up to 10 s.
  EXPECT_TRUE(panel.wait_for(GetParam().holds, 10s));
}

// The language numbers keys and inputs from 1, the panel's methods from 0: "press 1" is
// key_held(0) and "gpi 2 on" is gpi(1). In the release row the output stays on after the key is
// let go, because the factory key type is a toggle.
INSTANTIATE_TEST_SUITE_P(
    Sim, ControlCommands,
    testing::Values(
        ControlCase{"press_uses_the_keys_label", {"press 1"},
                    [](const SimulatedPanel& p) { return p.key_held(0) && p.output(0); }},
        ControlCase{"release", {"press 5", "release 5"},
                    [](const SimulatedPanel& p) { return !p.key_held(4) && p.output(4); }},
        ControlCase{"gpi", {"gpi 2 on", "gpi 3 1", "gpi 3 off"},
                    [](const SimulatedPanel& p) { return p.gpi(1) && !p.gpi(2); }},
        ControlCase{"keyswitch", {"keyswitch on"}, [](const SimulatedPanel& p) { return p.key_switch(); }},
        ControlCase{"unplug", {"unplug"}, [](const SimulatedPanel& p) { return !p.plugged(); }},
        ControlCase{"plug_again", {"unplug", "plug"}, [](const SimulatedPanel& p) { return p.plugged(); }},
        ControlCase{"boot", {"boot"},
                    [](const SimulatedPanel& p) { return p.mode() == Mode::boot_loader && p.plugged(); }},
        ControlCase{"identity_with_spaces",
                    {"manufacturer QORA-T ", "boot-name TM-84D (boot)", "serial A B",
                     "release-number 0x0203"},
                    [](const SimulatedPanel& p) {
                      const PanelIdentity id = p.identity();
                      // The space after "QORA-T" must survive: text arguments keep their inner and
                      // trailing blanks, unlike the free whitespace round a key number.
                      return id.manufacturer == "QORA-T " && id.boot_product == "TM-84D (boot)" &&
                             id.serial == "A B" && id.release == 0x0203;
                    }},
        ControlCase{"identity_as_long_as_usb_allows",  // 126 UTF-16 units, not bytes
                    {"serial " + repeat("\u042F", 126), "manufacturer " + repeat("\U0001F600", 63)},
                    [](const SimulatedPanel& p) {
                      const PanelIdentity id = p.identity();
                      return id.serial == repeat("\u042F", 126) && id.manufacturer == repeat("\U0001F600", 63);
                    }},
        ControlCase{"faults_are_accepted",
                    {"drop 2", "corrupt 1", "delay 0", "mute off", "fail-writes off",
                     "unplug-after 3"},
                    [](const SimulatedPanel& p) { return p.plugged(); }},
        ControlCase{"blank_line_is_silent_and_whitespace_is_free", {"  press\t2  "},
                    [](const SimulatedPanel& p) { return p.key_held(1); }}),
    [](const auto& row) { return row.param.name; });

TEST(ControlCommands, BlankLineGetsNoAnswer) {
  SimulatedPanel panel(socket_name());
  // Not even "ok" is sent, so a client must not wait for an answer to a blank line.
  EXPECT_EQ(run_control(panel, "   ").text, "");
}

TEST(ControlCommands, BadLinesAnswerAnErrorAndChangeNothing) {
  SimulatedPanel panel(socket_name());
  std::vector<std::string> bad_lines;
  // Several of these sit just past an edge: keys run from 1 to 5, so 0 and 6 fail, and 0x10000 is
  // one more than 16 bits hold. Others lack an argument or, as "press 1 2", have one too many.
  for (const char* line : {"press", "press 0", "press 6", "press x", "press 1 2", "gpi 1 maybe",
                           "keyswitch", "drop -1", "delay 99999999", "unplug-after 0", "frobnicate",
                           "release-number 0x10000", "serial"}) {
    bad_lines.push_back(line);
  }
  // One character more than a USB string descriptor holds, counted in UTF-16 units.
  bad_lines.push_back("serial " + std::string(127, 'S'));
  bad_lines.push_back("boot-name " + repeat("\u042F", 127));
  // 63 surrogate pairs make 126 units and the "M" is the 127th, though the text has just 64
  // characters.
  bad_lines.push_back("manufacturer " + repeat("\U0001F600", 63) + "M");
  for (const std::string& line : bad_lines) {
    const std::string text = run_control(panel, line).text;
    EXPECT_TRUE(text.starts_with("error: ")) << line << " -> " << text;
    // The first newline must also be the last character, so the error is one line. An empty answer
    // would pass here, as size() - 1 wraps to npos, but the check above rules it out.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << line;
  }
  // Would catch "press 1 2" holding key 1 before its surplus argument is noticed.
  for (int k = 0; k < key_count; ++k) EXPECT_FALSE(panel.key_held(k));
  EXPECT_TRUE(panel.plugged());
  // The panel was built without options, so a default PanelIdentity is what it must still have.
  EXPECT_EQ(panel.identity().serial, PanelIdentity{}.serial);
  EXPECT_EQ(panel.identity().boot_product, PanelIdentity{}.boot_product);
  EXPECT_EQ(panel.identity().manufacturer, PanelIdentity{}.manufacturer);
}

TEST(ControlQueries, StateIsTheRecordInHex) {
  SimulatedPanel panel(socket_name());
  run_control(panel, "press 1");
  const std::string text = run_control(panel, "state").text;
  // Two hex digits a byte put byte n of the record at character 2n, which is why brg at offset 25
  // is read from character 50 and status at offset 113 from 226.
  ASSERT_EQ(text.size(), settings_size * 2 + 1 + 3);  // hex line, then "ok\n"
  EXPECT_TRUE(text.ends_with("\nok\n"));
  EXPECT_EQ(text.substr(0, 10), "0000000000");            // otype: all toggle
  EXPECT_EQ(text.substr(50, 2), "05");                    // brg at offset 25
  EXPECT_EQ(text.substr(113 * 2, 2), "01");               // status[0]: output on
  EXPECT_EQ(text.substr(118 * 2, 4), "0201");             // live colours: red, then green
}

TEST(ControlQueries, ReceivedProgressModeAndQuit) {
  SimulatedPanel panel(socket_name());
  // No host has sent a packet yet, so the list is empty and the closing "ok" is the whole answer.
  EXPECT_EQ(run_control(panel, "received").text, "ok\n");
  EXPECT_EQ(run_control(panel, "mode").text, "normal\nok\n");
  EXPECT_EQ(run_control(panel, "progress").text,
            "flash 0 eeprom 0 faults 0 firmware sound\nok\n");
  EXPECT_TRUE(run_control(panel, "identity").text.find("manufacturer QORA-T\n") != std::string::npos);
  const ControlAnswer quit = run_control(panel, "quit");
  EXPECT_TRUE(quit.quit);
  EXPECT_EQ(quit.text, "ok\n");
  // The quit flag belongs to the one answer. run_control leaves the panel working, and ending the
  // program is up to the caller.
  EXPECT_FALSE(run_control(panel, "mode").quit);
}

struct OptionsCase {
  std::string name;
  std::vector<std::string> args;
  // Stands in for the environment's bus path and is passed as an argument, so the rows do not
  // depend on the real environment; empty means no bus is given there.
  std::string env;
  std::function<bool(const SimOptions&)> holds;  // empty: the line must be refused
};

class SimCommandLine : public testing::TestWithParam<OptionsCase> {};

TEST_P(SimCommandLine, ParsesOrRefuses) {
  const ParsedOptions parsed = parse_sim_options(GetParam().args, GetParam().env);
  // An empty std::function converts to false, which marks a row that must be refused. The return
  // is needed because there are no options to read then, and calling an empty function would
  // throw.
  if (!GetParam().holds) {
    EXPECT_FALSE(parsed.options);
    EXPECT_FALSE(parsed.error.empty());
    return;
  }
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_TRUE(GetParam().holds(*parsed.options));
}

// A bus is required unless help is asked for, and --bus wins over the environment. Text limits are
// the same 126 UTF-16 units as in the control language.
INSTANTIATE_TEST_SUITE_P(
    Sim, SimCommandLine,
    testing::Values(
        OptionsCase{"bus_from_option", {"--bus", "/tmp/a"}, "/tmp/env",
                    [](const SimOptions& o) { return o.bus == "/tmp/a"; }},
        OptionsCase{"bus_from_environment", {}, "/tmp/env",
                    [](const SimOptions& o) { return o.bus == "/tmp/env" && !o.headless; }},
        OptionsCase{"no_bus", {"--headless"}, "", {}},
        OptionsCase{"identity",
                    {"--serial", "X1", "--release", "0x0102", "--boot-name", "TM-84D (boot)",
                     "--manufacturer", "QORA-T ", "--vid", "4660", "--pid", "0xBEEF"},
                    "/b",
                    [](const SimOptions& o) {
                      const PanelIdentity& id = o.panel.identity;
                      // Numbers are taken in decimal as well as in hex with 0x: 4660 and 0xBEEF
                      // are both valid ids.
                      return id.serial == "X1" && id.release == 0x0102 &&
                             id.boot_product == "TM-84D (boot)" && id.manufacturer == "QORA-T " &&
                             id.vendor_id == 4660 && id.product_id == 0xBEEF;
                    }},
        OptionsCase{"flags", {"--paced", "--headless", "--boot", "--unplugged", "--replug-ms", "5"}, "/b",
                    [](const SimOptions& o) {
                      return o.panel.paced && o.headless && o.boot && !o.panel.plugged &&
                             o.panel.replug_gap == 5ms;
                    }},
        OptionsCase{"sockets_and_log", {"--control", "/c", "--log", "/l"}, "/b",
                    [](const SimOptions& o) { return o.control == "/c" && o.log == "/l"; }},
        OptionsCase{"identity_as_long_as_usb_allows",
                    {"--serial", std::string(126, 'S'), "--product", repeat("\U0001F600", 63),
                     "--boot-name", repeat("\u042F", 126), "--manufacturer", std::string(126, 'M')},
                    "/b",
                    [](const SimOptions& o) {
                      const PanelIdentity& id = o.panel.identity;
                      // size() counts UTF-8 bytes, so 63 characters of four bytes give 252 and 126
                      // of two bytes also give 252; both are 126 units.
                      return id.serial.size() == 126 && id.product.size() == 63 * 4 &&
                             id.boot_product.size() == 126 * 2 && id.manufacturer.size() == 126;
                    }},
        OptionsCase{"serial_too_long", {"--serial", std::string(127, 'S')}, "/b", {}},
        OptionsCase{"product_too_long", {"--product", repeat("\U0001F600", 64)}, "/b", {}},
        OptionsCase{"boot_name_too_long", {"--boot-name", repeat("\u042F", 127)}, "/b", {}},
        OptionsCase{"manufacturer_too_long", {"--manufacturer", std::string(70000, 'M')}, "/b", {}},
        OptionsCase{"relative_sockets_from_the_current_folder", {"--bus", "run/b", "--control", "c.ctl"}, "",
                    [](const SimOptions& o) {
                      // Relative paths are made absolute against the current folder while parsing.
                      // The folder is asked for here because the tests may be run from anywhere.
                      const auto here = std::filesystem::current_path();
                      return o.bus == (here / "run/b").string() && o.control == (here / "c.ctl").string();
                    }},
        OptionsCase{"relative_bus_from_environment", {}, "b.bus",
                    [](const SimOptions& o) { return o.bus == (std::filesystem::current_path() / "b.bus").string(); }},
        OptionsCase{"release_too_big", {"--release", "0x10000"}, "/b", {}},
        OptionsCase{"release_not_a_number", {"--release", "1.2"}, "/b", {}},
        OptionsCase{"value_missing", {"--serial"}, "/b", {}},
        OptionsCase{"unknown_option", {"--fast"}, "/b", {}},
        OptionsCase{"panels_with_their_serials", {"--panels", "3", "--serial", "LINE"}, "/b",
                    [](const SimOptions& o) {
                      // With --panels the serial gets "-1", "-2" and so on, and the limit applies
                      // to the result: 124 characters plus "-10" make 127, so that row below is
                      // refused. Without --panels the count stays 0 and the serial is left as
                      // given. 0 and 65 panels are refused.
                      return o.panels == 3 && panel_options(o, 1).identity.serial == "LINE-1" &&
                             panel_options(o, 3).identity.serial == "LINE-3";
                    }},
        OptionsCase{"one_panel_keeps_its_serial", {"--serial", "LINE"}, "/b",
                    [](const SimOptions& o) { return o.panels == 0 && panel_options(o, 1).identity.serial == "LINE"; }},
        OptionsCase{"no_panels", {"--panels", "0"}, "/b", {}},
        OptionsCase{"too_many_panels", {"--panels", "65"}, "/b", {}},
        OptionsCase{"suffixed_serial_too_long", {"--panels", "10", "--serial", std::string(124, 'S')}, "/b", {}},
        OptionsCase{"help_needs_no_bus", {"--help"}, "",
                    [](const SimOptions& o) { return o.help; }}),
    [](const auto& row) { return row.param.name; });

TEST(PacketLogLine, IsOneJsonObjectWithHexPayload) {
  // The flag true is written as "in". The payload becomes two hex digits a byte, and "len" counts
  // bytes, not digits.
  EXPECT_EQ(packet_log_line({1.5, true, cmd_erase, {0x02, 0x00}}),
            R"({"t": 1.500000, "dir": "in", "cmd": 240, "len": 2, "payload": "0200"})");
  // A small time must come out in fixed notation with six decimals, not as 1e-06.
  EXPECT_EQ(packet_log_line({0.000001, false, cmd_poll, {}}),
            R"({"t": 0.000001, "dir": "out", "cmd": 0, "len": 0, "payload": ""})");
}

TEST(PacketLogLine, NamesThePanelOfSeveral) {
  // The panel number is an optional second argument; without it, as in the test above, the line
  // has no "panel" field.
  EXPECT_EQ(packet_log_line({0.25, false, cmd_poll, {}}, 3),
            R"({"panel": 3, "t": 0.250000, "dir": "out", "cmd": 0, "len": 0, "payload": ""})");
}

// "panel K" reaches panel K alone; any other line panel 1; a bad number changes nothing.
TEST(ControlPanels, LinesReachTheirPanel) {
  SimulatedPanel first(socket_name());
  // The other two are built on the first, so it is declared before them: destruction runs in
  // reverse order, and they go before the panel they were built on.
  SimulatedPanel second(first, {});
  SimulatedPanel third(first, {});
  // The order sets the numbering: "panel K" is element K - 1.
  const std::vector<SimulatedPanel*> panels{&first, &second, &third};
  EXPECT_EQ(run_control(panels, "panel 2 unplug").text, "ok\n");
  EXPECT_EQ(run_control(panels, "  panel   3   serial A B ").text, "ok\n");
  EXPECT_EQ(run_control(panels, "keyswitch on").text, "ok\n");
  EXPECT_TRUE(second.wait_for([](const SimulatedPanel& p) { return !p.plugged(); }, 10s));
  EXPECT_TRUE(first.plugged());
  EXPECT_TRUE(third.plugged());
  // Blanks round the panel number are skipped, yet the one at the end belongs to the serial and is
  // kept.
  EXPECT_EQ(third.identity().serial, "A B ");
  EXPECT_TRUE(first.key_switch());
  EXPECT_FALSE(second.key_switch());
  EXPECT_FALSE(third.key_switch());
  // A number outside 1 to 3, a word, a missing command and a missing number are all blamed on
  // "panel" itself.
  for (const char* bad : {"panel 0 unplug", "panel 4 unplug", "panel x unplug", "panel 1", "panel"}) {
    EXPECT_TRUE(run_control(panels, bad).text.starts_with("error: panel: ")) << bad;
  }
  EXPECT_TRUE(first.plugged());
  EXPECT_TRUE(third.plugged());
  // Here the panel number is good, so the error names the command that panel 3 did not know.
  EXPECT_EQ(run_control(panels, "panel 3 frobnicate").text, "error: frobnicate: unknown command\n");
}

TEST(PacketLogFile, UnwritablePathIsRefused) {
  // The failure shows at construction, so a caller learns of it before a packet is logged.
  EXPECT_THROW(PacketLog("/nonexistent-dir/log.jsonl"), std::runtime_error);
}

}  // namespace
}  // namespace tm84d::sim
