#pragma once
// tm84d's command line, read before the application object exists: --help and --version need
// no display, and a missing display must be told before Qt gives up on it.
#include <QString>
#include <QStringList>
#include <optional>

#include "mainwindow/language.h"

namespace tm84d {

// The program identity the executable carries.
inline constexpr const char* product_name = "TM_84D";
inline constexpr const char* product_version = "1.0.0.0";

struct CommandLine {
  enum class Action { run, help, version, refuse };
  Action action = Action::run;
  bool demo = false;
  std::optional<Language> language;  // --language, when given
  QString platform;  // Qt's own -platform option, when given
  QString display;   // Qt's own -display option (the X display), when given
  // Qt's own options (-platform, -display, -style, ...) in the form the application object reads
  // them ("-platform", "offscreen"), whichever form they were given in.
  QStringList qt_arguments;
  QString text;  // the help or version text (standard output), or why refused (standard error)
};

// `arguments` as argv gives them, the program's name first.
CommandLine parse_command_line(const QStringList& arguments);

}  // namespace tm84d
