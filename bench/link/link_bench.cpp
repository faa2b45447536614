// The link at work against the simulated panel, run by hand (bench/link/run.sh):
//  1. CPU: the link polling ten times a second for a while; the program's processor time over
//     that span as a share of one core.
//  2. Save latency: the time from placing a cmd_save until its last report has reached the
//     panel, over many saves, polling going on meanwhile.
// Arguments: seconds of polling (30), saves (1000), and "idle" to move the worker from its
// normal scheduling class to the idle one for comparison.
// The panel runs in a child process, so its processor time is not counted as the program's;
// it reports the arrival of every save through a pipe, stamped on the shared monotonic clock.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/link.h"
#include "settings/tsettings.h"
#include "sim/simulated_panel.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Arrival {
  std::int64_t ns;   // steady clock
  std::int64_t tag;  // the save's number; -1 when the panel is ready
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The child: serves one panel until the parent closes `control`.
[[noreturn]] void run_panel(const std::string& socket, int arrivals, int control) {
  tm84d::sim::PanelOptions options;
  options.on_packet = [arrivals](const tm84d::sim::PacketEvent& event) {
    if (!event.in || event.cmd != tm84d::cmd_save || event.payload.size() < 2) return;
    const Arrival a{now_ns(), event.payload[0] | event.payload[1] << 8};
    [[maybe_unused]] const ssize_t n = ::write(arrivals, &a, sizeof a);
  };
  tm84d::sim::SimulatedPanel panel(socket, options);
  const Arrival ready{now_ns(), -1};
  [[maybe_unused]] const ssize_t n = ::write(arrivals, &ready, sizeof ready);
  char byte = 0;
  while (::read(control, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

bool read_arrival(int fd, Arrival& a, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  return ::read(fd, &a, sizeof a) == static_cast<ssize_t>(sizeof a);
}

class QuietUi : public tm84d::LinkUi {
 public:
  void set_controls_enabled(bool enabled) override { controls = enabled; }
  void show_identity(const tm84d::DeviceIdentity&) override {}
  void panel_opened(tm84d::PanelState) override {}
  void refresh() override { ++refreshes; }
  void show_message(tm84d::LinkMessage) override {}
  bool controls = false;
  long refreshes = 0;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void run_event_loop_for(std::chrono::milliseconds span) {
  QTimer::singleShot(span, Qt::PreciseTimer, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
}

// For comparison: moves the link's worker from the normal class to the idle one.
bool worker_to_idle_class() {
  const QDir tasks("/proc/self/task");
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid + "/comm"));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "tm84d-link") continue;
    sched_param param{};
    return ::sched_setscheduler(tid.toInt(), SCHED_IDLE, &param) == 0;
  }
  return false;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  const int cpu_span_s = argc > 1 ? std::atoi(argv[1]) : 30;
  const int saves = argc > 2 ? std::atoi(argv[2]) : 1000;
  const bool idle_worker = argc > 3 && std::string(argv[3]) == "idle";

  QTemporaryDir dir;
  const std::string socket = dir.filePath("bus").toStdString();
  int arrivals[2];
  int control[2];
  if (::pipe(arrivals) != 0 || ::pipe(control) != 0) return 1;
  // Forked before any thread exists, so the child starts clean.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(arrivals[0]);
    ::close(control[1]);
    run_panel(socket, arrivals[1], control[0]);
  }
  ::close(arrivals[1]);
  ::close(control[0]);
  Arrival ready{};
  if (!read_arrival(arrivals[0], ready, 10000) || ready.tag != -1) return 1;

  qputenv("HIDLIB_VIRTUAL_BUS", QByteArray::fromStdString(socket));
  QCoreApplication app(argc, argv);
  QuietUi ui;
  tm84d::Link link(ui);
  if (!link.usb_init(dir.path().toStdString()) || !link.connected()) {
    std::fprintf(stderr, "usb_init: %s\n", link.init_error().c_str());
    return 1;
  }
  if (idle_worker && !worker_to_idle_class()) {
    std::fprintf(stderr, "cannot find the link's worker\n");
    return 1;
  }
  std::printf("worker in the %s scheduling class\n", idle_worker ? "idle" : "normal");
  // The main window's timer: a poll on every tick that finds the slot free.
  QTimer tick;
  long polls = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!link.boot_mode() && !link.pending() && link.place(tm84d::cmd_poll)) ++polls;
  });
  tick.start(100);

  run_event_loop_for(std::chrono::seconds(2));  // settle
  const double cpu_before = cpu_seconds();
  const auto wall_before = Clock::now();
  const long refreshes_before = ui.refreshes;
  const long polls_before = polls;
  run_event_loop_for(std::chrono::seconds(cpu_span_s));
  const double cpu = cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  std::printf("polling 10/s for %.1f s: %.3f s of processor time, %.2f %% of one core; %ld polls, %ld refreshes\n",
              wall, cpu, 100.0 * cpu / wall, polls - polls_before, ui.refreshes - refreshes_before);

  std::vector<double> latencies_ms;
  tm84d::Tsettings record = tm84d::factory_settings();
  for (int i = 0; i < saves; ++i) {
    // The save carries its number in its first two bytes so its arrival can be told.
    const auto written = tm84d::written_part(record);
    std::vector<std::uint8_t> payload(written.begin(), written.end());
    payload[0] = static_cast<std::uint8_t>(i & 0xFF);
    payload[1] = static_cast<std::uint8_t>((i >> 8) & 0xFF);
    link.wait_free([] { QCoreApplication::processEvents(); });
    const std::int64_t placed = now_ns();
    link.place(tm84d::cmd_save, std::move(payload));
    Arrival a{};
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    do {
      QCoreApplication::processEvents();
      if (!read_arrival(arrivals[0], a, 1)) a.tag = -2;
      if (Clock::now() > give_up) {
        std::fprintf(stderr, "save %d never reached the panel\n", i);
        return 1;
      }
    } while (a.tag != (i & 0xFFFF));
    latencies_ms.push_back(double(a.ns - placed) / 1e6);
  }
  std::printf("%d saves, placed to last report at the panel: median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
              saves, percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99),
              *std::max_element(latencies_ms.begin(), latencies_ms.end()));

  ::close(control[1]);
  ::waitpid(child, nullptr, 0);
  return 0;
}
