// tm84d: the TM-84D configurator and firmware updater.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/app_icon.h"
#include "app/demo_panel.h"
#include "mainwindow/error_report.h"
#include "mainwindow/program.h"
#include "mainwindow/umain.h"
#include "sim/quit_on_signals.h"
#include "update/qt_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const auto end_on_signals = tm84d::sim::quit_on_signals();  // so --demo removes its bus folder
  // The application title names the program in its error reports. It is set as the
  // application's name, not its display name, which Qt would append to every window caption:
  // the main window's caption stays "TM-84D".
  QApplication::setApplicationName(tm84d::application_title);
  QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
  QApplication::setWindowIcon(tm84d::application_icon());

  // --demo serves a simulated panel on a private bus; otherwise the panels are the system's,
  // or those on the bus HIDLIB_VIRTUAL_BUS names (tm84d-sim).
  QTemporaryDir bus_dir;
  std::unique_ptr<tm84d::sim::SimulatedPanel> demo_panel;
  if (QApplication::arguments().contains(QStringLiteral("--demo"))) {
    if (!bus_dir.isValid()) {
      std::fprintf(stderr, "tm84d: no folder for the demo panel's bus: %s\n",
                   qPrintable(bus_dir.errorString()));
      return 1;
    }
    const std::filesystem::path socket = bus_dir.filePath(QStringLiteral("bus")).toStdString();
    demo_panel = tm84d::start_demo_panel(socket);
    setenv("HIDLIB_VIRTUAL_BUS", socket.c_str(), 1);
  }

  tm84d::QtDialogs dialogs;
  tm84d::Program program(dialogs, std::filesystem::current_path());
  program.main_window().show();
  // Without a window manager (a bare X server, a kiosk) nothing else activates the window,
  // and the link starts on its first activation.
  program.main_window().activateWindow();
  return QApplication::exec();
}
