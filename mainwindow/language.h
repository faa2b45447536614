#pragma once
// Which language the windows speak. Russian is the program's own: its texts are written in it
// and stand as they are. English comes from a translation, for operators who do not read
// Russian.
#include <QString>
#include <QStringList>
#include <optional>

namespace tm84d {

enum class Language { russian, english };

// The environment variable that chooses the language when the command line does not.
inline constexpr const char* language_variable = "TM84D_LANGUAGE";

// "ru" or "en", also as a locale name ("en_US.UTF-8", "ru-RU"), in any case; nullopt for
// anything else.
std::optional<Language> language_named(const QString& name);

// The language of a system locale: `locale_name` as QLocale names it ("C" when the locale is
// unset or C) and the user's languages in order of preference. The first of them that the
// program speaks wins; a user whose languages are all others is better served in English.
Language language_of_locale(const QString& locale_name, const QStringList& ui_languages);

// The command line's choice, else a valid `variable`, else the locale's. `option` has already
// been checked; a variable that names no language is passed over.
Language choose_language(const std::optional<Language>& option, const QString& variable,
                         const QString& locale_name, const QStringList& ui_languages);

// choose_language() with this process's environment and system locale.
Language language_of_environment(const std::optional<Language>& option = std::nullopt);

}  // namespace tm84d
