// What the tool prints of what a device or a user names: JSON that stays valid whatever the
// bytes, text without raw control characters, suggested commands a shell runs as they read,
// and progress lines that other output never scrambles.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>
#include <string>

#include "cli/json.h"
#include "cli/progress.h"
#include "cli/shell_word.h"

namespace tm84d::cli {
namespace {

PanelEvent at(std::string serial, std::string phase) {
  PanelEvent e;
  e.path.push_back('p');  // gcc 12 at -O2 takes assigning a literal for an overlapping copy
  e.serial = std::move(serial);
  e.phase = std::move(phase);
  return e;
}

// A serial number as a hostile or broken device may report it.
const std::string hostile = std::string("A\"B\\C\x1b[2J\x07") + "\xff\xc3(" + "\xc2\x9b" + "\xe2\x82";

TEST(JsonString, ValidJsonWhateverTheBytes) {
  const std::string text = "{\"serial\": " + json_string(hostile) + "}";
  QJsonParseError error{};
  const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << text;
  EXPECT_EQ(doc.object().value("serial").toString(),
            QString::fromUtf8("A\"B\\C\x1b[2J\x07") + QChar(0xFFFD) + QChar(0xFFFD) + "(" + QChar(0x9B) + QChar(0xFFFD) +
                QChar(0xFFFD));
  for (const char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "no raw control byte";
  EXPECT_EQ(json_string("Пуск €"), "\"Пуск €\"") << "valid UTF-8 is kept";
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "\\ufffd";
  EXPECT_EQ(json_string(std::string("\xed\xa0\x80\xf4\x90\x80\x80\xc0\xaf", 9)), "\"" + nine + "\"")
      << "surrogates, beyond U+10FFFF and overlong forms are not UTF-8";
}

// An unqualified call with a std::string, as the tool's code makes it, must reach the tool's
// function and not std::quoted.
TEST(JsonString, AStdStringArgumentIsEscapedToo) {
  const std::string serial = "P\x1b";
  EXPECT_EQ(json_string(serial), "\"P\\u001b\"");
}

TEST(TerminalText, ControlCharactersNeverReachTheTerminalRaw) {
  const std::string shown = terminal_text(hostile);
  EXPECT_EQ(shown, "A\"B\\C\\x1b[2J\\x07\\xff\\xc3(\\xc2\\x9b\\xe2\\x82");
  EXPECT_EQ(terminal_text(shown), shown) << "escaping twice changes nothing";
  EXPECT_EQ(terminal_text("TM-84D Пуск"), "TM-84D Пуск");
}

TEST(ShellWord, PastingRunsExactlyTheCommand) {
  const struct {
    std::string word;
    std::string quoted;
  } cases[] = {
      {"firmware.qoru", "firmware.qoru"},
      {"/tmp/fw-2.3.qoru", "/tmp/fw-2.3.qoru"},
      {"my fw $(id).qoru", "'my fw $(id).qoru'"},
      {"it's `id`", "'it'\\''s `id`'"},
      {"прошивка.qoru", "'прошивка.qoru'"},
      {"", "''"},
      {"-rf", "-rf"},
      {"P\x1b]0;x\x07", "$'P\\x1b]0;x\\x07'"},
      {"a'\\\n", "$'a\\x27\\x5c\\x0a'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_word(c.word), c.quoted) << c.word;
}

TEST(ProgressView, PlainModePrintsOneLinePerPanelAndPhase) {
  std::ostringstream err;
  ProgressView view(err, ProgressMode::plain, {"P-1", "P\x1b"});
  for (const char* phase : {"boot", "write", "write", "write", "finish"}) view.show(0, at("P-1", phase));
  view.show(1, at("P\x1b", "boot"));
  EXPECT_EQ(err.str(),
            "P-1  leading the panel into its boot loader\n"
            "P-1  writing the blocks\n"
            "P-1  waiting for the panel's verdict\n"
            "P\\x1b  leading the panel into its boot loader\n");
}

TEST(ProgressView, OtherLinesAreNeverDrawnOver) {
  std::ostringstream err;
  ProgressView view(err, ProgressMode::terminal, {"P-1", "P-2"});
  view.show(0, at("P-1", "boot"));
  err.str("");
  view.print_line(err, "tm84d-cli: P-2 (p): the panel left the bus");
  // Up over the two panel lines, cleared, the message, then both panel lines below it.
  EXPECT_EQ(err.str(),
            "\x1b[2F\x1b[J"
            "tm84d-cli: P-2 (p): the panel left the bus\n"
            "P-1  leading the panel into its boot loader\x1b[K\n"
            "P-2  \x1b[K\n");
  err.str("");
  view.show(1, at("P-2", "boot"));
  EXPECT_EQ(err.str().substr(0, 4), "\x1b[2F") << "the redraw goes up over its own lines only";

  std::ostringstream none;
  ProgressView json_mode(none, ProgressMode::none, {"P-1"});
  json_mode.show(0, at("P-1", "boot"));
  EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace tm84d::cli
