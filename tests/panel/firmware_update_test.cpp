// The firmware update object against the simulated panel through the real link, on a clock of
// the test's own: its deadlines are told apart to the millisecond without waiting them out.
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "link/commands.h"
#include "panel/firmware_update.h"
#include "sim/simulated_panel.h"

namespace tm84d {
namespace {

using std::chrono::milliseconds;
using Phase = FirmwareUpdate::Phase;
using Kind = UpdateOutcome::Kind;

// Passes the link's reports on to the update, as the window and the tool do.
class ForwardingUi : public LinkUi {
 public:
  FirmwareUpdate* update = nullptr;
  void set_controls_enabled(bool) override {}
  void show_identity(const DeviceIdentity&) override {}
  void panel_opened(PanelState state) override {
    if (update != nullptr) update->panel_opened(state);
  }
  void refresh() override {}
  void show_message(LinkMessage message) override {
    if (update != nullptr) update->message(message);
  }
};

}  // namespace

class FirmwareUpdateTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<sim::SimulatedPanel> panel_;
  ForwardingUi ui_;
  std::unique_ptr<Link> link_;
  FirmwareUpdate::Clock::time_point now_{};
  const Timings timings_;
  const Images eeprom_only_{{}, std::vector<std::uint8_t>(700, 0x5A)};

  // An update on the test's clock; `panel_wait` as a front end that waits in place gives it.
  std::unique_ptr<FirmwareUpdate> make_update(std::optional<milliseconds> panel_wait = {}) {
    auto update = std::make_unique<FirmwareUpdate>(*link_, timings_, panel_wait, [this] { return now_; });
    ui_.update = update.get();
    return update;
  }
  // Leads the panel into its boot loader, ticking as a front end does.
  [[nodiscard]] bool lead_to_boot_loader(FirmwareUpdate& update) {
    update.lead();
    return QTest::qWaitFor([&] {
      update.tick();
      return update.in_boot_loader();
    }, 20000);
  }
  static void no_progress(const BlockWritten&) {}

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    const QString socket = dir_.filePath(QStringLiteral("bus.sock"));
    panel_ = std::make_unique<sim::SimulatedPanel>(socket.toStdString(), sim::PanelOptions{});
    qputenv("HIDLIB_VIRTUAL_BUS", socket.toLocal8Bit());
    link_ = std::make_unique<Link>(ui_);
    QVERIFY2(link_->usb_init(dir_.path().toStdString()), link_->init_error().c_str());
  }

  void init() {
    panel_->set_mute(false);
    QVERIFY(QTest::qWaitFor([&] { return link_->connected(); }, 20000));
  }

  void cleanup() {
    ui_.update = nullptr;
    panel_->set_mute(false);
    // Back to normal mode for the next test.
    if (link_->boot_mode()) {
      link_->send_and_wait(cmd_close);
      QVERIFY(QTest::qWaitFor([&] { return link_->connected() && !link_->boot_mode(); }, 20000));
    }
  }

  // A silent boot loader: the verdict is missing once the verdict wait has passed, not before.
  void a_silent_panel_is_given_the_verdict_wait() {
    auto update = make_update();
    QVERIFY(lead_to_boot_loader(*update));
    panel_->set_mute(true);
    update->write(eeprom_only_, no_progress);
    QVERIFY(update->phase() == Phase::finish);
    QCOMPARE(update->progress(), 100);
    QVERIFY(update->due() == now_ + timings_.verdict_wait);
    now_ += timings_.verdict_wait - milliseconds(1);
    update->tick();
    QVERIFY(update->phase() == Phase::finish);
    QVERIFY(update->until_due() == milliseconds(1));
    now_ += milliseconds(1);
    update->tick();
    QVERIFY(update->phase() == Phase::ended);
    QVERIFY(update->outcome()->kind == Kind::verdict_missing);
    QVERIFY(update->outcome()->panel == PanelState::boot_loader);
  }

  // The panel restarts without its verdict: from when it is found running its firmware, only
  // the late verdict's moment is left, however much of the verdict wait remained.
  void a_restarted_panel_leaves_the_late_verdict() {
    auto update = make_update();
    QVERIFY(lead_to_boot_loader(*update));
    panel_->drop_replies(1);  // the boot loader answers nothing before cmd_finish
    update->write({std::vector<std::uint8_t>(1024, 0x11), {}}, no_progress);
    QVERIFY(update->phase() == Phase::finish);
    now_ += milliseconds(500);
    QVERIFY(QTest::qWaitFor([&] { return update->due() == now_ + timings_.late_verdict; }, 20000));
    now_ += timings_.late_verdict - milliseconds(1);
    update->tick();
    QVERIFY(update->phase() == Phase::finish);
    now_ += milliseconds(1);
    update->tick();
    QVERIFY(update->outcome()->kind == Kind::verdict_missing);
    QVERIFY(update->outcome()->panel == PanelState::firmware);
  }

  // A front end that waits in place: a confirmation is followed by the wait for the panel's
  // return, and the update ends when the panel runs its firmware again.
  void a_confirmed_update_waits_for_the_return() {
    auto update = make_update(milliseconds(30000));
    QVERIFY(lead_to_boot_loader(*update));
    std::vector<Phase> phases;
    update->observe([&](Phase phase) { phases.push_back(phase); });
    // The simulated boot loader judges an update sound only when it brings a flash image.
    update->write({std::vector<std::uint8_t>(1024, 0x22), {}}, no_progress);
    QVERIFY(QTest::qWaitFor([&] { return update->phase() == Phase::ended; }, 20000));
    QVERIFY(update->outcome()->kind == Kind::updated);
    const std::vector<Phase> expected{Phase::writing, Phase::finish, Phase::restart, Phase::ended};
    QVERIFY(phases == expected);
  }

  // A panel that stays in its firmware: the boot requests end with the wait, and only then.
  void a_panel_that_ignores_the_boot_requests_is_given_up() {
    panel_->set_ignore_boots(1000);
    auto update = make_update(milliseconds(3000));
    update->lead();
    panel_->clear_received();
    update->tick();
    QVERIFY(panel_->wait_for([](const sim::SimulatedPanel& p) { return !p.received().empty(); }, milliseconds(10000)));
    QCOMPARE(panel_->received().front().cmd, cmd_boot);
    now_ += milliseconds(2999);
    QVERIFY(QTest::qWaitFor([&] { return !link_->pending(); }, 10000));
    update->tick();
    QVERIFY(update->phase() == Phase::boot);
    now_ += milliseconds(1);
    update->tick();
    QVERIFY(update->phase() == Phase::ended);
    QVERIFY(update->outcome()->kind == Kind::no_boot_loader);
    panel_->set_ignore_boots(0);
  }
};

}  // namespace tm84d

QTEST_MAIN(tm84d::FirmwareUpdateTest)
#include "firmware_update_test.moc"
