// tm84d --demo ended by a signal, as a session manager, Ctrl-C or a closed terminal ends it: the process must end
// through its destructors, which remove the demo bus's temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/default_signals.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The demo bus's socket under `dir`, once the program has made it.
bool demo_bus_served(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
    if (entry.is_socket(ec) && entry.path().filename() == "bus") return true;
  return false;
}

std::optional<int> wait_status(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

struct DemoRun {
  fs::path base, temp;
  pid_t pid = -1;
};

// Starts tm84d --demo in folders of its own, with SIGHUP ignored when `ignore_hangup` (as nohup
// leaves it), and waits until its bus is served.
DemoRun start_demo(const std::string& name, bool ignore_hangup) {
  DemoRun run;
  run.base = fs::temp_directory_path() / ("tm84d-demo-" + std::to_string(::getpid()) + "-" + name);
  run.temp = run.base / "tmp";
  const fs::path runtime = run.base / "run";
  fs::create_directories(run.temp);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  run.pid = ::fork();
  if (run.pid == 0) {
    tm84d::test::default_signals_in_child();
    if (ignore_hangup) ::signal(SIGHUP, SIG_IGN);
    ::setenv("TMPDIR", run.temp.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (::chdir(run.base.c_str()) != 0) ::_exit(126);  // where the program writes its library file
    ::execl(TM84D_APP_PATH, TM84D_APP_PATH, "--demo", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = Clock::now() + 60s;
  while (run.pid > 0 && !demo_bus_served(run.temp) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  return run;
}

// Sends `sig` and checks that the program ended through its destructors.
void expect_clean_end(const DemoRun& run, int sig) {
  ::kill(run.pid, sig);
  const auto status = wait_status(run.pid, 60s);
  if (!status) {
    ::kill(run.pid, SIGKILL);
    ::waitpid(run.pid, nullptr, 0);
  }
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by the signal itself";
  EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
  EXPECT_TRUE(fs::is_empty(run.temp)) << "the demo bus's folder is left behind";
}

TEST(DemoProgram, EndsCleanlyOnTerminationSignals) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const DemoRun run = start_demo(std::to_string(sig), false);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(demo_bus_served(run.temp)) << "the demo did not come up";
    expect_clean_end(run, sig);
    fs::remove_all(run.base);
  }
}

// The signals `pid` ignores, from its /proc status (bit n-1 for signal n).
unsigned long long ignored_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("SigIgn:")) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

// Started under nohup, it outlives the terminal: the hang-up it was told to ignore stays ignored.
TEST(DemoProgram, AHangupIgnoredFromTheStartStaysIgnored) {
  const DemoRun run = start_demo("nohup", true);
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(demo_bus_served(run.temp)) << "the demo did not come up";
  // Its handlers are in place once its bus is served.
  EXPECT_NE(ignored_signals(run.pid) & (1ULL << (SIGHUP - 1)), 0ULL) << "SIGHUP is handled, not ignored";
  EXPECT_EQ(ignored_signals(run.pid) & (1ULL << (SIGTERM - 1)), 0ULL);
  expect_clean_end(run, SIGTERM);
  fs::remove_all(run.base);
}

}  // namespace
