// The update window against the simulated panel through the real link and library.
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "link/commands.h"
#include "tests/fifo_release.h"
#include "tests/update/package_fixture.h"
#include "tests/update/update_harness.h"

namespace tm84d {
namespace {

constexpr int boot_wait_ms = 20000;
constexpr int reply_wait_ms = 10000;
const QString box_title = QStringLiteral("Обновление программного обеспечения");
const QString wrong_file = QStringLiteral("Неверный файл!");
const QString write_failed = QStringLiteral("Ошибка обновления. Повторите попытку.");
const QString update_ok = QStringLiteral("Обновление завершено успешно!");
const QString update_bad = QStringLiteral("Ошибка в процессе обновления");
constexpr int verdict_bound_ms = 25000;  // the window's own wait for a verdict, with room

struct Sent {
  std::uint8_t cmd;
  std::vector<std::uint8_t> payload;
  bool operator==(const Sent&) const = default;
};

// Failure output: the commands with their payload lengths.
char* toString(const std::vector<Sent>& sent) {
  QByteArray text;
  for (const Sent& s : sent) text += QByteArray::number(s.cmd) + '/' + QByteArray::number(qsizetype(s.payload.size())) + ' ';
  return qstrdup(text.constData());
}

std::vector<std::uint8_t> be16(std::size_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

// What the boot loader should receive for a block: address, count 512, the image's bytes from
// there and 0xFF after the image's end.
std::vector<std::uint8_t> write_payload(const std::vector<std::uint8_t>& image, std::size_t address) {
  std::vector<std::uint8_t> payload = be16(address);
  payload.insert(payload.end(), {0x02, 0x00});
  for (std::size_t i = address; i < address + 512; ++i) {
    payload.push_back(i < image.size() ? image[i] : 0xFF);
  }
  return payload;
}

std::vector<Sent> expected_traffic(const std::vector<std::uint8_t>& flash,
                                   const std::vector<std::uint8_t>& eeprom) {
  std::vector<Sent> sent;
  for (std::size_t a = 0; a < flash.size(); a += 512) {
    sent.push_back({cmd_erase, be16(a)});
    sent.push_back({cmd_write_flash, write_payload(flash, a)});
  }
  for (std::size_t a = 0; a < eeprom.size(); a += 512) {
    sent.push_back({cmd_write_eep, write_payload(eeprom, a)});
  }
  sent.push_back({cmd_finish, {}});
  return sent;
}

}  // namespace

class UpdateWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<UpdateHarness> h_;

  template <class T>
  T* control(const char* name) const {
    return h_->tfu.findChild<T*>(QString::fromLatin1(name));
  }
  QPushButton* select() const { return control<QPushButton>("select"); }
  QPushButton* def() const { return control<QPushButton>("def"); }
  QProgressBar* pb() const { return control<QProgressBar>("pb"); }

  std::vector<Sent> sent_in_boot_loader() const {
    std::vector<Sent> sent;
    for (const auto& r : h_->panel->received()) {
      if (r.mode == sim::Mode::boot_loader) sent.push_back({r.cmd, r.payload});
    }
    return sent;
  }
  int count_received(std::uint8_t cmd) const {
    int n = 0;
    for (const auto& r : h_->panel->received()) n += r.cmd == cmd ? 1 : 0;
    return n;
  }
  bool panel_received(std::uint8_t cmd) const {
    return h_->panel->wait_for(
        [cmd](const sim::SimulatedPanel& p) {
          for (const auto& r : p.received()) {
            if (r.cmd == cmd) return true;
          }
          return false;
        },
        std::chrono::milliseconds(reply_wait_ms));
  }

  // Until the window's timer has ticked `count` times, however slowly they come: what must
  // not follow a tick has then had its chance.
  [[nodiscard]] bool ticks_pass(int count) {
    QSignalSpy ticks(h_->tfu.findChild<QTimer*>(QStringLiteral("tmrb")), &QTimer::timeout);
    return QTest::qWaitFor([&] { return ticks.size() >= count; }, reply_wait_ms);
  }

  // For failure messages: what the link and the panel stand at.
  QString state() const {
    QString text = QStringLiteral("connected %1, boot mode %2, panel mode %3, boxes %4, received:")
                       .arg(h_->link.connected())
                       .arg(h_->link.boot_mode())
                       .arg(static_cast<int>(h_->panel->mode()))
                       .arg(h_->dialogs.shown.size());
    for (const auto& r : h_->panel->received()) text += QStringLiteral(" %1").arg(r.cmd);
    return text;
  }

  // The window showing, the panel in its boot loader and found there: the Ready state. The
  // link follows the panel's arrivals by itself; the wait ends once it has seen the last one.
  [[nodiscard]] bool make_ready() {
    sim::SimulatedPanel& panel = *h_->panel;
    if (panel.mode() != sim::Mode::boot_loader) panel.enter_boot();
    const QString name = QString::fromStdString(panel.identity().boot_product);
    if (!QTest::qWaitFor([&] {
          return h_->link.boot_mode() && select()->isEnabled() && h_->tfu.device_name() == name;
        }, boot_wait_ms)) {
      return false;
    }
    // A cmd_boot placed before the boot loader was found may still reach it; once the slot is
    // free, none follows.
    if (!QTest::qWaitFor([&] { return !h_->link.pending(); }, boot_wait_ms)) return false;
    if (!h_->tfu.isVisible()) h_->tfu.show();
    h_->panel->clear_received();
    h_->dialogs.shown.clear();
    return !h_->tfu.updating();
  }

  // The name shows at the panel's next arrival.
  void set_boot_name(const std::string& name) {
    if (h_->panel->identity().boot_product == name) return;
    h_->panel->unplug();
    h_->panel->set_boot_name(name);
    h_->panel->plug();
  }

  // "Закрыть", then the search that the main window runs when the window has closed. A boot
  // loader holding sound firmware answers cmd_close by starting it: wait until it is found.
  [[nodiscard]] bool close_window() {
    h_->tfu.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    h_->link.find_device();
    if (!panel_received(cmd_close)) return false;
    return h_->panel->mode() == sim::Mode::boot_loader ||
           QTest::qWaitFor([this] { return h_->link.connected() && !h_->link.boot_mode(); }, boot_wait_ms);
  }

  // After a success the panel restarts its new firmware; the link finds it in normal mode.
  void wait_back_in_normal_mode() {
    QTRY_VERIFY_WITH_TIMEOUT(!h_->tfu.isVisible(), reply_wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(h_->panel->mode() == sim::Mode::normal, boot_wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(h_->link.connected() && !h_->link.boot_mode(), boot_wait_ms);
  }

  QString package(const char* file, const std::string& name, const std::vector<std::uint8_t>& flash,
                  const std::vector<std::uint8_t>& eeprom) {
    const QString path = h_->path(file);
    if (!write_file(path, make_package(name, flash, eeprom))) return QString();
    return path;
  }

 private slots:
  void initTestCase() {
    h_ = std::make_unique<UpdateHarness>();
    h_->main_window.setGeometry(100, 100, 500, 400);
    QVERIFY(h_->start());
    QTRY_COMPARE_WITH_TIMEOUT(h_->tfu.device_name(), QStringLiteral("TM-84D"), reply_wait_ms);
  }

  void cleanupTestCase() { h_.reset(); }

  // A failed test may leave an update half done: close the window as the operator would.
  void cleanup() {
    if (QTest::currentTestFailed() && h_->tfu.isVisible()) QVERIFY(close_window());
    h_->dialogs.while_open = nullptr;
  }

  // From normal mode to the new firmware running, as the operator sees it.
  void whole_update_from_normal_mode() {
    QTRY_VERIFY_WITH_TIMEOUT(h_->link.connected() && !h_->link.boot_mode(), boot_wait_ms);
    QCOMPARE(h_->tfu.device_version(), QStringLiteral("1.0"));
    QVERIFY(!select()->isEnabled());
    h_->panel->clear_received();
    h_->dialogs.shown.clear();
    h_->tfu.show();

    QTRY_VERIFY_WITH_TIMEOUT(h_->link.boot_mode() && select()->isEnabled(), boot_wait_ms);
    QVERIFY(count_received(cmd_boot) >= 1);
    // A cmd_boot placed before the boot loader was found may still reach it (the panel was
    // resetting); once the slot is free, none follows.
    QTRY_VERIFY(!h_->link.pending());
    h_->panel->clear_received();
    QVERIFY(ticks_pass(3));  // found in the boot loader, the window sends no cmd_boot
    QCOMPARE(count_received(cmd_boot), 0);
    QCOMPARE(h_->tfu.findChild<QTimer*>(QStringLiteral("tmrb"))->interval(), 200);
    QCOMPARE(h_->tfu.device_name(), QStringLiteral("TM-84D(boot)"));

    const auto flash = make_image(1300, 0x0207);
    const auto eeprom = make_image(200);
    h_->dialogs.files_to_open = {package("whole.qoru", "TM-84D", flash, eeprom)};
    QTest::mouseClick(select(), Qt::LeftButton);

    QCOMPARE(h_->dialogs.files_asked.back().key, QStringLiteral("update"));
    QCOMPARE(h_->dialogs.files_asked.back().filter, QStringLiteral("Update File (*.qoru)"));
    QTRY_VERIFY_WITH_TIMEOUT(!h_->tfu.isVisible(), reply_wait_ms);
    QVERIFY(h_->dialogs.has_shown(update_ok));
    QCOMPARE(h_->dialogs.shown.back().icon, QMessageBox::Information);
    QCOMPARE(h_->dialogs.shown.back().title, box_title);
    QCOMPARE(h_->dialogs.shown.back().owner, &h_->tfu);
    QCOMPARE(sent_in_boot_loader(), expected_traffic(flash, eeprom));

    h_->link.find_device();
    QTRY_VERIFY_WITH_TIMEOUT(h_->link.connected() && !h_->link.boot_mode(), boot_wait_ms);
    QTRY_COMPARE_WITH_TIMEOUT(h_->tfu.device_version(), QStringLiteral("2.7"), reply_wait_ms);
    QCOMPARE(h_->tfu.device_name(), QStringLiteral("TM-84D"));
  }

  // The window shown again after a success starts afresh and leads the panel back, repeating
  // cmd_boot for as long as the panel stays in normal mode.
  void showing_again_after_a_success_starts_from_zero() {
    QTRY_VERIFY_WITH_TIMEOUT(h_->link.connected() && !h_->link.boot_mode(), boot_wait_ms);
    QVERIFY(h_->tfu.update_done());
    h_->panel->clear_received();
    h_->panel->set_ignore_boots(2);
    h_->tfu.show();
    QCOMPARE(pb()->value(), 0);
    QCOMPARE(pb()->maximum(), 100);
    QCOMPARE(pb()->palette().color(QPalette::Highlight), h_->tfu.palette().color(QPalette::Highlight));
    QVERIFY(!h_->tfu.update_done());
    QVERIFY(!h_->tfu.updating());
    QTRY_VERIFY_WITH_TIMEOUT(h_->link.boot_mode() && select()->isEnabled(), boot_wait_ms);
    QVERIFY(count_received(cmd_boot) >= 3);
  }

  void blocks_and_progress_data() {
    QTest::addColumn<int>("flash_size");
    QTest::addColumn<int>("eeprom_size");
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("1300 + 200") << 1300 << 200 << QList<int>{34, 68, 87, 100} << update_ok;
    QTest::newRow("3584 + 512") << 3584 << 512 << QList<int>{12, 25, 38, 50, 62, 75, 88, 100} << update_ok;
    QTest::newRow("EEPROM only") << 0 << 700 << QList<int>{73, 100} << update_bad;
    QTest::newRow("both empty") << 0 << 0 << QList<int>{} << update_bad;
  }
  void blocks_and_progress() {
    QFETCH(int, flash_size);
    QFETCH(int, eeprom_size);
    QFETCH(QList<int>, positions);
    QFETCH(QString, verdict);
    QVERIFY(make_ready());
    const auto flash = make_image(static_cast<std::size_t>(flash_size), 0x0301);
    const auto eeprom = make_image(static_cast<std::size_t>(eeprom_size));
    h_->dialogs.files_to_open = {package("blocks.qoru", "TM-84D", flash, eeprom)};
    QList<int> seen;
    const auto watch = connect(pb(), &QProgressBar::valueChanged, this, [&](int value) {
      if (pb()->maximum() == 100 && value > 0) seen.push_back(value);
    });
    select()->click();
    disconnect(watch);

    QCOMPARE(seen, positions);
    QCOMPARE(pb()->maximum(), 0);  // marquee
    QVERIFY(!select()->isEnabled());
    QVERIFY(h_->tfu.updating());
    QVERIFY(panel_received(cmd_finish));
    QCOMPARE(sent_in_boot_loader(), expected_traffic(flash, eeprom));
    QVERIFY2(QTest::qWaitFor([&] { return h_->dialogs.has_shown(verdict); }, reply_wait_ms),
             qPrintable(state()));
    if (verdict == update_ok) {
      wait_back_in_normal_mode();
    } else {
      // Failed: the window waits for the operator, still marquee, still updating.
      QTest::qWait(500);
      QVERIFY(h_->tfu.isVisible());
      QCOMPARE(pb()->maximum(), 0);
      QVERIFY(h_->tfu.updating());
      QVERIFY(!select()->isEnabled());
      QVERIFY(close_window());
    }
  }

  // Reply 250 never reaches the window: the operator learns what is known, never a success.
  void verdict_never_comes_data() {
    QTest::addColumn<bool>("restarts");
    QTest::addColumn<int>("flash_size");
    QTest::addColumn<int>("eeprom_size");
    QTest::addColumn<QString>("told");
    // The panel judges the update sound, starts its new firmware, and its reply is lost.
    QTest::newRow("restarted without a verdict")
        << true << 1024 << 0
        << QStringLiteral("Результат обновления не подтверждён: панель перезапустилась с версией ПО 3.5.");
    // The panel keeps its boot loader and says nothing.
    QTest::newRow("silent boot loader")
        << false << 0 << 700 << QStringLiteral("Результат обновления не подтверждён: панель не ответила.");
  }
  void verdict_never_comes() {
    QFETCH(bool, restarts);
    QFETCH(int, flash_size);
    QFETCH(int, eeprom_size);
    QFETCH(QString, told);
    QVERIFY(make_ready());
    h_->dialogs.files_to_open = {package("lost.qoru", "TM-84D", make_image(static_cast<std::size_t>(flash_size), 0x0305),
                                         make_image(static_cast<std::size_t>(eeprom_size)))};
    if (restarts) {
      h_->panel->drop_replies(1);  // the boot loader answers nothing before cmd_finish
    } else {
      h_->panel->set_mute(true);
    }
    select()->click();
    QVERIFY(panel_received(cmd_finish));
    const bool told_in_time = QTest::qWaitFor([&] { return !h_->dialogs.shown.empty(); }, verdict_bound_ms);
    h_->panel->set_mute(false);
    QVERIFY2(told_in_time, qPrintable(state()));
    QCOMPARE(h_->dialogs.shown.size(), std::size_t{1});
    QCOMPARE(h_->dialogs.shown[0].text, told);
    QCOMPARE(h_->dialogs.shown[0].icon, QMessageBox::Critical);
    QCOMPARE(h_->dialogs.shown[0].title, box_title);
    QCOMPARE(h_->dialogs.shown[0].owner, &h_->tfu);
    QCOMPARE(pb()->maximum(), 100);  // no marquee any more
    QVERIFY(!h_->tfu.update_done());
    QVERIFY(ticks_pass(2));  // nothing closes the window as after a success
    QVERIFY(h_->tfu.isVisible());
    QCOMPARE(h_->dialogs.shown.size(), std::size_t{1});
    if (restarts) {
      // Nothing more is asked of a panel that runs its firmware until the operator acts.
      QCOMPARE(h_->panel->mode(), sim::Mode::normal);
      QVERIFY(h_->tfu.updating());
      QVERIFY(!select()->isEnabled());
    } else {
      QVERIFY(select()->isEnabled() && def()->isEnabled());
      QVERIFY(!h_->tfu.updating());
    }
    QVERIFY(close_window());
  }

  void escape_does_not_close_the_window() {
    QVERIFY(make_ready());
    QVERIFY(QTest::qWaitForWindowExposed(&h_->tfu));
    QTest::keyClick(&h_->tfu, Qt::Key_Escape);
    QVERIFY(h_->tfu.isVisible());
    h_->tfu.hide();
  }

  void model_check_data() {
    QTest::addColumn<QString>("boot_name");
    QTest::addColumn<QString>("package_name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("another model") << QStringLiteral("TM-84D(boot)") << QStringLiteral("TM-85X") << false;
    QTest::newRow("case differs") << QStringLiteral("TM-84D(boot)") << QStringLiteral("tm-84d") << false;
    QTest::newRow("blank before (boot), name without it") << QStringLiteral("TM-84D (boot)") << QStringLiteral("TM-84D") << false;
    QTest::newRow("blank before (boot), name with it") << QStringLiteral("TM-84D (boot)") << QStringLiteral("TM-84D ") << true;
  }
  void model_check() {
    QFETCH(QString, boot_name);
    QFETCH(QString, package_name);
    QFETCH(bool, accepted);
    set_boot_name(boot_name.toStdString());
    QVERIFY(make_ready());
    QCOMPARE(h_->tfu.device_name(), boot_name);
    const auto flash = make_image(600);
    h_->dialogs.files_to_open = {package("model.qoru", package_name.toStdString(), flash, {})};
    QColor bar_while_open;
    h_->dialogs.while_open = [&](const ScriptedDialogs::Shown&) {
      bar_while_open = pb()->palette().color(QPalette::Highlight);
    };
    select()->click();
    h_->dialogs.while_open = nullptr;

    if (accepted) {
      QVERIFY(!h_->dialogs.has_shown(wrong_file));
      QVERIFY(panel_received(cmd_finish));
      QTRY_VERIFY_WITH_TIMEOUT(h_->dialogs.has_shown(update_ok), reply_wait_ms);
      wait_back_in_normal_mode();
    } else {
      QCOMPARE(h_->dialogs.shown.size(), std::size_t{1});
      QCOMPARE(h_->dialogs.shown[0].text, wrong_file);
      QCOMPARE(h_->dialogs.shown[0].icon, QMessageBox::Critical);
      QCOMPARE(h_->dialogs.shown[0].title, box_title);
      QCOMPARE(h_->dialogs.shown[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
      QCOMPARE(bar_while_open, QColor(Qt::red));
      QVERIFY(pb()->palette().color(QPalette::Highlight) != QColor(Qt::red));
      QVERIFY(select()->isEnabled() && def()->isEnabled());
      QVERIFY(!h_->tfu.updating());
      QTest::qWait(300);
      QVERIFY(h_->panel->received().empty());
    }
  }

  void restore_boot_name() {
    set_boot_name("TM-84D(boot)");
    QVERIFY(make_ready());
    QCOMPARE(h_->tfu.device_name(), QStringLiteral("TM-84D(boot)"));
  }

  void refused_packages_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("opening");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("Файл обновления не принят");
    QTest::newRow("name without &") << QByteArray("\x00\x0dNAME=TM-84D\x00\x00\x00\x00\x00\x00\x00", 20)
                                    << QStringLiteral("Файл обновления не принят");
    QTest::newRow("no body") << QByteArray("\x00\x0eNAME=TM-84D&", 14)
                             << QStringLiteral("Файл обновления не принят");
    QTest::newRow("record head cut") << QByteArray("\x00\x0eNAME=TM-84D&\x00\x01\x00", 17)
                                     << QStringLiteral("Файл обновления не принят");
    QTest::newRow("missing file") << QByteArray("missing") << QStringLiteral("Не удалось открыть файл");
    QTest::newRow("FIFO") << QByteArray("fifo") << QStringLiteral("Не удалось открыть файл");
  }
  void refused_packages() {
    QFETCH(QByteArray, content);
    QFETCH(QString, opening);
    QVERIFY(make_ready());
    QString path = h_->path("refused.qoru");
    std::optional<tm84d::test::FifoRelease> fifo;
    if (content == "missing") {
      path = h_->path("no-such-file.qoru");
    } else if (content == "fifo") {
      path = h_->path("fifo.qoru");
      QVERIFY(fifo.emplace(path.toStdString()).made());
    } else {
      QVERIFY(write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(content.constData()),
                                         static_cast<std::size_t>(content.size()))));
    }
    h_->dialogs.files_to_open = {path};
    select()->click();
    QCOMPARE(h_->dialogs.shown.size(), std::size_t{1});
    QVERIFY2(h_->dialogs.shown[0].text.startsWith(opening), qPrintable(h_->dialogs.shown[0].text));
    QCOMPARE(h_->dialogs.shown[0].icon, QMessageBox::Critical);
    QCOMPARE(h_->dialogs.shown[0].title, box_title);
    QVERIFY(select()->isEnabled() && def()->isEnabled());
    QVERIFY(!h_->tfu.updating());
    QVERIFY(h_->panel->received().empty());
  }

  void cancelled_file_dialog_changes_nothing() {
    QVERIFY(make_ready());
    h_->dialogs.files_to_open.clear();
    select()->click();
    QVERIFY(h_->dialogs.shown.empty());
    QVERIFY(select()->isEnabled() && def()->isEnabled());
    QVERIFY(!h_->tfu.updating());
    QVERIFY(h_->panel->received().empty());
  }

  void write_failing_at_the_third_flash_block() {
    QVERIFY(make_ready());
    const auto flash = make_image(1536);
    const auto eeprom = make_image(512);
    h_->dialogs.files_to_open = {package("fail.qoru", "TM-84D", flash, eeprom)};
    // The panel refuses reports once it has taken the second block (position 50). The third
    // block fails, and the one already waiting behind it is never counted as written.
    h_->panel->fail_writes_after_blocks(2);
    QList<int> seen;
    const auto watch = connect(pb(), &QProgressBar::valueChanged, this, [&](int value) {
      if (value > 0) seen.push_back(value);
    });
    bool select_enabled_in_box = true;
    h_->dialogs.while_open = [&](const ScriptedDialogs::Shown&) { select_enabled_in_box = select()->isEnabled(); };
    select()->click();
    disconnect(watch);
    h_->dialogs.while_open = nullptr;
    h_->panel->set_fail_writes(false);

    QCOMPARE(h_->dialogs.shown.size(), std::size_t{1});
    QCOMPARE(h_->dialogs.shown[0].text, write_failed);
    QCOMPARE(h_->dialogs.shown[0].icon, QMessageBox::Critical);
    QVERIFY(!select_enabled_in_box);
    QCOMPARE(seen, (QList<int>{25, 50}));
    QCOMPARE(pb()->value(), 50);
    QCOMPARE(pb()->maximum(), 100);
    QVERIFY(select()->isEnabled() && def()->isEnabled());
    QVERIFY(!h_->tfu.updating());
    QTest::qWait(300);
    const auto sent = sent_in_boot_loader();
    const auto all = expected_traffic(flash, eeprom);
    QCOMPARE(sent, std::vector<Sent>(all.begin(), all.begin() + 4));

    // A new attempt starts again from the first block.
    h_->panel->clear_received();
    h_->dialogs.shown.clear();
    h_->dialogs.files_to_open = {h_->path("fail.qoru")};
    select()->click();
    QVERIFY(panel_received(cmd_finish));
    QCOMPARE(sent_in_boot_loader(), all);
    QTRY_VERIFY_WITH_TIMEOUT(h_->dialogs.has_shown(update_ok), reply_wait_ms);
    wait_back_in_normal_mode();
  }

  void settings_reset_waits_until_sent() {
    QVERIFY(make_ready());
    const int reports_before = h_->panel->reports_in();
    def()->click();
    QVERIFY(!h_->link.pending());
    QCOMPARE(h_->panel->reports_in(), reports_before + 1);
    QVERIFY(panel_received(cmd_reset));
    QTRY_VERIFY_WITH_TIMEOUT(h_->dialogs.has_shown(QStringLiteral("Настройки сброшены!")), reply_wait_ms);
    QCOMPARE(h_->dialogs.shown.back().icon, QMessageBox::Information);
    QCOMPARE(h_->dialogs.shown.back().owner, &h_->tfu);
    QVERIFY(h_->tfu.isVisible());
  }

  void close_sends_cmd_close() {
    QVERIFY(make_ready());
    cancel_and_check();
  }

  void unplugged_in_the_middle_of_an_update() {
    QVERIFY(make_ready());
    h_->dialogs.files_to_open = {package("unplug.qoru", "TM-84D", make_image(4096), make_image(1024))};
    // Pulled out once the third block is written (position 30 of 100).
    h_->panel->unplug_after_blocks(3);
    select()->click();
    QCOMPARE(h_->dialogs.shown.size(), std::size_t{1});
    QCOMPARE(h_->dialogs.shown[0].text, write_failed);
    QCOMPARE(pb()->value(), 30);
    QVERIFY(select()->isEnabled());
    QVERIFY(!h_->tfu.updating());
    QTRY_VERIFY_WITH_TIMEOUT(h_->tfu.device_name().isEmpty(), reply_wait_ms);
    QVERIFY(!h_->link.connected());
    const auto sent = sent_in_boot_loader();
    QVERIFY(std::none_of(sent.begin(), sent.end(), [](const Sent& s) { return s.cmd == cmd_finish; }));

    h_->panel->plug();
    QTRY_VERIFY_WITH_TIMEOUT(h_->link.connected(), boot_wait_ms);
    QVERIFY(!h_->tfu.device_name().isEmpty());
    cancel_and_check();
  }

 private:
  void cancel_and_check() {
    h_->panel->clear_received();
    h_->dialogs.shown.clear();
    QVERIFY(close_window());
    QVERIFY(!h_->tfu.isVisible());
    QVERIFY(!h_->tfu.updating());
  }
};

}  // namespace tm84d

QTEST_MAIN(tm84d::UpdateWindowTest)
#include "update_window_test.moc"
