// The window beside the command-line tool on one panel: the window does not take a panel the
// tool works with, tells the operator once who holds it, and takes it once it is free; a tool
// started while the window has the panel is refused and told that the window holds it.
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "link/link.h"
#include "mainwindow/program.h"
#include "mainwindow/umain.h"
#include "sim/simulated_panel.h"
#include "tests/mainwindow/scripted_dialogs.h"

using tm84d::sim::SimulatedPanel;

namespace {

constexpr int wait_ms = 20000;

}  // namespace

class HeldTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void window_waits_for_the_panel_the_tool_holds();
  void tool_is_refused_while_the_window_holds_the_panel();

 private:
  std::unique_ptr<QProcess> tool(const QStringList& args);
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<SimulatedPanel> panel_;
};

void HeldTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  const QString bus = dir_->filePath(QStringLiteral("bus"));
  panel_ = std::make_unique<SimulatedPanel>(bus.toStdString());
  qputenv("HIDLIB_VIRTUAL_BUS", bus.toLocal8Bit());
}

void HeldTest::cleanup() {
  panel_.reset();
  dir_.reset();
}

std::unique_ptr<QProcess> HeldTest::tool(const QStringList& args) {
  auto process = std::make_unique<QProcess>();
  process->start(QStringLiteral(TM84D_CLI), args);
  return process;
}

void HeldTest::window_waits_for_the_panel_the_tool_holds() {
  // reset asks before it acts, with the panel open and held.
  const auto holder = tool({QStringLiteral("reset"), QStringLiteral("--timeout"), QStringLiteral("60")});
  QString asked;
  QTRY_VERIFY_WITH_TIMEOUT((asked += QString::fromUtf8(holder->readAllStandardError())).contains("[y/N]"), wait_ms);

  tm84d::test::ScriptedDialogs dialogs;
  tm84d::Program program(dialogs, dir_->path().toStdString());
  tm84d::Tfmain& main = program.main_window();
  main.show();
  main.activateWindow();
  QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages().size(), 1, wait_ms);
  const tm84d::test::Asked told = dialogs.messages().front();
  QCOMPARE(told.icon, QMessageBox::Warning);
  const QString who = QStringLiteral("tm84d-cli (процесс %1, пользователь ").arg(holder->processId());
  QVERIFY2(told.text.contains(who), qPrintable(told.text));
  QVERIFY2(told.text.contains(QStringLiteral("Окно подключится к пульту, когда он освободится.")),
           qPrintable(told.text));
  auto* tout0 = main.findChild<QWidget*>(QStringLiteral("tout0"));
  QVERIFY(tout0 != nullptr);
  QVERIFY(!tout0->isEnabled());
  QVERIFY(!program.link().connected());
  QVERIFY(program.link().panel_held().has_value());

  // Searches go on while the panel is held; the operator is not told again.
  QTest::qWait(600);
  QCOMPARE(dialogs.messages().size(), 1);
  QVERIFY(!program.link().connected());

  holder->closeWriteChannel();  // no answer is no: the tool ends and gives the panel up
  QVERIFY(holder->waitForFinished(wait_ms));
  QCOMPARE(holder->exitCode(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(tout0->isEnabled(), wait_ms);
  QVERIFY(program.link().connected());
  QCOMPARE(dialogs.messages().size(), 1);
  main.close();
}

void HeldTest::tool_is_refused_while_the_window_holds_the_panel() {
  tm84d::test::ScriptedDialogs dialogs;
  tm84d::Program program(dialogs, dir_->path().toStdString());
  tm84d::Tfmain& main = program.main_window();
  main.show();
  main.activateWindow();
  auto* tout0 = main.findChild<QWidget*>(QStringLiteral("tout0"));
  QVERIFY(tout0 != nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(tout0->isEnabled(), wait_ms);
  const auto before = panel_->record();

  const auto run = tool({QStringLiteral("set"), QStringLiteral("key1.otype=Pulse 400 ms")});
  // The window's own event loop keeps running while the tool tries.
  QTRY_VERIFY_WITH_TIMEOUT(run->state() == QProcess::NotRunning, wait_ms);
  const QString err = QString::fromUtf8(run->readAllStandardError());
  QCOMPARE(run->exitCode(), 6);
  const QString who = QStringLiteral("in use by %1 (process %2, user ")
                          .arg(QString::fromLocal8Bit(program_invocation_short_name))
                          .arg(::getpid());
  QVERIFY2(err.contains(who), qPrintable(err));
  QCOMPARE(panel_->record().otype[0], before.otype[0]);
  QVERIFY(tout0->isEnabled());
  main.close();
}

QTEST_MAIN(HeldTest)
#include "tst_mainwindow_held.moc"
