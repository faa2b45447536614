/*
 * Turns the argument list into one result that says whether to run, print a text or refuse. The
 * program's own options and Qt's are declared to a single parser, so a word that neither knows is
 * refused. Nothing is printed and the process is not ended here: texts travel back in the result.
 * Syntax is checked first, then stray words, then help or version, and last the language, which
 * can still turn an earlier answer into a refusal.
 */
#include "app/command_line.h"

#include <QCommandLineParser>

namespace tm84d {
namespace {

// Qt's own options, which are handed to the application object.
const QStringList qt_options_with_value = {
    QStringLiteral("platform"),     QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),       QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("display"),            QStringLiteral("geometry"),
    QStringLiteral("style"),        QStringLiteral("stylesheet"),         QStringLiteral("session"),
    QStringLiteral("name"),         QStringLiteral("title")};
// These take no value, so a word after one of them is left over as a positional argument and
// refuses the command line.
const QStringList qt_flags = {QStringLiteral("reverse"), QStringLiteral("nograb"), QStringLiteral("dograb"),
                              QStringLiteral("sync"), QStringLiteral("widgetcount")};

// Declares Qt's options so that parsing does not fail on them as unknown. They must be added
// before the parse.
void accept_qt_options(QCommandLineParser& parser) {
  for (const QString& name : qt_options_with_value) {
    // Naming a value is what makes the parser demand one; the flags below are built without it.
    QCommandLineOption option(name, QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const QString& name : qt_flags) {
    QCommandLineOption option(name);
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
}

// The application object reads only "-name value", not "-name=value" or "--name value": it
// gets the options as parsed, in its own form. The last value of an option given twice wins,
// as in Qt.
QStringList qt_arguments(const QCommandLineParser& parser) {
  QStringList arguments;
  for (const QString& name : qt_options_with_value) {
    // A set option that takes a value has at least one, so constLast() is never called on an empty
    // list. The output follows the order of the name lists, not the order typed.
    if (parser.isSet(name)) arguments << QLatin1Char('-') + name << parser.values(name).constLast();
  }
  for (const QString& name : qt_flags) {
    if (parser.isSet(name)) arguments << QLatin1Char('-') + name;
  }
  return arguments;
}

QString usage_line(const QString& program) {
  return QStringLiteral("Usage: %1 [--demo] [--language ru|en] [--help] [--version]\n").arg(program);
}

QString help_text(const QString& program) {
  return usage_line(program) +
         QStringLiteral(
             "The TM-84D configurator and firmware updater.\n"
             "\n"
             "Options:\n"
             "  --demo           talk to a simulated panel served inside the program\n"
             "  --language LANG  the windows' language: ru (Russian) or en (English)\n"
             "  -h, --help       show this help and exit\n"
             "  -v, --version    show the program's name and version and exit\n"
             "\n"
             "Without --language the windows speak the language TM84D_LANGUAGE names (ru or\n"
             "en), else the locale's: Russian when it is unset or C, otherwise the first of\n"
             "the user's languages that is Russian or English, and English when none is.\n"
             "\n"
             "HIDLIB_VIRTUAL_BUS=SOCKET makes the program use the panels served on a virtual\n"
             "HID bus (tm84d-sim) instead of the system's. Qt's own options (-platform,\n"
             "-display, -style) are taken as well.\n");
}

}  // namespace

CommandLine parse_command_line(const QStringList& arguments) {
  QCommandLineParser parser;
  // Qt's options come with one dash: "-platform offscreen".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // Words after a single dash are read whole in this mode, so "-h" works through its own name but
  // "-vh" is one unknown option, not two flags.
  const QCommandLineOption demo(QStringLiteral("demo"));
  const QCommandLineOption language(QStringLiteral("language"), QString(), QStringLiteral("LANG"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
  parser.addOptions({demo, language, help, version});
  accept_qt_options(parser);

  // Messages carry only the last part of the path: "/usr/bin/tm84d" gives "tm84d". An empty list
  // falls back to a fixed name.
  const QString program = arguments.isEmpty() ? QStringLiteral("tm84d") : arguments.first().section(QLatin1Char('/'), -1);
  CommandLine result;
  // parse() reports an error by returning false, where process() would print it and exit. A
  // refusal returns early and leaves the fields for running at their defaults.
  if (!parser.parse(arguments)) {
    result.action = CommandLine::Action::refuse;
    result.text = program + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n') + usage_line(program);
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.action = CommandLine::Action::refuse;
    result.text = program + QStringLiteral(": unexpected argument '") + parser.positionalArguments().first() +
                  QStringLiteral("'\n") + usage_line(program);
    return result;
  }
  // Help wins when both help and version are given.
  if (parser.isSet(help)) {
    result.action = CommandLine::Action::help;
    result.text = help_text(program);
  } else if (parser.isSet(version)) {
    result.action = CommandLine::Action::version;
    result.text = QStringLiteral("%1 %2\n").arg(QLatin1String(product_name), QLatin1String(product_version));
  }
  // Checked even after help or version was chosen: "--help --language xx" with an unknown name
  // ends as a refusal, and the help text is replaced.
  if (parser.isSet(language)) {
    result.language = language_named(parser.value(language));
    if (!result.language) {
      result.action = CommandLine::Action::refuse;
      result.text = program + QStringLiteral(": unknown language '") + parser.value(language) +
                    QStringLiteral("' (ru or en)\n") + usage_line(program);
      return result;
    }
  }
  result.demo = parser.isSet(demo);
  // Empty when the option is absent, which lets the caller fall back to the environment.
  result.platform = parser.value(QStringLiteral("platform"));
  result.display = parser.value(QStringLiteral("display"));
  result.qt_arguments = qt_arguments(parser);
  return result;
}

}  // namespace tm84d
