// The bash completion: its lists against the tool's own parsers, and the script itself sourced
// in bash and asked as bash asks it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <string>

#include "cli/completion.h"
#include "cli/options.h"
#include "cli/set_fields.h"
#include "settings/tsettings.h"

namespace tm84d::cli {
namespace {

// Every name and value the completion offers for set is one that set takes.
TEST(CompletionLists, SetTakesEveryOfferedNameAndValue) {
  const auto fields = completed_fields();
  ASSERT_GT(fields.size(), 50u);
  for (const CompletedField& f : fields) {
    Tsettings record = factory_settings();
    if (f.values.empty()) {
      EXPECT_EQ(apply_assignment(record, f.name + "=AB"), "") << f.name;
    }
    for (const std::string& value : f.values) {
      EXPECT_EQ(apply_assignment(record, f.name + "=" + value), "") << f.name << "=" << value;
    }
  }
}

// A caption takes as many characters as the record holds, and the refusal and the help say how
// many.
TEST(SetCaptions, TheLimitIsTheRecordsAndIsNamed) {
  Tsettings record = factory_settings();
  EXPECT_EQ(apply_assignment(record, "key1.cap0=ABCDEFGH"), "");
  EXPECT_EQ(apply_assignment(record, "key1.caption2=ABCDEFGHI"), "a caption holds at most 8 characters");
  EXPECT_NE(assignment_help().find("      at most 8 characters of code page 1251 (Latin and Cyrillic letters)\n"),
            std::string::npos)
      << assignment_help();
}

// Every option offered for a command goes with it.
TEST(CompletionLists, EveryOfferedOptionGoesWithItsCommand) {
  const auto value_options = value_option_names();
  for (const std::string_view command : command_names()) {
    ASSERT_FALSE(command_help(command).empty()) << command;
    for (const std::string_view option : command_option_names(command)) {
      std::vector<std::string_view> args = {command, option};
      if (std::find(value_options.begin(), value_options.end(), option) != value_options.end()) args.push_back("5");
      const auto parsed = parse_options(args);
      if (const auto* error = std::get_if<std::string>(&parsed)) {
        EXPECT_EQ(error->find("does not go with"), std::string::npos) << command << " " << option << ": " << *error;
      }
    }
  }
}

// What the completion offers for the line typed so far (the cursor at its end), one per line.
QStringList complete(const QString& line, bool equals_breaks = true) {
  QProcess bash;
  const QString breaks = equals_breaks ? QStringLiteral("\"'><=;|&(:") : QStringLiteral("\"'><;|&(:");
  bash.start("bash", {"--norc", "--noprofile", "-c",
                      "source \"$0\" || exit 9; COMP_WORDBREAKS=$1; COMP_LINE=$2; COMP_POINT=${#COMP_LINE}; "
                      "_tm84d_cli; printf '%s\\n' \"${COMPREPLY[@]}\"",
                      TM84D_COMPLETION, breaks, line});
  if (!bash.waitForFinished(30000) || bash.exitCode() != 0) {
    ADD_FAILURE() << "bash failed: " << bash.readAllStandardError().toStdString();
    return {};
  }
  EXPECT_TRUE(bash.readAllStandardError().isEmpty()) << line.toStdString();
  QStringList offered = QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  offered.sort();
  return offered;
}

TEST(CompletionScript, OffersCommandsOptionsNamesAndValues) {
  const QStringList first = complete("tm84d-cli ");
  for (const char* word : {"list", "set", "flash", "verify", "--version", "--help"}) {
    EXPECT_TRUE(first.contains(word)) << word;
  }
  EXPECT_EQ(complete("tm84d-cli fl"), QStringList{"flash"});
  EXPECT_EQ(complete("tm84d-cli flash --k"), QStringList{"--keep-settings"});
  EXPECT_TRUE(complete("tm84d-cli verify --").contains("--all"));
  EXPECT_FALSE(complete("tm84d-cli verify --").contains("--keep-settings"));
  EXPECT_FALSE(complete("tm84d-cli show --").contains("--all"));
  EXPECT_EQ(complete("tm84d-cli set key1.ot"), QStringList{"key1.otype="});
  EXPECT_EQ(complete("tm84d-cli set --serial A bri"), QStringList{"brightness="});
  EXPECT_EQ(complete("tm84d-cli --json set --serial=A key_f"), QStringList{"key_func="});
  // Where '=' breaks words (bash's default) only the value is replaced, otherwise the word.
  EXPECT_EQ(complete("tm84d-cli set key2.act_color=re"), QStringList{"red"});
  EXPECT_EQ(complete("tm84d-cli set key2.act_color=re", false), QStringList{"key2.act_color=red"});
  EXPECT_EQ(complete("tm84d-cli set key5.otype=pulse4"), (QStringList{"pulse400"}));
  EXPECT_EQ(complete("tm84d-cli set key3.cap0="), QStringList{});
  EXPECT_EQ(complete("tm84d-cli press "), (QStringList{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(complete("tm84d-cli show --serial "), QStringList{});
  EXPECT_EQ(complete("tm84d-cli station --al"), QStringList{"--always-flash"});
  EXPECT_TRUE(complete("tm84d-cli station --").contains("--count"));
  EXPECT_EQ(complete("tm84d-cli station --count "), QStringList{});
}

}  // namespace
}  // namespace tm84d::cli
