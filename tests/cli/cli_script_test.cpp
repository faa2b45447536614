// The tool's manners for scripts, as processes against simulated panels: the version, one JSON
// object for every failure with --json, and values after an equals sign.
#include <QJsonArray>
#include <QRegularExpression>

#include "tests/cli/panel_fixture.h"

namespace tm84d::test {
namespace {

using namespace std::chrono_literals;

// The failure object a --json run printed last on standard output.
QJsonObject error_of(const CliRun& run) {
  const auto lines = run.json_lines();
  if (lines.empty()) {
    ADD_FAILURE() << "no JSON on standard output; stderr: " << run.err.toStdString();
    return {};
  }
  return lines.back().value("error").toObject();
}

// The error stream's one message, as the object carries it.
QString stderr_message(const CliRun& run) {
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
  add("B").set_mute(true);
  ASSERT_TRUE(panels_ready());
  const FailureCase cases[] = {
      {"usage", {"--json", "set", "brg=1", "brightness=2"}, 2, "usage", nullptr},
      {"usage_without_command", {"--json"}, 2, "usage", nullptr},
      {"refused", {"apply", "--json", "--serial", "A", path("missing.cfg")}, 1, "refused", nullptr},
      {"refused_value", {"set", "--json", "--serial", "A", "brg=loud"}, 1, "refused", nullptr},
      {"no_panel", {"show", "--json", "--serial", "C"}, 4, "no_panel", nullptr},
      {"several", {"show", "--json"}, 5, "several_panels", nullptr},
      {"panel_failed", {"show", "--json", "--serial=B", "--timeout=0.5"}, 3, "panel_failed", "B"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.code, c.status) << run.err.toStdString();
    EXPECT_EQ(run.json_lines().size(), 1u) << run.out.toStdString();
    const QJsonObject error = error_of(run);
    EXPECT_EQ(error.value("code").toString(), c.code);
    EXPECT_FALSE(error.value("message").toString().isEmpty());
    if (c.status != 2) {
      EXPECT_EQ(error.value("message").toString().toStdString(), stderr_message(run).toStdString());
    }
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
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus());
  holder->setProcessEnvironment(env);
  holder->start(QStringLiteral(TM84D_CLI), {"reset", "--serial", "A"});
  QByteArray asked;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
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
  holder->write("n\n");
  holder->closeWriteChannel();
  EXPECT_TRUE(holder->waitForFinished(30000));
}

TEST_F(Scripts, ValuesAfterAnEqualsSignChooseThePanel) {
  sim::SimulatedPanel& a = add("A");
  sim::SimulatedPanel& b = add("B");
  ASSERT_TRUE(panels_ready());
  const CliRun run = cli({"set", "--serial=B", "--timeout=5", "brg=50"});
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_EQ(b.record().brg, 3);
  EXPECT_EQ(a.record().brg, factory_settings().brg);
}

}  // namespace
}  // namespace tm84d::test
