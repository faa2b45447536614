// tm84d: the TM-84D configurator and firmware updater.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_size_limit.h"
#include "app/app_icon.h"
#include "app/command_line.h"
#include "app/demo_panel.h"
#include "app/display.h"
#include "base/stop_requests.h"
#include "eventloop/stop_listener.h"
#include "link/library_folder.h"
#include "mainwindow/error_report.h"
#include "mainwindow/program.h"
#include "mainwindow/translations.h"
#include "widgets/qt_dialogs.h"

namespace {

QStringList arguments_of(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

// Answers --help, --version and a refused command line, in English as the manual page and
// the help are; nullopt when the program is to run.
std::optional<int> answer_without_window(const tm84d::CommandLine& command) {
  using Action = tm84d::CommandLine::Action;
  switch (command.action) {
    case Action::help:
    case Action::version:
      std::fputs(qPrintable(command.text), stdout);
      return 0;
    case Action::refuse:
      std::fputs(qPrintable(command.text), stderr);
      return 2;
    case Action::run:
      break;
  }
  return std::nullopt;
}

void say(const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); }

QString start_line(tm84d::Language language, const char* source) {
  return QStringLiteral("tm84d: ") + tm84d::text_in(language, "tm84d::Start", source);
}

// The application object's command line: the program's name and Qt's own options, in the form
// Qt reads them. It lives as long as the application object.
class QtCommandLine {
 public:
  QtCommandLine(const char* program, const QStringList& qt_arguments) {
    words_.emplace_back(program);
    for (const QString& argument : qt_arguments) words_.push_back(argument.toLocal8Bit().toStdString());
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
    count_ = static_cast<int>(words_.size());
  }
  int& argc() { return count_; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  tm84d::take_file_size_limit_as_error();
  const tm84d::CommandLine command = tm84d::parse_command_line(arguments_of(argc, argv));
  if (const std::optional<int> status = answer_without_window(command)) return *status;
  const tm84d::Language language = tm84d::language_of_environment(command.language);
  if (const QString missing = tm84d::missing_display(command, language); !missing.isEmpty()) {
    say(missing);
    return 1;
  }

  QtCommandLine qt_command_line(argc > 0 ? argv[0] : "tm84d", command.qt_arguments);
  std::optional<QApplication> application;
  {
    const tm84d::DisplayGuard guard(tm84d::unreachable_display(command, language));
    application.emplace(qt_command_line.argc(), qt_command_line.argv());
  }
  // A stop request ends the event loop, so that --demo removes its bus folder. Without the
  // handlers the program still runs, and a signal ends it where it stands.
  tm84d::install_stop_requests();
  const tm84d::StopListener end_on_signals([](int) { QCoreApplication::quit(); });
  // The application title names the program in its error reports. It is set as the
  // application's name, not its display name, which Qt would append to every window caption:
  // the main window's caption stays "TM-84D". It is also the class of the program's X11
  // windows, which the desktop launcher names as its StartupWMClass.
  QApplication::setApplicationName(tm84d::application_title);
  QApplication::setApplicationVersion(QString::fromLatin1(tm84d::product_version));
  QApplication::setDesktopFileName(QStringLiteral("tm84d"));
  QApplication::setWindowIcon(tm84d::application_icon());

  // --demo serves a simulated panel on a private bus; otherwise the panels are the system's,
  // or those on the bus HIDLIB_VIRTUAL_BUS names (tm84d-sim).
  // The bus folder is made only for --demo: a start-up without it leaves no folder behind.
  std::optional<QTemporaryDir> bus_dir;
  std::unique_ptr<tm84d::sim::SimulatedPanel> demo_panel;
  if (command.demo) {
    bus_dir.emplace();
    if (!bus_dir->isValid()) {
      say(start_line(language, QT_TRANSLATE_NOOP("tm84d::Start", "нет папки для шины имитатора пульта: %1"))
              .arg(bus_dir->errorString()));
      return 1;
    }
    const std::filesystem::path socket = bus_dir->filePath(QStringLiteral("bus")).toStdString();
    demo_panel = tm84d::start_demo_panel(socket);
    setenv("HIDLIB_VIRTUAL_BUS", socket.c_str(), 1);
  }

  const QString language_choice = qEnvironmentVariable(tm84d::language_variable);
  if (!command.language && !language_choice.isEmpty() && !tm84d::language_named(language_choice)) {
    say(start_line(language, QT_TRANSLATE_NOOP("tm84d::Start",
                                             "%1=%2 не называет язык окон (ru, en); язык выбирает локаль"))
            .arg(QLatin1String(tm84d::language_variable), language_choice));
  }
  tm84d::QtDialogs dialogs;
  tm84d::Program program(dialogs, tm84d::program_library_folders(), language);
  return program.run();
}
