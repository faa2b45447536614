// Time for tm84d-cli to flash the largest package into four simulated panels paced as USB full
// speed at once (--all), against flashing one of them, in the same run.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/load.h"
#include "sim/simulated_panel.h"
#include "tests/update/package_fixture.h"

namespace {

// A body of exactly 65,535 bytes, the most a package may have.
constexpr std::size_t flash_bytes = 59207;
constexpr std::size_t eeprom_bytes = 4096;
constexpr int panel_count = 4;
constexpr int rounds = 5;

using Panels = std::vector<std::unique_ptr<tm84d::sim::SimulatedPanel>>;

int reports_in(const Panels& panels) {
  int sum = 0;
  for (const auto& p : panels) sum += p->reports_in();
  return sum;
}

// Seconds the run took, or a negative number when it failed.
double flash(const QString& bus, const QStringList& choice, const QString& package) {
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus);
  process.setProcessEnvironment(env);
  QElapsedTimer timer;
  timer.start();
  process.start(QStringLiteral(TM84D_CLI), QStringList{"flash"} + choice + QStringList{package});
  if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::fprintf(stderr, "%s", process.readAllStandardError().constData());
    return -1;
  }
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  QTemporaryDir dir;
  const QString bus = dir.filePath(QStringLiteral("bench.bus"));
  Panels panels;
  // The simulated panels stand for the bus and the panels' hardware (bench/load.h).
  auto real_time = std::make_unique<tm84d::bench::RealTimeThreads>();
  std::printf("the simulated panels' threads at the %s class; load average %.2f\n",
              real_time->granted() ? "real-time" : "normal", tm84d::bench::load_average());
  for (int i = 0; i < panel_count; ++i) {
    tm84d::sim::PanelOptions options;
    options.paced = true;
    options.identity.serial = "P-" + std::to_string(i + 1);
    if (panels.empty()) {
      panels.push_back(std::make_unique<tm84d::sim::SimulatedPanel>(bus.toStdString(), options));
    } else {
      panels.push_back(std::make_unique<tm84d::sim::SimulatedPanel>(*panels.front(), options));
    }
  }
  real_time.reset();
  const QString package = dir.filePath(QStringLiteral("largest.qoru"));
  const auto bytes = tm84d::make_package("TM-84D", tm84d::make_image(flash_bytes, 0x0300), tm84d::make_image(eeprom_bytes));
  if (!tm84d::write_file(package, bytes)) return 1;

  std::vector<double> one, four;
  int one_reports = 0;
  int four_reports = 0;
  for (int round = 0; round < rounds; ++round) {
    const int before = reports_in(panels);
    const double single = flash(bus, {"--serial", "P-1"}, package);
    const int between = reports_in(panels);
    const double all = flash(bus, {"--all"}, package);
    if (single < 0 || all < 0) return 1;
    one_reports = between - before;
    four_reports = reports_in(panels) - between;
    one.push_back(single);
    four.push_back(all);
    std::printf("round %d: one panel %.3f s, four panels %.3f s, ratio %.3f\n", round + 1, single, all, all / single);
  }
  // Each panel takes one report a millisecond, so the panels' common floor is one panel's.
  std::printf("reports: one panel %d, four panels %d; paced floor %.3f s\n", one_reports, four_reports,
              one_reports / 1000.0);
  std::printf("median: one panel %.3f s, four panels %.3f s, ratio %.3f (target at most 1.15)\n", median(one),
              median(four), median(four) / median(one));
  std::printf("over the floor: one panel %.3f s, four panels %.3f s\n", median(one) - one_reports / 1000.0,
              median(four) - one_reports / 1000.0);
  while (!panels.empty()) panels.pop_back();  // the first panel serves the bus: it goes last
  return 0;
}
