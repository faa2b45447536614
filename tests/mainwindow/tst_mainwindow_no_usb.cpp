// A link that cannot be set up: the first activation reports it and closes the program.
#include <QtTest>

#include "mainwindow/program.h"
#include "mainwindow/umain.h"
#include "tests/mainwindow/scripted_dialogs.h"
#include "update/uu.h"

class NoUsbTest : public QObject {
  Q_OBJECT

 private slots:
  void failed_set_up_is_reported_and_closes();
};

void NoUsbTest::failed_set_up_is_reported_and_closes() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The library file cannot be written into a folder that does not exist.
  const std::filesystem::path missing = dir.filePath(QStringLiteral("missing/folder")).toStdString();
  tm84d::test::ScriptedDialogs dialogs;
  dialogs.message_answers.enqueue(QMessageBox::Cancel);
  tm84d::Program program(dialogs, missing);
  tm84d::Tfmain& main = program.main_window();
  main.show();
  main.activateWindow();
  QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages().size(), 1, 10000);
  QCOMPARE(tm84d::test::describe(dialogs.messages().front()),
           tm84d::test::describe(QMessageBox::Critical,
                                 QStringLiteral("Обновление программного обеспечения"),
                                 QStringLiteral("Не удалось инициализировать USB!"),
                                 QMessageBox::Ok | QMessageBox::Cancel));
  QTRY_VERIFY_WITH_TIMEOUT(!main.isVisible(), 10000);
  // Later activations set nothing up again.
  main.show();
  main.activateWindow();
  QTest::qWait(200);
  QCOMPARE(dialogs.messages().size(), 1);
}

QTEST_MAIN(NoUsbTest)
#include "tst_mainwindow_no_usb.moc"
