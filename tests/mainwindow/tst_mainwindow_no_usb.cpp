// Where the library file goes when the working directory does not take it: to the user's own
// folders, with one line on standard error that says why and where, or with no word at all
// when the program was started in the home folder, as a desktop menu starts it. Only when no
// folder takes it is the link not set up: the first activation reports it with every folder's
// reason, on the screen and on standard error, closes the program and fails the run.
#include <QFile>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

#include "link/library_file.h"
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
  void folder_passed_over_is_told_and_the_program_runs_data();
  void folder_passed_over_is_told_and_the_program_runs();
  void home_as_working_directory_uses_the_cache_folder_without_a_word();
  void no_folder_for_the_library_fails_the_run_with_every_reason();
};

void NoUsbTest::folder_passed_over_is_told_and_the_program_runs_data() {
  QTest::addColumn<FoldersIn>("folders");
  QTest::addColumn<QString>("said");  // %1 is the test's folder
  QTest::addColumn<QString>("kept");  // the folder that takes the file
  QTest::newRow("a foreign file") << FoldersIn{[](const QString& dir) {
    QFile file(dir + QStringLiteral("/HID_Lib.dll"));
    if (file.open(QIODevice::WriteOnly)) file.write("another platform's library");
    return program_folders_in(dir);
  }} << QStringLiteral("tm84d: файл %1/HID_Lib.dll — не библиотека этой программы, он оставлен как есть; "
                       "файл библиотеки хранится в %1/cache/tm84d\n")
     << QStringLiteral("%1/cache/tm84d");
  QTest::newRow("a folder named like the file") << FoldersIn{[](const QString& dir) {
    QDir(dir).mkdir(QStringLiteral("HID_Lib.dll"));
    return program_folders_in(dir);
  }} << QStringLiteral("tm84d: файл %1/HID_Lib.dll — не библиотека этой программы, он оставлен как есть; "
                       "файл библиотеки хранится в %1/cache/tm84d\n")
     << QStringLiteral("%1/cache/tm84d");
  QTest::newRow("working directory deleted") << FoldersIn{[](const QString& dir) {
    const QString doomed = dir + QStringLiteral("/doomed");
    QDir(dir).mkdir(QStringLiteral("doomed"));
    return program_folders_in(doomed, [doomed] { QDir(doomed).removeRecursively(); });
  }} << QStringLiteral("tm84d: рабочая папка недоступна (Нет такого файла или каталога); "
                       "файл библиотеки хранится в %1/cache/tm84d\n")
     << QStringLiteral("%1/cache/tm84d");
  QTest::newRow("home start, cache folder unusable") << FoldersIn{[](const QString& dir) {
    QFile file(dir + QStringLiteral("/cache"));
    if (file.open(QIODevice::WriteOnly)) file.write("x");
    const QString home = dir + QStringLiteral("/home");
    QDir(dir).mkdir(QStringLiteral("home"));
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", home.toLocal8Bit());
    tm84d::LibraryFolders folders = program_folders_in(home);
    qputenv("HOME", saved);
    return folders;
  }} << QStringLiteral("tm84d: рабочая папка %1/home — домашняя папка пользователя; "
                       "в папку %1/cache/tm84d не удалось записать файл (Это не каталог); "
                       "файл библиотеки хранится в %1/run/tm84d\n")
     << QStringLiteral("%1/run/tm84d");
}

// The folders are the running program's, with the cache and runtime folders in the test's
// folder; the program starts, and says once why the file is not in the working directory.
void NoUsbTest::folder_passed_over_is_told_and_the_program_runs() {
  QFETCH(FoldersIn, folders);
  QFETCH(QString, said);
  QFETCH(QString, kept);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("run")).toLocal8Bit());
  tm84d::test::ScriptedDialogs dialogs;
  tm84d::Program program(dialogs, folders(dir.path()));
  const QString before = QFileInfo(dir.filePath(QStringLiteral("HID_Lib.dll"))).isFile()
                             ? QString::fromLatin1("another platform's library")
                             : QString();
  CapturedStderr err(dir.filePath(QStringLiteral("stderr")));
  program.main_window().show();
  program.main_window().activateWindow();
  const QString file = kept.arg(dir.path()) + QStringLiteral("/HID_Lib.dll");
  QTRY_VERIFY_WITH_TIMEOUT(program.link().init_error().empty() && QFile::exists(file), 10000);
  QCOMPARE(err.take(), said.arg(dir.path()));
  QVERIFY(dialogs.messages().isEmpty());
  QCOMPARE(QFile(kept.arg(dir.path())).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
  if (!before.isEmpty()) {
    QFile left(dir.filePath(QStringLiteral("HID_Lib.dll")));
    QVERIFY(left.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(left.readAll()), before);
  }
  program.main_window().close();
}

// A start from a desktop menu: the home folder gets no file, and the user no message.
void NoUsbTest::home_as_working_directory_uses_the_cache_folder_without_a_word() {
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
  QCOMPARE(err.take(), QString());
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("HID_Lib.dll"))));
  QCOMPARE(QFile(cache + QStringLiteral("/tm84d")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
           QFile::Permissions());
  QVERIFY(dialogs.messages().isEmpty());
  program.main_window().close();
}

void NoUsbTest::no_folder_for_the_library_fails_the_run_with_every_reason() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QFile plain(dir.filePath(QStringLiteral("plain")));
  QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("x") == 1);
  plain.close();
  QDir(dir.path()).mkdir(QStringLiteral("work"));
  QDir(dir.path()).mkdir(QStringLiteral("work/HID_Lib.dll"));
  tm84d::LibraryFolders folders;
  folders.working = dir.filePath(QStringLiteral("work")).toStdString();
  folders.own = {dir.filePath(QStringLiteral("plain/tm84d")).toStdString()};
  tm84d::test::ScriptedDialogs dialogs;
  dialogs.message_answers.enqueue(QMessageBox::Cancel);
  tm84d::Program program(dialogs, folders);
  CapturedStderr err(dir.filePath(QStringLiteral("stderr")));
  QCOMPARE(program.run(), 1);
  const QString said = err.take();

  const QString reason = QStringLiteral("файл библиотеки некуда записать: файл %1/work/HID_Lib.dll — не библиотека "
                                        "этой программы, он оставлен как есть; в папку %1/plain/tm84d не удалось "
                                        "записать файл (Это не каталог)")
                             .arg(dir.path());
  QCOMPARE(dialogs.messages().size(), 1);
  QCOMPARE(tm84d::test::describe(dialogs.messages().front()),
           tm84d::test::describe(QMessageBox::Critical, QStringLiteral("Обновление программного обеспечения"),
                                 QStringLiteral("Не удалось инициализировать USB!\n") + reason,
                                 QMessageBox::Ok | QMessageBox::Cancel));
  QCOMPARE(said, QStringLiteral("tm84d: Не удалось инициализировать USB! ") + reason + QLatin1Char('\n'));
  QVERIFY(QFileInfo(dir.filePath(QStringLiteral("work/HID_Lib.dll"))).isDir());
  QVERIFY(!program.main_window().isVisible());
  // Later activations set nothing up again.
  program.main_window().show();
  program.main_window().activateWindow();
  QTest::qWait(200);
  QCOMPARE(dialogs.messages().size(), 1);
  program.main_window().close();
}

QTEST_MAIN(NoUsbTest)
#include "tst_mainwindow_no_usb.moc"
