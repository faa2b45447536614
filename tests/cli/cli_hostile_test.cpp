// A panel whose serial number holds quotes, a backslash, terminal escapes and bytes that are
// not UTF-8, and a package whose name holds a command substitution: the tool's JSON stays
// valid, its text shows no raw control character, and the command it suggests, pasted into a
// shell, runs exactly that command.
#include <QJsonArray>

#include "tests/cli/panel_fixture.h"
#include "tests/update/package_fixture.h"

namespace tm84d::test {
namespace {

using namespace std::chrono_literals;

const std::string hostile_serial = std::string("S\"1\\2\x1b[31m\x07") + "\xff";

bool raw_controls(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c == QChar(0x1b) || c == QChar(0x07); });
}

TEST_F(Panels, AHostileSerialNumberKeepsJsonValidAndTextClean) {
  add(hostile_serial);
  const CliRun json = cli({"list", "--json"});
  ASSERT_EQ(json.code, 0) << json.err.toStdString();
  const auto objects = json.json_lines();
  ASSERT_EQ(objects.size(), 1U) << json.out.toStdString();
  const QString serial = objects[0].value("panels").toArray().at(0).toObject().value("serial").toString();
  EXPECT_TRUE(serial.startsWith(QString::fromUtf8("S\"1\\2\x1b[31m\x07"))) << serial.toStdString();

  const CliRun text = cli({"list"});
  ASSERT_EQ(text.code, 0);
  EXPECT_FALSE(raw_controls(text.out)) << text.out.toStdString();
  EXPECT_TRUE(text.out.contains(QString::fromUtf8("S\"1\\2\\x1b[31m\\x07"))) << text.out.toStdString();
}

TEST_F(Panels, NoPanelIsARemarkOnStandardError) {
  add("P-1").unplug();
  const CliRun run = cli({"list"});
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  EXPECT_EQ(run.err, "No panel found.\n");
}

// No panel on a bus that answers is a remark; a bus with nobody behind it is a failure.
TEST_F(Panels, AScanThatFailsIsNotAnEmptyBus) {
  const CliRun run = cli({"list"});
  EXPECT_EQ(run.code, 7);
  EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  EXPECT_TRUE(run.err.startsWith("tm84d-cli: list: the scan failed: the virtual bus ")) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("No panel found.")) << run.err.toStdString();

  const CliRun json = cli({"list", "--json"});
  EXPECT_EQ(json.code, 7);
  const auto objects = json.json_lines();
  ASSERT_EQ(objects.size(), 1U) << json.out.toStdString();
  EXPECT_EQ(objects[0].value("error").toObject().value("code").toString(), "scan_failed");
}

TEST_F(Panels, TheSuggestedCommandRunsAsItReads) {
  auto& panel = add(hostile_serial, true);
  const QString package = path(QStringLiteral("my fw $(id).qoru"));
  ASSERT_TRUE(write_file(package, make_package("TM-84D", make_image(8 * 512), make_image(100))));
  panel.unplug_after_blocks(2);
  const CliRun run = cli({"flash", "--timeout", "5", package});
  ASSERT_EQ(run.code, 3) << run.err.toStdString();
  EXPECT_FALSE(raw_controls(run.err)) << run.err.toStdString();
  const qsizetype at = run.err.indexOf("tm84d-cli flash ");
  ASSERT_GE(at, 0) << run.err.toStdString();
  const QString command = run.err.mid(at).section('\n', 0, 0);

  // Pasted into bash with tm84d-cli standing for a program that shows its arguments.
  QProcess shell;
  shell.start("bash", {"-c", "tm84d-cli() { printf '%s\\n' \"$@\"; }; " + command});
  ASSERT_TRUE(shell.waitForFinished(10000));
  const QStringList argv = QString::fromUtf8(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(argv.size(), 4) << command.toStdString();
  EXPECT_EQ(argv[0], "flash");
  EXPECT_EQ(argv[1], "--serial");
  EXPECT_TRUE(argv[2].startsWith(QString::fromUtf8("S\"1\\2\x1b[31m\x07"))) << argv[2].toStdString();
  EXPECT_EQ(argv[3], package);
}

}  // namespace
}  // namespace tm84d::test
