// tm84d as a process: answers without a window, refuses what it does not know, says when
// there is no display, and tells on standard error what it tells the operator about access
// and start-up.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <tuple>

#include "link/access_diagnosis.h"
#include "sim/simulated_panel.h"

namespace {

// Shared time limit, in milliseconds, for run, stderr_until, came_up and the wait for Xvfb. It is
// a ceiling, not a delay: each of those waits ends as soon as its condition holds, so 20 seconds
// are spent only by a test that is about to fail.
constexpr int wait_ms = 20000;

// The defaults are what run returns when the program did not finish in time or did not start. No
// case expects status -1, so such a run fails the status check even where the expected output is
// empty.
struct Outcome {
  int status = -1;
  QString out;
  QString err;
};

// Starts from the test's own environment, so locale, HOME and XDG variables are inherited; a test
// that depends on one of them has to set or remove it itself. The offscreen platform lets the
// windows exist without a display server.
QProcessEnvironment offscreen() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

// For programs that end by themselves: it blocks until the exit and then hands over all output at
// once. QProcess keeps draining both pipes while it waits, so a long output cannot stall the
// program. A program that stays up needs stderr_until or came_up instead.
Outcome run(const QStringList& arguments, const QProcessEnvironment& env) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(TM84D_APP), arguments);
  // False both after the time limit and when the program could not be started. The second wait
  // lets the killed process be reaped before the QProcess is destroyed.
  if (!process.waitForFinished(wait_ms)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  // An exit code means something only after a normal exit. A death by signal becomes -1, so a
  // crash or an abort cannot pass for the expected status 1 or 2.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Standard error of a running program, up to the first line that holds `wanted`, or all of it
// when that never comes.
QString stderr_until(QProcess& process, const QString& wanted) {
  QString err;
  QDeadlineTimer deadline(wait_ms);
  // The search covers everything gathered so far, not just the latest piece, so a line that
  // arrives in two reads is still found.
  while (!err.contains(wanted) && !deadline.hasExpired()) {
    // This waits on the current read channel, which is standard output; text on standard error is
    // buffered meanwhile and picked up within the 100 ms slice. The short slice also keeps the
    // deadline and the process state checked.
    process.waitForReadyRead(100);
    err += QString::fromUtf8(process.readAllStandardError());
    // Tested after the read, so the last words of a program that has just ended are still in the
    // result.
    if (process.state() == QProcess::NotRunning) break;
  }
  return err;
}

// The program's own lines of standard error; Qt may add warnings of its own (QStandardPaths
// about the runtime folder the tests give it).
std::string own_lines(const QString& err) {
  std::string lines;
  for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // Each kept line gets its newline back and the order is preserved, so a caller can compare the
    // result with the full expected text. An extra, missing or repeated line of the program then
    // fails the comparison.
    if (line.startsWith(QStringLiteral("tm84d: "))) lines += line.toStdString() + '\n';
  }
  return lines;
}

// Kills outright, so the program gets no chance to tidy up, and waits until it is gone. Afterwards
// the state is NotRunning: a test that wants to know whether the program was still alive must read
// the state before calling this.
void stop(QProcess& process) {
  process.kill();
  process.waitForFinished();
}

// One command line and its expected answer. The name becomes part of the test's name, so it must
// be unique in the suite and made of letters, digits and underscores.
struct AnswerCase {
  const char* name;
  QStringList arguments;
  int status;
  // A null QString() stands for "the usage text is expected", while an empty but non-null
  // QStringLiteral("") demands that nothing at all was printed. Swapping one for the other changes
  // what the test checks.
  QString out;   // all of standard output
  // Matched as a part of the output, so an empty value accepts anything on standard error.
  QString err;   // held in standard error
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswersWithoutWindow : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswersWithoutWindow, AnswersAndExits) {
  const AnswerCase& c = GetParam();
  // No display at all: whatever answers here must not need one.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // QT_QPA_PLATFORM has to go as well: an inherited "offscreen" would let the program create its
  // windows without a display and hide that it needed one.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  const Outcome outcome = run(c.arguments, env);
  EXPECT_EQ(outcome.status, c.status) << outcome.err.toStdString();
  // isNull, not isEmpty, tells the two meanings apart. For --help `out` is null, so the usage line
  // and the --demo entry are looked for; for --bogus it is "" and the else branch requires
  // standard output to be exactly empty.
  if (c.out.isNull()) {
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("Usage: tm84d [--demo] [--language ru|en] [--help] [--version]\n")))
        << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("--demo"))) << outcome.out.toStdString();
  } else {
    EXPECT_EQ(outcome.out, c.out);
  }
  EXPECT_TRUE(outcome.err.contains(c.err)) << outcome.err.toStdString();
  if (c.status != 0) {
    // A refusal must end its last line, so that a shell prompt does not land behind it.
    EXPECT_TRUE(outcome.err.endsWith(QLatin1Char('\n')));
  }
}

// The same line that --help prints on standard output; in the refusals below it follows the error
// on standard error. A change to the program's usage line has to be made here and in the literal
// inside the test above.
const QString usage = QStringLiteral("Usage: tm84d [--demo] [--language ru|en] [--help] [--version]\n");

// Answers exit with 0 and use standard output; refusals exit with 2, print nothing there, and put
// the reason and the usage line on standard error. The pair of --demo and -v shows that asking for
// the version wins over starting the demonstration.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, AnswersWithoutWindow,
    testing::Values(AnswerCase{"help", {QStringLiteral("--help")}, 0, QString(), QString()},
                    AnswerCase{"short_help", {QStringLiteral("-h")}, 0, QString(), QString()},
                    AnswerCase{"version", {QStringLiteral("--version")}, 0, QStringLiteral("TM_84D 1.0.0.0\n"), QString()},
                    AnswerCase{"version_with_demo", {QStringLiteral("--demo"), QStringLiteral("-v")}, 0,
                               QStringLiteral("TM_84D 1.0.0.0\n"), QString()},
                    AnswerCase{"unknown_option", {QStringLiteral("--bogus")}, 2, QStringLiteral(""),
                               QStringLiteral("tm84d: Unknown option 'bogus'.\n") + usage},
                    AnswerCase{"stray_argument", {QStringLiteral("config.cfg")}, 2, QStringLiteral(""),
                               QStringLiteral("tm84d: unexpected argument 'config.cfg'\n") + usage},
                    AnswerCase{"unknown_language", {QStringLiteral("--language"), QStringLiteral("de")}, 2,
                               QStringLiteral(""), QStringLiteral("tm84d: unknown language 'de' (ru or en)\n") + usage},
                    AnswerCase{"language_without_value", {QStringLiteral("--language")}, 2, QStringLiteral(""),
                               QStringLiteral("tm84d: Missing value after '--language'.\n") + usage}),
    [](const testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.name); });

// Expectation for a start that cannot get a display. The settings are laid over an environment
// stripped by without_a_display, so a case lists just what it adds. `line` carries no newline; the
// test appends it.
struct DisplayCase {
  const char* name;
  QStringList environment;  // NAME=value, over an environment without any display
  QStringList arguments;
  QString line;  // all of standard error
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

// An X display that nobody serves.
const QString nowhere = QStringLiteral(":7391");

// Removes the platform choice along with both display variables, so that Qt falls back on its own
// default and a case can put back exactly the variables it is about. The rest of the environment
// stays inherited.
QProcessEnvironment without_a_display() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  return env;
}

// Each case twice: as from a plain root shell, without a runtime folder (libwayland then says so
// itself), and with the runtime folder of a desktop session.
class NoDisplay : public testing::TestWithParam<std::tuple<DisplayCase, bool>> {};

// No display, or one that cannot be reached: one line in the windows' language and exit
// status 1, never Qt's abort.
TEST_P(NoDisplay, SaysSoInOneLine) {
  const auto& [c, in_a_session] = GetParam();
  // Checks the premise before relying on it. mid(1) drops the colon, so ":7391" gives
  // /tmp/.X11-unix/X7391, the socket a server for that display would own; if it exists, the
  // "nobody serves" cases would prove nothing.
  ASSERT_FALSE(QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + nowhere.mid(1)));
  QProcessEnvironment env = without_a_display();
  QTemporaryDir runtime_folder;
  ASSERT_TRUE(runtime_folder.isValid());
  // Removed first in both variants, so that a runtime folder inherited from the tester's session
  // cannot turn the "without" variant into the other one. The temporary folder is private to its
  // user, which is what Qt expects of a runtime folder.
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  if (in_a_session) env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_folder.path());
  for (const QString& setting : c.environment) {
    // Splits at the first '=' only: field 0 is the name and everything from field 1 on is the
    // value, further '=' signs included. "QT_QPA_PLATFORM=wayland;xcb" sets QT_QPA_PLATFORM to
    // "wayland;xcb".
    env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
  }
  const Outcome outcome = run(c.arguments, env);
  EXPECT_EQ(outcome.status, 1);
  // Equality over the whole of standard error, not a search: a warning from Qt or libwayland
  // beside the program's own line fails the case too. The std::string form makes GoogleTest print
  // a readable difference.
  EXPECT_EQ(outcome.err.toStdString(), (c.line + QLatin1Char('\n')).toStdString());
  EXPECT_TRUE(outcome.out.isEmpty());
}

// %1 takes the settings that led to the display, written NAME=value and joined by a comma when
// there are two, as in "WAYLAND_DISPLAY=wayland-tm84d, QT_QPA_PLATFORM=wayland". A display given
// by the -display option is expected to be told as DISPLAY=:7391 as well.
const QString unreachable = QStringLiteral("tm84d: нет дисплея: подключиться к нему не удалось (%1)");

// Combine pairs the nine display cases with both values of the flag, which makes 18 tests. The
// first four have no display named at all; the other five name one that does not answer, and their
// line must repeat the name.
INSTANTIATE_TEST_SUITE_P(
    Start, NoDisplay,
    testing::Combine(testing::Values(
        DisplayCase{"none", {}, {}, QStringLiteral("tm84d: нет дисплея: не заданы ни DISPLAY, ни WAYLAND_DISPLAY")},
        DisplayCase{"none_in_english", {QStringLiteral("TM84D_LANGUAGE=en")}, {},
                    QStringLiteral("tm84d: no display: neither DISPLAY nor WAYLAND_DISPLAY is set")},
        DisplayCase{"x11", {QStringLiteral("QT_QPA_PLATFORM=xcb")}, {},
                    QStringLiteral("tm84d: нет дисплея для платформы «xcb»: не задан DISPLAY или WAYLAND_DISPLAY")},
        DisplayCase{"wayland_then_x11", {QStringLiteral("QT_QPA_PLATFORM=wayland;xcb")}, {},
                    QStringLiteral("tm84d: нет дисплея для платформы «wayland;xcb»: не задан DISPLAY или "
                                   "WAYLAND_DISPLAY")},
        DisplayCase{"x11_nobody_serves", {QStringLiteral("DISPLAY=") + nowhere}, {},
                    unreachable.arg(QStringLiteral("DISPLAY=") + nowhere)},
        DisplayCase{"x11_nobody_serves_in_english",
                    {QStringLiteral("DISPLAY=") + nowhere, QStringLiteral("TM84D_LANGUAGE=en")}, {},
                    QStringLiteral("tm84d: no display: it cannot be reached (DISPLAY=%1)").arg(nowhere)},
        DisplayCase{"display_option_nobody_serves", {}, {QStringLiteral("-display"), nowhere},
                    unreachable.arg(QStringLiteral("DISPLAY=") + nowhere)},
        DisplayCase{"wayland_nobody_serves", {QStringLiteral("WAYLAND_DISPLAY=wayland-tm84d")}, {},
                    unreachable.arg(QStringLiteral("WAYLAND_DISPLAY=wayland-tm84d"))},
        DisplayCase{"wayland_platform_nobody_serves",
                    {QStringLiteral("WAYLAND_DISPLAY=wayland-tm84d"), QStringLiteral("QT_QPA_PLATFORM=wayland")}, {},
                    unreachable.arg(QStringLiteral("WAYLAND_DISPLAY=wayland-tm84d, QT_QPA_PLATFORM=wayland"))}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<DisplayCase, bool>>& param) {
      // The suffix keeps the two runs of one case apart, as in none_in_a_session and
      // none_without_a_runtime_folder; GoogleTest does not accept duplicate names within a suite.
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "_in_a_session" : "_without_a_runtime_folder");
    });

// Whether the program came up: its main window was shown and activated, which sets up the link
// and puts the library file into the working directory.
bool came_up(QProcess& process, const QString& dir) {
  // The file is the only sign looked for, so `dir` must be the program's working directory and
  // must not hold a file of this name beforehand; callers pass a fresh temporary folder.
  const QString file = dir + QStringLiteral("/HID_Lib.dll");
  QDeadlineTimer deadline(wait_ms);
  while (!QFile::exists(file) && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
    // Serves as a 50 ms pause that ends early if the program dies, and it lets QProcess notice the
    // exit, so that the state tested by the loop is current.
    process.waitForFinished(50);
  }
  // Both halves are needed: the file alone could come from a program that wrote it and then
  // crashed, and a running process alone may still be on its way up.
  return QFile::exists(file) && process.state() == QProcess::Running;
}

// The parameter is the complete argument list of one start. No name generator is given, so
// GoogleTest numbers these tests 0 to 2 in the order of the list below.
class QtOption : public testing::TestWithParam<QStringList> {};

// Qt's -platform, in each form the command line takes, chooses the platform with no display
// in the environment.
TEST_P(QtOption, PlatformOptionIsTaken) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = without_a_display();
  // A path at which the test serves no bus, so no simulated panel takes part and the start is
  // judged on its own.
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), dir.filePath(QStringLiteral("no-bus")));
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(dir.path());
  process.start(QStringLiteral(TM84D_APP), GetParam());
  // EXPECT rather than ASSERT, so that a failed start still reaches the stop below.
  EXPECT_TRUE(came_up(process, dir.path())) << process.readAllStandardError().toStdString();
  stop(process);
}

INSTANTIATE_TEST_SUITE_P(Start, QtOption,
                         testing::Values(QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")},
                                         QStringList{QStringLiteral("-platform=offscreen")},
                                         QStringList{QStringLiteral("--platform"), QStringLiteral("offscreen")}));

// Only --demo needs a folder of its own (for its bus): a plain start makes none, so a start
// that ends by a signal leaves none behind.
TEST(Start, APlainStartMakesNoTemporaryFolder) {
  QTemporaryDir dir;
  // TMPDIR will point at this separate, empty folder. The outer temporary folder would not do, as
  // it also receives the library file and the runtime folder.
  ASSERT_TRUE(dir.isValid() && QDir(dir.path()).mkdir(QStringLiteral("tmp")));
  const QString tmp = dir.filePath(QStringLiteral("tmp"));
  QProcessEnvironment env = offscreen();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), dir.filePath(QStringLiteral("no-bus")));
  env.insert(QStringLiteral("TMPDIR"), tmp);
  // As in a desktop session: without it Qt itself makes a runtime folder in TMPDIR.
  const QString run = dir.filePath(QStringLiteral("run"));
  // Qt expects a runtime folder to be accessible to its owner alone (0700) and complains about
  // wider permissions, so they are set explicitly and do not depend on the umask.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("run")) &&
              QFile(run).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(dir.path());
  process.start(QStringLiteral(TM84D_APP), {});
  EXPECT_TRUE(came_up(process, dir.path())) << process.readAllStandardError().toStdString();
  // Looked at while the program is still running: a folder that it would remove on a regular exit
  // is caught here as well. Hidden and system entries are included, so a dot folder or a socket
  // counts too.
  EXPECT_TRUE(QDir(tmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      << QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).join(u' ').toStdString();
  stop(process);
}

// Qt's -display names the X display, with DISPLAY unset: the window comes up on an X server of
// the test's own.
TEST(Start, DisplayOptionNamesTheXDisplay) {
  QProcess server;
  // With -displayfd the server picks a free display itself and writes its number to the given
  // descriptor, here standard output. No fixed number can then collide with another server or with
  // a parallel run.
  server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
  if (!server.waitForStarted(wait_ms)) GTEST_SKIP() << "no Xvfb (scripts/test.sh installs it)";
  QString number;
  QDeadlineTimer deadline(wait_ms);
  // The number may arrive in pieces, say "9" and then "9\n"; only the newline shows that it is
  // complete. The loop also ends if the server exits, which the assertion below reports together
  // with the server's own messages.
  while (!number.endsWith(QLatin1Char('\n')) && !deadline.hasExpired() && server.state() == QProcess::Running) {
    server.waitForReadyRead(100);
    number += QString::fromLatin1(server.readAllStandardOutput());
  }
  ASSERT_TRUE(number.endsWith(QLatin1Char('\n'))) << server.readAllStandardError().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = without_a_display();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), dir.filePath(QStringLiteral("no-bus")));
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(dir.path());
  // trimmed() takes off the newline that ended the number, so "99\n" becomes the argument ":99".
  process.start(QStringLiteral(TM84D_APP), {QStringLiteral("-display"), QLatin1Char(':') + number.trimmed()});
  EXPECT_TRUE(came_up(process, dir.path())) << process.readAllStandardError().toStdString();
  // The program goes first, while its X server is still there.
  stop(process);
  stop(server);
}

// A simulated panel is listed on the bus but refuses to be opened for reading and writing. The
// program must find it, name its node, tell the remedy on standard error, and do so once.
TEST(Start, OffscreenNeedsNoDisplayAndNoAccessIsToldOnStandardError) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The socket lies in the temporary folder, so parallel runs do not meet. The panel is declared
  // after `dir` and is therefore destroyed before the folder is removed.
  const std::filesystem::path socket = dir.filePath(QStringLiteral("bus")).toStdString();
  tm84d::sim::PanelOptions options;
  options.read_write = false;
  tm84d::sim::SimulatedPanel panel(socket, options);

  QProcessEnvironment env = offscreen();
  // offscreen() keeps whatever display the tester has, so both variables are dropped here to show
  // that the platform alone is enough.
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), QString::fromStdString(socket.string()));
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(dir.path());
  process.start(QStringLiteral(TM84D_APP), {});
  // The id can be dereferenced because the options leave `plugged` at true and nothing unplugs the
  // panel. It has to be asked for, as every arrival on the bus gets a new one.
  const QString node = QStringLiteral("virtual-bus:%1").arg(*panel.device_id());
  // The remedy comes from the same function that the link code offers, so a new wording there
  // needs no change in this test.
  const std::string_view remedy = tm84d::access_remedy().russian;
  // The size is passed along because a string_view need not end in a zero byte.
  const QString line = QStringLiteral("tm84d: Пульт TM-84D найден (%1), но доступ к нему запрещён. ").arg(node) +
                       QString::fromUtf8(remedy.data(), static_cast<qsizetype>(remedy.size())) + QLatin1Char('\n');
  const QString err = stderr_until(process, line);
  stop(process);
  EXPECT_TRUE(err.contains(line)) << err.toStdString();
  // Counts a fragment of the message in everything read up to its first complete appearance, so a
  // repeat within that text is noticed.
  EXPECT_EQ(err.count(QStringLiteral("доступ к нему запрещён")), 1) << err.toStdString();
}

// The program started in `dir`, which is deleted first when `delete_dir` is set (the shell
// leaves its working directory to the program after deleting it); `arguments` for tm84d.
void start_in(QProcess& process, const QString& dir, bool delete_dir, const QStringList& arguments = {}) {
  process.setWorkingDirectory(dir);
  if (!delete_dir) {
    process.start(QStringLiteral(TM84D_APP), arguments);
    return;
  }
  // With sh -c the first argument after the script becomes $0, here the program, and the rest
  // become "$@". rmdir removes the folder the shell stands in, which must be empty; if that fails,
  // && keeps the program from starting. exec puts the program in the shell's place, so that
  // killing the QProcess hits the program itself and its state is the program's.
  const QString shell = QStringLiteral("rmdir \"$PWD\" && exec \"$0\" \"$@\"");
  process.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), shell, QStringLiteral(TM84D_APP)} + arguments);
}

// Whether `text` holds a letter of the Russian alphabet.
bool has_cyrillic(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
}

TEST(Start, DeletedWorkingDirectoryFallsBackToTheCacheFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkdir(QStringLiteral("work"));
  const QString cache = dir.filePath(QStringLiteral("cache"));
  QProcessEnvironment env = offscreen();
  // The cache folder does not exist yet; the program has to create it together with its tm84d
  // subfolder.
  env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), dir.filePath(QStringLiteral("no-bus")));
  QProcess process;
  process.setProcessEnvironment(env);
  start_in(process, dir.filePath(QStringLiteral("work")), true);
  // The text in brackets is the system's reason for the missing folder. The newline is part of the
  // expected line, so stderr_until returns only once the line is complete.
  const QString line = QStringLiteral("tm84d: рабочая папка недоступна (Нет такого файла или каталога); "
                                      "файл библиотеки хранится в %1/tm84d\n")
                           .arg(cache);
  const QString err = stderr_until(process, line);
  // Read before stop, which would make it false whatever the program did.
  const bool running = process.state() == QProcess::Running;
  stop(process);
  // Compares all of the program's own lines, so a second message, such as a failed start after the
  // fallback, would show up.
  EXPECT_EQ(own_lines(err), line.toStdString());
  EXPECT_TRUE(running);
  EXPECT_TRUE(QFile::exists(cache + QStringLiteral("/tm84d/HID_Lib.dll")));
}

// One way of choosing the language. The choice is seen through a start-up failure, whose text
// exists in both languages.
struct LanguageCase {
  const char* name;
  QStringList arguments;
  QStringList environment;  // NAME=value, over an environment without any locale or language
  // False means that the Russian text is expected.
  bool english;
  // Holds its own newline and is written in the language finally chosen. It stays empty in the
  // cases without an unknown TM84D_LANGUAGE.
  QString warning = {};  // a line before the failure's
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class LanguageChoice : public testing::TestWithParam<LanguageCase> {};

// An environment in which no folder takes the library file: every folder lies under the plain
// file `blocker`, and the working directory is deleted before the start.
QProcessEnvironment nowhere_to_write(QProcessEnvironment env, const QString& blocker) {
  // A path below a plain file fails with "not a directory" for root too, whereas folders without
  // write permission would not stop root. The test therefore gives the same text under either kind
  // of user.
  env.insert(QStringLiteral("XDG_CACHE_HOME"), blocker + QStringLiteral("/cache"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), blocker + QStringLiteral("/run"));
  env.insert(QStringLiteral("TMPDIR"), blocker);
  return env;
}

// A set-up that fails tells on standard error in the windows' language, every word of the
// line in it, which shows which language the program chose and that its English is built in.
TEST_P(LanguageChoice, StartUpFailureIsToldInTheChosenLanguage) {
  const LanguageCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkdir(QStringLiteral("work"));
  const QString blocker = dir.filePath(QStringLiteral("plain"));
  QFile plain(blocker);
  // The file must really exist as a plain file; if it were missing, the program could create a
  // folder of that name and the set-up would not fail.
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly) && plain.write("x") == 1);
  plain.close();
  QProcessEnvironment env = nowhere_to_write(offscreen(), blocker);
  // Clears what the tester's session says about language, so that the case's own settings alone
  // decide.
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "TM84D_LANGUAGE"}) {
    env.remove(QString::fromLatin1(name));
  }
  for (const QString& setting : c.environment) {
    env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
  }
  QProcess process;
  process.setProcessEnvironment(env);
  start_in(process, dir.filePath(QStringLiteral("work")), true, c.arguments);
  // The last folder tried carries the effective user id: user 1000 is expected to see
  // .../plain/tm84d-1000.
  const QString temporary = QStringLiteral("%1/tm84d-%2").arg(blocker).arg(::geteuid());
  // The order of the reasons is the order in which the folders are tried: working directory,
  // cache, runtime folder, temporary folder. The two-argument arg replaces %1 and %2 in one pass,
  // so a percent sign inside the first path is not taken for a placeholder.
  const QString russian =
      QStringLiteral("tm84d: Не удалось инициализировать USB! файл библиотеки некуда записать: рабочая папка "
                     "недоступна (Нет такого файла или каталога); в папку %1/cache/tm84d не удалось записать файл "
                     "(Это не каталог); в папку %1/run/tm84d не удалось записать файл (Это не каталог); в папку %2 "
                     "не удалось записать файл (Это не каталог)\n")
          .arg(blocker, temporary);
  const QString english =
      QStringLiteral("tm84d: Could not initialise USB! there is no folder for the library file: the working "
                     "directory cannot be had (No such file or directory); the file could not be written into "
                     "%1/cache/tm84d (Not a directory); the file could not be written into %1/run/tm84d (Not a "
                     "directory); the file could not be written into %2 (Not a directory)\n")
          .arg(blocker, temporary);
  const QString expected = c.warning + (c.english ? english : russian);
  // The expected text ends in a newline, so its last section is empty and the sections from -2 on
  // are the final line with its newline. For "warning\nfailure\n" this yields "failure\n": reading
  // goes on past the warning until the failure has been told.
  const QString err = stderr_until(process, expected.section(QLatin1Char('\n'), -2));
  stop(process);
  EXPECT_EQ(own_lines(err), expected.toStdString());
  // The comparison above would accept Russian words that had slipped into the expected English
  // text itself; this check does not.
  if (c.english) {
    EXPECT_FALSE(has_cyrillic(QString::fromStdString(own_lines(err)))) << err.toStdString();
  }
}

// Taken together the cases fix the precedence: the --language option, then TM84D_LANGUAGE, then
// the locale, where LC_ALL beats LANG. No locale or the C locale gives Russian, even beside
// LANGUAGE=en. In "de:ru:en" the unknown de is passed over and ru is taken, while de_DE without a
// list gives English. An unknown TM84D_LANGUAGE is reported and skipped.
INSTANTIATE_TEST_SUITE_P(
    Start, LanguageChoice,
    testing::Values(
        LanguageCase{"no_locale", {}, {}, false},
        LanguageCase{"c_locale", {}, {QStringLiteral("LANG=C.UTF-8")}, false},
        LanguageCase{"c_locale_beside_a_language_list", {}, {QStringLiteral("LANG=C"), QStringLiteral("LANGUAGE=en")}, false},
        LanguageCase{"russian_locale", {}, {QStringLiteral("LANG=ru_RU.UTF-8")}, false},
        LanguageCase{"english_locale", {}, {QStringLiteral("LANG=en_US.UTF-8")}, true},
        LanguageCase{"messages_locale_over_lang", {}, {QStringLiteral("LANG=ru_RU.UTF-8"), QStringLiteral("LC_ALL=en_GB.UTF-8")}, true},
        LanguageCase{"first_known_of_the_language_list", {}, {QStringLiteral("LANG=de_DE.UTF-8"), QStringLiteral("LANGUAGE=de:ru:en")}, false},
        LanguageCase{"another_language", {}, {QStringLiteral("LANG=de_DE.UTF-8")}, true},
        LanguageCase{"variable_over_locale", {}, {QStringLiteral("LANG=ru_RU.UTF-8"), QStringLiteral("TM84D_LANGUAGE=en")}, true},
        LanguageCase{"unknown_variable_leaves_the_locale", {}, {QStringLiteral("LANG=en_US.UTF-8"), QStringLiteral("TM84D_LANGUAGE=xx")}, true,
                     QStringLiteral("tm84d: TM84D_LANGUAGE=xx names no language the windows speak (ru, en); the locale decides\n")},
        LanguageCase{"unknown_variable_leaves_the_russian_locale", {}, {QStringLiteral("LANG=ru_RU.UTF-8"), QStringLiteral("TM84D_LANGUAGE=xx")}, false,
                     QStringLiteral("tm84d: TM84D_LANGUAGE=xx не называет язык окон (ru, en); язык выбирает локаль\n")},
        LanguageCase{"option_over_variable", {QStringLiteral("--language"), QStringLiteral("ru")},
                     {QStringLiteral("LANG=en_US.UTF-8"), QStringLiteral("TM84D_LANGUAGE=en")}, false},
        LanguageCase{"option_over_locale", {QStringLiteral("--language"), QStringLiteral("en")}, {QStringLiteral("LANG=ru_RU.UTF-8")}, true}),
    [](const testing::TestParamInfo<LanguageCase>& param) { return std::string(param.param.name); });

// Used as both user and group id. start_as_the_user repeats the number as text in its arguments,
// so the two have to change together.
constexpr uid_t nobody = 65534;

// Root may write anywhere, so as root the program runs as nobody, to whom the test gives its
// folders.
void give_to_the_user(const QStringList& folders) {
  // Without root the folders already belong to the user who will run the program, so there is
  // nothing to hand over.
  if (::geteuid() != 0) return;
  for (const QString& folder : folders) {
    // chown does not descend into a folder, so nested folders have to be listed one by one. A
    // failure is recorded and the loop continues, which leaves one message for each folder that
    // could not be given away.
    if (::chown(folder.toLocal8Bit().constData(), nobody, nobody) != 0) ADD_FAILURE() << folder.toStdString();
  }
}

// Counterpart of give_to_the_user: under root it switches to the very user who was given the
// folders. That user must be able to reach `dir` and to execute the program's file.
void start_as_the_user(QProcess& process, const QString& dir) {
  process.setWorkingDirectory(dir);
  if (::geteuid() != 0) {
    process.start(QStringLiteral(TM84D_APP), {});
    return;
  }
  // Clearing the supplementary groups matters because root's groups might otherwise still grant
  // access that the test means to deny. setpriv then executes the program in its own place, so the
  // QProcess controls the program directly.
  process.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                            QStringLiteral("--clear-groups"), QStringLiteral(TM84D_APP)});
}

// Common ground of the tests below: no display needed, and a bus path inside `dir` that nobody
// serves.
QProcessEnvironment without_a_bus(const QTemporaryDir& dir) {
  QProcessEnvironment env = offscreen();
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), dir.filePath(QStringLiteral("no-bus")));
  return env;
}

// A working directory the user may not write to: the library file goes to the cache folder,
// and the program says why and where.
TEST(Start, UnwritableWorkingDirectoryUsesTheCacheFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString locked = dir.filePath(QStringLiteral("locked"));
  const QString cache = dir.filePath(QStringLiteral("cache"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")) && QDir(dir.path()).mkdir(QStringLiteral("cache")));
  // A QTemporaryDir is open to its owner alone. Others get read and search permission here, since
  // nobody has to pass through it to reach both folders.
  QFile(dir.path()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                   QFile::ExeOther);
  // No write bit for anyone, so the folder also refuses its owner when the test does not run as
  // root.
  QFile(locked).setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
  QProcessEnvironment env = without_a_bus(dir);
  env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
  QProcess process;
  process.setProcessEnvironment(env);
  // Only the cache changes hands. `locked` stays with root, which is what makes the expected
  // reason below differ between the two kinds of run.
  give_to_the_user({cache});
  start_as_the_user(process, locked);
  // Run as nobody, the program finds root's folder; run as its owner, a folder it may not write.
  const QString why = ::geteuid() == 0
                          ? QStringLiteral("папка %1 принадлежит другому пользователю").arg(locked)
                          : QStringLiteral("в папку %1 не удалось записать файл (Отказано в доступе)").arg(locked);
  const QString line = QStringLiteral("tm84d: %1; файл библиотеки хранится в %2/tm84d\n").arg(why, cache);
  const QString err = stderr_until(process, line);
  stop(process);
  EXPECT_EQ(own_lines(err), line.toStdString());
  EXPECT_TRUE(QFile::exists(cache + QStringLiteral("/tm84d/HID_Lib.dll")));
  // The refused folder must not have received a copy in addition to the one in the cache.
  EXPECT_FALSE(QFile::exists(locked + QStringLiteral("/HID_Lib.dll")));
}

// With the file-size limit below the library's size and SIGXFSZ at its default, the program
// lives on to say, in words, which folders could not take the file, and leaves no part of it.
TEST(Start, AFileSizeLimitIsToldAndLeavesNoPartialFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // All four folders exist and are writable, so the size limit is the one obstacle left.
  for (const char* folder : {"work", "cache", "run", "tmp"}) ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromLatin1(folder)));
  QProcessEnvironment env = without_a_bus(dir);
  // With no language setting at all the program speaks Russian, the language of the message
  // expected below.
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "TM84D_LANGUAGE"}) {
    env.remove(QString::fromLatin1(name));
  }
  env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
  env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
  QProcess process;
  process.setProcessEnvironment(env);
  // Runs in the child between fork and exec: the signal setting and the limit pass on to the
  // program, while the test process keeps its own.
  process.setChildProcessModifier([] {
    // An ignored signal would stay ignored across exec and spare the program; with the default
    // action, exceeding the limit kills a process that does nothing about it.
    std::signal(SIGXFSZ, SIG_DFL);
    // Soft and hard limit are both 8192 bytes, so an unprivileged program cannot raise the soft
    // one again.
    const rlimit limit{8192, 8192};
    // Ends the child without running the exit handlers and buffer flushes that it inherited from
    // the test process.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  });
  const QString work = dir.filePath(QStringLiteral("work"));
  start_in(process, work, false);
  // A fragment, not a whole line: the message may go on with the other folders, and the first one
  // is enough to know that the limit was met and told.
  const QString said = QStringLiteral("в папку %1 не удалось записать файл (Файл слишком велик)").arg(work);
  const QString err = stderr_until(process, said);
  const bool running = process.state() == QProcess::Running;
  stop(process);
  EXPECT_TRUE(err.contains(said)) << err.toStdString();
  EXPECT_TRUE(running) << "the program was ended, status " << process.exitCode();
  // A folder that was never created counts as empty too, so this holds whether the program gave up
  // before or after making its tm84d subfolder.
  for (const char* folder : {"work", "cache/tm84d", "run/tm84d"}) {
    const QDir left(dir.filePath(QString::fromLatin1(folder)));
    EXPECT_TRUE(left.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << folder << ": " << left.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString();
  }
}

// The operator's own "HID_Lib.dll" (another platform's library beside its files, say) is
// neither replaced nor loaded; the program keeps its copy in the cache folder and says so once.
TEST(Start, AForeignLibraryFileSurvivesAStart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString foreign = dir.filePath(QStringLiteral("HID_Lib.dll"));
  // The space after \x90 ends the escape; a letter from a to f standing there would be read as a
  // further hex digit.
  const QByteArray content("MZ\x90 another platform's library");
  QFile file(foreign);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
  file.close();
  const QString cache = dir.filePath(QStringLiteral("cache"));
  QProcessEnvironment env = without_a_bus(dir);
  env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
  QProcess process;
  process.setProcessEnvironment(env);
  // The foreign file lies in the working directory itself, where the program would otherwise put
  // its own library under the same name.
  start_in(process, dir.path(), false);
  const QString line = QStringLiteral("tm84d: файл %1 — не библиотека этой программы, он оставлен как есть; "
                                      "файл библиотеки хранится в %2/tm84d\n")
                           .arg(foreign, cache);
  const QString err = stderr_until(process, line);
  const bool running = process.state() == QProcess::Running;
  stop(process);
  // Equality with a single line is what shows that the notice came once and that nothing else was
  // reported.
  EXPECT_EQ(own_lines(err), line.toStdString());
  EXPECT_TRUE(running);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Byte for byte, so a file that was rewritten or cut short would be noticed, not just one that
  // was deleted.
  EXPECT_EQ(file.readAll(), content);
  EXPECT_TRUE(QFile::exists(cache + QStringLiteral("/tm84d/HID_Lib.dll")));
}

// Started from a desktop menu (in the home folder) with a read-only ~/.cache: the runtime
// folder serves.
TEST(Start, AReadOnlyCacheAtAHomeStartFallsBackToTheRuntimeFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString home = dir.filePath(QStringLiteral("home"));
  const QString run = dir.filePath(QStringLiteral("run"));
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("home/.cache")) && QDir(dir.path()).mkdir(QStringLiteral("run")));
  // Others may pass through the temporary folder but not list it, which is enough to reach `home`
  // and `run` by their full paths.
  QFile(dir.path()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
  QProcessEnvironment env = without_a_bus(dir);
  env.insert(QStringLiteral("HOME"), home);
  // Without this variable the cache folder is derived from HOME, so the read-only .cache is the
  // one that gets tried.
  env.remove(QStringLiteral("XDG_CACHE_HOME"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
  QProcess process;
  process.setProcessEnvironment(env);
  // .cache is named separately because ownership is changed folder by folder.
  give_to_the_user({home, home + QStringLiteral("/.cache"), run});
  // Owned by the program's user but without the write bit, so creating tm84d inside it is refused
  // with "permission denied" and not because of a foreign owner.
  QFile(home + QStringLiteral("/.cache")).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  start_as_the_user(process, home);
  // Two folders are turned down before the third serves: the working directory because it is the
  // user's home, then the cache below it, which refuses the write. %1 is the home in all its
  // places.
  const QString line = QStringLiteral("tm84d: рабочая папка %1 — домашняя папка пользователя; в папку %1/.cache/tm84d "
                                      "не удалось записать файл (Отказано в доступе); файл библиотеки хранится в "
                                      "%2/tm84d\n")
                           .arg(home, run);
  const QString err = stderr_until(process, line);
  stop(process);
  EXPECT_EQ(own_lines(err), line.toStdString());
  EXPECT_TRUE(QFile::exists(run + QStringLiteral("/tm84d/HID_Lib.dll")));
}

struct SudoCase {
  const char* name;
  bool home_kept;  // sudo left HOME as the invoking user's
};

void PrintTo(const SudoCase& c, std::ostream* os) { *os << c.name; }

class UnderSudo : public testing::TestWithParam<SudoCase> {};

// root started in the invoking user's home, as "sudo tm84d" does: whether sudo kept HOME or
// set root's, no file and no folder of root's lands among the user's.
TEST_P(UnderSudo, NothingOfRootsLandsInTheUsersHome) {
  // Giving a folder to another user and running the program as root are both out of reach for an
  // ordinary user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString user_home = dir.filePath(QStringLiteral("user"));
  const QString root_home = dir.filePath(QStringLiteral("root"));
  const QString tmp = dir.filePath(QStringLiteral("tmp"));
  for (const QString& name : {QStringLiteral("user"), QStringLiteral("root"), QStringLiteral("tmp")}) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(name));
  }
  // Only the invoking user's home changes owner; the program, run as root, then finds itself in a
  // folder that belongs to someone else.
  ASSERT_EQ(::chown(user_home.toLocal8Bit().constData(), nobody, nobody), 0);
  QProcessEnvironment env = without_a_bus(dir);
  env.insert(QStringLiteral("HOME"), GetParam().home_kept ? user_home : root_home);
  // With both variables gone, HOME alone determines the cache folder and no runtime folder is on
  // offer, so the next choice after the cache is TMPDIR.
  for (const char* name : {"XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) env.remove(QString::fromLatin1(name));
  env.insert(QStringLiteral("TMPDIR"), tmp);
  QProcess process;
  process.setProcessEnvironment(env);
  start_in(process, user_home, false);
  // With HOME kept, the user's folder is turned down twice, as the home one works in and as the
  // foreign owner's place for a cache, so the file goes to tm84d-0 in TMPDIR, 0 being root's id.
  // With root's HOME, the working directory is refused for its owner and root's own .cache is
  // used.
  const QString line =
      GetParam().home_kept
          ? QStringLiteral("tm84d: рабочая папка %1 — домашняя папка пользователя; папка %1 принадлежит другому "
                           "пользователю; файл библиотеки хранится в %2/tm84d-0\n")
                .arg(user_home, tmp)
          : QStringLiteral("tm84d: папка %1 принадлежит другому пользователю; файл библиотеки хранится в "
                           "%2/.cache/tm84d\n")
                .arg(user_home, root_home);
  const QString err = stderr_until(process, line);
  stop(process);
  EXPECT_EQ(own_lines(err), line.toStdString());
  // Hidden entries matter most here: a .cache folder created by root would be one.
  EXPECT_TRUE(QDir(user_home).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

INSTANTIATE_TEST_SUITE_P(Start, UnderSudo,
                         testing::Values(SudoCase{"home_kept", true}, SudoCase{"home_set_to_roots", false}),
                         [](const testing::TestParamInfo<SudoCase>& param) { return std::string(param.param.name); });

}  // namespace
