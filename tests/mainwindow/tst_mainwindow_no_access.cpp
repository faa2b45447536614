// A panel listed without read-write access (no access rule): it is not taken as connected,
// the operator is told once which node it is and how to grant access, and a panel that can be
// written to is taken as soon as it arrives.
#include <QTemporaryDir>
#include <QtTest>

#include "link/link.h"
#include "mainwindow/program.h"
#include "mainwindow/umain.h"
#include "sim/simulated_panel.h"
#include "tests/mainwindow/scripted_dialogs.h"
#include "update/uu.h"

using tm84d::sim::PanelOptions;
using tm84d::sim::SimulatedPanel;

namespace {

constexpr int wait_ms = 10000;

PanelOptions query_only() {
  PanelOptions options;
  options.read_write = false;
  return options;
}

}  // namespace

class NoAccessTest : public QObject {
  Q_OBJECT

 private slots:
  void panel_without_access_is_reported_once_and_stays_disabled();
};

void NoAccessTest::panel_without_access_is_reported_once_and_stays_disabled() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const std::filesystem::path socket = dir.filePath(QStringLiteral("bus")).toStdString();
  auto panel = std::make_unique<SimulatedPanel>(socket, query_only());
  qputenv("HIDLIB_VIRTUAL_BUS", QByteArray(socket.c_str()));

  tm84d::test::ScriptedDialogs dialogs;
  tm84d::Program program(dialogs, dir.path().toStdString());
  tm84d::Tfmain& main = program.main_window();
  main.show();
  main.activateWindow();
  QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages().size(), 1, wait_ms);
  const tm84d::test::Asked told = dialogs.messages().front();
  QCOMPARE(told.icon, QMessageBox::Warning);
  QCOMPARE(told.title, QStringLiteral("Обновление программного обеспечения"));
  QCOMPARE(told.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  const QString node = QStringLiteral("virtual-bus:%1").arg(*panel->device_id());
  QVERIFY2(told.text.contains(QStringLiteral("(%1)").arg(node)), qPrintable(told.text));
  QVERIFY2(told.text.contains(QStringLiteral("доступ к нему запрещён")), qPrintable(told.text));
  QVERIFY2(told.text.contains(QStringLiteral("70-tm84d.rules")), qPrintable(told.text));
  QVERIFY(!told.text.contains(QLatin1Char('\n')));

  auto* tout0 = main.findChild<QWidget*>(QStringLiteral("tout0"));
  QVERIFY(tout0 != nullptr);
  QVERIFY(!tout0->isEnabled());
  QVERIFY(!program.link().connected());
  QCOMPARE(program.update_window().device_name(), QStringLiteral("TM-84D"));

  // Another device arriving makes the program search again: the same node is not told twice.
  PanelOptions other;
  other.identity.manufacturer = "Other";
  other.identity.serial = "OTHER-1";
  auto bystander = std::make_unique<SimulatedPanel>(*panel, other);
  bystander.reset();
  QTest::qWait(300);
  QCOMPARE(dialogs.messages().size(), 1);
  QVERIFY(!tout0->isEnabled());
  QVERIFY(!program.link().connected());

  // Once the user may write to the panel (here: it comes back with access), it is taken.
  auto writable = std::make_unique<SimulatedPanel>(*panel, PanelOptions{});
  panel->unplug();
  QTRY_VERIFY_WITH_TIMEOUT(tout0->isEnabled(), wait_ms);
  QVERIFY(program.link().connected());
  QCOMPARE(dialogs.messages().size(), 1);
  program.main_window().close();
}

QTEST_MAIN(NoAccessTest)
#include "tst_mainwindow_no_access.moc"
