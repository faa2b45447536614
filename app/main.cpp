// tm84d: the TM-84D configurator and firmware updater.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/app_icon.h"
#include "app/command_line.h"
#include "app/demo_panel.h"
#include "app/display.h"
#include "link/library_folder.h"
#include "mainwindow/error_report.h"
#include "mainwindow/program.h"
#include "sim/quit_on_signals.h"
#include "widgets/qt_dialogs.h"

namespace {

QStringList arguments_of(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

// Answers --help, --version and a refused command line; nullopt when the program is to run.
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
  if (const QString problem = tm84d::display_problem(command.platform); !problem.isEmpty()) {
    std::fprintf(stderr, "tm84d: %s\n", qPrintable(problem));
    return 1;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const tm84d::CommandLine command = tm84d::parse_command_line(arguments_of(argc, argv));
  if (const std::optional<int> status = answer_without_window(command)) return *status;

  QApplication app(argc, argv);
  const auto end_on_signals = tm84d::sim::quit_on_signals();  // so --demo removes its bus folder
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
  QTemporaryDir bus_dir;
  std::unique_ptr<tm84d::sim::SimulatedPanel> demo_panel;
  if (command.demo) {
    if (!bus_dir.isValid()) {
      std::fprintf(stderr, "tm84d: no folder for the demo panel's bus: %s\n",
                   qPrintable(bus_dir.errorString()));
      return 1;
    }
    const std::filesystem::path socket = bus_dir.filePath(QStringLiteral("bus")).toStdString();
    demo_panel = tm84d::start_demo_panel(socket);
    setenv("HIDLIB_VIRTUAL_BUS", socket.c_str(), 1);
  }

  const QString language_choice = qEnvironmentVariable(tm84d::language_variable);
  if (!command.language && !language_choice.isEmpty() && !tm84d::language_named(language_choice)) {
    std::fprintf(stderr, "tm84d: %s=%s names no language the windows speak (ru, en); the locale decides\n",
                 tm84d::language_variable, qPrintable(language_choice));
  }
  tm84d::QtDialogs dialogs;
  tm84d::Program program(dialogs, tm84d::program_library_folders(),
                         tm84d::language_of_environment(command.language));
  return program.run();
}
