// A panel listed without read-write access (no access rule): it is not taken as connected,
// the operator is told once which node it is and how to grant access, in the windows'
// language and in the words of the remedy that the tool, the manual pages and the README give,
// and a panel that can be written to is taken as soon as it arrives. A node that fails to open
// for another reason is told with that reason instead.
#include <QTemporaryDir>
#include <QtTest>

#include "link/access_diagnosis.h"
#include "link/link.h"
#include "mainwindow/program.h"
#include "mainwindow/program_messages.h"
#include "mainwindow/translations.h"
#include "mainwindow/umain.h"
#include "sim/simulated_panel.h"
#include "tests/mainwindow/scripted_dialogs.h"
#include "update/uu.h"

Q_DECLARE_METATYPE(tm84d::Language)

using tm84d::sim::PanelOptions;
using tm84d::sim::SimulatedPanel;

namespace {

constexpr int wait_ms = 10000;

QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

PanelOptions query_only() {
  PanelOptions options;
  options.read_write = false;
  return options;
}

}  // namespace

class NoAccessTest : public QObject {
  Q_OBJECT

 private slots:
  void panel_without_access_is_reported_once_and_stays_disabled_data();
  void panel_without_access_is_reported_once_and_stays_disabled();
  void a_node_that_fails_otherwise_is_told_with_its_error_data();
  void a_node_that_fails_otherwise_is_told_with_its_error();
};

void NoAccessTest::panel_without_access_is_reported_once_and_stays_disabled_data() {
  QTest::addColumn<tm84d::Language>("language");
  QTest::addColumn<QString>("told");  // %1 is the node
  QTest::newRow("russian") << tm84d::Language::russian
                           << QStringLiteral("Пульт TM-84D найден (%1), но доступ к нему запрещён. ") +
                                  text_of(tm84d::access_remedy().russian);
  QTest::newRow("english") << tm84d::Language::english
                           << QStringLiteral("A TM-84D panel was found (%1), but access to it is denied. ") +
                                  text_of(tm84d::access_remedy().english);
}

void NoAccessTest::panel_without_access_is_reported_once_and_stays_disabled() {
  QFETCH(tm84d::Language, language);
  QFETCH(QString, told);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const std::filesystem::path socket = dir.filePath(QStringLiteral("bus")).toStdString();
  auto panel = std::make_unique<SimulatedPanel>(socket, query_only());
  qputenv("HIDLIB_VIRTUAL_BUS", QByteArray(socket.c_str()));

  tm84d::test::ScriptedDialogs dialogs;
  tm84d::Program program(dialogs, dir.path().toStdString(), language);
  tm84d::Tfmain& main = program.main_window();
  main.show();
  main.activateWindow();
  QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages().size(), 1, wait_ms);
  const tm84d::test::Asked box = dialogs.messages().front();
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.title, language == tm84d::Language::russian ? QStringLiteral("Обновление программного обеспечения")
                                                           : QStringLiteral("Firmware update"));
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  const QString node = QStringLiteral("virtual-bus:%1").arg(*panel->device_id());
  QCOMPARE(box.text, told.arg(node));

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

void NoAccessTest::a_node_that_fails_otherwise_is_told_with_its_error_data() {
  QTest::addColumn<tm84d::Language>("language");
  QTest::addColumn<int>("error");
  QTest::addColumn<QString>("told");
  QTest::newRow("russian, gone") << tm84d::Language::russian << ENODEV
                                 << QStringLiteral("Пульт TM-84D найден (/dev/hidraw3), но открыть его не удалось: "
                                                   "Нет такого устройства.");
  QTest::newRow("english, busy") << tm84d::Language::english << EBUSY
                                 << QStringLiteral("A TM-84D panel was found (/dev/hidraw3), but it could not be "
                                                   "opened: Device or resource busy.");
  QTest::newRow("english, an error without words of its own") << tm84d::Language::english << EXDEV
                                 << QStringLiteral("A TM-84D panel was found (/dev/hidraw3), but it could not be "
                                                   "opened: system error EXDEV.");
  QTest::newRow("english, not permitted") << tm84d::Language::english << EPERM
                                          << QStringLiteral("A TM-84D panel was found (/dev/hidraw3), but access to "
                                                            "it is denied. ") +
                                                 text_of(tm84d::access_remedy().english);
}

void NoAccessTest::a_node_that_fails_otherwise_is_told_with_its_error() {
  QFETCH(tm84d::Language, language);
  QFETCH(int, error);
  QFETCH(QString, told);
  const tm84d::Translations translations(language);
  QCOMPARE(tm84d::no_access_text("/dev/hidraw3", error, language), told);
}

QTEST_MAIN(NoAccessTest)
#include "tst_mainwindow_no_access.moc"
