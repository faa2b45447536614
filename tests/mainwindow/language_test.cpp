// Which language a name, a locale and the three sources of choice give.
#include <gtest/gtest.h>

#include "mainwindow/language.h"

namespace tm84d {
namespace {

// Checks language choice in three steps: a single name, then the option, variable and locale in
// order of precedence, then a locale with the user's list of languages. The name cases run as one
// parameterized test, where nullopt means the name gives no language.
struct NameCase {
  const char* name;
  std::optional<Language> language;
};

class LanguageNamed : public testing::TestWithParam<NameCase> {};

TEST_P(LanguageNamed, KnowsTheTwoLanguagesInEveryForm) {
  EXPECT_EQ(language_named(QString::fromLatin1(GetParam().name)), GetParam().language) << GetParam().name;
}

// Case, country, script, encoding and modifier do not matter, but the language part must match
// whole: "eng", "rus" and "e" give nothing.
INSTANTIATE_TEST_SUITE_P(
    Forms, LanguageNamed,
    testing::Values(NameCase{"ru", Language::russian}, NameCase{"EN", Language::english},
                    NameCase{"en_US.UTF-8", Language::english}, NameCase{"ru-RU", Language::russian},
                    NameCase{"ru_RU@euro", Language::russian}, NameCase{"en-Latn-US", Language::english},
                    NameCase{"", std::nullopt}, NameCase{"C.UTF-8", std::nullopt}, NameCase{"de", std::nullopt},
                    NameCase{"eng", std::nullopt}, NameCase{"rus", std::nullopt}, NameCase{"e", std::nullopt}));

TEST(LanguageChoice, OptionThenVariableThenLocale) {
  const QStringList english_user = {QStringLiteral("en-US"), QStringLiteral("en")};
  EXPECT_EQ(choose_language(Language::russian, QStringLiteral("en"), QStringLiteral("en_US"), english_user),
            Language::russian);
  EXPECT_EQ(choose_language(std::nullopt, QStringLiteral("ru"), QStringLiteral("en_US"), english_user),
            Language::russian);
  // An unknown name in the variable is passed over as if it were not set, and the locale decides.
  EXPECT_EQ(choose_language(std::nullopt, QStringLiteral("xx"), QStringLiteral("en_US"), english_user),
            Language::english);
  EXPECT_EQ(choose_language(std::nullopt, QString(), QStringLiteral("C"), {QStringLiteral("en")}), Language::russian);
}

TEST(LanguageChoice, LocaleGivesTheFirstLanguageSpokenElseEnglish) {
  // With no locale, C or POSIX the answer is Russian, even when the list offers English.
  EXPECT_EQ(language_of_locale(QString(), {}), Language::russian);
  EXPECT_EQ(language_of_locale(QStringLiteral("POSIX"), {QStringLiteral("en")}), Language::russian);
  // The list's order decides: German is skipped, and Russian comes before English.
  EXPECT_EQ(language_of_locale(QStringLiteral("de_DE"), {QStringLiteral("de-DE"), QStringLiteral("ru"), QStringLiteral("en")}),
            Language::russian);
  EXPECT_EQ(language_of_locale(QStringLiteral("de_DE"), {QStringLiteral("de-DE"), QStringLiteral("en-GB")}),
            Language::english);
  EXPECT_EQ(language_of_locale(QStringLiteral("uk_UA"), {QStringLiteral("uk-UA")}), Language::english);
}

}  // namespace
}  // namespace tm84d
