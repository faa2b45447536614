// tm84d-sim as a process: served on the bus, steered through its control socket, logging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/commands.h"
#include "settings/tsettings.h"
#include "tests/default_signals.h"
#include "tests/sim/panel_host.h"

namespace tm84d::sim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The process id keeps test runs going on side by side apart. Within one run the same `what` gives
// the same path, so tests reusing a name depend on the previous simulator having gone.
std::string temp_path(const std::string& what) {
  return (std::filesystem::temp_directory_path() /
          ("tm84d-proc-" + std::to_string(::getpid()) + "-" + what))
      .string();
}

// A client of the control socket: one command, its answer up to "ok" or "error: ...".
class ControlClient {
 public:
  // The simulator needs time to create its socket, so a refused or missing path is tried again
  // every 20 ms until the limit.
  bool connect_within(const std::string& path, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      // A new socket for each try: one whose connect failed can't be relied on for another.
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // Copying one byte less than the field holds leaves the zero from the initialiser as
      // terminator, even for a path that is too long and gets cut.
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
      ::close(fd_);
      // Marks the descriptor as closed, so the destructor does not close it a second time.
      fd_ = -1;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Closing the connection is also how a test ends a client early, by letting it go out of scope.
  ~ControlClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends `line` without waiting for its answer; false once the simulator takes no more.
  bool send_line(const std::string& line) {
    const std::string out = line + "\n";
    // With MSG_NOSIGNAL a connection closed by the simulator makes send fail; otherwise SIGPIPE
    // would end the whole test program. A partly sent line counts as failure too.
    return ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  }

  // Returns an empty string when the command could not be sent, and whatever has arrived when the
  // connection closes or ten seconds pass, so a failed comparison shows the partial answer. Ask
  // one question at a time: answers carry no mark of the command they belong to.
  std::string ask(const std::string& line) {
    if (!send_line(line)) return {};
    std::string answer;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && !complete(answer)) {
      pollfd p{fd_, POLLIN, 0};
      // The short wait lets the loop look at the deadline ten times a second even when nothing
      // arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
  }

 private:
  // Looks at the last full line alone, since an answer may have lines before it. The search starts
  // before the final line break: in "normal\nok\n" it finds the break at 6 and takes "ok\n" from
  // 7. With a single line there is no earlier break, and the line starts at 0.
  static bool complete(const std::string& answer) {
    if (answer.empty() || answer.back() != '\n') return false;
    const std::size_t start = answer.rfind('\n', answer.size() - 2);
    const std::string last = answer.substr(start == std::string::npos ? 0 : start + 1);
    return last == "ok\n" || last.starts_with("error: ");
  }
  // -1 means no connection is held.
  int fd_ = -1;
};

// Starts tm84d-sim with `args`, standard input empty, in `folder` when one is given.
pid_t spawn(std::vector<std::string> args, const std::string& folder = {}) {
  // The program's own path goes first, serving both as the file to execute and as its argv[0].
  args.insert(args.begin(), TM84D_SIM_PATH);
  const pid_t pid = ::fork();
  if (pid == 0) {
    tm84d::test::default_signals_in_child();
    // Codes 126 and 127 tell a folder that could not be entered from a program that could not be
    // started. _exit leaves at once, without running the test program's exit handlers or flushing
    // its copied buffers.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    // The pointers lead into the strings of `args`, which live until execv replaces the process.
    // The list must end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The parent gets here, also with -1 when fork failed; callers check for that before using the
  // id.
  return pid;
}

// One headless simulator per test, started in SetUp() and ended in TearDown() unless the test has
// already seen it exit through wait_exit().
class SimProcess : public testing::Test {
 protected:
  void SetUp() override {
    bus_ = temp_path("bus");
    control_ = temp_path("ctl");
    log_ = temp_path("log.jsonl");
    // The short replug time keeps the change to the boot loader quick.
    pid_ = spawn({"--bus", bus_, "--control", control_, "--log", log_, "--headless", "--serial",
                  "E2E-7", "--release", "0x0102", "--replug-ms", "10"});
    ASSERT_GE(pid_, 0);
    // An answering control socket is the sign that the simulator is up. If this fails the test
    // body is skipped, but TearDown() still runs and ends the process.
    ASSERT_TRUE(control.connect_within(control_, 30s)) << "the simulator did not come up";
  }

  void TearDown() override {
    // Both conditions matter: kill with -1 would signal every process it may reach, and after
    // wait_exit() has collected the process its id may belong to another.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(log_);
  }

  // The exit status once the process has ended, within ten seconds.
  std::optional<int> wait_exit() {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      int status = 0;
      // WNOHANG returns at once while the process runs, so the deadline holds. A match also
      // collects the process, which is why exited_ is set here.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // -1 stands for an end by signal, so a comparison with 0 passes for a normal exit alone.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Returns the bus id of the first device with this product name, or nothing after ten seconds.
  // It lists the bus afresh each time, because a panel leaves and returns under another name when
  // its mode changes.
  std::optional<std::uint32_t> listed_as(const std::string& product) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      for (const auto& d : testing_util::list_bus(bus_)) {
        if (d.info.product == product) return d.id;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::string bus_, control_, log_;
  pid_t pid_ = -1;
  // True once wait_exit() has collected the process; its id must not be signalled after that.
  bool exited_ = false;
  ControlClient control;
};

// Follows one panel from start to quit. State set by control commands must reach the host through
// a poll, and the poll must in turn show in the control answer and in the log.
TEST_F(SimProcess, ServesThePanelAndObeysTheControlSocket) {
  // Release 0x0102 is shown as high byte, point, low byte: 1.2.
  EXPECT_NE(control.ask("identity").find("serial E2E-7\nrelease 1.2\n"), std::string::npos);
  const auto id = listed_as("TM-84D");
  ASSERT_TRUE(id);

  EXPECT_EQ(control.ask("press 2"), "ok\n");
  EXPECT_EQ(control.ask("gpi 4 on"), "ok\n");
  testing_util::PanelHost host(bus_, *id);
  ASSERT_TRUE(host.opened());
  ASSERT_TRUE(host.send(cmd_poll));
  const auto reply = host.next_packet();
  ASSERT_TRUE(reply);
  const auto record = view_packet(*reply).payload;
  ASSERT_EQ(record.size(), settings_size);
  // The status bytes start at offset 113, one per key counted from 0, so key 2 is at 114. Bit 0 is
  // the output and bit 1 the input, which gives 1 here and 2 for key 4.
  EXPECT_EQ(record[113 + 1], 1);  // key 2's output
  EXPECT_EQ(record[113 + 3], 2);  // key 4's input
  // One command so far: the mode it came in, command 0, length 0 and an empty payload.
  EXPECT_EQ(control.ask("received"), "normal 0 0 \nok\n");

  EXPECT_EQ(control.ask("boot"), "ok\n");
  // Waits for the panel to come back under its boot loader name, so the mode is asked after the
  // change.
  EXPECT_TRUE(listed_as("TM-84D(boot)"));
  EXPECT_EQ(control.ask("mode"), "boot\nok\n");

  EXPECT_EQ(control.ask("quit"), "ok\n");
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(bus_));
  EXPECT_FALSE(std::filesystem::exists(control_));

  // Read after the process has ended, so nothing is still to be written. Exactly two lines are
  // expected, the poll and its reply; the control commands leave none.
  std::ifstream log(log_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("dir": "in", "cmd": 0, "len": 0, "payload": "")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("dir": "out", "cmd": 0, "len": 124, "payload": "0000000000)"),
            std::string::npos);
}

// A second simulator on the same bus must not take it from the first.
TEST_F(SimProcess, SecondSimulatorOnALiveBusIsRefused) {
  // It has a serial number of its own, so the bus list below shows which of the two is serving.
  const pid_t second = spawn({"--bus", bus_, "--headless", "--serial", "SECOND"});
  ASSERT_GE(second, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  // An ordinary exit with code 1 is required; an end by signal does not count as a refusal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  const auto devices = testing_util::list_bus(bus_);
  ASSERT_EQ(devices.size(), 1u) << "the first simulator still serves its bus";
  EXPECT_EQ(devices[0].info.serial, "E2E-7");
  EXPECT_EQ(control.ask("mode"), "normal\nok\n");
}

// Programs started by the simulator's process must not inherit its open log.
TEST_F(SimProcess, LogIsClosedOnExec) {
  // Linux lists a process's open descriptors here as links to their files, which lets the test
  // look into the simulator from outside.
  const std::filesystem::path fds = "/proc/" + std::to_string(pid_) + "/fd";
  std::optional<std::string> flags;
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    // A descriptor may be closed between listing and reading; the link then reads as an empty path
    // and is passed over instead of throwing.
    if (std::filesystem::read_symlink(entry.path(), ec) != log_) continue;
    std::ifstream info("/proc/" + std::to_string(pid_) + "/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("flags:")) flags = line.substr(6);
  }
  ASSERT_TRUE(flags) << "the log is open";
  // The flags are printed in octal, hence base 8; stoul skips the tab left in front of the digits.
  EXPECT_NE(std::stoul(*flags, nullptr, 8) & O_CLOEXEC, 0u) << "flags" << *flags;
}

// A control client that asks and never reads its answers is cut; the simulator serves on.
TEST_F(SimProcess, ControlClientThatNeverReadsIsCut) {
  // An upper bound, so that the test ends with a failure when the simulator goes on taking lines
  // for good.
  constexpr int flood = 200'000;
  int sent = 0;
  {
    ControlClient silent;
    ASSERT_TRUE(silent.connect_within(control_, 30s));
    while (sent < flood && silent.send_line("help")) ++sent;  // a short question with a long answer
  }
  // Fewer lines than the bound means that a send failed, so the simulator had closed the
  // connection.
  EXPECT_LT(sent, flood);
  EXPECT_EQ(control.ask("mode"), "normal\nok\n");
}

TEST_F(SimProcess, EndsCleanlyOnSigterm) {
  ::kill(pid_, SIGTERM);
  // Code 0 shows that the signal was handled: a process killed by SIGTERM would give -1 here.
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(bus_));
}

// The serial numbers on the bus, once `done` holds for them (within ten seconds).
std::vector<std::string> serials_when(const std::string& bus,
                                      const std::function<bool(const std::vector<std::string>&)>& done) {
  std::vector<std::string> serials;
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    // Each round starts from nothing, so the result is one single view of the bus. On timeout the
    // last view is returned and shows up in the failed comparison.
    serials.clear();
    for (const auto& d : testing_util::list_bus(bus)) serials.push_back(d.info.serial.value_or(""));
    // Sorted, so callers can compare with a fixed list whatever order the bus gives.
    std::sort(serials.begin(), serials.end());
    if (done(serials)) break;
    std::this_thread::sleep_for(20ms);
  }
  return serials;
}

// Several panels on one bus: each its own serial number, its own record and its own plug.
TEST(SimProcessPanels, ServesSeveralPanelsEachSteeredByNumber) {
  const std::string bus = temp_path("panels-bus");
  const std::string ctl = temp_path("panels-ctl");
  const std::string log = temp_path("panels-log.jsonl");
  // With several panels the given serial number becomes a stem: LINE gives LINE-1 to LINE-3.
  const pid_t pid = spawn({"--bus", bus, "--control", ctl, "--log", log, "--headless", "--panels", "3",
                           "--serial", "LINE", "--replug-ms", "10"});
  ASSERT_GE(pid, 0);
  ControlClient control;
  ASSERT_TRUE(control.connect_within(ctl, 30s));
  const std::vector<std::string> all{"LINE-1", "LINE-2", "LINE-3"};
  EXPECT_EQ(serials_when(bus, [&](const auto& s) { return s == all; }), all);

  // The prefix "panel N" picks the panel, counted from 1; a command without it goes to panel 1, as
  // the identity question below shows.
  EXPECT_EQ(control.ask("panel 2 unplug"), "ok\n");
  const std::vector<std::string> without_two{"LINE-1", "LINE-3"};
  EXPECT_EQ(serials_when(bus, [&](const auto& s) { return s == without_two; }), without_two);
  EXPECT_EQ(control.ask("panel 3 press 2"), "ok\n");
  EXPECT_EQ(control.ask("identity").find("serial LINE-1\n") != std::string::npos, true);
  // Only three panels exist, so number 4 must be answered with an error that starts the text, not
  // with another panel's mode.
  EXPECT_EQ(control.ask("panel 4 mode").rfind("error: panel: ", 0), 0u);

  std::optional<std::uint32_t> third;
  for (const auto& d : testing_util::list_bus(bus)) {
    // The serial number is what ties a bus id to a panel number.
    if (d.info.serial == "LINE-3") third = d.id;
  }
  ASSERT_TRUE(third);
  {
    testing_util::PanelHost host(bus, *third);
    ASSERT_TRUE(host.opened());
    ASSERT_TRUE(host.send(cmd_poll));
    const auto reply = host.next_packet();
    ASSERT_TRUE(reply);
    EXPECT_EQ(view_packet(*reply).payload[113 + 1], 1) << "panel 3's key 2 lit its output";
  }
  EXPECT_EQ(control.ask("panel 3 received"), "normal 0 0 \nok\n");
  EXPECT_EQ(control.ask("received"), "ok\n") << "panel 1 received nothing";
  EXPECT_EQ(control.ask("quit"), "ok\n");
  int status = -1;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  // The raw wait status is 0 only for a normal exit with code 0.
  EXPECT_EQ(status, 0);
  std::ifstream lines(log);
  std::string first;
  std::getline(lines, first);
  // Panel 3 alone was polled, so the first line must be its own; with several panels a line begins
  // with the panel's number.
  EXPECT_TRUE(first.starts_with(R"({"panel": 3, )")) << first;
  std::filesystem::remove(log);
}

// Relative socket paths are relative to the folder the simulator was started in, for the control
// socket as for the bus: never a name in the temporary folder, and a subfolder works.
TEST(SimProcessPaths, RelativeSocketPathsAreTakenFromTheCurrentFolder) {
  const std::filesystem::path folder = temp_path("relative");
  // Both folders must exist before the start: the child changes into the outer one and the bus
  // path leads into the inner one.
  std::filesystem::create_directories(folder / "run");
  const std::string name = "rel-" + std::to_string(::getpid());
  // Only the child changes its folder, so the test itself reaches the sockets by full paths.
  const pid_t pid = spawn({"--bus", "run/" + name + ".bus", "--control", name + ".ctl", "--headless"}, folder);
  ASSERT_GE(pid, 0);
  ControlClient control;
  if (!control.connect_within((folder / (name + ".ctl")).string(), 30s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The process is killed and collected first, so it can't create files in the folder while it
    // is being removed.
    std::filesystem::remove_all(folder);
    FAIL() << "no control socket in the folder the simulator was started in";
  }
  EXPECT_EQ(control.ask("mode"), "normal\nok\n");
  EXPECT_EQ(testing_util::list_bus((folder / "run" / (name + ".bus")).string()).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / (name + ".ctl")));
  EXPECT_EQ(control.ask("quit"), "ok\n");
  int status = -1;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder / "run")) << "the bus socket is removed at the end";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tm84d::sim
