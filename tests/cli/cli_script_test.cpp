// The tool's manners for scripts, as processes against simulated panels: the version, one JSON
// object for every failure with --json, and values after an equals sign.
#include <QJsonArray>
#include <map>
#include <QRegularExpression>

#include "tests/cli/panel_fixture.h"
#include "tests/update/package_fixture.h"

namespace tm84d::test {
namespace {

using namespace std::chrono_literals;

// The failure object a --json run printed last on standard output.
QJsonObject error_of(const CliRun& run) {
  // The last line is taken because a command such as verify prints its result object before the
  // error. Calling back() on an empty vector is undefined, so that case records a failure and
  // returns an empty object, on which the caller's checks fail in turn.
  const auto lines = run.json_lines();
  if (lines.empty()) {
    ADD_FAILURE() << "no JSON on standard output; stderr: " << run.err.toStdString();
    return {};
  }
  return lines.back().value("error").toObject();
}

// The error stream's one message, as the object carries it.
QString stderr_message(const CliRun& run) {
  // The prefix "tm84d-cli: " is 11 characters long. Text without it is kept whole, and only one
  // closing newline is cut, so any further one would show up as a difference.
  QString message = run.err.startsWith("tm84d-cli: ") ? run.err.mid(11) : run.err;
  if (message.endsWith('\n')) message.chop(1);
  return message;
}

class Scripts : public Panels {};

TEST_F(Scripts, VersionIsOneLine) {
  const CliRun run = cli({"--version"});
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(QRegularExpression("^tm84d-cli \\d+\\.\\d+\\.\\d+\\n$").match(run.out).hasMatch()) << run.out.toStdString();
  EXPECT_TRUE(run.err.isEmpty());
}

// One command line with the exit status and the JSON code it must give. The two are checked
// separately because one status can cover several command lines, as 1 and 2 do below.
struct FailureCase {
  const char* name;
  QStringList args;
  int status;
  const char* code;
  const char* panel;  // the serial number the object names, or nullptr for null
};

// Every exit reason a script can meet without a held panel, each with its own code.
TEST_F(Scripts, EveryFailureIsOneJsonObjectWithItsCode) {
  add("A");
  // B is on the bus but does not answer, which is what makes its case fail at the panel after half
  // a second. Having two panels also makes a bare "show" ambiguous, while C is on no bus and gives
  // "no_panel".
  add("B").set_mute(true);
  ASSERT_TRUE(panels_ready());
  const FailureCase cases[] = {
      {"usage", {"--json", "set", "brg=1", "brightness=2"}, 2, "usage", nullptr},
      {"usage_without_command", {"--json"}, 2, "usage", nullptr},
      {"refused", {"apply", "--json", "--serial", "A", path("missing.cfg")}, 1, "refused", nullptr},
      {"refused_value", {"set", "--json", "--serial", "A", "brg=loud"}, 1, "refused", nullptr},
      {"no_panel", {"show", "--json", "--serial", "C"}, 4, "no_panel", nullptr},
      {"several", {"show", "--json"}, 5, "ambiguous", nullptr},
      {"panel_failed", {"show", "--json", "--serial=B", "--timeout=0.5"}, 3, "panel_failed", "B"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.code, c.status) << run.err.toStdString();
    // Checked before the object is read, since error_of looks at the last line only and would not
    // notice extra output.
    EXPECT_EQ(run.json_lines().size(), 1u) << run.out.toStdString();
    const QJsonObject error = error_of(run);
    EXPECT_EQ(error.value("code").toString(), c.code);
    EXPECT_FALSE(error.value("message").toString().isEmpty());
    // Usage errors need only a message that is not empty; for the others, the object and standard
    // error must carry the same text.
    if (c.status != 2) {
      EXPECT_EQ(error.value("message").toString().toStdString(), stderr_message(run).toStdString());
    }
    // Naming a panel on the command line is not enough: both refused cases pass --serial A and
    // still expect null.
    if (c.panel == nullptr) {
      EXPECT_TRUE(error.value("panel").isNull());
    } else {
      EXPECT_EQ(error.value("panel").toObject().value("serial").toString(), c.panel);
      EXPECT_FALSE(error.value("panel").toObject().value("path").toString().isEmpty());
    }
  }
}

TEST_F(Scripts, WithoutJsonStandardOutputStaysEmpty) {
  add("A");
  ASSERT_TRUE(panels_ready());
  const CliRun run = cli({"show", "--serial", "C"});
  EXPECT_EQ(run.code, 4);
  EXPECT_TRUE(run.out.isEmpty());
}

// A panel held by another run of the tool is "panel_busy", and names the panel.
TEST_F(Scripts, HeldPanelIsPanelBusy) {
  add("A");
  ASSERT_TRUE(panels_ready());
  // reset without --yes holds the panel while it waits at its question.
  auto holder = std::make_unique<QProcess>();
  // Starts from the full environment and adds the bus, so that the holder sees the same simulated
  // panels as the later command.
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus());
  holder->setProcessEnvironment(env);
  holder->start(QStringLiteral(TM84D_CLI), {"reset", "--serial", "A"});
  QByteArray asked;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The question may arrive in pieces, so the output is gathered until the whole marker is there.
  // Going on earlier could let the second command reach the panel before it is held.
  while (!asked.contains("[y/N]") && std::chrono::steady_clock::now() < deadline) {
    holder->waitForReadyRead(100);
    asked += holder->readAllStandardError();
  }
  ASSERT_TRUE(asked.contains("[y/N]")) << asked.toStdString();
  const CliRun run = cli({"set", "--json", "--serial", "A", "brg=1"});
  EXPECT_EQ(run.code, 6);
  const QJsonObject error = error_of(run);
  EXPECT_EQ(error.value("code").toString(), "panel_busy");
  EXPECT_EQ(error.value("panel").toObject().value("serial").toString(), "A");
  // Answers no, so the reset is declined, and closes the input so that the holder cannot wait for
  // more before it ends.
  holder->write("n\n");
  holder->closeWriteChannel();
  EXPECT_TRUE(holder->waitForFinished(30000));
}

TEST_F(Scripts, ValuesAfterAnEqualsSignChooseThePanel) {
  sim::SimulatedPanel& a = add("A");
  sim::SimulatedPanel& b = add("B");
  ASSERT_TRUE(panels_ready());
  // With two panels on the bus, a --serial=B that was not understood could not single one out.
  const CliRun run = cli({"set", "--serial=B", "--timeout=5", "brg=50"});
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  // The setting 50 is stored as the value 3, so the record is compared with 3. A must keep its
  // factory value, which shows that the command reached B alone.
  EXPECT_EQ(b.record().brg, 3);
  EXPECT_EQ(a.record().brg, factory_settings().brg);
}

class Verify : public Panels {
 protected:
  // A package of release `version` whose image makes a panel report 2.3 once flashed.
  QString package(const std::string& version) {
    // The version is part of the file name, so packages of different versions do not overwrite
    // each other; an empty version gives "v.qoru". The image stays at 0x0203 whatever version is
    // written on the package.
    const QString file = path(QString::fromStdString("v" + version + ".qoru"));
    EXPECT_TRUE(write_file(file, make_package("TM-84D", make_image(1024, 0x0203), {}, version)));
    return file;
  }
  sim::SimulatedPanel& add_release(const std::string& serial, std::uint16_t release) {
    sim::PanelOptions options;
    options.identity.serial = serial;
    // The high byte is the major number and the low byte the minor one: 0x0203 is release 2.3 and
    // 0x0100 is 1.0.
    options.identity.release = release;
    return add(options);
  }
};

TEST_F(Verify, EachPanelRunsThePackagesReleaseOrNot) {
  sim::SimulatedPanel& a = add_release("A", 0x0203);
  add_release("B", 0x0100);
  sim::SimulatedPanel& booted = add_release("C", 0x0203);
  const auto before = booted.device_id();
  booted.enter_boot();
  // Entering the boot loader brings the panel back under a new device id. Without waiting for an
  // id that is both present and different, verify could meet the old device or none.
  ASSERT_TRUE(booted.wait_for([&](const sim::SimulatedPanel& p) { return p.device_id() && p.device_id() != before; }, 10s));
  ASSERT_TRUE(panels_ready());
  const CliRun all = cli({"verify", "--all", "--json", package("2.3")});
  EXPECT_EQ(all.code, 9) << all.err.toStdString();
  const auto objects = all.json_lines();
  // The list of panels comes first and the error object second, because a panel without the
  // release fails the whole run.
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].value("release").toString(), "2.3");
  std::map<QString, bool> runs;
  for (const auto& p : objects[0].value("panels").toArray()) {
    runs[p.toObject().value("serial").toString()] = p.toObject().value("runs_release").toBool();
  }
  // C was set up with release 2.3 but sits in its boot loader, so it does not count as running it.
  EXPECT_EQ(runs, (std::map<QString, bool>{{"A", true}, {"B", false}, {"C", false}}));
  EXPECT_EQ(objects[1].value("error").toObject().value("code").toString(), "other_version");
  EXPECT_TRUE(all.err.contains("B (virtual-bus:")) << all.err.toStdString();
  EXPECT_TRUE(all.err.contains("boot loader")) << all.err.toStdString();

  // "2.03" matches a panel on 2.3, so the parts are compared as numbers. One panel on another
  // release is enough for 9, as with A and B together. A package without a version gives 1, and an
  // option that verify does not take gives 2.
  const struct {
    QStringList args;
    int code;
  } cases[] = {
      {{"verify", "--serial", "A", package("2.3")}, 0},
      {{"verify", "--serial", "A", package("2.03")}, 0},
      {{"verify", "--serial", "A", package("2.4")}, 9},
      {{"verify", "--serial", "A", "--serial", "B", package("2.3")}, 9},
      {{"verify", "--serial", "A", package("")}, 1},
      {{"verify", "--serial", "A", "--keep-settings", package("2.3")}, 2},
  };
  for (const auto& c : cases) {
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.code, c.code) << c.args.join(' ').toStdString() << run.err.toStdString();
  }
  const CliRun one = cli({"verify", "--serial", "A", package("2.3")});
  EXPECT_TRUE(one.out.startsWith("A (virtual-bus:")) << one.out.toStdString();
  EXPECT_TRUE(one.out.endsWith(": runs release 2.3\n")) << one.out.toStdString();
  // Checked last, so it covers all the verify runs above.
  EXPECT_TRUE(a.received().empty()) << "verify sends nothing to the panel";
}

// After a flash the panel runs the package's release.
TEST_F(Verify, AFlashedPanelRunsTheRelease) {
  add_release("B", 0x0100);
  ASSERT_TRUE(panels_ready());
  const QString file = package("2.3");
  // Shows that the panel is not on the release beforehand, so the final 0 can only come from the
  // flash.
  EXPECT_EQ(cli({"verify", file}).code, 9);
  const CliRun flashed = cli({"flash", file});
  ASSERT_EQ(flashed.code, 0) << flashed.err.toStdString();
  // The panels must be ready again before the second verify, since flashing restarts the panel and
  // takes it off the bus for a time.
  ASSERT_TRUE(panels_ready());
  const CliRun after = cli({"verify", file});
  EXPECT_EQ(after.code, 0) << after.err.toStdString();
}

}  // namespace
}  // namespace tm84d::test
