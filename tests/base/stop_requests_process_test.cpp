// Every program of the house, started as nohup starts it (SIGHUP ignored), goes on at a hang-up
// and still ends cleanly at SIGTERM; started with the signal at its default, a hang-up ends it
// cleanly. Each runs as a real process against nothing but its own folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/default_signals.h"
#include "tests/update/package_fixture.h"

namespace tm84d::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A bit of /proc/PID/status's signal mask line `field` (SigIgn, SigCgt): whether `signal` is in it.
bool in_mask(pid_t pid, const std::string& field, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return (std::stoull(line.substr(field.size() + 1), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// The exit status once `pid` has ended within `limit`.
std::optional<int> ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  do {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

struct Program {
  const char* name;
  std::vector<std::string> args;  // "{dir}" stands for the case's folder
  int stopped_status;             // its exit status after a stop request
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

// The arguments of `program` in `dir`.
std::vector<std::string> arguments(const Program& program, const std::string& dir) {
  std::vector<std::string> args;
  for (std::string arg : program.args) {
    if (const auto at = arg.find("{dir}"); at != std::string::npos) arg.replace(at, 5, dir);
    args.push_back(arg);
  }
  return args;
}

class StopSignalsOfEveryProgram : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const auto package = make_package("TM-84D", std::vector<std::uint8_t>(600, 1), {});
    ASSERT_TRUE(write_file(dir_.filePath("fw.qoru"), package));
  }
  void TearDown() override {
    if (pid_ > 0 && !ended_within(pid_, 0ms)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the program with the signals at their defaults, SIGHUP ignored if `ignore_hangup`,
  // and waits until its handlers are in place.
  bool start(bool ignore_hangup) {
    const std::string dir = dir_.path().toStdString();
    std::vector<std::string> args = arguments(GetParam(), dir);
    pid_ = ::fork();
    if (pid_ == 0) {
      default_signals_in_child();
      if (ignore_hangup) ::signal(SIGHUP, SIG_IGN);
      ::setenv("TMPDIR", dir.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
      ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("HIDLIB_VIRTUAL_BUS", (dir + "/nobody.bus").c_str(), 1);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);  // where the window writes its library file
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const auto deadline = Clock::now() + 60s;
    while (!in_mask(pid_, "SigCgt", SIGTERM)) {
      if (Clock::now() > deadline || ended_within(pid_, 0ms)) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Whether the program ended through its own code with the status a stop request gives.
  void expect_stopped_cleanly(const std::optional<int>& status) const {
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by the signal itself";
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, GetParam().stopped_status);
  }

  QTemporaryDir dir_;
  pid_t pid_ = -1;
};

TEST_P(StopSignalsOfEveryProgram, AHangupIgnoredAtTheStartStaysIgnored) {
  ASSERT_TRUE(start(true)) << "the program did not come up";
  EXPECT_TRUE(in_mask(pid_, "SigIgn", SIGHUP)) << "the hang-up is handled, not ignored";
  ASSERT_EQ(::kill(pid_, SIGHUP), 0);
  // A handled hang-up ends each of these programs within a few milliseconds.
  EXPECT_FALSE(ended_within(pid_, 1s).has_value()) << "ended at the hang-up";
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  expect_stopped_cleanly(ended_within(pid_, 60s));
  pid_ = -1;
}

TEST_P(StopSignalsOfEveryProgram, AHangupAtItsDefaultIsAStopRequest) {
  ASSERT_TRUE(start(false)) << "the program did not come up";
  EXPECT_FALSE(in_mask(pid_, "SigIgn", SIGHUP));
  ASSERT_EQ(::kill(pid_, SIGHUP), 0);
  expect_stopped_cleanly(ended_within(pid_, 60s));
  pid_ = -1;
}

// The station waits for panels, flash --wait for its panel to come: both stay until told. A
// flash stopped before any panel came says it found none (status 4).
INSTANTIATE_TEST_SUITE_P(
    Programs, StopSignalsOfEveryProgram,
    ::testing::Values(Program{"station", {TM84D_CLI, "station", "--flash", "{dir}/fw.qoru", "--log", "{dir}/station.log"}, 0},
                      Program{"flash", {TM84D_CLI, "flash", "--wait", "--serial", "NOBODY", "--timeout", "600",
                                        "{dir}/fw.qoru"}, 4},
                      Program{"simulator", {TM84D_SIM, "--headless", "--bus", "{dir}/sim.bus"}, 0},
                      Program{"window", {TM84D_APP, "--demo"}, 0}),
    [](const ::testing::TestParamInfo<Program>& program) { return std::string(program.param.name); });

}  // namespace
}  // namespace tm84d::test
