// The panel's normal-mode behaviour: outputs, groups, lights, key switch and host presses.
#include "sim/panel_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tm84d::sim {
namespace {

using namespace std::chrono_literals;

// Settings as the host would write them, starting from factory values.
struct HostSettings {
  // The setters below change one field at a time and leave the rest at factory values, so a test
  // names just the settings it depends on.
  Tsettings s = factory_settings();
  // The setters return the object itself, so calls chain and can end in write(). Callers pass
  // plain ints; the cast narrows them to the record's byte fields.
  HostSettings& otype(int k, int v) { s.otype[k] = static_cast<std::uint8_t>(v); return *this; }
  HostSettings& group(int k, int v) { s.group[k] = static_cast<std::uint8_t>(v); return *this; }
  HostSettings& source(int k, int v) { s.source[k] = static_cast<std::uint8_t>(v); return *this; }
  HostSettings& key_func(int v) { s.key_func = static_cast<std::uint8_t>(v); return *this; }
  HostSettings& pressed(int k, int v) { s.pressed[k] = static_cast<std::uint8_t>(v); return *this; }
  // Sends the whole written part, not a list of changes: a pressed byte set earlier on this object
  // goes out again with the next write. It is const, so the same settings can be written several
  // times, which the host press tests rely on.
  void write(PanelModel& m, Millis now = 0ms) const { m.write_settings(written_part(s), now); }
};

// A press or a release of key 0 at a time, then the output expected at a later time.
struct Step {
  enum { press, release, check } what;
  Millis at;
  // Read for a check step alone; a press or release row leaves it at false.
  bool expected = false;
};

// One row of the table: the output type written for key 0 and the steps run against it in list
// order.
struct OutputCase {
  std::string name;
  int otype;
  std::vector<Step> steps;
};

class OutputTypes : public testing::TestWithParam<OutputCase> {};

// Time exists only as the argument of each call, so a row covering seven seconds runs at once and
// can hit the exact millisecond at which a pulse ends.
TEST_P(OutputTypes, OutputFollowsPressesOverTime) {
  PanelModel m;
  HostSettings().otype(0, GetParam().otype).write(m);
  for (const Step& step : GetParam().steps) {
    switch (step.what) {
      case Step::press: m.press(0, step.at); break;
      case Step::release: m.release(0, step.at); break;
      case Step::check:
        EXPECT_EQ(m.output(0, step.at), step.expected) << "at " << step.at.count() << " ms";
        // Bit 0 of the key's status byte in the record must agree with output() at the same
        // moment, as the host sees only the record.
        EXPECT_EQ(m.record(step.at).status[0] & 1, step.expected ? 1 : 0);
        break;
    }
  }
}

// A pulse is on at its first millisecond and off at its last boundary: type 2 pressed at 100 is on
// at 299 and off at 300, type 3 is on at 499 and off at 500. In the restart row the second press
// at 150 moves the end from 200 to 350, so the check at 250 tells a restart from a press that was
// ignored. The names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Panel, OutputTypes,
    testing::Values(
        OutputCase{"toggle_flips_on_each_press", 0,
                   {{Step::check, 0ms, false}, {Step::press, 10ms}, {Step::check, 11ms, true},
                    {Step::release, 20ms}, {Step::check, 5000ms, true}, {Step::press, 6000ms},
                    {Step::check, 6001ms, false}, {Step::release, 6010ms},
                    {Step::check, 7000ms, false}}},
        OutputCase{"push_on_while_held", 1,
                   {{Step::press, 10ms}, {Step::check, 10ms, true}, {Step::check, 900ms, true},
                    {Step::release, 1000ms}, {Step::check, 1000ms, false}}},
        OutputCase{"pulse_200", 2,
                   {{Step::press, 100ms}, {Step::release, 110ms}, {Step::check, 100ms, true},
                    {Step::check, 299ms, true}, {Step::check, 300ms, false}}},
        OutputCase{"pulse_400_ignores_release", 3,
                   {{Step::press, 100ms}, {Step::release, 150ms}, {Step::check, 499ms, true},
                    {Step::check, 500ms, false}}},
        OutputCase{"pulse_restarts_on_new_press", 2,
                   {{Step::press, 0ms}, {Step::release, 10ms}, {Step::press, 150ms},
                    {Step::check, 250ms, true}, {Step::check, 349ms, true},
                    {Step::check, 350ms, false}}},
        OutputCase{"unknown_type_drives_nothing", 4,
                   {{Step::press, 0ms}, {Step::check, 1ms, false}}}),
    [](const auto& row) { return row.param.name; });

// Keys keep the factory toggle type, so the releases leave the outputs on and key 0 can go off
// only because key 1 came on in its group.
TEST(PanelGroups, SwitchingOnOneSwitchesOffTheOthersOfItsGroupOnly) {
  PanelModel m;
  // Keys 0, 1 in group 1; key 2 in group 2; keys 3, 4 independent.
  HostSettings().group(0, 1).group(1, 1).group(2, 2).write(m);
  for (int k : {0, 2, 3, 4}) {
    m.press(k, 0ms);
    m.release(k, 1ms);
  }
  m.press(1, 10ms);
  EXPECT_FALSE(m.output(0, 10ms));
  EXPECT_TRUE(m.output(1, 10ms));
  EXPECT_TRUE(m.output(2, 10ms));
  EXPECT_TRUE(m.output(3, 10ms));
  EXPECT_TRUE(m.output(4, 10ms));
}

// Both keys give 400 ms pulses. Key 0's would run to 400, but key 1's press at 100 must cut it at
// once, while key 1's own pulse runs its full length to 500.
TEST(PanelGroups, APulseInAGroupEndsTheRunningPulseOfAnother) {
  PanelModel m;
  HostSettings().group(0, 2).group(1, 2).otype(0, 3).otype(1, 3).write(m);
  m.press(0, 0ms);
  m.press(1, 100ms);
  EXPECT_FALSE(m.output(0, 100ms));
  EXPECT_TRUE(m.output(1, 499ms));
  EXPECT_FALSE(m.output(1, 500ms));
}

// One row: the light source chosen for key 0, the state of its output and input, and the colour
// the record must then report.
struct LightCase {
  int source;
  bool output_on;
  bool gpi_on;
  int live_color;  // factory colours: inactive 1 (green), active 2 (red)
};

class LightSources : public testing::TestWithParam<LightCase> {};

// The factory toggle type keeps the output on after the single press, so the record at 1 ms shows
// a settled state. The status byte is checked too, since it must report output (1) and input (2)
// whatever the light source is: source 0 with both on gives colour 0 but status 3.
TEST_P(LightSources, LiveColourFollowsTheChosenSource) {
  const LightCase c = GetParam();
  PanelModel m;
  HostSettings().source(0, c.source).write(m);
  m.set_gpi(0, c.gpi_on);
  if (c.output_on) m.press(0, 0ms);
  const Tsettings r = m.record(1ms);
  EXPECT_EQ(r.live_color[0], c.live_color);
  EXPECT_EQ(r.status[0], (c.output_on ? 1 : 0) | (c.gpi_on ? 2 : 0));
}

// The rows pin down the sources: 1 follows the output, 2 follows the input, 3 follows the input
// inverted, so it is active while the input is off. Source 0 and the unknown 4 stay unlit. Rows
// for 1 to 3 give output and input opposite or telling values, so that a mix-up of the two shows.
INSTANTIATE_TEST_SUITE_P(Panel, LightSources,
                         testing::Values(LightCase{0, true, true, 0}, LightCase{0, false, false, 0},
                                         LightCase{1, false, true, 1}, LightCase{1, true, false, 2},
                                         LightCase{2, true, false, 1}, LightCase{2, false, true, 2},
                                         LightCase{3, false, false, 2}, LightCase{3, true, true, 1},
                                         LightCase{4, true, true, 0}));

// The active colour is written as 7; its low two bits give 3, which is what the record must show
// once the key's output is on. The inactive colour 0 is a valid choice and leaves the key unlit.
TEST(PanelLights, ColoursComeFromTheRecordAndOnlyTheirLowBits) {
  PanelModel m;
  HostSettings setup;
  setup.s.act_color[3] = 3 + 4;  // yellow with a stray high bit
  setup.s.nact_color[3] = 0;
  setup.write(m);
  EXPECT_EQ(m.record(0ms).live_color[3], 0);
  m.press(3, 0ms);
  EXPECT_EQ(m.record(1ms).live_color[3], 3);
}

// The key is a toggle, so the last check also proves that the locked press was dropped: had it
// counted, the press at 3 ms would have switched the output off again.
TEST(PanelKeySwitch, LockFunctionIgnoresPressesWhileOn) {
  PanelModel m;
  HostSettings().key_func(1).write(m);
  m.set_key_switch(true);
  m.press(0, 0ms);
  m.release(0, 1ms);
  EXPECT_FALSE(m.output(0, 2ms));
  EXPECT_EQ(m.record(2ms).key_state, 1);
  m.set_key_switch(false);
  m.press(0, 3ms);
  EXPECT_TRUE(m.output(0, 4ms));
  EXPECT_EQ(m.record(4ms).key_state, 0);
}

// Key 0 is a toggle and key 1 a 400 ms pulse that would still be running at 1 ms, so both a
// lasting and a timed output must be cleared. The press at 3 ms must leave nothing behind that
// appears when the switch is turned back.
TEST(PanelKeySwitch, OutputsOffFunctionClearsAndHoldsOffEveryOutput) {
  PanelModel m;
  HostSettings().key_func(2).otype(1, 3).write(m);
  m.press(0, 0ms);
  m.press(1, 0ms);
  m.set_key_switch(true);
  EXPECT_FALSE(m.output(0, 1ms));
  EXPECT_FALSE(m.output(1, 1ms));
  m.release(0, 2ms);
  m.press(0, 3ms);
  EXPECT_FALSE(m.output(0, 4ms));
  m.set_key_switch(false);
  EXPECT_FALSE(m.output(0, 5ms));  // switched off, not merely hidden
  m.release(0, 6ms);
  m.press(0, 7ms);
  EXPECT_TRUE(m.output(0, 8ms));
}

TEST(PanelKeySwitch, NoFunctionLeavesKeysAlone) {
  PanelModel m;
  m.set_key_switch(true);
  m.press(0, 0ms);
  EXPECT_TRUE(m.output(0, 1ms));
}

// The switch is already on when the function arrives, so the settings write itself has to apply
// it; no later switch movement does. Key 0 is a toggle still held down, so a release cannot be
// what turns its output off.
TEST(PanelKeySwitch, WritingTheOutputsOffFunctionWhileOnSwitchesOutputsOff) {
  PanelModel m;
  m.press(0, 0ms);
  m.set_key_switch(true);
  EXPECT_TRUE(m.output(0, 1ms));
  HostSettings().key_func(2).write(m, 2ms);
  EXPECT_FALSE(m.output(0, 3ms));
}

// Key 2 is of the push type, so its output mirrors the hold: a byte going from 0 to 1 acts as a
// press and from 1 to 0 as a release.
TEST(PanelHostPresses, PressedBytesMakeEdges) {
  PanelModel m;
  HostSettings setup;
  setup.otype(2, 1);
  setup.pressed(2, 1).write(m, 0ms);
  EXPECT_TRUE(m.output(2, 1ms));
  EXPECT_TRUE(m.key_held(2));
  setup.write(m, 2ms);  // still 1: no new edge
  EXPECT_TRUE(m.output(2, 3ms));
  setup.pressed(2, 0).write(m, 4ms);
  EXPECT_FALSE(m.output(2, 5ms));
  EXPECT_FALSE(m.key_held(2));
}

TEST(PanelHostPresses, RepeatedWritesOfAHeldToggleDoNotToggleAgain) {
  PanelModel m;
  HostSettings setup;
  setup.pressed(0, 1);
  for (int i = 0; i < 3; ++i) setup.write(m, Millis{i});
  EXPECT_TRUE(m.output(0, 10ms));
}

// The push type makes the combined hold visible: the output may drop only when both the panel key
// and the host's byte have let go.
TEST(PanelHostPresses, PanelKeyAndHostPressOfTheSameKeyMakeOneHold) {
  PanelModel m;
  HostSettings setup;
  setup.otype(0, 1);
  setup.write(m);
  m.press(0, 0ms);
  setup.pressed(0, 1).write(m, 1ms);
  m.release(0, 2ms);
  EXPECT_TRUE(m.output(0, 3ms));  // the host still holds it
  setup.pressed(0, 0).write(m, 4ms);
  EXPECT_FALSE(m.output(0, 5ms));
}

// The brightness 13 and the reserved byte must come back exactly as written, even though the
// window uses just the low three bits of the brightness.
TEST(PanelRecord, WrittenPartIsKeptAndLiveStateComputed) {
  PanelModel m;
  HostSettings setup;
  setup.s.brg = 13;
  setup.s.reserved = 0x5A;
  store_caption(setup.s, 4, 1, "LAST");
  setup.write(m);
  const Tsettings r = m.record(0ms);
  EXPECT_EQ(r.brg, 13);
  EXPECT_EQ(r.reserved, 0x5A);
  EXPECT_EQ(read_caption(r, 4, 1), "LAST");
  for (int k = 0; k < key_count; ++k) EXPECT_EQ(r.live_color[k], 1) << k;  // inactive green
}

// The settings, the host's press of key 1 and the output it switched on must all go, while the
// state of input 3 stays. Comparing the records as bytes covers the fields not named here as well.
TEST(PanelRecord, FactoryResetRestoresFactoryValuesAndSwitchesOutputsOff) {
  PanelModel m;
  HostSettings setup;
  setup.s.brg = 1;
  setup.key_func(2).pressed(1, 1).write(m);
  m.set_gpi(3, true);
  m.factory_reset();
  Tsettings expected = factory_settings();
  // The record computes the live colours, so the expected one needs them filled in: with the
  // outputs off, the five keys show the inactive colour 1.
  expected.live_color[0] = expected.live_color[1] = expected.live_color[2] = 1;
  expected.live_color[3] = expected.live_color[4] = 1;
  expected.status[3] = 2;  // the input is the world's, not the settings'
  const SettingsBytes got = to_bytes(m.record(1ms));
  EXPECT_EQ(got, to_bytes(expected));
  EXPECT_FALSE(m.key_held(1));
}

// Key numbers run from 0 to 4 here; 5 and -1 are the nearest values outside.
TEST(PanelRecord, KeyNumbersOutOfRangeAreRefused) {
  PanelModel m;
  EXPECT_THROW(m.press(5, 0ms), std::out_of_range);
  EXPECT_THROW(m.set_gpi(-1, true), std::out_of_range);
}

}  // namespace
}  // namespace tm84d::sim
