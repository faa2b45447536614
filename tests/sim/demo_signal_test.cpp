// tm84d --demo ended by a signal, as a session manager or Ctrl-C ends it: the process must end
// through its destructors, which remove the demo bus's temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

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

TEST(DemoProgram, EndsCleanlyOnTerminationSignals) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path base = fs::temp_directory_path() / ("tm84d-demo-" + std::to_string(::getpid()) + "-" + std::to_string(sig));
    const fs::path temp = base / "tmp";
    const fs::path runtime = base / "run";
    fs::create_directories(temp);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("TMPDIR", temp.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (::chdir(base.c_str()) != 0) ::_exit(126);  // where the program writes its library file
      ::execl(TM84D_APP_PATH, TM84D_APP_PATH, "--demo", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = Clock::now() + 60s;
    while (!demo_bus_served(temp) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(demo_bus_served(temp)) << "the demo did not come up";
    ::kill(pid, sig);
    const auto status = wait_status(pid, 60s);
    if (!status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by the signal itself";
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
    EXPECT_TRUE(fs::is_empty(temp)) << "the demo bus's folder is left behind";
    fs::remove_all(base);
  }
}

}  // namespace
