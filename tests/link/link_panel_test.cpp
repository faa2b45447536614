// The link against the simulated panel, through the real library that usb_init loads.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "link/link.h"
#include "link_fixture.h"
#include "recording_ui.h"
#include "link/framing.h"
#include "sim/panel_device.h"
#include "sim/simulated_panel.h"

namespace tm84d::test {
namespace {

using sim::Mode;
using sim::SimulatedPanel;

// The product's 5 s reply limit scaled down, so that waiting it out costs the tests little; the
// late replies below are scaled with it.
const Timings test_timings{.reply_limit = std::chrono::milliseconds(1500)};

std::vector<sim::Received> received_of(const SimulatedPanel& panel, std::uint8_t cmd) {
  std::vector<sim::Received> found;
  for (auto& r : panel.received()) {
    if (r.cmd == cmd) found.push_back(r);
  }
  return found;
}

std::vector<std::uint8_t> block(std::uint16_t address, std::uint8_t fill) {
  std::vector<std::uint8_t> payload = {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0x02, 0x00};
  for (int i = 0; i < 512; ++i) payload.push_back(static_cast<std::uint8_t>(fill + i));
  return payload;
}

}  // namespace

class LinkPanelTest : public QObject {
  Q_OBJECT

 private:
  // A second panel, "SECOND", plugged in beside the first: its arrival runs a search that keeps
  // the first panel open.
  std::unique_ptr<SimulatedPanel> plug_second_panel() {
    sim::PanelOptions options;
    options.identity.serial = "SECOND";
    const int searches = ui_.searches;
    auto second = std::make_unique<SimulatedPanel>(*panel_, options);
    [&] {
      QTRY_VERIFY_WITH_TIMEOUT(ui_.searches > searches && ui_.controls, 10000);
      QCOMPARE(QString::fromStdString(ui_.identity.serial), QString("TM84D-000001"));
    }();
    return second;
  }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<SimulatedPanel> panel_;
  RecordingUi ui_;
  std::unique_ptr<Link> link_;

  // Sends one request and waits until it has gone out; the send's result.
  bool send(std::uint8_t cmd, std::vector<std::uint8_t> payload = {}) {
    if (!link_->place(cmd, std::move(payload))) return false;
    return link_->wait_sent();
  }
  bool replug() {
    const int searches = ui_.searches;
    panel_->unplug();
    panel_->plug();
    return QTest::qWaitFor([&] { return ui_.searches >= searches + 2; }, 10000);
  }
  bool in_normal_mode() const {
    return link_->connected() && !link_->boot_mode() && ui_.controls && panel_->mode() == Mode::normal;
  }
  // The main window's save: the edit goes into the record, the slot is waited for while
  // events run, and the record's written part is placed with the edit applied again.
  void save_as_the_window_does(const std::function<void(Tsettings&)>& edit) {
    link_->settings().update(edit);
    link_->wait_free([] { QCoreApplication::processEvents(); });
    WrittenBytes bytes{};
    link_->settings().update([&](Tsettings& s) {
      edit(s);
      bytes = written_part(s);
    });
    QVERIFY(link_->place(cmd_save, bytes_of(bytes)));
  }
  bool in_boot_loader() const {
    return link_->connected() && link_->boot_mode() && panel_->mode() == Mode::boot_loader;
  }

 private slots:
  void initTestCase() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    panel_ = std::make_unique<SimulatedPanel>(use_private_bus(*dir_));
    link_ = std::make_unique<Link>(ui_);
    link_->set_timings(test_timings);
    QVERIFY2(link_->usb_init(dir_->path().toStdString()), link_->init_error().c_str());
    QVERIFY(link_->connected());
  }

  // Every test starts from the first panel, plugged in and running normally, with its
  // factory identity.
  void init() {
    const sim::PanelIdentity first;
    if (panel_->identity().manufacturer != first.manufacturer || panel_->identity().release != first.release ||
        panel_->identity().serial != first.serial) {
      panel_->set_identity(sim::PanelIdentity{});
      QVERIFY(replug());
    }
    if (!panel_->plugged()) panel_->plug();
    if (panel_->mode() == Mode::boot_loader) {
      QTRY_VERIFY_WITH_TIMEOUT(link_->connected(), 10000);
      QVERIFY(send(cmd_close));
    }
    QTRY_VERIFY_WITH_TIMEOUT(in_normal_mode() && ui_.identity.name == "TM-84D", 10000);
    QTRY_VERIFY(!link_->pending());
    panel_->clear_received();
  }

  // Also after a failed test, before any event runs again: a hook holds the locals of the
  // test that set it, and a slow panel would slow the tests after it.
  void cleanup() {
    ui_.on_refresh = nullptr;
    ui_.on_message = nullptr;
    panel_->set_reply_delay(std::chrono::milliseconds(0));
  }

  void cleanupTestCase() {
    QVERIFY(!ui_.off_ui_thread);
    link_.reset();
    panel_.reset();
  }

  void found_panel_shows_identity_and_enables_controls() {
    QCOMPARE(ui_.identity.name, std::string("TM-84D"));
    QCOMPARE(QString::fromStdString(ui_.identity.serial), QString("TM84D-000001"));
    QCOMPARE(ui_.identity.version, std::string("1.0"));
    QVERIFY(ui_.controls);
    QVERIFY(ui_.indicator_open);
    QCOMPARE(ui_.update_buttons, std::optional<bool>(false));
    QVERIFY(!link_->boot_mode());
  }

  // The worker runs at the normal class (the idle class starves it under load) and sleeps when
  // it has nothing to send.
  void worker_sleeps_at_the_normal_class() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    QString worker;
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile comm(tasks.filePath(tid + "/comm"));
      if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "tm84d-link") worker = tid;
    }
    QVERIFY(!worker.isEmpty());
    QCOMPARE(::sched_getscheduler(worker.toInt()), SCHED_OTHER);
    QVERIFY(send(cmd_poll));
    const auto state = [&] {
      QFile stat(tasks.filePath(worker + "/stat"));
      if (!stat.open(QIODevice::ReadOnly)) return '?';
      const QByteArray line = stat.readAll();
      const auto at = line.lastIndexOf(')');
      return at >= 0 && at + 2 < line.size() ? line[at + 2] : '?';
    };
    // The worker wakes for every reply to hand its refresh to this thread, so it is looked for
    // asleep until one look finds it so; a second look could find it running again. A worker
    // that never sleeps fails.
    QVERIFY(QTest::qWaitFor([&] { return state() == 'S'; }, 60000));
  }

  // What the panel reassembles is exactly the command and payload placed, in both modes.
  void commands_reach_the_panel_byte_for_byte() {
    const Tsettings record = patterned_record(7);
    QVERIFY(send(cmd_poll));
    QVERIFY(send(cmd_save, written_bytes(record)));
    QVERIFY(send(cmd_boot));
    QTRY_VERIFY_WITH_TIMEOUT(in_boot_loader(), 10000);
    const std::vector<std::uint8_t> erase = {0x02, 0x00};
    QVERIFY(send(cmd_erase, erase));
    QVERIFY(send(cmd_write_flash, block(0x0200, 1)));
    QVERIFY(send(cmd_write_eep, block(0x0000, 9)));
    QVERIFY(send(cmd_reset));
    QTRY_COMPARE(ui_.messages.size(), std::size_t{1});
    QVERIFY(send(cmd_finish));
    QTRY_VERIFY_WITH_TIMEOUT(in_normal_mode(), 10000);
    QVERIFY(send(cmd_boot));
    QTRY_VERIFY_WITH_TIMEOUT(in_boot_loader(), 10000);
    QVERIFY(send(cmd_close));
    QTRY_VERIFY_WITH_TIMEOUT(in_normal_mode(), 10000);

    const std::vector<sim::Received> expected = {
        {Mode::normal, cmd_poll, {}},
        {Mode::normal, cmd_save, written_bytes(record)},
        {Mode::normal, cmd_boot, {}},
        {Mode::boot_loader, cmd_erase, erase},
        {Mode::boot_loader, cmd_write_flash, block(0x0200, 1)},
        {Mode::boot_loader, cmd_write_eep, block(0x0000, 9)},
        {Mode::boot_loader, cmd_reset, {}},
        {Mode::boot_loader, cmd_finish, {}},
        {Mode::normal, cmd_boot, {}},
        {Mode::boot_loader, cmd_close, {}},
    };
    const auto got = panel_->received();
    QCOMPARE(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      QCOMPARE(int(got[i].cmd), int(expected[i].cmd));
      QVERIFY2(got[i].mode == expected[i].mode, qPrintable(QString("packet %1").arg(i)));
      QCOMPARE(got[i].payload, expected[i].payload);
    }
    QCOMPARE(ui_.messages, (std::vector<LinkMessage>{LinkMessage::settings_reset, LinkMessage::update_succeeded}));
    ui_.messages.clear();
  }

  // A stream's next request goes out behind the one on the wire while this thread does
  // nothing with the link: the wait below is the panel's, which runs no hand-over.
  void stream_goes_on_without_the_ui_thread() {
    const std::vector<std::uint8_t> long_one(65530, 0x11);  // 1130 reports
    const Link::Ticket first = link_->queue({.lead = {}, .request = {cmd_write_eep, long_one}}, false);
    const Link::Ticket second = link_->queue({.lead = {}, .request = {cmd_write_eep, block(0x0200, 3)}}, true);
    QVERIFY2(received_of(*panel_, cmd_write_eep).empty(), "the first request ended before the second was queued");
    const bool both = panel_->wait_for(
        [](const SimulatedPanel& p) { return received_of(p, cmd_write_eep).size() == 2; }, std::chrono::seconds(10));
    QVERIFY(both);
    QVERIFY(link_->result_of(first));
    QVERIFY(link_->result_of(second));
    const auto got = received_of(*panel_, cmd_write_eep);
    QCOMPARE(got[0].payload, long_one);
    QCOMPARE(got[1].payload, block(0x0200, 3));
  }

  // A chained request behind one whose send failed is never written, whether it waited
  // behind it in the link or was queued after it had ended; what follows unchained goes out.
  void chained_request_after_a_failure_is_never_written_data() {
    QTest::addColumn<bool>("queued_behind");
    QTest::newRow("waiting behind it") << true;
    QTest::newRow("queued after it ended") << false;
  }
  void chained_request_after_a_failure_is_never_written() {
    QFETCH(bool, queued_behind);
    const std::vector<std::uint8_t> unframable(max_payload + 1, 0x22);
    // A long lead keeps the failing request on the wire while the next one is queued.
    std::vector<Link::Send> lead;
    if (queued_behind) lead.push_back({cmd_write_flash, std::vector<std::uint8_t>(65530, 0x33)});
    const Link::Ticket failing = link_->queue({.lead = lead, .request = {cmd_write_eep, unframable}}, false);
    if (!queued_behind) QVERIFY(!link_->result_of(failing));
    const Link::Ticket behind = link_->queue({.lead = {}, .request = {cmd_write_eep, block(0x0400, 4)}}, true);
    if (queued_behind) QVERIFY2(panel_->received().empty(), "the failing request ended before the next was queued");
    const Link::Ticket after = link_->queue({.lead = {}, .request = {cmd_erase, {0x04, 0x00}}}, false);
    QVERIFY(link_->result_of(after));
    QVERIFY(!link_->result_of(failing));
    QVERIFY(!link_->result_of(behind));
    QVERIFY(!link_->pending());
    QVERIFY(received_of(*panel_, cmd_write_eep).empty());
    QCOMPARE(received_of(*panel_, cmd_erase).size(), std::size_t{1});
    QCOMPARE(received_of(*panel_, cmd_write_flash).size(), std::size_t{queued_behind ? 1u : 0u});
  }

  // The largest packet goes out whole (1130 reports); one byte more and nothing is sent.
  void payload_limits() {
    std::vector<std::uint8_t> largest(65530);
    for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const int reports_in = panel_->reports_in();
    QVERIFY(send(cmd_write_eep, largest));
    QTRY_COMPARE(panel_->received().size(), std::size_t{1});
    QCOMPARE(panel_->received()[0].payload, largest);
    QCOMPARE(panel_->reports_in() - reports_in, 1130);

    largest.push_back(0);
    QVERIFY(!send(cmd_write_eep, largest));
    QTest::qWait(100);
    QCOMPARE(panel_->received().size(), std::size_t{1});
    QCOMPARE(panel_->reports_in() - reports_in, 1130);
  }

  // A request with no panel fails at once. A save made meanwhile is the operator's: it
  // reaches the same panel once it is back, and never another one.
  void request_without_device_fails_at_once_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("owed");
    QTest::newRow("the same panel comes back") << QString::fromStdString(sim::PanelIdentity{}.serial) << true;
    QTest::newRow("another panel comes") << "TM84D-000002" << false;
  }
  void request_without_device_fails_at_once() {
    QFETCH(QString, serial);
    QFETCH(bool, owed);
    const Tsettings record = patterned_record(1);
    panel_->unplug();
    QTRY_VERIFY(!link_->connected());
    QVERIFY(!ui_.controls);
    QCOMPARE(ui_.identity.name, std::string());
    QCOMPARE(ui_.identity.serial, std::string());
    QCOMPARE(ui_.identity.version, std::string());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!send(cmd_poll));
    QVERIFY(!send(cmd_save, written_bytes(record)));
    QVERIFY(timer.elapsed() < 5000);
    panel_->set_serial(serial.toStdString());
    panel_->plug();
    QTRY_VERIFY_WITH_TIMEOUT(in_normal_mode() && ui_.identity.serial == serial.toStdString(), 10000);
    // The owed save goes before anything sent to the panel after its return.
    QVERIFY(send(cmd_poll));
    QTRY_VERIFY(!received_of(*panel_, cmd_poll).empty());
    const auto got = panel_->received();
    QCOMPARE(got.size(), std::size_t(owed ? 2 : 1));
    if (owed) {
      QCOMPARE(int(got[0].cmd), int(cmd_save));
      QCOMPARE(got[0].payload, written_bytes(record));
    }
    QCOMPARE(int(got.back().cmd), int(cmd_poll));
  }

  void two_saves_go_out_in_order() {
    const Tsettings first = patterned_record(10);
    const Tsettings second = patterned_record(20);
    QVERIFY(link_->place(cmd_save, written_bytes(first)));
    link_->wait_free([] { QCoreApplication::processEvents(); });
    QVERIFY(link_->place(cmd_save, written_bytes(second)));
    QVERIFY(link_->wait_sent());
    QTRY_COMPARE(received_of(*panel_, cmd_save).size(), std::size_t{2});
    const auto saves = received_of(*panel_, cmd_save);
    QCOMPARE(saves[0].payload, written_bytes(first));
    QCOMPARE(saves[1].payload, written_bytes(second));
  }

  // A tick that finds the slot taken places nothing; the request there is sent as placed.
  void taken_slot_is_not_replaced() {
    const Tsettings record = patterned_record(30);
    bool save_placed = false;
    bool poll_refused = false;
    bool still_pending = false;
    // While refresh runs the worker waits for it, so the save placed here stays in the slot.
    ui_.on_refresh = [&] {
      ui_.on_refresh = nullptr;
      save_placed = link_->place(cmd_save, written_bytes(record));
      poll_refused = !link_->place(cmd_poll);
      still_pending = link_->pending();
    };
    QVERIFY(link_->place(cmd_poll));
    QTRY_COMPARE(received_of(*panel_, cmd_save).size(), std::size_t{1});
    QVERIFY(save_placed);
    QVERIFY(poll_refused);
    QVERIFY(still_pending);
    const auto got = panel_->received();
    QCOMPARE(got.size(), std::size_t{2});
    QCOMPARE(int(got[0].cmd), int(cmd_poll));
    QCOMPARE(got[1].payload, written_bytes(record));
  }

  void poll_reply_refreshes_and_save_reply_does_not() {
    Tsettings shown = patterned_record(40);
    panel_->set_record(shown);
    const int refreshes = ui_.refreshes;
    QVERIFY(send(cmd_poll));
    QTRY_COMPARE(ui_.refreshes, refreshes + 1);
    // The live part may have moved on since the reply; the whole-record copy is checked
    // byte for byte against a bare device in link_replies_test.
    QCOMPARE(written_bytes(link_->settings().load()), written_bytes(panel_->record()));

    const Tsettings saved = patterned_record(50);
    QVERIFY(send(cmd_save, written_bytes(saved)));
    QTRY_COMPARE(written_bytes(link_->settings().load()), written_bytes(saved));
    QTest::qWait(100);
    QCOMPARE(ui_.refreshes, refreshes + 1);
  }

  // The window's way: a panel whose answers repeat themselves is not shown again, unless the
  // window asks.
  void poll_reply_refreshes_on_change_only_when_asked() {
    link_->refresh_on_change_only(true);
    const struct Restore {
      Link& link;
      sim::SimulatedPanel& panel;
      ~Restore() {
        link.refresh_on_change_only(false);
        panel.set_key_switch(false);
      }
    } restore{*link_, *panel_};
    // The key switch turning every output off keeps the live state still (no pulse left by an
    // earlier case ends meanwhile), so that only this case changes the record.
    Tsettings first = factory_settings();
    first.key_func = 2;
    Tsettings second = first;
    second.otype[0] = 2;
    panel_->set_record(first);
    panel_->set_key_switch(true);
    const int refreshes = ui_.refreshes;
    QVERIFY(send(cmd_poll));
    QTRY_COMPARE(ui_.refreshes, refreshes + 1);
    for (int i = 0; i < 3; ++i) QVERIFY(send(cmd_poll));
    // Answers come in order: once the asked-for refresh is in, so are the three before it.
    link_->want_refresh();
    QVERIFY(send(cmd_poll));
    QTRY_COMPARE(ui_.refreshes, refreshes + 2);
    QVERIFY(send(cmd_poll));
    panel_->set_record(second);
    QVERIFY(send(cmd_poll));
    QTRY_COMPARE(ui_.refreshes, refreshes + 3);
    QTest::qWait(100);
    QCOMPARE(ui_.refreshes, refreshes + 3);
    QCOMPARE(written_bytes(link_->settings().load()), written_bytes(second));
  }

  void bad_crc_replies_change_nothing() {
    const Tsettings before = link_->settings().load();
    panel_->set_record(patterned_record(60));
    const int refreshes = ui_.refreshes;
    const int reports_out = panel_->reports_out();
    panel_->corrupt_replies(1);
    QVERIFY(send(cmd_poll));
    QTRY_VERIFY(panel_->reports_out() >= reports_out + 4);
    QTest::qWait(100);
    QCOMPARE(all_bytes(link_->settings().load()), all_bytes(before));
    QCOMPARE(ui_.refreshes, refreshes);

    QVERIFY(send(cmd_poll));
    QTRY_COMPARE(ui_.refreshes, refreshes + 1);
    QCOMPARE(written_bytes(link_->settings().load()), written_bytes(patterned_record(60)));
  }

  void boot_loader_is_told_by_the_product_name_data() {
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("boot");
    QTest::newRow("blank before") << "TM-84D (boot)" << true;
    QTest::newRow("right after") << "TM-84D(boot)" << true;
    QTest::newRow("at the start") << "(boot)TM-84D" << false;
  }
  void boot_loader_is_told_by_the_product_name() {
    QFETCH(QString, product);
    QFETCH(bool, boot);
    panel_->set_boot_name(product.toStdString());
    ui_.update_buttons.reset();
    QVERIFY(send(cmd_boot));
    QTRY_VERIFY_WITH_TIMEOUT(ui_.identity.name == product.toStdString() && link_->connected(), 10000);
    QCOMPARE(link_->boot_mode(), boot);
    QCOMPARE(ui_.controls, !boot);
    QCOMPARE(ui_.update_buttons, std::optional<bool>(boot));
    panel_->set_boot_name(sim::PanelIdentity{}.boot_product);
    // Back to normal: the panel leaves and arrives again; wait for that search to be done.
    QVERIFY(send(cmd_close));
    QTRY_VERIFY_WITH_TIMEOUT(ui_.identity.name == "TM-84D" && in_normal_mode(), 10000);
  }

  void only_the_exact_manufacturer_is_taken_data() {
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<bool>("taken");
    QTest::newRow("exact") << "QORA-T" << true;
    QTest::newRow("trailing blank") << "QORA-T " << false;
    QTest::newRow("lower case") << "qora-t" << false;
    QTest::newRow("prefix") << "QORA" << false;
  }
  void only_the_exact_manufacturer_is_taken() {
    QFETCH(QString, manufacturer);
    QFETCH(bool, taken);
    panel_->set_manufacturer(manufacturer.toStdString());
    QVERIFY(replug());
    QCOMPARE(link_->connected(), taken);
    QCOMPARE(ui_.controls, taken);
    QCOMPARE(ui_.identity.name, std::string(taken ? "TM-84D" : ""));
  }

  void version_texts_data() {
    QTest::addColumn<int>("release");
    QTest::addColumn<QString>("text");
    QTest::newRow("2.3") << 0x0203 << "2.3";
    QTest::newRow("0.0") << 0x0000 << "0.0";
    QTest::newRow("255.255") << 0xFFFF << "255.255";
  }
  void version_texts() {
    QFETCH(int, release);
    QFETCH(QString, text);
    panel_->set_release(static_cast<std::uint16_t>(release));
    QVERIFY(replug());
    QTRY_VERIFY(link_->connected());
    QCOMPARE(QString::fromStdString(ui_.identity.version), text);
  }

  void the_first_of_two_panels_is_taken() {
    auto second = plug_second_panel();
    if (QTest::currentTestFailed()) return;
    // Once the first leaves, the second is taken; back again, the first is listed after it.
    panel_->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(ui_.identity.serial == "SECOND" && link_->connected(), 10000);
    const int searches_before_plug = ui_.searches;
    panel_->plug();
    QTRY_VERIFY_WITH_TIMEOUT(ui_.searches > searches_before_plug && link_->connected(), 10000);
    QCOMPARE(QString::fromStdString(ui_.identity.serial), QString("SECOND"));
    second.reset();
    QTRY_VERIFY_WITH_TIMEOUT(ui_.identity.serial == "TM84D-000001" && link_->connected(), 10000);
  }

  // A save made for one panel never reaches another: here its panel leaves while the save
  // waits in the slot, and a second panel is opened before the worker takes it. Opening
  // another panel drops a save owed to the one that left, so neither gets it.
  void a_save_never_reaches_another_panel() {
    auto second = plug_second_panel();
    if (QTest::currentTestFailed()) return;
    bool second_opened = false;
    // Four searches come: the one below, and one for each change on the bus (the first panel
    // leaves, comes back, the second leaves). Waiting for all of them keeps a late one out of
    // the next test's count.
    const int searches = ui_.searches;
    // While refresh runs the worker waits for it, so the save placed here stays in the slot.
    // An earlier reply's refresh may come while the poll below holds the slot: the one of its
    // own reply comes after the slot is free.
    ui_.on_refresh = [&] {
      if (!link_->place(cmd_save, written_bytes(patterned_record(70)))) return;
      ui_.on_refresh = nullptr;
      panel_->unplug();
      link_->find_device();
      second_opened = link_->connected() && ui_.identity.serial == "SECOND";
    };
    QVERIFY(link_->place(cmd_poll));
    QTRY_VERIFY(!link_->pending() && !ui_.on_refresh);
    QVERIFY(second_opened);
    QVERIFY(!link_->wait_sent());
    // A save still owed would go out before the next request.
    const bool polled = send(cmd_poll);
    QVERIFY(received_of(*second, cmd_save).empty());
    QVERIFY(polled);
    // The first panel, back, is listed after the second, which stays open until it leaves.
    panel_->plug();
    second.reset();
    QTRY_VERIFY_WITH_TIMEOUT(
        ui_.searches == searches + 4 && ui_.identity.serial == "TM84D-000001" && in_normal_mode(), 10000);
    QVERIFY(send(cmd_poll));
    QVERIFY(received_of(*panel_, cmd_save).empty());
  }

  // A burst of changes elsewhere (a plug alone brings several) leaves the open panel alone:
  // the window is never disabled, and every save sent meanwhile arrives, in order.
  void changes_elsewhere_keep_the_panel_open_and_lose_no_save() {
    const std::size_t history = ui_.controls_history.size();
    const auto device = panel_->device_id();
    const int searches = ui_.searches;
    constexpr int arrivals = 5;
    sim::PanelOptions options;
    options.identity.manufacturer = "Someone else";
    std::vector<std::unique_ptr<SimulatedPanel>> others;
    std::vector<std::vector<std::uint8_t>> placed;
    QElapsedTimer timer;
    timer.start();
    // Saves go on until every change has been searched for; five arrive, then five leave.
    for (int change = 0; ui_.searches < searches + 2 * arrivals && !timer.hasExpired(20000); ++change) {
      if (change < arrivals) others.push_back(std::make_unique<SimulatedPanel>(*panel_, options));
      if (change >= arrivals && !others.empty()) others.pop_back();
      link_->wait_free([] { QCoreApplication::processEvents(); });
      placed.push_back(written_bytes(patterned_record(static_cast<std::uint8_t>(placed.size()))));
      QVERIFY(link_->place(cmd_save, placed.back()));
    }
    QCOMPARE(ui_.searches, searches + 2 * arrivals);
    QVERIFY(link_->wait_sent());
    QTRY_COMPARE(received_of(*panel_, cmd_save).size(), placed.size());
    const auto saves = received_of(*panel_, cmd_save);
    for (std::size_t i = 0; i < placed.size(); ++i) QCOMPARE(saves[i].payload, placed[i]);
    QCOMPARE(ui_.controls_history.size(), history);
    QCOMPARE(panel_->device_id(), device);
    QVERIFY(link_->connected() && ui_.controls);
  }

  void unplug_and_plug_disable_and_enable_the_controls() {
    panel_->unplug();
    QTRY_VERIFY(!ui_.controls && !link_->connected());
    panel_->plug();
    QTRY_VERIFY_WITH_TIMEOUT(ui_.controls && link_->connected(), 10000);
    QVERIFY(send(cmd_poll));
  }

  // The panel answers late while polls go out, ten times a second as the main window sends
  // them. Replies to polls sent before an edit's save arrive after it and show the panel
  // without the edit: they must neither undo it in the record nor, through the next edit's
  // save, on the panel. Two edits both stay, however late the panel: past the reply limit the
  // first save is sent again, and its late answer is still waited for.
  void edits_survive_late_replies_data() {
    QTest::addColumn<int>("delay_ms");
    QTest::addColumn<int>("gap_ms");
    QTest::addColumn<int>("poll_ms");
    // The product's 1 s and 8 s with its 5 s limit, scaled to the tests' limit: the first well
    // within it, the second past it, with the second edit after the first save is overdue.
    QTest::newRow("0.3 s late, edits 0.24 s apart") << 300 << 240 << 100;
    // Polled less often, so that 2.4 s of unanswered polls stay within what the panel can hold
    // (a full queue makes it refuse the host's reports, a case of its own).
    QTest::newRow("2.4 s late, edits 2.13 s apart") << 2400 << 2130 << 250;
  }
  void edits_survive_late_replies() {
    QFETCH(int, delay_ms);
    QFETCH(int, gap_ms);
    QFETCH(int, poll_ms);
    panel_->set_record(factory_settings());
    const int answered = ui_.refreshes;
    QVERIFY(send(cmd_poll));
    QTRY_COMPARE(written_bytes(link_->settings().load()), written_bytes(factory_settings()));
    QTRY_VERIFY(ui_.refreshes > answered);  // that poll's answer is in: every later one is late
    const int replies_before = panel_->reports_out();
    // A settings reply's reports, from its framing: a count taken around that poll would also
    // take in the end of an earlier test's reply still on its way.
    const SettingsBytes reply_payload{};
    const int reply_reports = static_cast<int>(sim::input_reports(*frame_packet(cmd_poll, reply_payload)).size());
    panel_->clear_received();
    panel_->set_reply_delay(std::chrono::milliseconds(delay_ms));
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [this] {
      if (!link_->boot_mode() && !link_->pending()) link_->place(cmd_poll);
    });
    const int refreshes = ui_.refreshes;
    tick.start(poll_ms);
    // The stream of late replies is under way once the first of them is in.
    QTRY_VERIFY_WITH_TIMEOUT(ui_.refreshes > refreshes, delay_ms + 10000);

    save_as_the_window_does([](Tsettings& s) { s.otype[2] = 3; });
    bool reverted = false;
    ui_.on_refresh = [&] { reverted = reverted || link_->settings().load().otype[2] != 3; };
    QTest::qWait(gap_ms);  // the operator's pace
    save_as_the_window_does([](Tsettings& s) { s.brg = 2; });
    // Events run meanwhile: the worker may be handing a refresh to this thread.
    QTRY_VERIFY_WITH_TIMEOUT(panel_->record().otype[2] == 3 && panel_->record().brg == 2, 10000);
    tick.stop();
    QTRY_VERIFY(!link_->pending());
    // Every request taken is answered with one settings reply: wait for the last of them.
    QTRY_VERIFY_WITH_TIMEOUT(panel_->reports_out() - replies_before ==
                                 reply_reports * static_cast<int>(panel_->received().size()),
                             delay_ms + 10000);
    // Once the late replies are in, the record is what the panel holds; nothing reverted.
    QTRY_COMPARE(written_bytes(link_->settings().load()), written_bytes(panel_->record()));
    QVERIFY(!reverted);
    const Tsettings record = link_->settings().load();
    QCOMPARE(int(record.otype[2]), 3);
    QCOMPARE(int(record.brg), 2);
    QCOMPARE(written_bytes(panel_->record()), written_bytes(record));
    for (const auto& save : received_of(*panel_, cmd_save)) QCOMPARE(int(save.payload[2]), 3);
  }

  // A save whose answer is lost is sent again once the reply limit has passed, with the record
  // as the operator has it; no reply to a poll takes the edit back meanwhile.
  void a_save_left_unanswered_is_sent_again() {
    QTRY_VERIFY(!link_->pending());
    panel_->drop_replies(1);
    save_as_the_window_does([](Tsettings& s) { s.brg = 3; });
    QTRY_COMPARE(received_of(*panel_, cmd_save).size(), std::size_t{1});
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [this] {
      if (!link_->pending()) link_->place(cmd_poll);
    });
    tick.start(100);
    bool reverted = false;
    ui_.on_refresh = [&] { reverted = reverted || link_->settings().load().brg != 3; };
    QTRY_VERIFY_WITH_TIMEOUT(received_of(*panel_, cmd_save).size() == 2, 15000);
    tick.stop();
    QCOMPARE(int(received_of(*panel_, cmd_save)[1].payload[25]), 3);  // brg
    QVERIFY(!reverted);
    QCOMPARE(int(link_->settings().load().brg), 3);
    QVERIFY(replug());  // a closed device forgets the answer that never came
  }

  // Last: after the main window closes nothing more is sent, and no request or save is said
  // to be placed.
  void nothing_is_sent_after_terminate() {
    QVERIFY(send(cmd_poll));
    panel_->clear_received();
    link_->terminate();
    QVERIFY(!link_->place(cmd_poll));
    QVERIFY(!link_->pending());
    QVERIFY(!link_->save([](Tsettings& s) { s.brg = 1; }));
    QVERIFY(!link_->pending());
    QVERIFY(!link_->wait_sent());
    QVERIFY(!link_->send_and_wait(cmd_poll));
    QTest::qWait(100);
    QVERIFY(panel_->received().empty());
  }
};

}  // namespace tm84d::test

QTEST_GUILESS_MAIN(tm84d::test::LinkPanelTest)
#include "link_panel_test.moc"
