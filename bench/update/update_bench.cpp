// Time to flash the largest package into a panel paced as USB full speed, against the floor
// the pace sets: one millisecond for every report the update sends; quiet, and with two busy
// loops that the benchmark starts and stops itself.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/trace.h"
#include "bench/load.h"
#include "link/commands.h"
#include "tests/update/package_fixture.h"
#include "tests/update/update_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A body of exactly 65,535 bytes, the most a package may have: 4,096 EEPROM bytes in 16
// records and 59,207 flash bytes in 232 records.
constexpr std::size_t flash_bytes = 59207;
// The two sizes are tied together: 59,207 + 4,096 = 63,303 data bytes, and the remaining 2,232 of
// the 65,535 are nine for each of the 248 records. Raising either size would pass the limit.
constexpr std::size_t eeprom_bytes = 4096;

// Waits in 10 ms steps of QTest::qWait, which keeps Qt events running so that the window can
// change meanwhile. The condition is tested before the deadline, so one that already holds
// succeeds even with no time left.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QTest::qWait(10);
  }
  return true;
}

// Looks through everything recorded since the last clear_received, so a finish left from an
// earlier run would end the next wait at once.
bool finish_received(const tm84d::sim::SimulatedPanel& panel) {
  const auto received = panel.received();
  return std::any_of(received.begin(), received.end(),
                     [](const auto& r) { return r.cmd == tm84d::cmd_finish; });
}

// One update: the time from the click to the finish command seen at the panel, and the reports the
// panel took in meanwhile, which set the floor.
struct Run {
  double seconds;
  int reports;
};

// Flashes the package `runs` times; the runs sorted by time.
std::vector<Run> flash_runs(tm84d::UpdateHarness& h, const QString& file, int count) {
  auto* select = h.tfu.findChild<QPushButton*>(QStringLiteral("select"));
  std::vector<Run> results;
  for (int i = 0; i < count; ++i) {
    // Any wait that times out drops the runs already measured; callers take an empty result as
    // failure.
    if (!wait_until([&] { return h.link.connected(); }, 20s)) return {};
    if (h.panel->mode() != tm84d::sim::Mode::boot_loader) h.panel->enter_boot();
    if (!wait_until([&] { return h.link.boot_mode() && select->isEnabled(); }, 20s)) return {};
    h.tfu.show();
    h.panel->clear_received();
    h.dialogs.files_to_open = {file};
    // The counter is read before the click and subtracted afterwards, so reports from connecting
    // and entering the boot loader stay out of the floor.
    const int reports_before = h.panel->reports_in();
    const auto start = Clock::now();
    tm84d::trace::mark(tm84d::trace::Point::run_start, start);
    select->click();
    if (!h.panel->wait_for(finish_received, 60s)) return {};
    const auto end = Clock::now();
    tm84d::trace::mark(tm84d::trace::Point::run_end, end);
    const std::chrono::duration<double> took = end - start;
    results.push_back({took.count(), h.panel->reports_in() - reports_before});
    // Closing the window falls outside the timed span, but the next run must not start before it.
    if (!wait_until([&] { return !h.tfu.isVisible(); }, 20s)) return {};
    h.link.find_device();
  }
  std::sort(results.begin(), results.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return results;
}

void print_runs(const char* label, const std::vector<Run>& results, double load) {
  // Needs sorted, non-empty results. Five runs give index 2, the middle one; four also give index
  // 2, the slower of the middle two.
  const Run& median = results[results.size() / 2];
  const double floor_seconds = median.reports / 1000.0;
  std::printf("%s (load average %.2f before):", label, load);
  for (const Run& r : results) std::printf(" %.3f", r.seconds);
  std::printf(" s\n  floor %.3f s (%d reports); best %.3f s, ratio %.3f; median %.3f s, ratio %.3f\n",
              floor_seconds, median.reports, results.front().seconds, results.front().seconds / floor_seconds,
              median.seconds, median.seconds / floor_seconds);
}

}  // namespace

// Arguments: updates per measure (5); "quiet" or "busy" to run only one of the two measures.
int main(int argc, char** argv) {
  // Text that is not a number becomes 0 and is raised to 1, so print_runs has a median to pick.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  // Must precede QApplication, which reads the platform when constructed; a platform already
  // chosen is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tm84d::UpdateHarness h;
  tm84d::sim::PanelOptions options;
  options.paced = true;
  bool wire_real_time = false;
  {
    // The block ends before the link starts, returning this thread to its former class so that the
    // measured program does not run as real-time.
    const tm84d::bench::RealTimeThreads real_time;
    wire_real_time = real_time.granted();
    if (!h.serve(options)) return 1;
  }
  std::printf("the simulated panel's threads at the %s class\n", wire_real_time ? "real-time" : "normal");
  if (!h.connect()) {
    std::fprintf(stderr, "the link did not start: %s\n", h.link.init_error().c_str());
    return 1;
  }
  const QString file = h.path("largest.qoru");
  const auto flash = tm84d::make_image(flash_bytes, 0x0300);
  const auto eeprom = tm84d::make_image(eeprom_bytes);
  const auto package = tm84d::make_package("TM-84D", flash, eeprom);
  if (!tm84d::write_file(file, package)) return 1;
  std::printf("package: %zu flash + %zu EEPROM bytes, %zu bytes on disk\n", flash_bytes, eeprom_bytes,
              package.size());

  if (only != "busy") {
    const double load = tm84d::bench::load_average();
    const auto quiet = flash_runs(h, file, runs);
    if (quiet.empty()) return 1;
    print_runs("quiet", quiet, load);
  }
  if (only != "quiet") {
    // Read before the loops start, so the figure excludes their load; leaving the block stops
    // them, on failure too.
    const double load = tm84d::bench::load_average();
    const tm84d::bench::BusyLoops busy;
    const auto loaded = flash_runs(h, file, runs);
    if (loaded.empty()) return 1;
    print_runs("two busy loops", loaded, load);
  }
  return 0;
}
