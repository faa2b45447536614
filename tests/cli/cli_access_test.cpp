// A panel that this user may not open for reading and writing: list shows it with the remedy,
// and a command on it fails with the same advice instead of pretending.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "hidlib/bus_server.h"
#include "sim/report_descriptor.h"

namespace {

// A device that is never asked anything: the bus refuses reports to a query-only opening.
class Untouched : public hidbus::DeviceHandler {
 public:
  bool on_write(std::span<const uint8_t>) override { return false; }
  bool on_set_report(hidbus::ReportKind, std::span<const uint8_t>) override { return false; }
  std::optional<std::vector<uint8_t>> on_get_report(hidbus::ReportKind, uint8_t, uint16_t) override {
    return std::nullopt;
  }
};

struct CliOutcome {
  int code = -1;
  QByteArray out;
  QByteArray err;
};

CliOutcome cli(const QString& bus, const QStringList& args) {
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), bus);
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(TM84D_CLI), args);
  if (!process.waitForFinished(120000)) return {};
  return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TEST(Access, APanelThisUserMayNotOpenShowsTheRemedy) {
  QTemporaryDir dir;
  const QString bus = dir.filePath(QStringLiteral("access.bus"));
  hidbus::BusServer server(bus.toStdString());
  hidbus::DeviceInfo info;
  info.vendor_id = 0x1209;
  info.product_id = 0x8484;
  info.release = 0x0100;
  info.read_write = false;
  info.manufacturer = "QORA-T";
  info.product = "TM-84D";
  info.serial = "LOCKED-1";
  info.report_descriptor = tm84d::sim::panel_report_descriptor();
  server.add_device(info, std::make_shared<Untouched>());

  const CliOutcome listed = cli(bus, {"list", "--json"});
  ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
  const QJsonArray panels = QJsonDocument::fromJson(listed.out).object().value("panels").toArray();
  ASSERT_EQ(panels.size(), 1);
  const QJsonObject panel = panels[0].toObject();
  EXPECT_EQ(panel.value("serial").toString(), "LOCKED-1");
  EXPECT_EQ(panel.value("access").toString(), "none");
  EXPECT_TRUE(panel.value("remedy").toString().contains("/usr/lib/udev/rules.d/"));

  const CliOutcome text = cli(bus, {"list"});
  EXPECT_TRUE(text.out.contains("no-access")) << text.out.toStdString();
  EXPECT_TRUE(text.out.contains("packaging/70-tm84d.rules")) << text.out.toStdString();

  const CliOutcome shown = cli(bus, {"show"});
  EXPECT_EQ(shown.code, 3);
  EXPECT_TRUE(shown.out.isEmpty());
  EXPECT_TRUE(shown.err.contains("not accessible") && shown.err.contains("70-tm84d.rules")) << shown.err.toStdString();
}

}  // namespace
