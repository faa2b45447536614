// The update window's design and its own behaviour, with a link that has no device: what
// the window shows and does before any panel is involved.
#include <QFontInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/update/update_harness.h"
#include "widgets/window_font.h"

namespace tm84d {

// Builds a fresh Tfu on the stack in each test and calls by hand what a link would call
// (panel_opened, show_identity, show_link_message), then reads the result from the child widgets,
// the getters or the boxes recorded by the scripted dialogs. Child widgets are looked up by object
// name, so renaming one in the window breaks these tests. The link and the dialogs are members
// shared by all tests, and boxes recorded in one test are still there in the next unless it clears
// them.
class UpdateWindowDesignTest : public QObject {
  Q_OBJECT

 private:
  // Declared before link_, which is constructed with a reference to it: members are built in this
  // order and destroyed in reverse.
  UpdateWindowUi ui_;
  Link link_{ui_};
  ScriptedDialogs dialogs_;

 private slots:
  void design_of_a_new_window() {
    // Declared before tfu, so it is still alive when tfu is destroyed.
    QWidget main_window;
    main_window.setGeometry(100, 100, 500, 400);
    Tfu tfu(link_, dialogs_, &main_window);
    QCOMPARE(tfu.windowTitle(), QStringLiteral("Update FW"));
    QVERIFY(!(tfu.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(tfu.windowFlags() & Qt::WindowSystemMenuHint));
    QCOMPARE(tfu.size(), QSize(147, 286));
    // pixelSize() gives -1 for a font sized in points, so this also holds the window to a size in
    // pixels.
    QCOMPARE(tfu.font().pixelSize(), 11);
    QVERIFY(tfu.font().bold());
    // The main window's face, so no text of the program is set in a second one.
    QCOMPARE(QFontInfo(tfu.font()).family(), window_font_family());
    QCOMPARE(tfu.palette().color(QPalette::Window), QColor(233, 233, 233));

    struct Expected {
      const char* name;
      QRect geometry;
      QString text;
      bool enabled;
    };
    // The state before any panel_opened call: choosing a file is barred, while closing and the
    // settings reset are offered.
    const Expected buttons[] = {
        {"cancel", {10, 10, 127, 25}, QStringLiteral("Закрыть"), true},
        {"select", {10, 220, 127, 25}, QStringLiteral("ВЫБРАТЬ ФАЙЛ"), false},
        {"def", {10, 251, 127, 25}, QStringLiteral("Сброс настроек"), true},
    };
    for (const auto& e : buttons) {
      auto* b = tfu.findChild<QPushButton*>(QString::fromLatin1(e.name));
      // A failed check returns from the test, so the pointer is not used when null; the name as
      // message tells which row of the table failed.
      QVERIFY2(b != nullptr, e.name);
      QCOMPARE(b->geometry(), e.geometry);
      QCOMPARE(b->text(), e.text);
      QCOMPARE(b->isEnabled(), e.enabled);
    }
    const std::pair<const char*, QRect> texts[] = {
        {"dev_name", {6, 23, 100, 21}}, {"dev_serial", {6, 73, 100, 21}}, {"dev_version", {6, 123, 100, 21}}};
    for (const auto& [name, geometry] : texts) {
      auto* text = tfu.findChild<QLineEdit*>(QString::fromLatin1(name));
      QVERIFY2(text != nullptr, name);
      // Relative to Panel1, the parent checked below, and not to the window: moving the panel
      // leaves these numbers as they are.
      QCOMPARE(text->geometry(), geometry);
      QVERIFY(text->isReadOnly());
      QVERIFY(text->text().isEmpty());
      QCOMPARE(text->parentWidget()->objectName(), QStringLiteral("Panel1"));
    }
    auto* indicator = tfu.findChild<QWidget*>(QStringLiteral("OpenIndicator"));
    QVERIFY(indicator != nullptr);
    QCOMPARE(indicator->geometry(), QRect(112, 23, 9, 21));
    // White until a panel is reported, green afterwards; firmware mode is enough for green.
    QCOMPARE(indicator->palette().color(QPalette::Window), QColor(Qt::white));
    tfu.panel_opened(PanelState::firmware);
    QCOMPARE(indicator->palette().color(QPalette::Window), QColor(0, 255, 0));

    auto* bar = tfu.findChild<QProgressBar*>(QStringLiteral("pb"));
    QCOMPARE(bar->geometry(), QRect(10, 197, 127, 17));
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    auto* timer = tfu.findChild<QTimer*>(QStringLiteral("tmrb"));
    // The timer already runs in a window that was never shown, at the slow interval of 2000 ms.
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 2000);
  }

  void centred_once_over_the_main_window_data() {
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QPoint>("expected");
    // Half the size difference is added to the main window's corner: x = 100 + (500 - 147) / 2 =
    // 100 + 176 = 276, y = 100 + (401 - 286) / 2 = 100 + 57 = 157.
    QTest::newRow("larger main window, odd difference") << QRect(100, 100, 500, 401) << QPoint(276, 157);
    // Negative differences tell truncation from rounding down: (100 - 147) / 2 is -23 and (101 -
    // 286) / 2 is -92, where rounding down would give -24 and -93.
    QTest::newRow("smaller main window, halves toward zero") << QRect(0, 0, 100, 101) << QPoint(-23, -92);
  }
  void centred_once_over_the_main_window() {
    QFETCH(QRect, main);
    QFETCH(QPoint, expected);
    QWidget main_window;
    main_window.setGeometry(main);
    Tfu tfu(link_, dialogs_, &main_window);
    QCOMPARE(tfu.pos(), expected);
    // The main window moves after construction, yet neither the first show nor a second one after
    // hiding may follow it: the position is settled in the constructor.
    main_window.move(main.topLeft() + QPoint(300, 300));
    tfu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tfu));
    tfu.hide();
    tfu.show();
    QCOMPARE(tfu.pos(), expected);
    tfu.hide();
  }

  void link_messages_data() {
    QTest::addColumn<int>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << static_cast<int>(LinkMessage::update_succeeded)
                             << QStringLiteral("Обновление завершено успешно!");
    QTest::newRow("failure") << static_cast<int>(LinkMessage::update_failed)
                             << QStringLiteral("Ошибка в процессе обновления");
    QTest::newRow("error") << static_cast<int>(LinkMessage::error) << QStringLiteral("Error!");
    QTest::newRow("reset") << static_cast<int>(LinkMessage::settings_reset)
                           << QStringLiteral("Настройки сброшены!");
  }
  void link_messages() {
    QFETCH(int, message);
    QFETCH(QString, text);
    Tfu tfu(link_, dialogs_, nullptr);
    // Drops boxes left by earlier rows and tests, so that the count of one below belongs to this
    // message alone.
    dialogs_.shown.clear();
    tfu.show_link_message(static_cast<LinkMessage>(message));
    QCOMPARE(dialogs_.shown.size(), std::size_t{1});
    const auto& box = dialogs_.shown[0];
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QStringLiteral("Обновление программного обеспечения"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.owner, &tfu);
  }

  void what_the_link_sets() {
    Tfu tfu(link_, dialogs_, nullptr);
    tfu.show_identity({"TM-84D(boot)", "TM84D-000042", "1.10"});
    QCOMPARE(tfu.device_name(), QStringLiteral("TM-84D(boot)"));
    QCOMPARE(tfu.device_serial(), QStringLiteral("TM84D-000042"));
    QCOMPARE(tfu.device_version(), QStringLiteral("1.10"));
    // An empty identity must wipe the previous one, or the window would go on naming a panel that
    // is gone.
    tfu.show_identity({});
    QVERIFY(tfu.device_name().isEmpty() && tfu.device_serial().isEmpty() && tfu.device_version().isEmpty());
    auto* select = tfu.findChild<QPushButton*>(QStringLiteral("select"));
    auto* def = tfu.findChild<QPushButton*>(QStringLiteral("def"));
    // Both buttons follow the panel's mode: enabled for the boot loader and disabled again for
    // firmware, including def, which starts out enabled.
    tfu.panel_opened(PanelState::boot_loader);
    QVERIFY(select->isEnabled() && def->isEnabled());
    tfu.panel_opened(PanelState::firmware);
    QVERIFY(!select->isEnabled() && !def->isEnabled());
  }

  // An acknowledged success raises update_done and sets the timer to 100 ms, so the window
  // closes on the next tick; showing lowers the flag again, and a hidden window stays hidden.
  void showing_resets_and_update_done_closes() {
    Tfu tfu(link_, dialogs_, nullptr);
    auto* tmrb = tfu.findChild<QTimer*>(QStringLiteral("tmrb"));
    // A failure is shown too but must leave the flag down, since the flag is what closes the
    // window.
    tfu.show_link_message(LinkMessage::update_failed);
    QVERIFY(!tfu.update_done());
    tfu.show_link_message(LinkMessage::update_succeeded);
    QVERIFY(tfu.update_done());
    QCOMPARE(tmrb->interval(), 100);
    // No event loop has run since the success, so the timer has had no chance to act on the flag
    // before showing lowers it.
    tfu.show();
    QVERIFY(!tfu.updating());
    QVERIFY(!tfu.update_done());
    QCOMPARE(tfu.findChild<QProgressBar*>(QStringLiteral("pb"))->value(), 0);
    tfu.show_link_message(LinkMessage::update_succeeded);
    // The wait runs the event loop, which lets the timer tick and hide the window; 5000 ms is just
    // the upper limit.
    QTRY_VERIFY_WITH_TIMEOUT(!tfu.isVisible(), 5000);
    QVERIFY(tfu.update_done());
    // Room for further ticks at 100 ms: none may bring the window back or leave a command waiting
    // in the link.
    QTest::qWait(300);
    QVERIFY(!tfu.isVisible());
    QVERIFY(!link_.pending());
  }
};

}  // namespace tm84d

// Creates the application object before the test object, as widgets require. The moc include has
// to follow because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tm84d::UpdateWindowDesignTest)
#include "update_window_design_test.moc"
