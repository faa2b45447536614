// Stop requests to a running tm84d-cli, as an operator or a pipeline sends them: the panels
// being written are finished and the rest not started; a second request abandons them; a
// parent's end ends its workers; a killed worker's panel is still named; a reader that goes
// away abandons nothing; and no temporary folder stays behind.
#include <signal.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <chrono>

#include "link/commands.h"
#include "tests/cli/panel_fixture.h"
#include "tests/default_signals.h"
#include "tests/update/package_fixture.h"

namespace tm84d::test {
namespace {

using namespace std::chrono_literals;

constexpr int exit_stopped = 130;
constexpr std::uint16_t new_release = 0x0203;

// Whether process `pid` still runs (a zombie has ended).
bool alive(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const qsizetype end = line.lastIndexOf(')');
  return end > 0 && end + 2 < line.size() && line[end + 2] != 'Z' && line[end + 2] != 'X';
}

// The processes whose parent is `parent`.
std::vector<pid_t> children(pid_t parent) {
  std::vector<pid_t> found;
  for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = static_cast<pid_t>(name.toInt(&number));
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1 && fields[1].toInt() == parent) found.push_back(pid);
  }
  return found;
}

// The command line of process `pid`, its arguments joined by spaces.
QString command_line(pid_t pid) {
  QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).replace(QChar(0), QChar(' '));
}

// A running tm84d-cli whose output is gathered while the test waits for what it needs.
struct Running {
  std::unique_ptr<QProcess> process;
  QString out;
  QString err;
  // True once `done` holds of the output gathered so far, false when the process ends or a
  // minute passes first.
  bool until(const std::function<bool(const Running&)>& done) {
    const QDeadlineTimer deadline(60000);
    while (!done(*this)) {
      if (deadline.hasExpired() || process->state() == QProcess::NotRunning) return false;
      process->waitForReadyRead(50);
      gather();
    }
    return true;
  }
  void gather() {
    out += QString::fromUtf8(process->readAllStandardOutput());
    err += QString::fromUtf8(process->readAllStandardError());
  }
  int finish() {
    if (!process->waitForFinished(120000)) return -1;
    gather();
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  }
  void signal(int number) const { ::kill(static_cast<pid_t>(process->processId()), number); }
  // The last event of panel `serial` on standard output.
  QJsonObject last_event(const QString& serial) const {
    QJsonObject last;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
      const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
      if (e.value("serial").toString() == serial) last = e;
    }
    return last;
  }
};

class Stop : public Panels {
 protected:
  Stop() { EXPECT_TRUE(QDir(path({})).mkdir(QStringLiteral("tmp"))); }

  QString package() {
    const QString file = path(QStringLiteral("my fw.qoru"));
    EXPECT_TRUE(write_file(file, make_package("TM-84D", flash_image, eeprom_image)));
    return file;
  }
  // tm84d-cli with its temporary folders in a folder of the test's.
  Running start(const QStringList& args) const {
    Running run{std::make_unique<QProcess>(), {}, {}};
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus());
    env.insert(QStringLiteral("TMPDIR"), tmp());
    env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
    run.process->setProcessEnvironment(env);
    run.process->setChildProcessModifier(default_signals_in_child);
    run.process->start(QStringLiteral(TM84D_CLI), args);
    return run;
  }
  QString tmp() const { return path(QStringLiteral("tmp")); }
  QStringList left_in_tmp() const {
    return QDir(tmp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }
  static bool updated(const sim::SimulatedPanel& p) {
    const auto flash = p.flash();
    return p.mode() == sim::Mode::normal && p.identity().release == new_release &&
           std::equal(flash_image.begin(), flash_image.end(), flash.begin());
  }
  static bool writing(const sim::SimulatedPanel& p) {
    return p.wait_for([](const auto& q) { return count_cmd(q, cmd_write_flash) > 0; }, 60s);
  }
  // Paced, the update of one panel takes about a second: long enough to be stopped within it.
  inline static const std::vector<std::uint8_t> flash_image = make_image(110 * 512 - 100, new_release);
  inline static const std::vector<std::uint8_t> eeprom_image = make_image(700);
};

TEST_F(Stop, AFirstRequestFinishesThePanelsBeingWrittenAndStartsNoOther) {
  auto& a = add("P-1", true);
  auto& b = add("P-2", true);
  auto& held = add("P-3", true);
  const QString file = package();
  // Another process holds P-3, so its worker waits for it and has not started when the
  // request comes.
  Running holder = start({"reset", "--serial", "P-3"});
  ASSERT_TRUE(holder.until([](const Running& r) { return r.err.contains("Put the factory settings"); })) << holder.err.toStdString();
  // The held panel's worker would wait for it far longer than the test waits for the run.
  Running run = start({"flash", "--all", "--wait", "--json", "--timeout", "600", file});
  ASSERT_TRUE(writing(a) && writing(b));
  run.signal(SIGINT);
  EXPECT_EQ(run.finish(), exit_stopped) << run.err.toStdString();
  holder.process->closeWriteChannel();
  holder.finish();

  EXPECT_TRUE(updated(a));
  EXPECT_TRUE(updated(b));
  EXPECT_EQ(held.received().size(), 0u) << "the held panel was not started";
  EXPECT_EQ(run.last_event("P-1").value("phase").toString(), "done");
  EXPECT_EQ(run.last_event("P-2").value("phase").toString(), "done");
  const QJsonObject last = run.last_event("P-3");
  EXPECT_EQ(last.value("phase").toString(), "failed");
  EXPECT_TRUE(last.value("error").toString().startsWith("not started")) << run.out.toStdString();
  EXPECT_TRUE(run.err.contains("stop requested")) << run.err.toStdString();
  for (const QString serial : {"P-1", "P-2"}) {
    EXPECT_TRUE(run.err.contains(QRegularExpression(QStringLiteral("tm84d-cli: %1 \\([^)]*\\): done").arg(serial))))
        << run.err.toStdString();
  }
  EXPECT_TRUE(run.err.contains(QRegularExpression(QStringLiteral("tm84d-cli: P-3 \\([^)]*\\): not started"))))
      << run.err.toStdString();
  EXPECT_EQ(left_in_tmp(), QStringList{});
}

TEST_F(Stop, ASecondRequestAbandonsThePanelsAndSaysWhereEachWasLeft) {
  auto& a = add("P-1", true);
  auto& b = add("P-2", true);
  const QString file = package();
  Running run = start({"flash", "--all", "--json", "--timeout", "60", file});
  ASSERT_TRUE(writing(a) && writing(b));
  run.signal(SIGINT);
  ASSERT_TRUE(run.until([](const Running& r) { return r.err.contains("stop requested"); })) << run.err.toStdString();
  run.signal(SIGINT);
  EXPECT_EQ(run.finish(), exit_stopped) << run.err.toStdString();
  for (const auto* panel : {&a, &b}) {
    const QString serial = QString::fromStdString(panel->identity().serial);
    EXPECT_EQ(panel->mode(), sim::Mode::boot_loader) << serial.toStdString();
    EXPECT_FALSE(updated(*panel));
    const QString again = QStringLiteral("flash it again: tm84d-cli flash --serial %1 '%2'").arg(serial, file);
    const QJsonObject last = run.last_event(serial);
    EXPECT_EQ(last.value("phase").toString(), "failed");
    EXPECT_TRUE(last.value("error").toString().contains("left in its boot loader")) << run.out.toStdString();
    EXPECT_TRUE(last.value("error").toString().contains(again)) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("tm84d-cli: %1 (").arg(serial))) << run.err.toStdString();
  }
  EXPECT_EQ(left_in_tmp(), QStringList{});
}

// SIGTERM and SIGHUP are stop requests like Ctrl-C; SIGKILL leaves the workers to end by
// themselves. Either way no worker goes on once its parent is gone: the panels being written
// are finished, and a worker still waiting for its panel (held by another process) ends before
// that panel is free, and never touches it. A process killed outright cannot remove its own
// folder; its workers remove theirs.
TEST_F(Stop, NoWorkerOutlivesItsParent) {
  for (const int signal : {SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    const std::string prefix = std::string("S").append(std::to_string(signal));
    auto& a = add(prefix + "-1", true);
    auto& b = add(prefix + "-2", true);
    auto& held = add(prefix + "-3", true);
    const QString file = package();
    Running holder = start({"reset", "--serial", QString::fromStdString(held.identity().serial)});
    ASSERT_TRUE(holder.until([](const Running& r) { return r.err.contains("Put the factory settings"); }));
    // The held panel's worker would wait for it far longer than the test waits for the worker.
    QStringList args = {"flash", "--wait", "--json", "--timeout", "600", file};
    for (const auto* p : {&a, &b, &held}) args << "--serial" << QString::fromStdString(p->identity().serial);
    Running run = start(args);
    ASSERT_TRUE(writing(a) && writing(b));
    const auto workers = children(static_cast<pid_t>(run.process->processId()));
    EXPECT_EQ(workers.size(), 3u);
    run.signal(signal);
    const int code = run.finish();
    if (signal != SIGKILL) {
      EXPECT_EQ(code, exit_stopped) << run.err.toStdString();
      EXPECT_TRUE(run.err.contains("stop requested")) << run.err.toStdString();
    }
    for (const pid_t worker : workers) {
      const QDeadlineTimer deadline(60000);
      while (alive(worker) && !deadline.hasExpired()) QThread::msleep(10);
      EXPECT_FALSE(alive(worker)) << command_line(worker).toStdString();
    }
    holder.process->closeWriteChannel();
    holder.finish();
    EXPECT_TRUE(updated(a));
    EXPECT_TRUE(updated(b));
    EXPECT_EQ(count_cmd(a, cmd_finish), 1);
    EXPECT_EQ(held.received().size(), 0u);
    // Killed outright, the first process leaves its own folder and its workers' (empty: each
    // worker removed its own).
    for (const QString& name : left_in_tmp()) {
      EXPECT_EQ(signal, SIGKILL) << name.toStdString();
      if (name.startsWith("tm84d-cli-workers-")) {
        EXPECT_TRUE(QDir(tmp() + '/' + name).isEmpty()) << name.toStdString();
      }
      QDir(tmp() + '/' + name).removeRecursively();
    }
  }
}

TEST_F(Stop, AKilledWorkersPanelGetsAFailedEventAndItsName) {
  auto& a = add("P-1", true);
  auto& b = add("P-2", true);
  const QString file = package();
  Running run = start({"flash", "--all", "--json", "--timeout", "60", file});
  ASSERT_TRUE(writing(a) && writing(b));
  ASSERT_TRUE(run.until([](const Running& r) { return !r.last_event("P-2").isEmpty(); }));
  const QString path = run.last_event("P-2").value("path").toString();
  pid_t victim = 0;
  for (const pid_t worker : children(static_cast<pid_t>(run.process->processId()))) {
    if (command_line(worker).contains(" --path " + path + " ")) victim = worker;
  }
  ASSERT_NE(victim, 0);
  ::kill(victim, SIGKILL);
  EXPECT_EQ(run.finish(), 3) << run.err.toStdString();
  EXPECT_TRUE(updated(a));
  const QJsonObject last = run.last_event("P-2");
  EXPECT_EQ(last.value("phase").toString(), "failed");
  EXPECT_EQ(last.value("path").toString(), path);
  EXPECT_TRUE(last.value("error").toString().contains("killed")) << run.out.toStdString();
  EXPECT_TRUE(last.value("error").toString().contains("flash it again")) << run.out.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("tm84d-cli: P-2 (%1): its worker process was killed").arg(path)))
      << run.err.toStdString();
  EXPECT_EQ(left_in_tmp(), QStringList{});
}

// A worker killed while it keeps the panel's settings in a file: the advice gives that file back,
// and taken as a shell reads it, it flashes the panel and puts its settings back.
TEST_F(Stop, AKilledWorkersAdviceGivesBackTheKeptSettings) {
  add("P-1", true);
  auto& b = add("P-2", true);
  Tsettings record = b.record();
  record.brg = 5;
  b.set_record(record);
  const QString file = package();
  Running run = start({"flash", "--all", "--json", "--keep-settings", "--timeout", "60", file});
  ASSERT_TRUE(writing(b));
  ASSERT_TRUE(run.until([](const Running& r) { return r.last_event("P-2").value("phase") == "write"; }));
  const QString node = run.last_event("P-2").value("path").toString();
  for (const pid_t worker : children(static_cast<pid_t>(run.process->processId()))) {
    if (command_line(worker).contains(" --path " + node + " ")) ::kill(worker, SIGKILL);
  }
  EXPECT_EQ(run.finish(), 3) << run.err.toStdString();
  const QRegularExpression advice("flash it again: (tm84d-cli flash [^\n\"]*)");
  const auto match = advice.match(run.last_event("P-2").value("error").toString());
  ASSERT_TRUE(match.hasMatch()) << run.out.toStdString();
  const QString kept = QDir(path(QStringLiteral("state/tm84d"))).filePath(QStringLiteral("settings-P-2.cfg"));
  ASSERT_TRUE(QFile::exists(kept));
  EXPECT_TRUE(match.captured(1).contains(" --keep-settings=" + kept + " ")) << match.captured(1).toStdString();
  ASSERT_TRUE(panels_ready());
  QProcess bash;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus());
  env.insert(QStringLiteral("TMPDIR"), tmp());
  env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
  env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(TM84D_CLI)).path() + ':' + env.value("PATH"));
  bash.setProcessEnvironment(env);
  bash.start(QStringLiteral("bash"), {"-c", match.captured(1)});
  ASSERT_TRUE(bash.waitForFinished(120000));
  EXPECT_EQ(bash.exitCode(), 0) << match.captured(1).toStdString() << '\n' << bash.readAllStandardError().toStdString();
  EXPECT_TRUE(updated(b));
  EXPECT_EQ(b.record().brg, 5);
  EXPECT_FALSE(QFile::exists(kept));
  EXPECT_EQ(left_in_tmp(), QStringList{});
}

// flash --all --json | head -2: the reader goes after two lines, and the panels are still
// finished; the run says it could not write its output and ends with 1 (it was no stop request).
TEST_F(Stop, AReaderThatGoesAwayAbandonsNoPanel) {
  auto& a = add("P-1", true);
  auto& b = add("P-2", true);
  const QString file = package();
  QProcess shell;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus());
  env.insert(QStringLiteral("TMPDIR"), tmp());
  shell.setProcessEnvironment(env);
  shell.setChildProcessModifier(default_signals_in_child);
  shell.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                       QStringLiteral("\"$0\" flash --all --json \"$1\" | head -2 >/dev/null; "
                                                      "echo \"${PIPESTATUS[0]}\""),
                                       QStringLiteral(TM84D_CLI), file});
  ASSERT_TRUE(shell.waitForFinished(120000));
  const QString status = QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
  const QString err = QString::fromUtf8(shell.readAllStandardError());
  EXPECT_EQ(status, "1") << err.toStdString();
  EXPECT_TRUE(err.contains("tm84d-cli: cannot write the output")) << err.toStdString();
  EXPECT_TRUE(updated(a));
  EXPECT_TRUE(updated(b));
  EXPECT_EQ(left_in_tmp(), QStringList{});
}

// A station's worker (a person may type it) that has begun writing a panel's settings finishes
// them at a first stop request: the request does not end the wait for the panel's confirmation,
// and the settings are on the panel.
TEST_F(Stop, AStationWorkerFinishesTheSettingsItHasBegun) {
  auto& panel = add("P-1");
  Tsettings chosen = factory_settings();
  chosen.brg = 6;
  const auto bytes = written_part(chosen);
  const QString file = path(QStringLiteral("line.cfg"));
  ASSERT_TRUE(write_file(file, std::span(bytes.data(), bytes.size())));
  // Slow answers keep the worker waiting for them while the request comes.
  panel.set_reply_delay(2000ms);
  Running run = start({"station", "--path", QStringLiteral("virtual-bus:%1").arg(*panel.device_id()), "--json",
                       "--apply", file, "--timeout", "30"});
  ASSERT_TRUE(run.until([](const Running& r) { return r.out.contains(QStringLiteral("\"phase\": \"settings\"")); }))
      << run.out.toStdString() << run.err.toStdString();
  run.signal(SIGTERM);
  EXPECT_EQ(run.finish(), 0) << run.out.toStdString() << run.err.toStdString();
  EXPECT_EQ(panel.record().brg, 6);
  EXPECT_TRUE(run.out.contains(QStringLiteral("\"outcome\": \"ok\""))) << run.out.toStdString();
  EXPECT_EQ(left_in_tmp(), QStringList{});
}

// A command ended by a signal while it waits for its panel still removes its folder.
TEST_F(Stop, AShowEndedBySignalLeavesNoFolder) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    auto& panel = add(std::string("M").append(std::to_string(signal)));
    panel.set_mute(true);
    Running run = start({"show", "--serial", QString::fromStdString(panel.identity().serial), "--timeout", "30"});
    ASSERT_TRUE(panel.wait_for([](const auto& p) { return count_cmd(p, cmd_poll) > 0; }, 60s));
    run.signal(signal);
    EXPECT_EQ(run.finish(), exit_stopped) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("not started")) << run.err.toStdString();
    EXPECT_EQ(left_in_tmp(), QStringList{});
  }
}

}  // namespace
}  // namespace tm84d::test
