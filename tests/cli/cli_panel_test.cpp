// tm84d-cli as a process against simulated panels on one virtual bus, through the real HID
// library: choosing a panel, reading and changing its settings, files, keys and the reset.
#include <QFile>
#include <QJsonArray>
#include <algorithm>
#include <chrono>

#include "link/commands.h"
#include "settings/tsettings.h"
#include "tests/cli/panel_fixture.h"
#include "tests/sim/boot_arrival.h"

namespace tm84d::test {
namespace {

using namespace std::chrono_literals;

// Tests compare whole records in this byte form. The QByteArray constructor copies the bytes, so
// the result outlives the local `bytes`.
QByteArray written(const Tsettings& s) {
  const auto bytes = written_part(s);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// WriteOnly empties an existing file first. False means the file could not be opened or took fewer
// bytes than given. The QFile closes as the function returns, so the content is on disk before a
// tool process is started to read it.
bool write_bytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST_F(Panels, ListShowsEveryPanelWithItsModeAndAccess) {
  add("P-1");
  auto& second = add("P-2");
  second.set_release(0x0105);  // shown from its next arrival on
  second.unplug();
  second.plug();
  // The unplug and plug above gave P-2 a new arrival, so the test goes on only when the panels are
  // ready again; a listing taken too early could miss it.
  ASSERT_TRUE(panels_ready());
  // P-3 must have finished its change into the boot loader before the tool lists the bus, or its
  // model and mode would not be the ones expected below.
  ASSERT_TRUE(sim::testing_util::enter_boot_and_wait(add("P-3")));
  const CliRun run = cli({"list", "--json"});
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  const auto objects = run.json_lines();
  ASSERT_EQ(objects.size(), 1u);
  const QJsonArray panels = objects[0].value("panels").toArray();
  ASSERT_EQ(panels.size(), 3);
  struct Expected { const char* serial; const char* model; const char* mode; };
  const Expected expected[] = {{"P-1", "TM-84D", "normal"}, {"P-2", "TM-84D", "normal"},
                               {"P-3", "TM-84D(boot)", "boot-loader"}};
  // Entries are matched by position, so this also pins the order of the listing: P-1, P-2, P-3,
  // although P-2 was plugged in anew and P-3 changed its mode in between.
  for (int i = 0; i < 3; ++i) {
    const QJsonObject p = panels[i].toObject();
    EXPECT_EQ(p.value("serial").toString(), expected[i].serial);
    EXPECT_EQ(p.value("model").toString(), expected[i].model);
    EXPECT_EQ(p.value("mode").toString(), expected[i].mode);
    EXPECT_EQ(p.value("access").toString(), "read-write");
    EXPECT_TRUE(p.value("path").toString().startsWith("virtual-bus:"));
  }
  // The release number holds the major part in its high byte and the minor part in its low byte:
  // 0x0105 is shown as 1.5.
  EXPECT_EQ(panels[1].toObject().value("version").toString(), "1.5");
}

TEST_F(Panels, APanelIsChosenBySerialOrPathAndNeverGuessed) {
  auto& first = add("P-1");
  auto& second = add("P-2");
  // Brightness tells the panels apart: P-2 gets 2 while P-1 keeps the factory value 5, so the
  // number that `show` prints proves which panel was really read.
  Tsettings mark = factory_settings();
  mark.brg = 2;
  second.set_record(mark);
  const QString second_path = QString("virtual-bus:%1").arg(*second.device_id());
  // A `brightness` of -1 marks a case that must fail; `says` is then the text its message has to
  // contain. The codes keep the reasons apart: 5 for an ambiguous choice, 4 for a panel that is
  // not there, 2 for a wrong command line.
  struct Case { QStringList args; int code; int brightness; const char* says; };
  const Case cases[] = {
      {{"show", "--json"}, 5, -1, "several panels"},
      {{"show", "--json", "--serial", "P-2"}, 0, 2, ""},
      {{"show", "--json", "--path", second_path}, 0, 2, ""},
      {{"show", "--json", "--serial", "P-1"}, 0, 5, ""},
      {{"show", "--json", "--serial", "P-9"}, 4, -1, "no panel with serial number P-9"},
      {{"show", "--json", "--path", "virtual-bus:999"}, 4, -1, "no panel at virtual-bus:999"},
      {{"set", "--serial", "P-1", "--serial", "P-2", "brg=1"}, 2, -1, "second --serial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.code, c.code) << run.err.toStdString();
    if (c.brightness >= 0) {
      const auto objects = run.json_lines();
      ASSERT_EQ(objects.size(), 1u);
      EXPECT_EQ(objects[0].value("brg").toInt(), c.brightness);
      EXPECT_TRUE(run.err.isEmpty());
    } else if (c.args.contains("--json")) {
      // The failure as one object for the script.
      const auto objects = run.json_lines();
      ASSERT_EQ(objects.size(), 1u);
      EXPECT_TRUE(objects[0].value("error").toObject().value("message").toString().contains(c.says));
      // With --json a failure is told twice: as an object on standard output for a script and as
      // text on standard error for a person.
      EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
    } else {
      EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
      EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
    }
  }
  // The refusal for "several panels" names them both.
  const CliRun ambiguous = cli({"show"});
  EXPECT_TRUE(ambiguous.err.contains("P-1") && ambiguous.err.contains("P-2")) << ambiguous.err.toStdString();
  // The one `set` among the cases names two serial numbers and must be refused before anything is
  // written, so neither panel may have received a settings write.
  EXPECT_EQ(count_cmd(first, cmd_save) + count_cmd(second, cmd_save), 0);
}

TEST_F(Panels, NoPanelIsItsOwnStatus) {
  // The panel is added and then pulled out, which leaves a bus that answers but is empty. Without
  // the add the scan itself would fail, which is a different error. `list` treats the empty bus as
  // a success, but `show` needs a panel and returns 4.
  add("P-1").unplug();
  const CliRun run = cli({"show"});
  EXPECT_EQ(run.code, 4);
  EXPECT_TRUE(run.err.contains("no panel found")) << run.err.toStdString();
}

TEST_F(Panels, SetTakesTheWindowsTextsAliasesAndNumbers) {
  auto& panel = add("P-1");
  // `expect` makes the same change directly in a record, where key N of the command line is index
  // N-1: key4.source=invert GPI becomes source[3] = 3.
  struct Case { QStringList assignments; std::function<void(Tsettings&)> expect; };
  const Case cases[] = {
      {{"key1.otype=Pulse 200 ms", "key2.output=push", "key3.otype=3"},
       [](Tsettings& s) { s.otype[0] = 2; s.otype[1] = 1; s.otype[2] = 3; }},
      {{"key4.source=invert GPI", "key5.light=не активна", "key1.source=gpi"},
       [](Tsettings& s) { s.source[3] = 3; s.source[4] = 0; s.source[0] = 2; }},
      {{"key2.act_color=Жёлтый", "key2.inactive=Зеленый", "key3.active=off", "key3.nact_color=RED"},
       [](Tsettings& s) { s.act_color[1] = 3; s.nact_color[1] = 1; s.act_color[2] = 0; s.nact_color[2] = 2; }},
      {{"key5.group=Группа №2", "key4.group=group1", "key1.group=0"},
       [](Tsettings& s) { s.group[4] = 2; s.group[3] = 1; s.group[0] = 0; }},
      {{"key_func=Отключение выходов", "brightness=38%"}, [](Tsettings& s) { s.key_func = 2; s.brg = 2; }},
      {{"keyswitch=lock", "brg=100"}, [](Tsettings& s) { s.key_func = 1; s.brg = 7; }},
      {{"brg=4"}, [](Tsettings& s) { s.brg = 4; }},
      {{"key3.cap0=Пуск", "key3.caption2=ABCDEFGH"},
       [](Tsettings& s) { store_caption(s, 2, 0, "Пуск"); store_caption(s, 2, 1, "ABCDEFGH"); }},
  };
  // The caption case has to stay last, because the check after the loop reads the record it
  // leaves. Captions start at byte 32 with two of 8 bytes per key, so the first one of key 3 is at
  // 32 + 2 * 16 = 64.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignments.join(", ").toStdString());
    // Each case starts from factory settings, so a value left by an earlier case can't make a
    // later one pass.
    panel.set_record(factory_settings());
    Tsettings expected = factory_settings();
    c.expect(expected);
    const CliRun run = cli(QStringList{"set"} + c.assignments);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // Comparing the whole written record also shows that `set` left every field it was not given
    // as it was.
    EXPECT_EQ(written(panel.record()), written(expected));
    EXPECT_TRUE(run.out.contains("read back")) << run.out.toStdString();
  }
  // Code page 1251 on the wire: "Пуск" is CF F3 F1 EA.
  EXPECT_EQ(written(panel.record()).mid(32 + 32, 4), QByteArray("\xCF\xF3\xF1\xEA"));
}

TEST_F(Panels, RefusedValuesNeverReachThePanel) {
  auto& panel = add("P-1");
  // Several values lie just past a limit: otype ends at 3, brg at 7, key_func at 2, the keys at 5
  // and a caption at 8 characters. The Japanese caption has no form in code page 1251, and the
  // lone "brg" has no value.
  const QStringList refused[] = {
      {"key1.otype=Pulse 300 ms"}, {"key1.otype=4"}, {"key6.otype=0"}, {"key1.colour=red"},
      {"brg=8"}, {"brg=13%"}, {"key_func=3"}, {"key1.group=Группа №3"},
      {"key1.cap0=NINECHARS"}, {"key1.cap1=日本"}, {"brg"},
      // One bad assignment stops the good ones with it.
      {"brg=2", "key2.source=purple"}};
  for (const QStringList& assignments : refused) {
    SCOPED_TRACE(assignments.join(", ").toStdString());
    const CliRun run = cli(QStringList{"set"} + assignments);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_FALSE(run.err.isEmpty());
  }
  // Checked once after the loop: the panel is never reset between the cases, so a single write by
  // any of them would show here or in the record below.
  EXPECT_EQ(count_cmd(panel, cmd_save), 0);
  EXPECT_EQ(written(panel.record()), written(factory_settings()));
}

TEST_F(Panels, SaveAndApplyMoveTheRecordThroughFiles) {
  auto& source = add("P-1");
  auto& target = add("P-2");
  Tsettings chosen = factory_settings();
  chosen.otype[1] = 3;
  chosen.group[4] = 2;
  chosen.key_func = 2;
  store_caption(chosen, 0, 0, "Стоп");
  source.set_record(chosen);
  const QString file = path("panel.cfg");
  const CliRun saved = cli({"save", "--serial", "P-1", "--json", file});
  ASSERT_EQ(saved.code, 0) << saved.err.toStdString();
  EXPECT_EQ(saved.json_lines().at(0).value("done").toString(), "save");
  QFile read(file);
  ASSERT_TRUE(read.open(QIODevice::ReadOnly));
  // The file is the bare written record, with no header or checksum around it, so it can be
  // compared byte for byte.
  EXPECT_EQ(read.readAll(), written(chosen));

  const CliRun again = cli({"save", "--serial", "P-1", file});
  EXPECT_EQ(again.code, 1) << "an existing file is kept without --force";
  EXPECT_TRUE(again.err.contains("--force"));
  // The forced save writes the same record again, so the file applied to P-2 below still holds
  // `chosen`.
  EXPECT_EQ(cli({"save", "--serial", "P-1", "--force", file}).code, 0);

  const CliRun applied = cli({"apply", "--serial", "P-2", "--json", file});
  ASSERT_EQ(applied.code, 0) << applied.err.toStdString();
  const auto events = applied.json_lines();
  ASSERT_FALSE(events.empty());
  // `apply --json` prints a stream of progress events, not one object; the last one carries the
  // outcome.
  EXPECT_EQ(events.back().value("phase").toString(), "done");
  EXPECT_EQ(events.back().value("serial").toString(), "P-2");
  EXPECT_EQ(written(target.record()), written(chosen));
}

TEST_F(Panels, ApplyToSeveralPanelsSideBySide) {
  auto& a = add("P-A");
  auto& b = add("P-B");
  auto& c = add("P-C");
  Tsettings chosen = factory_settings();
  chosen.source[2] = 3;
  chosen.brg = 6;
  ASSERT_TRUE(write_bytes(path("line.cfg"), written(chosen)));
  // `apply` accepts --serial more than once, unlike `set`. P-B is on the bus but not named, to
  // show that the choice is respected.
  const CliRun run = cli({"apply", "--serial", "P-C", "--serial", "P-A", "--json", path("line.cfg")});
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  std::vector<QString> done;
  for (const QJsonObject& e : run.json_lines()) {
    if (e.value("phase").toString() == "done") done.push_back(e.value("serial").toString());
  }
  // The panels are worked on side by side, so either may finish first; sorting makes the
  // comparison independent of that.
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<QString>{"P-A", "P-C"}));
  EXPECT_EQ(written(a.record()), written(chosen));
  EXPECT_EQ(written(c.record()), written(chosen));
  EXPECT_EQ(count_cmd(b, cmd_save), 0) << "a panel not chosen is left alone";
}

TEST_F(Panels, ApplyRefusesFilesTheWindowWouldNotHaveWritten) {
  auto& panel = add("P-1");
  // A valid record that each case below damages in one way. QByteArray::replace changes its object
  // in place, so the cases work on copies and `good` stays whole.
  const QByteArray good = written(factory_settings());
  struct Case { const char* name; QByteArray bytes; const char* says; };
  // The offsets follow the record: byte 2 is otype of key 3, byte 25 is brg, the pressed flags
  // start at 27 so byte 28 belongs to key 2, and byte 112, the last of 113, is key_func. A pressed
  // flag of 1 is what `press` sends, yet a file that holds it is refused.
  const Case cases[] = {
      {"short.cfg", good.left(112), "exactly 113 bytes"},
      {"long.cfg", good + "x", "exactly 113 bytes"},
      {"otype.cfg", QByteArray(good).replace(2, 1, "\x04"), "key3.otype"},
      {"brg.cfg", QByteArray(good).replace(25, 1, "\x08"), "brg"},
      {"pressed.cfg", QByteArray(good).replace(28, 1, "\x01"), "key2.pressed"},
      {"keyfunc.cfg", QByteArray(good).replace(112, 1, "\x03"), "key_func"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_bytes(path(c.name), c.bytes));
    const CliRun run = cli({"apply", path(c.name)});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
  }
  EXPECT_EQ(cli({"apply", path("missing.cfg")}).code, 1);
  EXPECT_EQ(count_cmd(panel, cmd_save), 0);
}

// One file with values the window's lists have no item for: decode marks each of them, set
// and apply refuse them, and nothing reaches the panel.
TEST_F(Panels, AValueOutsideItsListGetsOneVerdict) {
  auto& panel = add("P-1");
  // Both values are one past the end of their lists: otype runs from 0 to 3 and group from 0 to 2.
  Tsettings outside = factory_settings();
  outside.otype[0] = 4;
  outside.group[0] = 3;
  ASSERT_TRUE(write_bytes(path("outside.cfg"), written(outside)));

  const CliRun text = cli({"decode", path("outside.cfg")});
  ASSERT_EQ(text.code, 0) << text.err.toStdString();
  EXPECT_TRUE(text.out.contains("  Output type:     4 (outside the list; the window shows no selection)\n"))
      << text.out.toStdString();
  EXPECT_TRUE(text.out.contains("  Group:           3 (outside the list; the window shows Независимая)\n"))
      << text.out.toStdString();
  // Exactly two marks in the whole text, so no field with a valid value is flagged by mistake.
  EXPECT_EQ(text.out.count("outside the list"), 2);

  const CliRun json = cli({"decode", path("outside.cfg"), "--json"});
  ASSERT_EQ(json.code, 0) << json.err.toStdString();
  const auto objects = json.json_lines();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].value("outside_list").toArray(), (QJsonArray{"key1.otype", "key1.group"}));
  // The JSON keeps the raw number and names the field in outside_list, so a script sees what the
  // file really holds.
  EXPECT_EQ(objects[0].value("keys").toArray()[0].toObject().value("otype").toInt(), 4);

  const CliRun apply = cli({"apply", path("outside.cfg")});
  EXPECT_EQ(apply.code, 1);
  EXPECT_TRUE(apply.err.contains("key1.otype is 4, outside its list (0 to 3)")) << apply.err.toStdString();
  EXPECT_TRUE(apply.err.contains("key1.group is 3, outside its list (0 to 2)")) << apply.err.toStdString();
  for (const char* assignment : {"key1.otype=4", "key1.group=3"}) {
    EXPECT_EQ(cli({"set", assignment}).code, 1) << assignment;
  }
  EXPECT_EQ(count_cmd(panel, cmd_save), 0);
  EXPECT_EQ(written(panel.record()), written(factory_settings()));
}

TEST_F(Panels, PressHoldsTheKeyThenLetsGo) {
  auto& panel = add("P-1");
  const CliRun run = cli({"press", "3"});
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  std::vector<int> held;  // pressed[2] of every settings write, in order
  for (const auto& r : panel.received()) {
    // The pressed flags start at byte 27 of the payload and key 3 has index 2. `at` throws if a
    // payload is too short, where [] would read past its end.
    if (r.cmd == cmd_save) held.push_back(r.payload.at(27 + 2));
  }
  // Exactly two writes, down and then up. Without the second one the panel would be left with the
  // key held.
  EXPECT_EQ(held, (std::vector<int>{1, 0}));
  EXPECT_TRUE(panel.output(2)) << "a toggle key's output flips on its press";
  // Keys are numbered from 1 to 5 on the command line, so 6 and 0 are the nearest numbers outside.
  EXPECT_EQ(cli({"press", "6"}).code, 1);
  EXPECT_EQ(cli({"press", "0"}).code, 1);
}

TEST_F(Panels, ResetAsksAndWorksInBothModes) {
  auto& panel = add("P-1");
  Tsettings changed = factory_settings();
  changed.brg = 1;
  panel.set_record(changed);
  // The empty answer gives the tool no input at all, as when it runs without a terminal. That must
  // count as a refusal just like "n".
  for (const QByteArray& answer : {QByteArray("n\n"), QByteArray()}) {
    const CliRun declined = cli({"reset"}, answer);
    EXPECT_EQ(declined.code, 1);
    EXPECT_TRUE(declined.err.contains("not confirmed")) << declined.err.toStdString();
  }
  EXPECT_EQ(count_cmd(panel, cmd_save), 0);
  const CliRun asked = cli({"reset"}, "y\n");
  EXPECT_EQ(asked.code, 0) << asked.err.toStdString();
  EXPECT_EQ(written(panel.record()), written(factory_settings()));

  // The reset above already restored the factory settings, so the record is changed again;
  // otherwise the last check would pass even if the boot loader reset did nothing.
  panel.set_record(changed);
  ASSERT_TRUE(sim::testing_util::enter_boot_and_wait(panel));
  const CliRun boot = cli({"reset", "--yes", "--json"});
  EXPECT_EQ(boot.code, 0) << boot.err.toStdString();
  // The log of received commands is kept across the trip into the boot loader, so a count of 1
  // also shows that the reset in normal mode did not use this command.
  EXPECT_EQ(count_cmd(panel, cmd_reset), 1);
  EXPECT_EQ(written(panel.record()), written(factory_settings()));
}

TEST_F(Panels, APanelThatDoesNotAnswerTimesOut) {
  auto& panel = add("P-1");
  // A mute panel stays on the bus and can be chosen, so the run gets as far as asking for the
  // settings and then has to give up by its own timeout.
  panel.set_mute(true);
  const auto start = std::chrono::steady_clock::now();
  const CliRun run = cli({"show", "--timeout", "0.5"});
  EXPECT_EQ(run.code, 3);
  EXPECT_TRUE(run.err.contains("no settings came back")) << run.err.toStdString();
  EXPECT_TRUE(run.out.isEmpty());
  // Not a speed check: a hang would take the process's whole two-minute allowance.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST_F(Panels, CommandsOtherThanFlashAndResetRefuseABootLoader) {
  ASSERT_TRUE(sim::testing_util::enter_boot_and_wait(add("P-1")));
  const CliRun run = cli({"show"});
  // The panel was found but can't do what was asked, so the code is 3, as for a panel that doesn't
  // answer, and not the 4 of a missing one.
  EXPECT_EQ(run.code, 3);
  EXPECT_TRUE(run.err.contains("boot loader")) << run.err.toStdString();
}

}  // namespace
}  // namespace tm84d::test
