// The simulator's window on the offscreen platform, over a real simulated panel.
#include "sim/panel_window.h"
#include "sim/panels_window.h"


#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLocalSocket>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "link/commands.h"
#include "tests/sim/boot_arrival.h"
#include "sim/control_channels.h"
#include "tests/sim/panel_host.h"
#include "tests/sim/sim_test_util.h"

namespace tm84d::sim {
namespace {

// Supplies the paths for the panels' buses, the control socket and the plain file that must
// survive, so tests don't share a fixed name.
std::string socket_name() { return testing_util::unique_socket_path("tm84d-win-"); }

}  // namespace

// Qt Test runs the private slots as separate tests, and each builds its own panel and window.
// State is changed from one side, by mouse, by direct call or over a socket, and checked on the
// other.
class PanelWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this slot first and then runs light_colours() once per row, with the columns
  // fetched by name.
  void light_colours_data() {
    QTest::addColumn<int>("colour");
    QTest::addColumn<int>("brg");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("unlit at full brightness") << 0 << 7 << QColor(48, 48, 48);
    QTest::newRow("green at 100 %") << 1 << 7 << QColor(0, 220, 0);
    QTest::newRow("red at 100 %") << 2 << 7 << QColor(230, 0, 0);
    QTest::newRow("yellow at 100 %") << 3 << 7 << QColor(240, 210, 0);
    // Colour 6 keeps its low two bits, 2, and brightness 15 its low three, 7, so the result equals
    // plain red at full brightness.
    QTest::newRow("stray bits ignored") << 2 + 4 << 7 + 8 << QColor(230, 0, 0);
    // Dimming blends towards the unlit grey, not towards black. The expected value lies about 39 %
    // of the way from (48, 48, 48) to (230, 0, 0): red 48 + 0.39 * 182 = 119, green and blue 48 -
    // 0.39 * 48 = 29.
    QTest::newRow("red at 12 % is dim but red") << 2 << 0 << QColor(119, 29, 29);
  }
  void light_colours() {
    QFETCH(int, colour);
    QFETCH(int, brg);
    QFETCH(QColor, expected);
    QCOMPARE(key_light_colour(colour, brg), expected);
  }

  // The two caption lines are joined by a line break, and Cyrillic text must survive the way
  // through the record. refresh() is called directly, so the checks need not wait for the event
  // loop.
  void keys_show_captions_and_live_colours() {
    SimulatedPanel panel(socket_name());
    Tsettings s = panel.record();
    store_caption(s, 0, 0, "ПУСК");
    store_caption(s, 0, 1, "Линия 2");
    // Fixes the brightness the expected colours below are computed with.
    s.brg = 7;
    s.source[4] = 0;
    panel.set_record(s);
    panel.press(1);
    PanelWindow window(panel);
    window.refresh();
    QCOMPARE(window.key_button(0)->text(), QString("ПУСК\nЛиния 2"));
    QCOMPARE(window.key_button(2)->text(), QString("BUTTON\n3"));
    const auto button_colour = [&](int k) {
      return window.key_button(k)->palette().color(QPalette::Button);
    };
    QCOMPARE(button_colour(0), key_light_colour(1, 7));  // inactive green
    QCOMPARE(button_colour(1), key_light_colour(2, 7));  // active red: its output is on
    QCOMPARE(button_colour(4), key_light_colour(0, 7));  // no light source
    QCOMPARE(window.output_lamp(1)->palette().color(QPalette::Window), QColor(0, 200, 0));
    QCOMPARE(window.output_lamp(0)->palette().color(QPalette::Window), QColor(90, 90, 90));
  }

  // Press and release are sent apart so that the hold between them can be seen on the panel.
  void clicks_press_keys_flip_inputs_and_turn_the_key_switch() {
    SimulatedPanel panel(socket_name());
    PanelWindow window(panel);
    window.show();
    // Mouse events are sent only once the window is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mousePress(window.key_button(2), Qt::LeftButton);
    QVERIFY(panel.key_held(2));
    QTest::mouseRelease(window.key_button(2), Qt::LeftButton);
    QVERIFY(!panel.key_held(2));
    QVERIFY(panel.output(2));  // a toggle key: one click switched it on
    window.gpi_box(3)->click();
    QVERIFY(panel.gpi(3));
    window.key_switch_box()->click();
    QVERIFY(panel.key_switch());
    window.plugged_box()->click();
    QVERIFY(!panel.plugged());
    // The panel's state has changed by now, but the label follows in the event loop, so this check
    // has to wait.
    QTRY_VERIFY(window.identity_label()->text().contains("unplugged"));
  }

  // Plays a short update as the host: erase first, then one flash block, which the window must
  // count.
  void boot_loader_shows_itself_and_the_updates_progress() {
    SimulatedPanel panel(socket_name());
    PanelWindow window(panel);
    QVERIFY(!window.showing_boot_loader());
    QVERIFY(testing_util::enter_boot_and_wait(panel));
    QTRY_VERIFY(window.showing_boot_loader());
    QVERIFY(window.boot_label()->text().contains("Waiting"));
    // The id is taken after the panel has entered the boot loader, so the host opens the device
    // that is on the bus now.
    testing_util::PanelHost host(panel.socket_path().string(), *panel.device_id());
    QVERIFY(host.send(cmd_erase, testing_util::be16(0)));
    // One block of 512 bytes for address 0; it makes the count of exactly one flash write below.
    QVERIFY(host.send(cmd_write_flash,
                      testing_util::block_payload(0, std::vector<std::uint8_t>(512, 1))));
    QTRY_VERIFY(window.boot_label()->text().contains("1 flash and 0 EEPROM"));
    QVERIFY(window.identity_label()->text().contains("TM-84D(boot)"));
  }

  // Chooser entry 0 shows the panels together and entry n shows panel n alone. Numbers here start
  // at 1, like the panel_window() argument.
  void several_panels_side_by_side_or_one_chosen() {
    SimulatedPanel first(socket_name());
    SimulatedPanel second(first, {});
    // Set before the window exists, so its box must read the panel's state when built, and for the
    // second panel alone.
    second.set_key_switch(true);
    PanelsWindow window({&first, &second});
    window.show();
    QVERIFY(window.panel_window(1)->isVisible() && window.panel_window(2)->isVisible());
    QVERIFY(window.panel_window(1)->x() != window.panel_window(2)->x());
    QVERIFY(!window.panel_window(1)->key_switch_box()->isChecked());
    QVERIFY(window.panel_window(2)->key_switch_box()->isChecked());
    window.chooser()->setCurrentIndex(2);
    QVERIFY(!window.panel_window(1)->isVisible() && window.panel_window(2)->isVisible());
    window.show_panel(0);
    QVERIFY(window.panel_window(1)->isVisible() && window.panel_window(2)->isVisible());
    QTest::mouseClick(window.panel_window(1)->plugged_box(), Qt::LeftButton);
    // The click must unplug the first panel without touching its neighbour, hence the check of the
    // second afterwards.
    QVERIFY(first.wait_for([](const SimulatedPanel& p) { return !p.plugged(); }, std::chrono::seconds(10)));
    QVERIFY(second.plugged());
  }

  // A failed listen() must leave the file whole and the control object usable, as the same object
  // then listens on a free path.
  void control_socket_answers_each_client_and_keeps_other_files() {
    SimulatedPanel panel(socket_name());
    ControlChannels control(panel);
    const QString taken = QString::fromStdString(socket_name());
    {
      QFile file(taken);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("keep me");
    }
    QString error;
    QVERIFY(!control.listen(taken, error));
    QVERIFY(error.contains("not a socket"));
    QFile kept(taken);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
    kept.remove();

    const QString path = QString::fromStdString(socket_name());
    QVERIFY2(control.listen(path, error), qPrintable(error));
    QLocalSocket client;
    client.connectToServer(path);
    QVERIFY(client.waitForConnected(10000));
    // "press 2" is complete and gets "ok"; "mo" must be kept until "de" and the line end arrive,
    // then answered with "normal" and "ok".
    client.write("press 2\nmo");
    client.write("de\n");  // a line may arrive in pieces
    QByteArray answer;
    // The answer can come in pieces as well, so they are gathered until the end is there; the
    // exact comparison follows.
    QTRY_VERIFY((answer += client.readAll()).endsWith("normal\nok\n"));
    QCOMPARE(answer, QByteArray("ok\nnormal\nok\n"));
    // The control socket counts keys from 1, the panel from 0: key 2 there is key 1 here.
    QVERIFY(panel.key_held(1));
  }
};

}  // namespace tm84d::sim

// Supplies main() with an application object. The moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tm84d::sim::PanelWindowTest)
#include "panel_window_test.moc"
