// tm84d-cli station as a process against tm84d-sim --panels, steered through the simulator's
// control socket as an operator plugs panels in and out; the station's log read back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <thread>

#include "settings/tsettings.h"
#include "tests/default_signals.h"
#include "tests/update/package_fixture.h"

namespace tm84d::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Whether the station has its handler for `signal` in place, from /proc.
bool catches(pid_t pid, int signal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("SigCgt:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// The processes whose command line holds `needle`.
std::vector<pid_t> processes_holding(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "cmdline");
    std::string line;
    std::getline(file, line, '\0');
    std::string rest((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if ((line + ' ' + rest).find(needle) == std::string::npos) continue;
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkdir("tmp"));
  }
  void TearDown() override {
    if (station_.state() != QProcess::NotRunning) {
      station_.kill();
      station_.waitForFinished();
    }
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    sim_.terminate();
    sim_.waitForFinished();
  }

  QString path(const QString& name) const { return dir_.filePath(name); }

  // Reads the station's standard error into `err` until it holds every one of `texts`.
  bool station_says(QByteArray& err, std::initializer_list<const char*> texts) {
    return wait_until([&] {
      station_.waitForReadyRead(20);
      err += station_.readAllStandardError();
      return std::all_of(texts.begin(), texts.end(), [&](const char* text) { return err.contains(text); });
    });
  }
  bool station_says(QByteArray& err, const char* text) { return station_says(err, {text}); }

  // tm84d-sim with `panels` panels LINE-1 … LINE-N, and its control socket connected.
  void start_sim(int panels, const QStringList& more = {}) {
    sim_.setChildProcessModifier(default_signals_in_child);
    sim_.start(TM84D_SIM, QStringList{"--bus", path("line.bus"), "--control", path("line.ctl"), "--headless",
                                      "--panels", QString::number(panels), "--serial", "LINE", "--replug-ms", "10"} +
                              more);
    ASSERT_TRUE(wait_until([&] { return connect_control(); }, 30s)) << "no control socket";
  }

  bool connect_control() {
    if (control_ >= 0) ::close(control_);
    control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path("line.ctl").toLocal8Bit().constData(), sizeof addr.sun_path - 1);
    return ::connect(control_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }

  // One control line and its answer, up to "ok" or an error.
  std::string ask(const std::string& line) {
    const std::string out = line + "\n";
    if (::send(control_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {};
    std::string answer;
    while (!(answer.ends_with("ok\n") || answer.find("error:") != std::string::npos)) {
      char buffer[4096];
      const ssize_t n = ::recv(control_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
  }

  // The package of release 2.3, `size` bytes of flash image, and the file of settings.
  void write_inputs(std::size_t size = 2048) {
    ASSERT_TRUE(write_file(path("fw.qoru"), make_package("TM-84D", make_image(size, 0x0203), {}, "2.3")));
    Tsettings s = factory_settings();
    s.brg = 5;
    s.otype[2] = 1;
    store_caption(s, 0, 0, "LINE");
    settings_ = to_bytes(s);
    ASSERT_TRUE(write_file(path("line.cfg"), std::span(settings_.data(), written_size)));
  }

  // Another process of this program holds LINE-1: reset without --yes holds its panel while it
  // waits at its question. The panel's received list is then cleared.
  void hold_first_panel(QProcess& holder) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HIDLIB_VIRTUAL_BUS", path("line.bus"));
    holder.setProcessEnvironment(env);
    holder.start(TM84D_CLI, {"reset", "--serial", "LINE-1"});
    QByteArray asked;
    ASSERT_TRUE(wait_until([&] {
      holder.waitForReadyRead(20);
      asked += holder.readAllStandardError();
      return asked.contains("[y/N]");
    }));
    ASSERT_EQ(ask("panel 1 clear-received"), "ok\n");
  }

  void start_station(const QStringList& args) { start_station_as(QStringList{"--log", path("station.log")} + args); }

  // The station as start_station starts it, with `args` in place of its log.
  void start_station_as(const QStringList& args) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HIDLIB_VIRTUAL_BUS", path("line.bus"));
    // The station's and its workers' temporary folders go in here, to be looked at afterwards.
    env.insert("TMPDIR", path("tmp"));
    station_.setProcessEnvironment(env);
    station_.setChildProcessModifier(default_signals_in_child);
    station_.start(TM84D_CLI,
                   QStringList{"station", "--flash", path("fw.qoru"), "--apply", path("line.cfg"), "--timeout", "5"} + args);
    ASSERT_TRUE(station_.waitForStarted());
  }

  QStringList left_in_tmp() const {
    return QDir(path("tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  int finish_station() {
    EXPECT_TRUE(station_.waitForFinished(120000)) << "the station did not end";
    err_ = QString::fromUtf8(station_.readAllStandardError()).toStdString();
    return station_.exitStatus() == QProcess::NormalExit ? station_.exitCode() : -1;
  }

  // The log's lines, each parsed; a line that is not a JSON object fails the test.
  std::vector<QJsonObject> log() const {
    QFile file(path("station.log"));
    std::vector<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      QJsonParseError error{};
      const auto doc = QJsonDocument::fromJson(line, &error);
      EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
      lines.push_back(doc.object());
    }
    return lines;
  }

  static std::string step(const QJsonObject& line, const char* name) {
    return line.value("steps").toObject().value(name).toString().toStdString();
  }

  // Panel k holds the file's bytes 0-112 and runs 2.3.
  void expect_provisioned(int k) {
    const std::string state = ask("panel " + std::to_string(k) + " state");
    EXPECT_EQ(state.substr(0, 2 * written_size), hex(settings_.data(), written_size)) << "panel " << k;
    EXPECT_NE(ask("panel " + std::to_string(k) + " identity").find("release 2.3\n"), std::string::npos) << "panel " << k;
  }

  QTemporaryDir dir_;
  QProcess sim_;
  QProcess station_;
  int control_ = -1;
  SettingsBytes settings_{};
  std::string err_;
};

// Two panels at the start (one already on the release: not flashed) and two plugged in later.
TEST_F(Station, ProvisionsPanelsPresentAndArriving) {
  write_inputs();
  start_sim(4);
  ASSERT_EQ(ask("panel 2 release-number 0x0203"), "ok\n");
  for (const char* line : {"panel 2 unplug", "panel 2 plug", "panel 3 unplug", "panel 4 unplug"}) {
    ASSERT_EQ(ask(line), "ok\n") << line;
  }
  start_station({"--count", "4"});
  ASSERT_TRUE(wait_until([&] { return log().size() == 2; }));
  ASSERT_EQ(ask("panel 3 plug"), "ok\n");
  ASSERT_EQ(ask("panel 4 plug"), "ok\n");
  EXPECT_EQ(finish_station(), 0) << err_;
  std::map<std::string, QJsonObject> by_serial;
  for (const QJsonObject& line : log()) by_serial[line.value("serial").toString().toStdString()] = line;
  ASSERT_EQ(by_serial.size(), 4u);
  ASSERT_EQ(log().size(), 4u) << "each serial number once";
  for (const auto& [serial, line] : by_serial) {
    SCOPED_TRACE(serial);
    EXPECT_EQ(line.value("outcome").toString(), "ok");
    EXPECT_EQ(line.value("version_after").toString(), "2.3");
    EXPECT_EQ(step(line, "flash"), serial == "LINE-2" ? "skipped" : "ok");
    EXPECT_EQ(step(line, "apply"), "ok");
    EXPECT_EQ(step(line, "verify"), "ok");
    EXPECT_GE(line.value("seconds").toDouble(), 0.0);
    EXPECT_TRUE(line.value("path").toString().startsWith("virtual-bus:"));
    EXPECT_TRUE(line.value("time").toString().endsWith("Z"));
  }
  EXPECT_EQ(by_serial["LINE-2"].value("version_before").toString(), "2.3");
  EXPECT_EQ(by_serial["LINE-1"].value("version_before").toString(), "1.0");
  for (int k = 1; k <= 4; ++k) expect_provisioned(k);
  EXPECT_EQ(ask("panel 2 received").find("boot "), std::string::npos) << "panel 2 was not flashed";
}

// One panel leaves mid-flash and one does not answer: both are logged as failed, the others go
// on. A failed panel is tried again only once it has been unplugged and plugged in again.
TEST_F(Station, FailedPanelsAreLoggedAndRetriedOnlyWhenPluggedAgain) {
  write_inputs();
  start_sim(4);
  ASSERT_EQ(ask("panel 2 unplug-after 2"), "ok\n");
  ASSERT_EQ(ask("panel 4 mute on"), "ok\n");
  start_station({"--count", "5"});
  ASSERT_TRUE(wait_until([&] { return log().size() >= 4; }));
  ASSERT_EQ(ask("panel 4 mute off"), "ok\n");
  ASSERT_EQ(ask("panel 2 plug"), "ok\n");
  EXPECT_EQ(finish_station(), 3) << err_;
  const auto lines = log();
  ASSERT_EQ(lines.size(), 5u);
  std::map<std::string, std::vector<std::string>> outcomes;
  for (const QJsonObject& line : lines) {
    outcomes[line.value("serial").toString().toStdString()].push_back(line.value("outcome").toString().toStdString());
  }
  EXPECT_EQ(outcomes["LINE-1"], std::vector<std::string>{"ok"});
  EXPECT_EQ(outcomes["LINE-3"], std::vector<std::string>{"ok"});
  EXPECT_EQ(outcomes["LINE-4"], std::vector<std::string>{"failed"}) << "never tried again while it stayed";
  EXPECT_EQ(outcomes["LINE-2"], (std::vector<std::string>{"failed", "ok"}));
  for (const QJsonObject& line : lines) {
    if (line.value("serial") == "LINE-2" && line.value("outcome") == "failed") {
      EXPECT_EQ(step(line, "flash"), "failed");
      EXPECT_EQ(step(line, "apply"), "not-reached") << "asked for, and not reached";
      EXPECT_FALSE(line.value("error").toString().isEmpty());
    }
  }
  expect_provisioned(1);
  expect_provisioned(2);
  expect_provisioned(3);
}

// The run's status follows each panel's last outcome: a panel that failed and then succeeded
// after it was plugged in again leaves the run successful.
TEST_F(Station, APanelThatSucceedsAfterARePlugEndsTheRunWell) {
  write_inputs();
  start_sim(2);
  ASSERT_EQ(ask("panel 1 unplug-after 2"), "ok\n");
  ASSERT_EQ(ask("panel 2 unplug"), "ok\n");
  start_station({"--count", "3"});
  ASSERT_TRUE(wait_until([&] { return log().size() == 1; }));
  // Once the station has seen panel 2 arrive, it has seen panel 1 gone.
  ASSERT_EQ(ask("panel 2 plug"), "ok\n");
  QByteArray err;
  ASSERT_TRUE(station_says(err, "LINE-2 (")) << err.toStdString();
  ASSERT_EQ(ask("panel 1 plug"), "ok\n");
  EXPECT_EQ(finish_station(), 0) << err.toStdString() << err_;
  std::map<std::string, std::vector<std::string>> outcomes;
  for (const QJsonObject& line : log()) {
    outcomes[line.value("serial").toString().toStdString()].push_back(line.value("outcome").toString().toStdString());
  }
  EXPECT_EQ(outcomes["LINE-1"], (std::vector<std::string>{"failed", "ok"}));
  EXPECT_EQ(outcomes["LINE-2"], std::vector<std::string>{"ok"});
  expect_provisioned(1);
}

// Two panels with one serial number cannot be told apart: when they are there together both
// are refused; one that arrives while a panel of its serial number is worked on is refused, and
// that panel goes on. Each refusal is logged.
TEST_F(Station, SharedSerialIsRefused) {
  write_inputs();
  start_sim(4);
  // LINE-1 runs the release already, so it stays on the bus while its settings are slowly written.
  for (const char* line : {"panel 3 serial LINE-2", "panel 3 unplug", "panel 3 plug", "panel 4 serial LINE-1",
                           "panel 4 unplug", "panel 1 release-number 0x0203", "panel 1 unplug", "panel 1 plug",
                           "panel 1 delay 2000"}) {
    ASSERT_EQ(ask(line), "ok\n") << line;
  }
  start_station({"--count", "1", "--json"});
  QByteArray out;
  ASSERT_TRUE(wait_until([&] {
    station_.waitForReadyRead(20);
    out += station_.readAllStandardOutput();
    return out.count('\n') == 2;
  })) << "both panels LINE-2 refused";
  ASSERT_EQ(ask("panel 4 plug"), "ok\n");  // a second LINE-1 while the first is worked on
  EXPECT_EQ(finish_station(), 3) << err_;
  out += station_.readAllStandardOutput();
  const auto lines = log();
  ASSERT_EQ(lines.size(), 4u);
  std::map<std::string, int> refused;
  for (const QJsonObject& line : lines) {
    const std::string serial = line.value("serial").toString().toStdString();
    if (line.value("outcome") == "refused") {
      ++refused[serial];
      EXPECT_TRUE(line.value("error").toString().contains("same serial number"));
      EXPECT_EQ(step(line, "flash"), "not-reached");
    } else {
      EXPECT_EQ(serial, "LINE-1");
      EXPECT_EQ(line.value("outcome").toString(), "ok");
    }
  }
  EXPECT_EQ(refused, (std::map<std::string, int>{{"LINE-1", 1}, {"LINE-2", 2}}));
  expect_provisioned(1);
  EXPECT_EQ(ask("panel 4 received"), "ok\n") << "the second LINE-1 was not touched";
  // With --json the log's lines are also standard output's, and then the failure's object.
  const QList<QByteArray> out_lines = out.trimmed().split('\n');
  ASSERT_EQ(out_lines.size(), 5);
  EXPECT_EQ(QJsonDocument::fromJson(out_lines[4]).object().value("error").toObject().value("code").toString(),
            "panel_failed");
}

// A panel that another process of this program holds is reported and logged, not touched.
TEST_F(Station, HeldPanelIsReportedNotTouched) {
  write_inputs();
  start_sim(2);
  QProcess holder;
  ASSERT_NO_FATAL_FAILURE(hold_first_panel(holder));
  start_station({"--count", "2"});
  EXPECT_EQ(finish_station(), 3) << err_;
  holder.write("n\n");
  holder.closeWriteChannel();
  EXPECT_TRUE(holder.waitForFinished(30000));
  std::map<std::string, QJsonObject> by_serial;
  for (const QJsonObject& line : log()) by_serial[line.value("serial").toString().toStdString()] = line;
  ASSERT_EQ(by_serial.size(), 2u);
  EXPECT_EQ(by_serial["LINE-1"].value("outcome").toString(), "failed");
  EXPECT_TRUE(by_serial["LINE-1"].value("error").toString().contains("in use by tm84d-cli"));
  EXPECT_EQ(step(by_serial["LINE-1"], "flash"), "not-reached");
  EXPECT_EQ(step(by_serial["LINE-1"], "apply"), "not-reached");
  EXPECT_EQ(by_serial["LINE-2"].value("outcome").toString(), "ok");
  EXPECT_EQ(ask("panel 1 received"), "ok\n") << "nothing reached the held panel";
}

// A first stop request ends at once a worker's wait for a panel that another process holds (with
// --wait, for as long as the timeout): the station ends, and the panel, once free, is sent nothing.
TEST_F(Station, AStopRequestEndsAWorkersWaitForAHeldPanel) {
  write_inputs();
  start_sim(1);
  QProcess holder;
  ASSERT_NO_FATAL_FAILURE(hold_first_panel(holder));
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    QFile::remove(path("station.log"));
    start_station_as({"--log", path("station.log"), "--wait", "--timeout", "600"});
    QByteArray err;
    ASSERT_TRUE(station_says(err, "LINE-1 (virtual-bus:1): starting")) << err.toStdString();
    std::vector<pid_t> workers;
    ASSERT_TRUE(wait_until([&] {
      workers = processes_holding("virtual-bus:1");
      return workers.size() == 1 && catches(workers.front(), signal);
    }));
    ::kill(static_cast<pid_t>(station_.processId()), signal);
    // Well inside the timeout the worker would otherwise wait for.
    ASSERT_TRUE(station_.waitForFinished(30000)) << "the station did not end";
    // As every command a stop request ends before anything was sent.
    EXPECT_EQ(station_.exitCode(), 130) << err.toStdString() << station_.readAllStandardError().toStdString();
    const auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].value("outcome").toString().toStdString(), "abandoned");
    EXPECT_EQ(step(lines[0], "flash"), "not-reached");
    EXPECT_EQ(step(lines[0], "apply"), "not-reached");
    EXPECT_TRUE(lines[0].value("error").toString().contains("stopped by request before anything was sent"))
        << lines[0].value("error").toString().toStdString();
  }
  holder.write("n\n");
  holder.closeWriteChannel();
  EXPECT_TRUE(holder.waitForFinished(30000));
  EXPECT_EQ(ask("panel 1 received"), "ok\n") << "nothing reached the panel";
}

// A stop request while panels are being flashed: they are finished, no other is started.
TEST_F(Station, StopRequestFinishesThePanelsInProgress) {
  write_inputs(60000);
  start_sim(3, {"--paced"});
  ASSERT_EQ(ask("panel 3 unplug"), "ok\n");
  start_station({});
  QByteArray err;
  ASSERT_TRUE(station_says(err, {"LINE-1 (virtual-bus:1): flashing", "LINE-2 (virtual-bus:2): flashing"}))
      << err.toStdString();
  ::kill(static_cast<pid_t>(station_.processId()), SIGTERM);
  ASSERT_EQ(ask("panel 3 plug"), "ok\n");
  EXPECT_EQ(finish_station(), 0) << err.toStdString() << err_;
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  for (const QJsonObject& line : lines) {
    EXPECT_EQ(line.value("outcome").toString(), "ok");
    EXPECT_NE(line.value("serial").toString(), "LINE-3");
  }
  expect_provisioned(1);
  expect_provisioned(2);
}

// A second stop request abandons the panels in progress: they are logged so.
TEST_F(Station, SecondStopRequestAbandons) {
  write_inputs(60000);
  start_sim(1, {"--paced"});
  start_station({});
  QByteArray err;
  ASSERT_TRUE(station_says(err, "flashing"));
  ::kill(static_cast<pid_t>(station_.processId()), SIGTERM);
  ASSERT_TRUE(station_says(err, "stop request"));
  ::kill(static_cast<pid_t>(station_.processId()), SIGINT);
  EXPECT_EQ(finish_station(), 130) << err.toStdString() << err_;
  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("outcome").toString(), "abandoned");
  // Its steps and where it was left, from the worker's last event.
  EXPECT_EQ(step(lines[0], "flash"), "failed");
  EXPECT_EQ(step(lines[0], "apply"), "not-reached");
  EXPECT_TRUE(lines[0].value("error").toString().contains("in its boot loader"))
      << lines[0].value("error").toString().toStdString();
  EXPECT_EQ(left_in_tmp(), QStringList{});
}

// At a second stop request every worker abandons its panel where it is and reports it in its own
// words, with the command that finishes the panel; no worker is killed, and each removes its
// folder itself.
TEST_F(Station, ASecondStopRequestMakesEachWorkerAbandonAndReport) {
  write_inputs(60000);
  start_sim(2, {"--paced"});
  start_station({});
  QByteArray err;
  ASSERT_TRUE(station_says(err, {"LINE-1 (virtual-bus:1): flashing", "LINE-2 (virtual-bus:2): flashing"}))
      << err.toStdString();
  ::kill(static_cast<pid_t>(station_.processId()), SIGINT);
  ASSERT_TRUE(station_says(err, "stop request"));
  ::kill(static_cast<pid_t>(station_.processId()), SIGINT);
  EXPECT_EQ(finish_station(), 130) << err.toStdString() << err_;
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  for (const QJsonObject& line : lines) {
    const QString serial = line.value("serial").toString();
    SCOPED_TRACE(serial.toStdString());
    EXPECT_EQ(line.value("outcome").toString(), "abandoned");
    EXPECT_EQ(step(line, "flash"), "failed");
    EXPECT_EQ(step(line, "apply"), "not-reached");
    const QString error = line.value("error").toString();
    EXPECT_TRUE(error.contains(QRegularExpression("abandoned at a second stop request after block \\d+ of \\d+; it is left "
                                                  "in its boot loader")))
        << error.toStdString();
    EXPECT_TRUE(error.contains("flash it again: tm84d-cli flash --serial " + serial + " ")) << error.toStdString();
  }
  for (const int k : {1, 2}) {
    EXPECT_NE(ask("panel " + std::to_string(k) + " mode").find("boot"), std::string::npos) << "panel " << k;
  }
  EXPECT_EQ(left_in_tmp(), QStringList{});
}

// A stop request that comes before the station has looked at the bus (here while it opens its
// log, a FIFO that nobody reads yet) starts no worker: the panel is sent nothing, nothing logged.
TEST_F(Station, AStopRequestBeforeTheFirstScanStartsNothing) {
  write_inputs();
  start_sim(1);
  const QByteArray fifo = path("log.fifo").toLocal8Bit();
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  start_station_as({"--log", path("log.fifo")});
  const auto pid = static_cast<pid_t>(station_.processId());
  ASSERT_TRUE(wait_until([&] { return catches(pid, SIGTERM); }));
  // Its open of the log cannot return before a reader comes.
  ::kill(pid, SIGTERM);
  const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(finish_station(), 0) << err_;
  char buffer[4096];
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0) << "nothing logged";
  ::close(reader);
  EXPECT_EQ(ask("panel 1 received"), "ok\n") << "nothing reached the panel";
  EXPECT_NE(ask("panel 1 identity").find("release 1.0\n"), std::string::npos);
}

// A log that cannot be written is said on standard error, also with --json, and ends the run
// with 1, as an output that cannot be written does; the panels are still provisioned.
TEST_F(Station, ALogThatCannotBeWrittenFailsTheRun) {
  write_inputs();
  start_sim(1);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    const QStringList mode = json ? QStringList{"--json"} : QStringList{};
    start_station_as(QStringList{"--log", "/dev/full", "--count", "1"} + mode);
    EXPECT_EQ(finish_station(), 1) << err_;
    EXPECT_NE(err_.find("tm84d-cli: the log could not be written: No space left on device"), std::string::npos) << err_;
    expect_provisioned(1);
    const QByteArray out = station_.readAllStandardOutput();
    if (json) {
      EXPECT_TRUE(out.contains("\"outcome\": \"ok\"")) << out.toStdString();
      EXPECT_TRUE(out.contains("\"code\": \"refused\", \"message\": \"the log could not be written"))
          << out.toStdString();
    }
  }
}

// A worker (a person may type it, and the package may have been replaced since the station
// looked at it) refuses a package for another model as flash does: nothing is sent.
TEST_F(Station, AWorkerRefusesAPackageForAnotherModel) {
  write_inputs();
  ASSERT_TRUE(write_file(path("other.qoru"), make_package("TM-99X", make_image(2048, 0x0203), {}, "2.3")));
  start_sim(1);
  QProcess worker;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("HIDLIB_VIRTUAL_BUS", path("line.bus"));
  worker.setProcessEnvironment(env);
  worker.start(TM84D_CLI, {"station", "--path", "virtual-bus:1", "--json", "--flash", path("other.qoru"), "--apply",
                           path("line.cfg"), "--timeout", "5"});
  ASSERT_TRUE(worker.waitForFinished(120000));
  const std::string err = worker.readAllStandardError().toStdString();
  EXPECT_EQ(worker.exitCode(), 1) << err;
  EXPECT_NE(err.find("the package is for \"TM-99X\""), std::string::npos) << err;
  QJsonObject result;
  for (const QByteArray& line : worker.readAllStandardOutput().split('\n')) {
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    if (object.contains("result")) result = object.value("result").toObject();
  }
  EXPECT_EQ(result.value("outcome").toString(), "refused");
  EXPECT_EQ(step(result, "flash"), "not-reached");
  EXPECT_TRUE(result.value("error").toString().contains("nothing was sent"));
  EXPECT_EQ(ask("panel 1 received"), "ok\n") << "nothing reached the panel";
  EXPECT_NE(ask("panel 1 identity").find("release 1.0\n"), std::string::npos);
}

// A station killed outright (no stop request it could pass on) leaves no panel half-written: the
// worker writing it finishes the update, starts nothing more, and ends.
TEST_F(Station, AKilledStationsWorkerFinishesThePanelItIsWriting) {
  write_inputs(60000);
  start_sim(1, {"--paced"});
  start_station({});
  QByteArray err;
  ASSERT_TRUE(station_says(err, "flashing"));
  ::kill(static_cast<pid_t>(station_.processId()), SIGKILL);
  EXPECT_TRUE(wait_until([&] { return ask("panel 1 identity").find("release 2.3\n") != std::string::npos; }))
      << ask("panel 1 identity");
  // The worker's command line names the package, which no other process here does.
  EXPECT_TRUE(wait_until([&] { return processes_holding(path("fw.qoru").toStdString()).empty(); }));
}

// A panel that confirmed its update is logged as flashed whatever became of it after: its worker
// abandoned it at a second stop request while it restarted, or was killed then (the station then
// tells the steps from the worker's events).
TEST_F(Station, APanelThatConfirmedItsUpdateIsLoggedAsFlashed) {
  write_inputs();
  struct Case {
    bool kill_worker;
    int status;
    const char* outcome;
  };
  for (const Case c : {Case{false, 130, "abandoned"}, Case{true, 3, "failed"}}) {
    SCOPED_TRACE(c.outcome);
    // Each change of mode keeps the panel off the bus for two seconds.
    start_sim(1, {"--replug-ms", "2000"});
    start_station({});
    QByteArray err;
    ASSERT_TRUE(station_says(err, "waiting for the new firmware")) << err.toStdString();
    ::kill(static_cast<pid_t>(station_.processId()), SIGTERM);
    ASSERT_TRUE(station_says(err, "stop request"));
    if (c.kill_worker) {
      const std::vector<pid_t> workers = processes_holding("virtual-bus:1");
      ASSERT_EQ(workers.size(), 1u);
      ::kill(workers.front(), SIGKILL);
    } else {
      ::kill(static_cast<pid_t>(station_.processId()), SIGTERM);
    }
    EXPECT_EQ(finish_station(), c.status) << err.toStdString() << err_;
    const auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].value("outcome").toString(), c.outcome);
    EXPECT_EQ(step(lines[0], "flash"), "ok") << lines[0].value("error").toString().toStdString();
    EXPECT_EQ(step(lines[0], "apply"), "not-reached");
    EXPECT_TRUE(wait_until([&] { return ask("panel 1 identity").find("release 2.3\n") != std::string::npos; }));
    TearDown();
    QFile::remove(path("station.log"));
  }
}

}  // namespace
}  // namespace tm84d::test
