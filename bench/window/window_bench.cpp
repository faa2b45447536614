// The whole program with its window shown, polling a simulated panel ten times a second, run
// by hand (bench/window/run.sh, under Xvfb):
//  1. processor use: the program's processor time over a span, as a share of one core;
//  2. polls: how many polls reach the panel in 10 s, quiet and with two busy loops that the
//     benchmark starts and stops itself; the floor is one every 100 ms.
// The panel runs in a child process, so its processor time is not counted as the program's;
// it reports every poll through a pipe.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench/load.h"
#include "link/commands.h"
#include "sim/simulated_panel.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The child: serves one panel until the parent closes `control`, writing a byte per poll.
[[noreturn]] void run_panel(const std::string& socket, int polls, int control) {
  tm84d::sim::PanelOptions options;
  options.paced = true;
  options.on_packet = [polls](const tm84d::sim::PacketEvent& event) {
    if (!event.in || event.cmd != tm84d::cmd_poll) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(polls, &byte, 1);
  };
  // The panel stands for hardware that no load on the computer slows (bench/load.h).
  const tm84d::bench::RealTimeThreads real_time;
  tm84d::sim::SimulatedPanel panel(socket, options);
  char byte = 0;
  while (::read(control, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

// Polls that reached the panel during `span`.
int polls_during(int fd, std::chrono::milliseconds span) {
  int count = 0;
  const auto end = Clock::now() + span;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    char bytes[64];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n > 0) count += static_cast<int>(n);
  }
  return count;
}

// Processor time of every thread of `pid` so far, in seconds (the scheduler's own count).
double cpu_seconds(qint64 pid) {
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  double sum = 0;
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    std::ifstream stat(tasks.filePath(tid + "/schedstat").toStdString());
    double ns = 0;
    stat >> ns;
    sum += ns / 1e9;
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const int cpu_span_s = argc > 1 ? std::atoi(argv[1]) : 30;
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "no DISPLAY: run under Xvfb (bench/window/run.sh)\n");
    return 1;
  }
  QTemporaryDir dir;
  const std::string socket = dir.filePath(QStringLiteral("bus")).toStdString();
  int polls[2];
  int control[2];
  if (::pipe(polls) != 0 || ::pipe(control) != 0) return 1;
  // Forked before any thread exists, so the child starts clean.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(polls[0]);
    ::close(control[1]);
    run_panel(socket, polls[1], control[0]);
  }
  ::close(polls[1]);
  ::close(control[0]);

  QCoreApplication app(argc, argv);
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), QString::fromStdString(socket));
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(dir.path());
  program.start(QStringLiteral(TM84D_PROGRAM), {});
  if (!program.waitForStarted(10000)) return 1;
  // Connected once polls come in; then let start-up settle.
  if (polls_during(polls[0], 5s) == 0) {
    std::fprintf(stderr, "no polls reached the panel\n");
    return 1;
  }
  polls_during(polls[0], 2s);

  std::printf("load average before: %.2f\n", tm84d::bench::load_average());
  const double cpu_before = cpu_seconds(program.processId());
  const auto wall_before = Clock::now();
  const int polls_quiet_span = polls_during(polls[0], std::chrono::seconds(cpu_span_s));
  const double cpu = cpu_seconds(program.processId()) - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  std::printf("quiet, window shown, polling for %.1f s: %.3f s of processor time = %.2f %% of one core; "
              "%d polls (floor %d)\n",
              wall, cpu, 100.0 * cpu / wall, polls_quiet_span, static_cast<int>(wall * 10));

  const int quiet = polls_during(polls[0], 10s);
  std::printf("polls in 10 s, quiet: %d (floor 100), load average %.2f\n", quiet, tm84d::bench::load_average());
  {
    const tm84d::bench::BusyLoops busy;
    std::this_thread::sleep_for(1s);
    const int loaded = polls_during(polls[0], 10s);
    std::printf("polls in 10 s, %d busy loops: %d (floor 100), load average %.2f\n", busy.running(), loaded,
                tm84d::bench::load_average());
  }

  program.terminate();
  if (!program.waitForFinished(10000)) program.kill();
  ::close(control[1]);
  ::waitpid(child, nullptr, 0);
  return 0;
}
