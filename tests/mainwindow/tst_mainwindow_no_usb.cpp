// A link that cannot be set up: the first activation reports it with its reason, on the
// screen and on standard error, closes the program and makes its exit status a failure.
// Where the working directory cannot be written, the library file goes to the user's cache
// folder instead, and the program runs.
#include <QFile>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

#include "link/library_folder.h"
#include "link/link.h"
#include "mainwindow/program.h"
#include "mainwindow/umain.h"
#include "tests/mainwindow/scripted_dialogs.h"
#include "update/uu.h"

// The folders a case gives the program, made inside the test's own folder.
struct FoldersIn {
  std::function<tm84d::LibraryFolders(const QString&)> make;
  tm84d::LibraryFolders operator()(const QString& dir) const { return make(dir); }
};
Q_DECLARE_METATYPE(FoldersIn)

namespace {

// Standard error, written to a file while it lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(const QString& file) : path_(file) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  QString take() {
    restore();
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  QString path_;
  int saved_ = -1;
};

// The running program's folders while the working directory is `dir`; the previous working
// directory is back when it returns, also when `dir` is gone by then.
tm84d::LibraryFolders program_folders_in(const QString& dir, const std::function<void()>& meanwhile = {}) {
  const QByteArray before = QDir::currentPath().toLocal8Bit();
  if (::chdir(dir.toLocal8Bit().constData()) != 0) return {};
  if (meanwhile) meanwhile();
  tm84d::LibraryFolders folders = tm84d::program_library_folders();
  if (::chdir(before.constData()) != 0) qFatal("cannot return to %s", before.constData());
  return folders;
}

}  // namespace

class NoUsbTest : public QObject {
  Q_OBJECT

 private slots:
  void failed_set_up_is_reported_and_fails_the_run_data();
  void failed_set_up_is_reported_and_fails_the_run();
  void home_as_working_directory_uses_the_cache_folder();
};

void NoUsbTest::failed_set_up_is_reported_and_fails_the_run_data() {
  QTest::addColumn<FoldersIn>("folders");
  QTest::addColumn<QString>("reason");
  QTest::newRow("folder missing") << FoldersIn{[](const QString& dir) {
    return tm84d::LibraryFolders(std::filesystem::path(dir.toStdString()) / "missing/folder");
  }} << QStringLiteral("No such file or directory");
  QTest::newRow("a folder named like the file") << FoldersIn{[](const QString& dir) {
    QDir(dir).mkdir(QStringLiteral("HID_Lib.dll"));
    return program_folders_in(dir);
  }} << QStringLiteral("HID_Lib.dll: Is a directory");
  QTest::newRow("working directory deleted") << FoldersIn{[](const QString& dir) {
    const QString doomed = dir + QStringLiteral("/doomed");
    QDir(dir).mkdir(QStringLiteral("doomed"));
    return program_folders_in(doomed, [doomed] { QDir(doomed).removeRecursively(); });
  }} << QStringLiteral("the working directory cannot be had");
}

void NoUsbTest::failed_set_up_is_reported_and_fails_the_run() {
  QFETCH(FoldersIn, folders);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
  tm84d::test::ScriptedDialogs dialogs;
  dialogs.message_answers.enqueue(QMessageBox::Cancel);
  tm84d::Program program(dialogs, folders(dir.path()));
  CapturedStderr err(dir.filePath(QStringLiteral("stderr")));
  QCOMPARE(program.run(), 1);
  const QString said = err.take();

  QCOMPARE(dialogs.messages().size(), 1);
  const tm84d::test::Asked box = dialogs.messages().front();
  const QStringList lines = box.text.split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 2);
  QCOMPARE(tm84d::test::describe(box.icon, box.title, lines[0], box.buttons),
           tm84d::test::describe(QMessageBox::Critical,
                                 QStringLiteral("Обновление программного обеспечения"),
                                 QStringLiteral("Не удалось инициализировать USB!"),
                                 QMessageBox::Ok | QMessageBox::Cancel));
  QVERIFY2(lines[1].contains(reason), qPrintable(lines[1]));
  QVERIFY2(said.contains(QStringLiteral("tm84d: Не удалось инициализировать USB! ") + lines[1] +
                         QLatin1Char('\n')),
           qPrintable(said));
  QVERIFY(!program.main_window().isVisible());
  // Later activations set nothing up again.
  program.main_window().show();
  program.main_window().activateWindow();
  QTest::qWait(200);
  QCOMPARE(dialogs.messages().size(), 1);
  program.main_window().close();
}

void NoUsbTest::home_as_working_directory_uses_the_cache_folder() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString cache = dir.filePath(QStringLiteral("cache"));
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", dir.path().toLocal8Bit());
  qputenv("XDG_CACHE_HOME", cache.toLocal8Bit());
  const tm84d::LibraryFolders folders = program_folders_in(dir.path());
  qputenv("HOME", home);

  tm84d::test::ScriptedDialogs dialogs;
  tm84d::Program program(dialogs, folders);
  CapturedStderr err(dir.filePath(QStringLiteral("stderr")));
  program.main_window().show();
  program.main_window().activateWindow();
  QTRY_VERIFY_WITH_TIMEOUT(program.link().init_error().empty() && QFile::exists(cache + QStringLiteral("/tm84d/HID_Lib.dll")), 10000);
  const QString said = err.take();
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("HID_Lib.dll"))));
  QVERIFY2(said.contains(QStringLiteral("the library file is kept in %1/tm84d\n").arg(cache)), qPrintable(said));
  QCOMPARE(QFile(cache + QStringLiteral("/tm84d")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
           QFile::Permissions());
  QVERIFY(dialogs.messages().isEmpty());
  program.main_window().close();
}

QTEST_MAIN(NoUsbTest)
#include "tst_mainwindow_no_usb.moc"
