// One owner per panel among processes: a second tm84d-cli on a panel another one works with is
// refused at once and told who holds it, or with --wait waits for it; the hold lasts across
// the panel's trip into its boot loader and back.
#include <QJsonArray>
#include <algorithm>
#include <atomic>
#include <chrono>

#include "link/commands.h"
#include "tests/cli/panel_fixture.h"
#include "tests/update/package_fixture.h"

namespace tm84d::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t new_release = 0x0203;
constexpr int exit_held = 6;

class Hold : public Panels {
 protected:
  QString package() {
    const QString file = path(QStringLiteral("TM-84D.qoru"));
    EXPECT_TRUE(write_file(file, make_package("TM-84D", flash_image, eeprom_image)));
    return file;
  }
  static bool updated(const sim::SimulatedPanel& p) {
    const auto flash = p.flash();
    return p.mode() == sim::Mode::normal && p.identity().release == new_release &&
           std::equal(flash_image.begin(), flash_image.end(), flash.begin());
  }
  // The flash block addresses in the order the panel got them restart at 0 only after a
  // verdict was asked for: two updates one after the other, never mixed.
  static int updates_one_after_another(const sim::SimulatedPanel& p) {
    int finished = 0;
    int runs = 0;
    int last = -1;
    for (const auto& r : p.received()) {
      if (r.cmd == cmd_finish) ++finished;
      if (r.cmd != cmd_write_flash) continue;
      const int address = r.payload[0] << 8 | r.payload[1];
      if (address <= last || last < 0) {
        if (finished != runs) return -1;
        ++runs;
      }
      last = address;
    }
    return runs;
  }
  inline static const std::vector<std::uint8_t> flash_image = make_image(20 * 512, new_release);
  inline static const std::vector<std::uint8_t> eeprom_image = make_image(300);
};

TEST_F(Hold, ASecondFlashIsRefusedAtOnceNamingTheFirst) {
  auto& panel = add("P-1", true);
  const QString file = package();
  const QStringList first_args = {"flash", "--json", "--timeout", "60", file};
  // The panel stays in normal mode, at its path, while the first asks it into its boot loader.
  panel.set_ignore_boots(1000000);
  const auto first = start_cli(first_args);
  ASSERT_TRUE(panel.wait_for([](const auto& p) { return count_cmd(p, cmd_boot) > 0; }, 60s));

  const auto started = std::chrono::steady_clock::now();
  const CliRun second = cli({"flash", "--serial", "P-1", "--timeout", "60", file});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "refused at once, not after a wait";
  EXPECT_EQ(second.code, exit_held) << second.err.toStdString();
  const QString holder = QStringLiteral("in use by tm84d-cli (process %1, user ").arg(first->processId());
  EXPECT_TRUE(second.err.contains(holder)) << second.err.toStdString();
  EXPECT_TRUE(second.err.contains("nothing was sent")) << second.err.toStdString();

  panel.set_ignore_boots(0);

  const CliRun done = finish_cli(*first, first_args);
  ASSERT_EQ(done.code, 0) << done.err.toStdString();
  EXPECT_TRUE(updated(panel));
  EXPECT_EQ(count_cmd(panel, cmd_finish), 1);
  EXPECT_EQ(updates_one_after_another(panel), 1);
}

TEST_F(Hold, AFlashThatWaitsStartsOnlyWhenTheFirstHasBroughtThePanelBack) {
  auto& panel = add("P-1", true);
  const QString file = package();
  const QStringList first_args = {"flash", "--timeout", "60", file};
  const QStringList second_args = {"flash", "--wait", "--timeout", "60", file};
  const auto first = start_cli(first_args);
  // Started as the panel goes: whatever it finds on the bus during the trip is held.
  ASSERT_TRUE(panel.wait_for([](const auto& p) { return !p.plugged() || p.mode() == sim::Mode::boot_loader; }, 60s));
  const auto second = start_cli(second_args);
  const CliRun first_run = finish_cli(*first, first_args);
  const CliRun second_run = finish_cli(*second, second_args);
  EXPECT_EQ(first_run.code, 0) << first_run.err.toStdString();
  EXPECT_EQ(second_run.code, 0) << second_run.err.toStdString();
  EXPECT_TRUE(updated(panel));
  EXPECT_EQ(updates_one_after_another(panel), 2);
}

// The second lists the bus as it starts and again to choose the panel; right after that second
// listing, before the second asks the bus anything more, the panel leaves for its boot loader
// with the first, so the path it was chosen by is gone when the second opens it. The second
// finds it again by its serial number, waits for the hold and flashes it after the first.
TEST_F(Hold, AFlashThatWaitsFollowsThePanelItChoseJustBeforeItLeftForItsBootLoader) {
  auto& panel = add("P-1", true);
  const QString file = package();
  const QStringList first_args = {"flash", "--timeout", "60", file};
  const QStringList second_args = {"flash", "--wait", "--timeout", "60", file};
  // The first holds the panel and keeps asking it into its boot loader until the test lets it go.
  panel.set_ignore_boots(1000000);
  const auto first = start_cli(first_args);
  ASSERT_TRUE(panel.wait_for([](const auto& p) { return count_cmd(p, cmd_boot) > 0; }, 60s));
  const qint64 first_id = first->processId();
  std::atomic<int> second_listings{0};
  std::atomic<bool> moved{false};
  panel.set_listing_observer([&](pid_t asking) {
    if (asking == first_id || ++second_listings != 2) return;
    panel.enter_boot();
    panel.set_ignore_boots(0);
    moved = panel.wait_for([](const auto& p) { return !p.plugged(); }, 10s);
  });
  const auto second = start_cli(second_args);
  const CliRun first_run = finish_cli(*first, first_args);
  const CliRun second_run = finish_cli(*second, second_args);
  panel.set_listing_observer({});
  EXPECT_TRUE(moved) << "the panel left between the second's listing and its next request";
  EXPECT_EQ(first_run.code, 0) << first_run.err.toStdString();
  EXPECT_EQ(second_run.code, 0) << second_run.err.toStdString();
  EXPECT_TRUE(updated(panel));
  EXPECT_EQ(updates_one_after_another(panel), 2);
}

// Five sets of five different keys at once: every change that is reported is on the panel,
// and every refused one sent nothing.
TEST_F(Hold, FiveSetsAtOnceLoseNoChange) {
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "--wait" : "refused at once");
    auto& panel = add(wait ? "W-1" : "R-1", true);
    std::vector<std::unique_ptr<QProcess>> runs;
    std::vector<QStringList> args;
    for (int k = 1; k <= 5; ++k) {
      args.push_back({"set", "--serial", QString::fromStdString(panel.identity().serial), "--timeout", "60",
                      QStringLiteral("key%1.otype=%2").arg(k).arg(k % 3 + 1)});
      if (wait) args.back().insert(1, "--wait");
    }
    for (const auto& a : args) runs.push_back(start_cli(a));
    int confirmed = 0;
    for (int k = 0; k < 5; ++k) {
      const CliRun run = finish_cli(*runs[static_cast<std::size_t>(k)], args[static_cast<std::size_t>(k)]);
      const int value = panel.record().otype[k];
      if (run.code == 0) {
        ++confirmed;
        EXPECT_EQ(value, (k + 1) % 3 + 1) << "key " << k + 1 << " was reported set";
      } else {
        EXPECT_FALSE(wait) << run.err.toStdString();
        EXPECT_EQ(run.code, exit_held) << run.err.toStdString();
        EXPECT_EQ(value, factory_settings().otype[k]) << "a refused set sent nothing";
      }
    }
    EXPECT_GE(confirmed, 1);
    if (wait) {
      EXPECT_EQ(confirmed, 5);
    }
  }
}

}  // namespace
}  // namespace tm84d::test
