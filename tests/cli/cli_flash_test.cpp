// tm84d-cli flash against simulated panels: one panel, several side by side, a panel that
// leaves the bus during the update and is flashed again from its boot loader, refusals.
#include <QJsonArray>
#include <algorithm>
#include <chrono>

#include "link/commands.h"
#include "tests/cli/panel_fixture.h"
#include "tests/sim/boot_arrival.h"
#include "tests/update/package_fixture.h"

namespace tm84d::test {
namespace {

using namespace std::chrono_literals;

// 24 flash blocks and 2 EEPROM blocks: long enough that a paced panel's leaving shows
// before the last block.
constexpr std::size_t flash_bytes = 24 * 512 - 100;
constexpr std::size_t eeprom_bytes = 700;
constexpr int blocks = 26;
constexpr std::uint16_t new_release = 0x0203;

class Flash : public Panels {
 protected:
  QString package(const std::string& model = "TM-84D") {
    const QString file = path(QString::fromStdString(model) + ".qoru");
    EXPECT_TRUE(write_file(file, make_package(model, flash_image, eeprom_image)));
    return file;
  }
  static bool updated(const sim::SimulatedPanel& p) {
    const auto flash = p.flash();
    return p.mode() == sim::Mode::normal && p.identity().release == new_release &&
           std::equal(flash_image.begin(), flash_image.end(), flash.begin());
  }
  static std::vector<QJsonObject> of_panel(const std::vector<QJsonObject>& events, const QString& serial) {
    std::vector<QJsonObject> mine;
    std::copy_if(events.begin(), events.end(), std::back_inserter(mine),
                 [&](const QJsonObject& e) { return e.value("serial").toString() == serial; });
    return mine;
  }
  inline static const std::vector<std::uint8_t> flash_image = make_image(flash_bytes, new_release);
  inline static const std::vector<std::uint8_t> eeprom_image = make_image(eeprom_bytes);
};

TEST_F(Flash, OnePanelReportsEveryBlockAndItsNewVersion) {
  auto& panel = add("P-1");
  const CliRun run = cli({"flash", "--json", package()});
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  const auto events = run.json_lines();
  std::vector<QString> phases;
  std::vector<int> written;
  for (const QJsonObject& e : events) {
    const QString phase = e.value("phase").toString();
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    if (phase == "write") {
      written.push_back(e.value("block").toInt());
      EXPECT_EQ(e.value("of").toInt(), blocks);
    }
  }
  EXPECT_EQ(phases, (std::vector<QString>{"boot", "write", "finish", "restart", "done"}));
  ASSERT_EQ(written.size(), static_cast<std::size_t>(blocks));
  EXPECT_EQ(written.front(), 1);
  EXPECT_EQ(written.back(), blocks);
  EXPECT_EQ(events[events.size() - 2].value("percent").toInt(), 0) << "restart carries no percent";
  EXPECT_EQ(events[blocks].value("percent").toInt(), 100);
  EXPECT_EQ(events.back().value("verdict").toString(), "ok");
  EXPECT_EQ(events.back().value("version").toString(), "2.3");
  EXPECT_TRUE(updated(panel));
}

TEST_F(Flash, KeepSettingsPutsTheRecordBack) {
  // Paced, so that its update outlasts the test's reaction to the boot loader.
  auto& panel = add("P-1", true);
  Tsettings chosen = factory_settings();
  chosen.brg = 1;
  chosen.otype[4] = 3;
  panel.set_record(chosen);
  const QStringList args = {"flash", "--keep-settings", package()};
  const auto process = start_cli(args);
  // The new firmware starts from factory settings.
  ASSERT_TRUE(panel.wait_for([](const auto& p) { return p.mode() == sim::Mode::boot_loader; }, 60s));
  panel.set_record(factory_settings());
  const CliRun run = finish_cli(*process, args);
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("version 2.3, settings kept")) << run.out.toStdString();
  EXPECT_TRUE(updated(panel));
  EXPECT_EQ(written_part(panel.record()), written_part(chosen));
}

TEST_F(Flash, APanelThatLeavesDuringTheUpdateIsFlashedAgainFromItsBootLoader) {
  const struct {
    const char* when;
    int after_blocks;
  } cases[] = {{"early", 1}, {"middle", 12}, {"last", blocks}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    auto& panel = add(std::string("P-") + c.when, true);
    const QString serial = QString("P-%1").arg(c.when);
    panel.unplug_after_blocks(c.after_blocks);
    const CliRun broken = cli({"flash", "--json", "--serial", serial, "--timeout", "5", package()});
    EXPECT_EQ(broken.code, 3) << broken.err.toStdString();
    const auto events = broken.json_lines();
    ASSERT_GE(events.size(), 2u);
    // The last line is the failure for scripts; the last event comes before it.
    EXPECT_EQ(events.back().value("error").toObject().value("code").toString(), "panel_failed");
    const QJsonObject last = events[events.size() - 2];
    EXPECT_EQ(last.value("phase").toString(), "failed");
    EXPECT_TRUE(last.value("error").toString().contains("can be flashed again")) << last.value("error").toString().toStdString();
    EXPECT_TRUE(broken.err.contains("tm84d-cli flash --serial " + serial)) << broken.err.toStdString();
    EXPECT_FALSE(broken.out.contains("\"done\""));
    ASSERT_TRUE(panel.wait_for([](const auto& p) { return !p.plugged(); }, 10s));
    panel.plug();
    ASSERT_TRUE(panel.wait_for([](const auto& p) { return p.plugged(); }, 10s));
    if (c.after_blocks < blocks) {
      EXPECT_EQ(panel.mode(), sim::Mode::boot_loader);
      EXPECT_FALSE(panel.update_progress().firmware_sound);
    }
    panel.clear_received();
    const CliRun again = cli({"flash", "--json", "--serial", serial, package()});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(again.json_lines().back().value("version").toString(), "2.3");
    EXPECT_TRUE(updated(panel));
    if (c.after_blocks < blocks) {
      EXPECT_EQ(count_cmd(panel, cmd_boot), 0) << "already in its boot loader";
    }
    panel.unplug();  // out of the next case's way
  }
}

// The verdict never arrives: the tool says where it finds the panel afterwards, as the update
// window does, and never that a panel which restarted its firmware stays in its boot loader.
TEST_F(Flash, ALostVerdictIsToldAsWhereThePanelIsFound) {
  const struct {
    const char* serial;
    bool restarts;  // the panel judges the update sound and starts the new firmware
    const char* told;
    const char* not_told;
  } cases[] = {{"P-R", true, "; the panel restarted with firmware version 2.3", "boot loader"},
               {"P-S", false, "; it stays in its boot loader and can be flashed again", "restarted"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    auto& panel = add(c.serial);
    QString file = package();
    if (c.restarts) {
      panel.drop_replies(1);  // nothing answers before cmd_finish, so this is the verdict
    } else {
      // EEPROM blocks alone leave the boot loader in place; a mute one says nothing.
      file = path("eeprom-only.qoru");
      ASSERT_TRUE(write_file(file, make_package("TM-84D", {}, eeprom_image)));
      panel.set_mute(true);
    }
    const CliRun run = cli({"flash", "--serial", c.serial, "--timeout", "3", file});
    panel.set_mute(false);
    EXPECT_EQ(run.code, 3) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("no verdict from the panel within the timeout")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(c.told)) << run.err.toStdString();
    // The progress lines before it name the phases, the boot loader among them.
    const QString message = run.err.mid(run.err.lastIndexOf("no verdict from the panel"));
    EXPECT_FALSE(message.contains(c.not_told)) << run.err.toStdString();
    EXPECT_EQ(panel.mode(), c.restarts ? sim::Mode::normal : sim::Mode::boot_loader);
    panel.unplug();  // out of the next case's way
  }
}

TEST_F(Flash, AllPanelsSideBySideAndOneFailureStopsNoOther) {
  auto& a = add("P-A", true);
  auto& b = add("P-B", true);
  auto& c = add("P-C", true);
  b.unplug_after_blocks(3);
  const CliRun run = cli({"flash", "--all", "--json", "--timeout", "20", package()});
  EXPECT_EQ(run.code, 3) << run.err.toStdString();
  const auto events = run.json_lines();
  for (const QString serial : {"P-A", "P-C"}) {
    const auto mine = of_panel(events, serial);
    ASSERT_FALSE(mine.empty()) << serial.toStdString();
    EXPECT_EQ(mine.back().value("phase").toString(), "done");
    EXPECT_EQ(mine.back().value("version").toString(), "2.3");
  }
  const auto failed = of_panel(events, "P-B");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back().value("phase").toString(), "failed");
  EXPECT_TRUE(updated(a));
  EXPECT_TRUE(updated(c));
  EXPECT_FALSE(updated(b));
  EXPECT_TRUE(run.err.contains("P-B")) << run.err.toStdString();

  ASSERT_TRUE(b.wait_for([](const auto& p) { return !p.plugged(); }, 10s));
  b.plug();
  ASSERT_TRUE(panels_ready());
  const CliRun both = cli({"flash", "--serial", "P-B", "--serial", "P-A", package()});
  EXPECT_EQ(both.code, 0) << both.err.toStdString();
  EXPECT_TRUE(both.out.contains("P-A") && both.out.contains("P-B")) << both.out.toStdString();
  EXPECT_TRUE(updated(b));
}

TEST_F(Flash, RefusedPackagesSendNothing) {
  auto& panel = add("P-1");
  std::vector<std::uint8_t> truncated = make_package("TM-84D", flash_image, eeprom_image);
  truncated.resize(40);
  ASSERT_TRUE(write_file(path("cut.qoru"), truncated));
  // A good package with more after it than any package can hold is not cut to size.
  std::vector<std::uint8_t> oversized = make_package("TM-84D", flash_image, eeprom_image);
  oversized.resize(131080);
  ASSERT_TRUE(write_file(path("over.qoru"), oversized));
  struct Case { QString file; const char* says; };
  const Case cases[] = {{package("TM-85"), "the package is for \"TM-85\""},
                        {path("cut.qoru"), "cut.qoru"},
                        {path("over.qoru"), "larger than 131070 bytes"},
                        {path("missing.qoru"), "cannot read"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const CliRun run = cli({"flash", "--all", c.file});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
  }
  EXPECT_TRUE(panel.received().empty());
  EXPECT_EQ(panel.mode(), sim::Mode::normal);
}

// A panel that must be refused (another model; its boot loader when its settings are to be
// kept) is found before any panel is touched: it is named, has its failed event, and no
// panel is sent anything. Every other chosen panel has its final event and line too, saying it
// was not started, so a script sees each chosen panel's outcome.
TEST_F(Flash, EveryChosenPanelIsCheckedBeforeAnyIsTouched) {
  auto& normal = add("P-1");
  auto& boot = add("P-2");
  ASSERT_TRUE(sim::testing_util::enter_boot_and_wait(boot));
  sim::PanelOptions other;
  other.identity.product = "TM-85";
  other.identity.serial = "P-3";
  auto& other_model = add(other);
  const QString file = package();
  const struct {
    QStringList args;
    std::vector<QString> refused;
    std::vector<QString> not_started;
  } cases[] = {{{"flash", "--all", "--json", "--keep-settings", file}, {"P-2", "P-3"}, {"P-1"}},
               {{"flash", "--json", "--keep-settings", "--serial", "P-1", "--serial", "P-2", file}, {"P-2"}, {"P-1"}},
               {{"flash", "--json", "--serial", "P-1", "--serial", "P-3", file}, {"P-3"}, {"P-1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    for (auto* p : {&normal, &boot, &other_model}) p->clear_received();
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    auto events = run.json_lines();
    // The last line is the failure for scripts; the events come before it.
    ASSERT_FALSE(events.empty());
    const QJsonObject error = events.back().value("error").toObject();
    EXPECT_EQ(error.value("code").toString(), "refused");
    EXPECT_FALSE(error.value("message").toString().contains("not started")) << run.out.toStdString();
    events.pop_back();
    EXPECT_EQ(events.size(), c.refused.size() + c.not_started.size()) << run.out.toStdString();
    for (const QString& serial : c.refused) {
      const auto mine = of_panel(events, serial);
      ASSERT_EQ(mine.size(), 1u) << serial.toStdString();
      EXPECT_EQ(mine.front().value("phase").toString(), "failed");
      EXPECT_TRUE(run.err.contains(QStringLiteral("panel %1 (").arg(serial))) << run.err.toStdString();
    }
    for (const QString& serial : c.not_started) {
      const auto mine = of_panel(events, serial);
      ASSERT_EQ(mine.size(), 1u) << serial.toStdString();
      EXPECT_EQ(mine.front().value("phase").toString(), "failed");
      EXPECT_EQ(mine.front().value("error").toString(),
                "not started: another chosen panel was refused; nothing was sent");
      const QString line = QStringLiteral("tm84d-cli: flash: %1 (%2): not started: another chosen panel was refused")
                               .arg(serial, mine.front().value("path").toString());
      EXPECT_TRUE(run.err.contains(line)) << run.err.toStdString();
    }
    for (auto* p : {&normal, &boot, &other_model}) EXPECT_TRUE(p->received().empty()) << p->identity().serial;
    EXPECT_EQ(normal.mode(), sim::Mode::normal);
  }
}

}  // namespace
}  // namespace tm84d::test
