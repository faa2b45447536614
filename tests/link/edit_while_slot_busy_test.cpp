// The real main window, link and library against a simulated panel that takes one report a
// millisecond: an edit made while a long request holds the slot, with a poll reply replacing
// the record meanwhile, is in the bytes the window's save sends.
#include <QComboBox>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "link/commands.h"
#include "link/framing.h"
#include "link/link.h"
#include "mainwindow/program.h"
#include "mainwindow/umain.h"
#include "recording_ui.h"
#include "sim/simulated_panel.h"
#include "tests/mainwindow/scripted_dialogs.h"

namespace tm84d::test {

class EditWhileSlotBusyTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<sim::SimulatedPanel> panel_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<Program> program_;

  std::vector<std::vector<std::uint8_t>> saves() const {
    std::vector<std::vector<std::uint8_t>> found;
    for (const auto& packet : panel_->received())
      if (packet.cmd == cmd_save) found.push_back(packet.payload);
    return found;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    const std::string socket = dir_.filePath(QStringLiteral("bus")).toStdString();
    sim::PanelOptions options;
    options.paced = true;
    panel_ = std::make_unique<sim::SimulatedPanel>(socket, options);
    qputenv("HIDLIB_VIRTUAL_BUS", QByteArray(socket.c_str()));
    program_ = std::make_unique<Program>(dialogs_, dir_.path().toStdString());
    Tfmain& main = program_->main_window();
    main.show();
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(program_->link().connected(), 10000);
  }

  void cleanupTestCase() {
    program_.reset();
    panel_.reset();
  }

  // The edit goes into the record before the save waits for the slot; the poll reply that
  // comes during the wait holds the panel's older record and replaces the whole record. The
  // save must still send the edit.
  void edit_made_while_a_long_request_holds_the_slot() {
    auto* tout1 = program_->main_window().findChild<QComboBox*>(QStringLiteral("tout1"));
    QVERIFY(tout1);
    Tsettings old = factory_settings();
    old.otype[1] = 0;
    panel_->set_record(old);
    QTRY_COMPARE_WITH_TIMEOUT(tout1->currentIndex(), 0, 10000);
    panel_->clear_received();

    Link& link = program_->link();
    panel_->set_reply_delay(std::chrono::milliseconds(2000));
    link.wait_free({});
    QVERIFY(link.place(cmd_poll));
    QVERIFY(link.wait_sent());  // its reply, the old record, comes two seconds from now
    link.wait_free({});
    // 1,130 reports at one a millisecond: the slot stays taken for over a second.
    QVERIFY(link.place(cmd_write_eep, std::vector<std::uint8_t>(max_payload, 0x5A)));
    // Runs inside the save's wait, once the edit is in the record: waits there until the
    // poll's reply has replaced the record.
    bool replaced_during_wait = false;
    QTimer::singleShot(0, this, [&] {
      const bool edited = link.settings().load().otype[1] == 3;
      replaced_during_wait = edited && link.pending() &&
                             poll_until([&] { return link.settings().load().otype[1] == 0; });
    });
    tout1->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(tout1, Qt::Key_End);  // "Pulse 400 ms": otype[1] = 3, then save
    QVERIFY(replaced_during_wait);

    QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), 10000);
    QCOMPARE(int(saves().front()[1]), 3);
    // The save waited for the long request, which went out first.
    const auto received = panel_->received();
    const auto first = [&](std::uint8_t cmd) {
      return std::find_if(received.begin(), received.end(), [cmd](const sim::Received& r) { return r.cmd == cmd; });
    };
    QVERIFY(first(cmd_write_eep) < first(cmd_save));
    panel_->set_reply_delay(std::chrono::milliseconds(0));
  }
};

}  // namespace tm84d::test

QTEST_MAIN(tm84d::test::EditWhileSlotBusyTest)
#include "edit_while_slot_busy_test.moc"
