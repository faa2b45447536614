// The tool's pure parts: the command line, the choice of panels and the progress events.
#include <gtest/gtest.h>

#include <cerrno>

#include "cli/choose.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/error_codes.h"
#include "cli/release.h"
#include "cli/station_record.h"
#include "cli/station_view.h"
#include "cli/worker_account.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>
#include <tuple>
#include "link/access_diagnosis.h"

namespace tm84d::cli {
namespace {

// The listing starts out readable and writable, so a test that needs an inaccessible panel must
// clear read_write itself. Two calls with the same serial and different paths make a pair of
// twins.
PanelListing panel(const std::string& path, const std::string& serial) {
  PanelListing p;
  p.path = path;
  p.identity = {"TM-84D", serial, "1.0"};
  p.read_write = true;
  return p;
}

// A refused command line fails the test but doesn't end it: the caller gets default Options,
// because std::get on the wrong alternative would throw. The streamed message is evaluated only
// when the expectation fails, so its std::get<std::string> is not reached after a good parse.
Options options(const std::vector<std::string_view>& args) {
  auto parsed = parse_options(args);
  EXPECT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
  return std::holds_alternative<Options>(parsed) ? std::get<Options>(parsed) : Options{};
}

TEST(ChoosePanels, ByPathSerialAllOrTheOnlyOne) {
  // Serial A is unique, while B is shared by bus:2 and bus:3. The ambiguous rows that name a
  // serial, a path or --all rest on that pair, so changing a serial changes what they test.
  const std::vector<PanelListing> three = {panel("bus:1", "A"), panel("bus:2", "B"), panel("bus:3", "B")};
  const std::vector<PanelListing> one = {panel("bus:7", "A")};
  // Panels without a serial number of their own are told by their paths, never twins.
  const std::vector<PanelListing> unnamed = {panel("bus:4", "---"), panel("bus:5", "---"), panel("bus:6", "C")};
  // The list is held by pointer so that the loop can tell by address which one a row uses. The
  // expected paths are compared in order, not as a set.
  struct Case {
    std::vector<std::string_view> args;
    const std::vector<PanelListing>* found;
    int code;
    std::vector<std::string> paths;
  };
  const std::vector<PanelListing> none;
  // The rows for bus:2 show how the commands differ. Flash refuses --path bus:2 although the path
  // names one panel, because bus:3 has the same serial B. Apply accepts bus:3 and bus:2 together
  // and keeps that order. Flashing bus:1 alone goes through although the twins are connected, so
  // twins block only a choice that includes one of them.
  const Case cases[] = {
      {{"show"}, &one, exit_ok, {"bus:7"}},
      {{"show"}, &three, exit_ambiguous, {}},
      {{"show"}, &none, exit_no_panel, {}},
      {{"show", "--serial", "A"}, &three, exit_ok, {"bus:1"}},
      {{"show", "--serial", "B"}, &three, exit_ambiguous, {}},
      {{"show", "--serial", "C"}, &three, exit_no_panel, {}},
      {{"show", "--path", "bus:3"}, &three, exit_ok, {"bus:3"}},
      {{"show", "--path", "bus:9"}, &three, exit_no_panel, {}},
      {{"flash", "--serial", "A", "--serial", "A", "x"}, &three, exit_ok, {"bus:1"}},
      // Two panels with one serial number: never a guess, and a flash never at all.
      {{"flash", "--all", "x"}, &three, exit_ambiguous, {}},
      {{"apply", "--all", "x"}, &three, exit_ambiguous, {}},
      {{"flash", "--serial", "A", "--serial", "B", "x"}, &three, exit_ambiguous, {}},
      {{"flash", "--path", "bus:2", "x"}, &three, exit_ambiguous, {}},
      {{"flash", "--path", "bus:1", "--path", "bus:3", "x"}, &three, exit_ambiguous, {}},
      {{"flash", "--all", "x"}, &unnamed, exit_ok, {"bus:4", "bus:5", "bus:6"}},
      // By path: several, in the given order, each once; a missing one refuses all.
      {{"apply", "--path", "bus:3", "--path", "bus:2", "--path", "bus:3", "x"}, &three, exit_ok, {"bus:3", "bus:2"}},
      {{"flash", "--path", "bus:1", "x"}, &three, exit_ok, {"bus:1"}},
      {{"apply", "--path", "bus:1", "--path", "bus:9", "x"}, &three, exit_no_panel, {}},
  };
  for (const Case& c : cases) {
    const Choice choice = choose_panels(*c.found, options(c.args));
    std::vector<std::string> paths;
    for (const auto& p : choice.panels) paths.push_back(p.path);
    EXPECT_EQ(choice.code, c.code) << choice.error;
    EXPECT_EQ(paths, c.paths);
    // A message and a refusal go together: each failing code must explain itself, and a successful
    // choice must leave the error empty.
    EXPECT_EQ(choice.error.empty(), c.code == exit_ok);
    // A bare "show" has one argument and is left out: it is ambiguous because several panels are
    // present, not because a serial is shared, so its message need not name the twins.
    if (choice.code == exit_ambiguous && c.found == &three && c.args.size() > 1) {
      EXPECT_NE(choice.error.find("bus:2"), std::string::npos) << choice.error;
      EXPECT_NE(choice.error.find("bus:3"), std::string::npos) << choice.error;
      // The advice is one that is then taken: --path for a command that stays on it; a flash
      // follows the serial number, so there only one panel with it may be there.
      const bool flash = c.args[0] == "flash";
      // Comparing with !flash checks both directions: the advice must be present for the other
      // commands and absent for a flash. The next check is its mirror image.
      EXPECT_EQ(choice.error.find("choose each with --path") != std::string::npos, !flash) << choice.error;
      EXPECT_EQ(choice.error.find("disconnect all but one") != std::string::npos, flash) << choice.error;
    }
  }
}

// The remedy only where the user may not open the panel; any other failure is itself the news.
TEST(ChoosePanels, APanelWithoutAccessIsToldWhy) {
  // The expected text is built from access_remedy() itself, so rewording the remedy doesn't break
  // this test. Only the prefix before it is fixed here.
  const std::string remedy(access_remedy().english);
  // EACCES and EPERM both mean a lack of permission and lead to the remedy. For ENODEV and EBUSY
  // the expected ending is the system's own error text in English, so these rows depend on the C
  // library's wording and the locale.
  const struct {
    int error;
    std::string reason;
  } cases[] = {
      {EACCES, "found but not accessible: " + remedy},
      {EPERM, "found but not accessible: " + remedy},
      {ENODEV, "found but cannot be opened: No such device"},
      {EBUSY, "found but cannot be opened: Device or resource busy"},
  };
  for (const auto& c : cases) {
    PanelListing p = panel("/dev/hidraw3", "A");
    p.read_write = false;
    p.access_error = c.error;
    EXPECT_EQ(no_access_reason(p), c.reason) << c.error;
  }
}

TEST(ParseOptions, UsageErrorsAreRefused) {
  // Several rows hold one setting under two names: otype and output are each accepted alone, but
  // together on key1 they count as a repetition, and KEY_FUNC repeats key_func despite its case. A
  // timeout such as 0.0009 is above zero but below one millisecond, and is refused rather than
  // becoming zero.
  const std::vector<std::vector<std::string_view>> cases = {
      {},
      {"frob"},
      {"show", "extra"},
      {"set"},
      {"show", "--all"},
      {"show", "--serial", "A", "--serial", "B"},
      {"show", "--path", "a", "--path", "b"},
      {"flash", "--keep-settings=", "x"},
      {"flash", "--all", "--keep-settings=k.cfg", "x"},
      {"flash", "--path", "a", "--path", "b", "--keep-settings=k.cfg", "x"},
      {"save", "--keep-settings=k.cfg", "f"},
      {"flash", "--path", "p", "--serial", "A", "x"},
      {"flash", "--all", "--serial", "A", "x"},
      {"flash", "--timeout", "0", "x"},
      {"flash", "--timeout", "0.0001", "x"},
      {"flash", "--timeout", "0.0009", "x"},
      {"flash", "--timeout", "ten", "x"},
      {"flash", "--timeout"},
      {"save", "--yes", "f"},
      {"list", "--force"},
      {"apply", "--keep-settings", "f"},
      {"show", "--bogus"},
      {"show", "--json=yes"},
      {"show", "--bogus=1"},
      {"flash", "--timeout=0", "x"},
      {"set", "key1.otype=push", "key1.output=toggle"},
      {"set", "brg=12", "brightness=100"},
      {"set", "key3.cap0=A", "key3.caption1=B"},
      {"set", "KEY_FUNC=lock", "key_func=lock"},
      {"station"},
      {"station", "--serial", "A", "--apply", "f.cfg"},
      {"station", "--always-flash", "--apply", "f.cfg"},
      {"station", "--apply", "f.cfg", "--count", "0"},
      {"station", "--apply", "f.cfg", "--count", "x"},
      {"station", "--apply", "f.cfg", "extra"},
      {"flash", "--count", "2", "x"},
      {"apply", "--log", "l", "x"},
  };
  for (const auto& args : cases) {
    // A refusal is the string alternative of the result. The first row is an empty command line,
    // so args[0] may be read for the message only after the empty check.
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_options(args))) << (args.empty() ? "" : args[0]);
  }
  // A bare --keep-settings takes no value from the next argument, and "--" ends the options, so a
  // file name that starts with a dash is still an operand.
  const Options o = options({"flash", "--timeout", "2.5", "--keep-settings", "--", "-odd.qoru"});
  EXPECT_EQ(o.timeout.count(), 2500);
  // Whole milliseconds, as the seconds say them (1.005 s is not 1004 ms).
  for (const auto& [text, ms] : std::vector<std::pair<std::string_view, long long>>{{"0.001", 1}, {"1.005", 1005}, {"3600", 3600000}}) {
    // In binary floating point 1.005 * 1000 comes out just below 1005, so plain truncation would
    // lose a millisecond. The 0.001 row is the smallest whole millisecond and must be accepted.
    EXPECT_EQ(options({"flash", "--timeout", text, "x"}).timeout.count(), ms) << text;
  }
  EXPECT_TRUE(o.keep_settings);
  EXPECT_EQ(o.operands, std::vector<std::string>{"-odd.qoru"});
  // Only the first equals sign separates the option from its value; the one in "k=1.cfg" belongs
  // to the file name.
  const Options from_file = options({"flash", "--path", "a", "--keep-settings=dir/k=1.cfg", "x"});
  EXPECT_TRUE(from_file.keep_settings);
  EXPECT_EQ(from_file.keep_file, "dir/k=1.cfg");
  EXPECT_EQ(options({"apply", "--path", "a", "--path", "b", "f"}).paths, (std::vector<std::string>{"a", "b"}));
}

TEST(ParseOptions, ValuesAfterAnEqualsSign) {
  // Both spellings of an option may be mixed and add to the same list in order. A value given as a
  // separate argument is taken whole, so "B=C" is one serial, and "--x=y" after "--" is not looked
  // up as an option.
  const Options o = options({"flash", "--timeout=2.5", "--serial=A", "--serial", "B=C", "--", "--x=y"});
  EXPECT_EQ(o.timeout.count(), 2500);
  EXPECT_EQ(o.serials, (std::vector<std::string>{"A", "B=C"}));
  EXPECT_EQ(o.operands, std::vector<std::string>{"--x=y"});
  // --version stands without a command, although an otherwise empty command line is refused.
  EXPECT_TRUE(options({"--version"}).version);
  EXPECT_EQ(options({"show", "--path=virtual-bus:3"}).paths, std::vector<std::string>{"virtual-bus:3"});
  EXPECT_EQ(options({"flash", "--keep-settings=k.cfg", "x"}).keep_file, "k.cfg");
}

// Different settings, or the same setting of different keys, are no repetition.
TEST(ParseOptions, SetTakesEachSettingOnce) {
  // A repetition is judged by key and setting together: otype of key1 and output of key2 are the
  // same setting on different keys, and cap0 and cap1 are different settings of one key.
  const Options o = options({"set", "key1.otype=push", "key2.output=push", "key1.cap0=A", "key1.cap1=B", "brg=1",
                             "key_func=lock"});
  EXPECT_EQ(o.operands.size(), 6u);
  // parse_options is called directly because options() would count the refusal as a test failure.
  // The message uses the name given first, act_color, though the repetition was written as active.
  const auto refused = parse_options({"set", "key2.colour=1", "key4.act_color=red", "key4.active=green"});
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "key4.act_color is given twice");
}

TEST(Release, PanelVersionAgainstPackageRelease) {
  // Numeric parts compare by value, so "2.3" equals "2.03", but their number must match: "2.3" is
  // not "2.3.1". Signs, spaces and an empty last part are not tolerated. Text that isn't a number,
  // such as "rc1", still matches itself.
  const struct {
    const char* panel;
    const char* package;
    bool same;
  } cases[] = {
      {"2.3", "2.3", true},   {"2.3", "2.03", true},  {"2.10", "2.10", true}, {"2.3", "2.4", false},
      {"10.0", "1.0", false}, {"2.3", "2.3.1", false}, {"2.3", "", false},    {"2.3", "2.", false},
      {"0.0", "0.0", true},   {"rc1", "rc1", true},    {"2.3", " 2.3", false}, {"2.3", "+2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_release(c.panel, c.package), c.same) << c.panel << " / " << c.package;
}

// The worker's result survives the trip to the station, and the log's line is JSON whatever
// bytes the panel reports.
TEST(StationRecord, ResultRoundTripAndLogLine) {
  StationRecord r;
  // The serial holds a quote, an escape byte and 0xff, which can't occur in valid UTF-8, to test
  // the escaping and the repair of bad bytes.
  r.serial = "S\"1\x1b[31m\xff";
  r.path = "virtual-bus:7";
  r.version_before = "1.0";
  r.version_after = "2.3";
  r.flash = "ok";
  r.apply = "failed";
  r.verify = "not-reached";
  r.outcome = "failed";
  r.error = "the panel did not confirm the settings";
  const auto back = parse_result(result_line(r));
  ASSERT_TRUE(back);
  // The quote and the escape byte come back unchanged, but 0xff returns as U+FFFD, whose UTF-8
  // bytes are EF BF BD. The serial therefore can't be compared with the original and is left out
  // of the comparison below.
  EXPECT_EQ(back->serial, "S\"1\x1b[31m\xEF\xBF\xBD");
  EXPECT_EQ(std::tie(back->path, back->version_before, back->version_after, back->flash, back->apply, back->verify,
                     back->outcome, back->error),
            std::tie(r.path, r.version_before, r.version_after, r.flash, r.apply, r.verify, r.outcome, r.error));
  // Being valid JSON is not enough: a progress event must not be taken for a worker's result.
  EXPECT_FALSE(parse_result(R"({"phase": "write"})"));
  EXPECT_FALSE(parse_result("not json"));
  const std::string line = log_line(r, "2026-12-15T21:00:00.000Z", 1.5);
  // One record must stay on one line, or a reader that splits the log by lines would get broken
  // JSON.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Qt returns an empty object when parsing fails, so the value checks that follow also prove that
  // the line was valid JSON.
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
  EXPECT_EQ(o.value("time").toString(), "2026-12-15T21:00:00.000Z");
  EXPECT_EQ(o.value("seconds").toDouble(), 1.5);
  EXPECT_EQ(o.value("steps").toObject().value("apply").toString(), "failed");
  EXPECT_EQ(o.value("outcome").toString(), "failed");
}

// Without a terminal: a line when a panel's phase changes, not for each block; outcomes with
// the counts.
TEST(StationView, PlainLinesPerPhaseAndCounts) {
  std::ostringstream err;
  StationView view(err, ProgressMode::plain);
  view.working("P-1", "write", "flashing, block 1 of 3");
  // The phase is still "write", so this call must print nothing; only the first block's text
  // appears in the expected output.
  view.working("P-1", "write", "flashing, block 2 of 3");
  view.working("P-2", "settings", "writing the settings");
  view.finished("P-1", "P-1: ok", true);
  // P-3 was never reported as working, so its refusal raises the failed count and leaves the one
  // panel in progress, P-2, as it was.
  view.refused("P-3: refused: same serial");
  EXPECT_EQ(err.str(),
            "P-1: flashing, block 1 of 3\nP-2: writing the settings\nP-1: ok\ndone 1, failed 0, in progress 1\n"
            "P-3: refused: same serial\ndone 1, failed 1, in progress 1\n");
  EXPECT_EQ(view.done(), 1);
  EXPECT_EQ(view.failed(), 1);
  std::ostringstream quiet;
  // In this mode even the outcome and the counts stay silent, not just the progress lines.
  StationView none(quiet, ProgressMode::none);
  none.working("P-1", "write", "flashing");
  none.finished("P-1", "P-1: ok", true);
  EXPECT_TRUE(quiet.str().empty());
}

// Every exit status has its own code, and the object names the panel or null.
TEST(ErrorCodes, OneStableCodePerStatus) {
  // The last row, 77, is none of the named statuses and checks the fallback code.
  const std::pair<int, const char*> codes[] = {{exit_refused, "refused"},      {exit_usage, "usage"},
                                               {exit_panel_failed, "panel_failed"}, {exit_no_panel, "no_panel"},
                                               {exit_ambiguous, "ambiguous"},  {exit_held, "panel_busy"},
                                               {exit_other_version, "other_version"}, {exit_stopped, "stopped"},
                                               {77, "failed"}};
  for (const auto& [status, code] : codes) EXPECT_EQ(error_code(status), code) << status;
  EXPECT_EQ(error_json(exit_held, {"x: \"busy\"", std::string("virtual-bus:3"), std::string("P\x01")}),
            R"({"error": {"code": "panel_busy", "message": "x: \"busy\"", "panel": {"path": "virtual-bus:3", "serial": "P\u0001"}}})");
  // With neither path nor serial the panel key stays, with the value null, so a script can rely on
  // its presence.
  EXPECT_EQ(error_json(exit_usage, {"no command given", {}, {}}),
            R"({"error": {"code": "usage", "message": "no command given", "panel": null}})");
}

TEST(ParseOptions, EveryCommandHasItsOwnHelp) {
  for (const char* command :
       {"inspect", "decode", "list", "show", "set", "apply", "save", "press", "reset", "flash", "verify", "station"}) {
    const std::string help = command_help(command);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // starts-with check.
    EXPECT_EQ(help.rfind(std::string("Usage: tm84d-cli ") + command, 0), 0u) << help;
    EXPECT_NE(help.find("Exit status"), std::string::npos);
  }
  EXPECT_NE(command_help("set").find("keyN.otype"), std::string::npos);
  EXPECT_TRUE(command_help("frob").empty());
}

TEST(ProgressEvents, SurviveTheTripThroughJson) {
  PanelEvent e;
  e.path = "virtual-bus:3";
  // The quote and the newline need escaping in JSON, and the parse must undo it exactly.
  e.serial = "S \"1\"\n";
  e.phase = "write";
  e.block = 7;
  e.of = 26;
  e.percent = 27;
  const auto back = parse_event(event_json(e));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serial, e.serial);
  EXPECT_EQ(back->path, e.path);
  EXPECT_EQ(back->block, 7);
  EXPECT_EQ(back->of, 26);
  EXPECT_EQ(back->percent, 27);
  EXPECT_FALSE(parse_event("tm84d-cli: not an event"));
  // An object without a phase is JSON but no event, so parse_event must give nothing for it, just
  // as for plain text.
  EXPECT_FALSE(parse_event("{\"panels\": []}"));
}

// Path and serial stay empty, since the tests that use this look only at what follows from the
// phase, the block numbers and the file.
PanelEvent event_of(const std::string& phase, int block = 0, int of = 0, const std::string& file = {}) {
  PanelEvent e;
  e.phase = phase;
  e.block = block;
  e.of = of;
  e.file = file;
  return e;
}

// What became of a panel whose worker ended after `events`, in each command's words, with the
// command that finishes it where the panel needs one.
TEST(WorkerAccount, EachCommandSaysWhereItsPanelWasLeft) {
  using enum WorkerCommand;
  struct Case {
    WorkerCommand command;
    std::vector<PanelEvent> events;
    std::string left;
    bool writing;
  };
  // The same string is passed to left() and expected at the end of its answer, so the track is
  // seen to repeat the command it was given.
  const std::string again = "tm84d-cli flash --serial P x.qoru";
  // The order of events decides the answer. For a flash, "settings" before "boot" means nothing
  // was sent, while "settings" after "boot" means the update was already confirmed. For apply and
  // station, "settings" alone already counts as writing. After "boot" and "write" 7 of 112, the
  // text names block 7 as the last one heard of.
  const Case cases[] = {
      {flash, {}, "not started; nothing was sent", false},
      {flash, {event_of("settings"), event_of("settings", 0, 0, "/k.cfg")}, "not started; nothing was sent", false},
      {flash, {event_of("boot")}, "it may be left in its boot loader; flash it again: " + again, true},
      {flash, {event_of("boot"), event_of("write", 7, 112)},
       "it is left in its boot loader after block 7 of 112; flash it again: " + again, true},
      {flash, {event_of("finish")},
       "its verdict was not heard; it may be left in its boot loader; flash it again: " + again, true},
      {flash, {event_of("restart")}, "it had confirmed the update; whether it came back is not known", true},
      {flash, {event_of("boot"), event_of("settings")}, "it had confirmed the update; whether it came back is not known",
       true},
      {apply, {event_of("settings")}, "whether it holds the file's settings is not known: " + again, true},
      {station, {}, "", false},
      {station, {event_of("failed")}, "", false},
      {station, {event_of("write", 3, 26)}, "it is left in its boot loader after block 3 of 26", true},
      {station, {event_of("finish")}, "it may be left in its boot loader", true},
      {station, {event_of("settings")}, "whether it holds the file's settings is not known", true},
  };
  for (const Case& c : cases) {
    PanelTrack track(c.command);
    for (const PanelEvent& e : c.events) track.take(e);
    // The station gets no command to suggest, and its expected texts accordingly end without one.
    const std::string given = c.command == station ? std::string() : again;
    EXPECT_EQ(track.left(given), c.left) << static_cast<int>(c.command) << " after " << c.events.size() << " events";
    EXPECT_EQ(track.writing(), c.writing) << c.left;
  }
}

// The panel confirmed its update once its verdict came (the restart begins with it), or the
// update ended without a wait for the restart; a settings write's end confirms nothing.
TEST(WorkerAccount, TheTrackTellsWhetherThePanelConfirmedItsUpdate) {
  // A failure after "restart" doesn't take the confirmation back, whereas one straight after
  // "finish" leaves the update unconfirmed. "done" counts only when an update came before it, as
  // the settings row shows.
  const std::pair<std::vector<const char*>, bool> cases[] = {
      {{}, false},
      {{"boot", "write", "finish"}, false},
      {{"boot", "write", "finish", "failed"}, false},
      {{"boot", "write", "finish", "restart"}, true},
      {{"boot", "write", "finish", "restart", "failed"}, true},
      {{"boot", "write", "done"}, true},
      {{"settings", "done"}, false},
  };
  for (const auto& [phases, confirmed] : cases) {
    PanelTrack track(WorkerCommand::station);
    for (const char* phase : phases) track.take(event_of(phase));
    EXPECT_EQ(track.confirmed(), confirmed) << phases.size() << " events";
  }
}

// Only the steps asked for wait to be reached.
TEST(StationRecord, StepsAskedForAreNotReachedUntilTheyAre) {
  // The arguments ask for flash and apply, in that order. Verify has no argument of its own, yet
  // it also starts as not reached.
  const StationRecord both = asked_steps(true, true);
  EXPECT_EQ(std::tie(both.flash, both.apply, both.verify),
            std::make_tuple(std::string("not-reached"), std::string("not-reached"), std::string("not-reached")));
  const StationRecord apply_only = asked_steps(false, true);
  EXPECT_EQ(apply_only.flash, "not-asked");
  EXPECT_EQ(apply_only.apply, "not-reached");
}

TEST(WorkerAccount, TheTrackKeepsTheFileAndWhetherTheFirmwareWasTouched) {
  PanelTrack track(WorkerCommand::station);
  // A settings write alone touches no firmware, and without a closing event the worker hasn't told
  // its end.
  track.take(event_of("settings"));
  EXPECT_FALSE(track.flashed());
  EXPECT_FALSE(track.told_end());
  PanelTrack flashing(WorkerCommand::flash);
  flashing.take(event_of("settings", 0, 0, "/state/settings-P.cfg"));
  // This event carries an empty file name, which must not erase the path kept from the settings
  // event before it.
  flashing.take(event_of("write", 1, 9));
  EXPECT_TRUE(flashing.flashed());
  EXPECT_EQ(flashing.kept_file(), "/state/settings-P.cfg");
  flashing.take(event_of("done"));
  EXPECT_TRUE(flashing.told_end());
  // Block numbers appear only in the text of a phase that has them; "finish" is described without
  // any.
  EXPECT_EQ(doing_text(event_of("write", 3, 26)), "flashing, block 3 of 26");
  EXPECT_EQ(doing_text(event_of("finish")), "asking for the verdict");
}

}  // namespace
}  // namespace tm84d::cli
