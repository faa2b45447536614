/*
 * Settles the windows' language from the option, else the environment variable, else the system
 * locale. The first source that names a language wins. Only language_of_environment reads the
 * process's surroundings; the other functions work on their arguments alone.
 */
#include "mainwindow/language.h"

#include <QLocale>
#include <QRegularExpression>

namespace tm84d {

std::optional<Language> language_named(const QString& name) {
  // Keeps what stands before the first separator: "en_US.UTF-8" gives "en", while "english" stays
  // whole and matches nothing.
  const QString language = name.section(QRegularExpression(QStringLiteral("[_.@-]")), 0, 0).toLower();
  if (language == QLatin1String("ru")) return Language::russian;
  if (language == QLatin1String("en")) return Language::english;
  return std::nullopt;
}

Language language_of_locale(const QString& locale_name, const QStringList& ui_languages) {
  // The C locale is no choice of language: the program's own is kept, whatever a LANGUAGE
  // list beside it says, as gettext does.
  if (locale_name.isEmpty() || locale_name == QLatin1String("C") || locale_name == QLatin1String("POSIX")) {
    return Language::russian;
  }
  // Unknown languages are skipped: "de", "ru", "en" gives Russian, and "de" alone falls through to
  // English.
  for (const QString& language : ui_languages) {
    if (const std::optional<Language> known = language_named(language)) return *known;
  }
  return Language::english;
}

Language choose_language(const std::optional<Language>& option, const QString& variable,
                         const QString& locale_name, const QStringList& ui_languages) {
  if (option) return *option;
  // An unset variable arrives here as an empty string, which names no language.
  if (const std::optional<Language> named = language_named(variable)) return *named;
  return language_of_locale(locale_name, ui_languages);
}

Language language_of_environment(const std::optional<Language>& option) {
  const QLocale system = QLocale::system();
  return choose_language(option, qEnvironmentVariable(language_variable), system.name(),
                         system.uiLanguages());
}

}  // namespace tm84d
