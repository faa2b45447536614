// Time for tm84d-cli station to provision eight simulated panels paced as USB full speed that
// arrive four at a time (the second four plugged in when the first four are logged), against
// the sum of their paced floors: what the same work would take one panel after another with no
// overhead at all.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/load.h"
#include "settings/tsettings.h"
#include "sim/simulated_panel.h"
#include "tests/update/package_fixture.h"

namespace {

constexpr std::size_t flash_bytes = 59207;
constexpr int panel_count = 8;
constexpr int batch = 4;

using Panels = std::vector<std::unique_ptr<tm84d::sim::SimulatedPanel>>;

int log_lines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return static_cast<int>(file.readAll().count('\n'));
}

}  // namespace

int main() {
  QTemporaryDir dir;
  const QString bus = dir.filePath(QStringLiteral("bench.bus"));
  const QString log = dir.filePath(QStringLiteral("station.log"));
  Panels panels;
  auto real_time = std::make_unique<tm84d::bench::RealTimeThreads>();
  std::printf("the simulated panels' threads at the %s class; load average %.2f\n",
              real_time->granted() ? "real-time" : "normal", tm84d::bench::load_average());
  for (int i = 0; i < panel_count; ++i) {
    tm84d::sim::PanelOptions options;
    options.paced = true;
    options.plugged = i < batch;
    options.identity.serial = "S-" + std::to_string(i + 1);
    if (panels.empty()) {
      panels.push_back(std::make_unique<tm84d::sim::SimulatedPanel>(bus.toStdString(), options));
    } else {
      panels.push_back(std::make_unique<tm84d::sim::SimulatedPanel>(*panels.front(), options));
    }
  }
  real_time.reset();
  const QString package = dir.filePath(QStringLiteral("fw.qoru"));
  const QString config = dir.filePath(QStringLiteral("line.cfg"));
  const auto settings = tm84d::to_bytes(tm84d::factory_settings());
  if (!tm84d::write_file(package, tm84d::make_package("TM-84D", tm84d::make_image(flash_bytes, 0x0203), {}, "2.3")) ||
      !tm84d::write_file(config, std::span(settings.data(), tm84d::written_size))) {
    return 1;
  }

  QProcess station;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus);
  station.setProcessEnvironment(env);
  station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer timer;
  timer.start();
  station.start(QStringLiteral(TM84D_CLI), {"station", "--flash", package, "--apply", config, "--count",
                                            QString::number(panel_count), "--log", log, "--timeout", "30"});
  // The second four arrive once the first four are logged.
  while (log_lines(log) < batch && station.state() != QProcess::NotRunning) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double first_batch = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  for (int i = batch; i < panel_count; ++i) panels[static_cast<std::size_t>(i)]->plug();
  if (!station.waitForFinished(600000) || station.exitCode() != 0) {
    std::fprintf(stderr, "the station failed (status %d)\n", station.exitCode());
    return 1;
  }
  const double total = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  double floors = 0;
  for (const auto& p : panels) floors += p->reports_in() / 1000.0;
  std::printf("first four %.3f s, all eight %.3f s; sum of the eight paced floors %.3f s; ratio %.3f\n", first_batch,
              total, floors, total / floors);
  std::printf("one panel's floor %.3f s; the station's time over two floors (two batches side by side) %.3f s\n",
              floors / panel_count, total - 2 * floors / panel_count);
  while (!panels.empty()) panels.pop_back();  // the first panel serves the bus: it goes last
  return 0;
}
