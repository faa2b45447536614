// tm84d as a process: answers without a window, refuses what it does not know, says when
// there is no display, and tells on standard error what it tells the operator about access
// and start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <memory>

#include "sim/simulated_panel.h"

namespace {

constexpr int wait_ms = 20000;

struct Outcome {
  int status = -1;
  QString out;
  QString err;
};

QProcessEnvironment offscreen() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

Outcome run(const QStringList& arguments, const QProcessEnvironment& env) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(TM84D_APP), arguments);
  if (!process.waitForFinished(wait_ms)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Standard error of a running program, up to the first line that holds `wanted`, or all of it
// when that never comes.
QString stderr_until(QProcess& process, const QString& wanted) {
  QString err;
  QDeadlineTimer deadline(wait_ms);
  while (!err.contains(wanted) && !deadline.hasExpired()) {
    process.waitForReadyRead(100);
    err += QString::fromUtf8(process.readAllStandardError());
    if (process.state() == QProcess::NotRunning) break;
  }
  return err;
}

void stop(QProcess& process) {
  process.kill();
  process.waitForFinished();
}

struct AnswerCase {
  const char* name;
  QStringList arguments;
  int status;
  QString out;   // all of standard output
  QString err;   // held in standard error
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswersWithoutWindow : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswersWithoutWindow, AnswersAndExits) {
  const AnswerCase& c = GetParam();
  // No display at all: whatever answers here must not need one.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  const Outcome outcome = run(c.arguments, env);
  EXPECT_EQ(outcome.status, c.status) << outcome.err.toStdString();
  if (c.out.isNull()) {
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("Usage: tm84d [--demo] [--language ru|en] [--help] [--version]\n")))
        << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("--demo"))) << outcome.out.toStdString();
  } else {
    EXPECT_EQ(outcome.out, c.out);
  }
  EXPECT_TRUE(outcome.err.contains(c.err)) << outcome.err.toStdString();
  if (c.status != 0) {
    EXPECT_TRUE(outcome.err.endsWith(QLatin1Char('\n')));
  }
}

const QString usage = QStringLiteral("Usage: tm84d [--demo] [--language ru|en] [--help] [--version]\n");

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

struct DisplayCase {
  const char* name;
  const char* platform;  // QT_QPA_PLATFORM, or nullptr for none
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class NoDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplay, SaysSoInOneLine) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  if (GetParam().platform != nullptr) {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(GetParam().platform));
  }
  const Outcome outcome = run({}, env);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.startsWith(QStringLiteral("tm84d: no display"))) << outcome.err.toStdString();
  EXPECT_EQ(outcome.err.count(QLatin1Char('\n')), 1) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.out.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Start, NoDisplay,
                         testing::Values(DisplayCase{"default", nullptr}, DisplayCase{"x11", "xcb"},
                                         DisplayCase{"wayland_then_x11", "wayland;xcb"}),
                         [](const testing::TestParamInfo<DisplayCase>& param) { return std::string(param.param.name); });

TEST(Start, OffscreenNeedsNoDisplayAndNoAccessIsToldOnStandardError) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path socket = dir.filePath(QStringLiteral("bus")).toStdString();
  tm84d::sim::PanelOptions options;
  options.read_write = false;
  tm84d::sim::SimulatedPanel panel(socket, options);

  QProcessEnvironment env = offscreen();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), QString::fromStdString(socket.string()));
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(dir.path());
  process.start(QStringLiteral(TM84D_APP), {});
  const QString node = QStringLiteral("virtual-bus:%1").arg(*panel.device_id());
  const QString err = stderr_until(process, QStringLiteral("пульт.\n"));
  stop(process);
  EXPECT_TRUE(err.contains(QStringLiteral("tm84d: Пульт TM-84D найден (%1), но доступ к нему запрещён. ").arg(node)))
      << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("70-tm84d.rules"))) << err.toStdString();
  EXPECT_EQ(err.count(QStringLiteral("доступ к нему запрещён")), 1) << err.toStdString();
}

TEST(Start, DeletedWorkingDirectoryIsAFailureWithItsReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess process;
  process.setProcessEnvironment(offscreen());
  process.setWorkingDirectory(dir.path());
  // The shell leaves its working directory to the program after deleting it.
  process.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("rmdir \"$PWD\" && exec \"$0\""),
                                       QStringLiteral(TM84D_APP)});
  const QString err = stderr_until(process, QStringLiteral("cannot be had"));
  stop(process);
  EXPECT_TRUE(err.contains(QStringLiteral(
      "tm84d: Не удалось инициализировать USB! the working directory cannot be had: No such file or directory\n")))
      << err.toStdString();
}

struct LanguageCase {
  const char* name;
  QStringList arguments;
  QStringList environment;  // NAME=value, over an environment without any locale or language
  bool english;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class LanguageChoice : public testing::TestWithParam<LanguageCase> {};

// A set-up that fails tells on standard error in the windows' language, which shows which
// language the program chose and that its English is built in.
TEST_P(LanguageChoice, StartUpFailureIsToldInTheChosenLanguage) {
  const LanguageCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = offscreen();
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "TM84D_LANGUAGE"}) {
    env.remove(QString::fromLatin1(name));
  }
  for (const QString& setting : c.environment) {
    env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
  }
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(dir.path());
  process.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), QStringLiteral("rmdir \"$PWD\" && exec \"$0\" \"$@\""),
                                                  QStringLiteral(TM84D_APP)} + c.arguments);
  const QString err = stderr_until(process, QStringLiteral("cannot be had"));
  stop(process);
  const QString russian = QStringLiteral("tm84d: Не удалось инициализировать USB! the working directory cannot be had");
  const QString english = QStringLiteral("tm84d: Could not initialise USB! the working directory cannot be had");
  EXPECT_TRUE(err.contains(c.english ? english : russian)) << err.toStdString();
}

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
        LanguageCase{"unknown_variable_leaves_the_locale", {}, {QStringLiteral("LANG=en_US.UTF-8"), QStringLiteral("TM84D_LANGUAGE=xx")}, true},
        LanguageCase{"option_over_variable", {QStringLiteral("--language"), QStringLiteral("ru")},
                     {QStringLiteral("LANG=en_US.UTF-8"), QStringLiteral("TM84D_LANGUAGE=en")}, false},
        LanguageCase{"option_over_locale", {QStringLiteral("--language"), QStringLiteral("en")}, {QStringLiteral("LANG=ru_RU.UTF-8")}, true}),
    [](const testing::TestParamInfo<LanguageCase>& param) { return std::string(param.param.name); });

// The working directory belongs to someone else: the library file goes to the cache folder,
// and the program says where. As root, whom no folder refuses, the program runs as nobody.
TEST(Start, UnwritableWorkingDirectoryUsesTheCacheFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString locked = dir.filePath(QStringLiteral("locked"));
  const QString cache = dir.filePath(QStringLiteral("cache"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")) && QDir(dir.path()).mkdir(QStringLiteral("cache")));
  const bool root = ::geteuid() == 0;
  QFile(dir.path()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                   QFile::ExeOther);
  QFile(locked).setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
  if (root) {
    ASSERT_EQ(::chown(cache.toLocal8Bit().constData(), 65534, 65534), 0);
  }

  QProcessEnvironment env = offscreen();
  env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
  env.insert(QStringLiteral("HOME"), cache);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), cache);
  env.insert(QStringLiteral("HIDLIB_VIRTUAL_BUS"), dir.filePath(QStringLiteral("no-bus")));
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(locked);
  if (root) {
    process.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                              QStringLiteral("--clear-groups"), QStringLiteral(TM84D_APP)});
  } else {
    process.start(QStringLiteral(TM84D_APP), {});
  }
  const QString said = QStringLiteral("the library file is kept in %1/tm84d\n").arg(cache);
  const QString err = stderr_until(process, said);
  stop(process);
  EXPECT_TRUE(err.contains(said)) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("tm84d: create a temporary file beside %1/HID_Lib.dll").arg(locked)))
      << err.toStdString();
  EXPECT_TRUE(QFile::exists(cache + QStringLiteral("/tm84d/HID_Lib.dll")));
  EXPECT_FALSE(QFile::exists(locked + QStringLiteral("/HID_Lib.dll")));
  EXPECT_FALSE(err.contains(QStringLiteral("Не удалось"))) << err.toStdString();
}

}  // namespace
