// Runs the built tm84d-cli on fixture files written by the test.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/tsettings.h"
#include "tests/fifo_release.h"

namespace tm84d {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The code of -1 stays in place when the tool could not be run to a normal end, so it matches none
// of the exit codes 0, 1 and 2 that the tests expect.
struct CliResult {
  int code = -1;
  QString out;
  QString err;
};

// Waits up to 60 seconds. A failed start, a timeout and a crash all end in the same branch, which
// records a non-fatal failure and returns the default result, so the caller carries on with code
// -1 and empty texts. A process still running at that point is killed by the QProcess destructor.
CliResult run_cli(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral(TM84D_CLI), args);
  CliResult run;
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "tm84d-cli did not finish normally";
    return run;
  }
  run.code = process.exitCode();
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// Appends v with its high byte first: 530 becomes 0x02 0x12. Only the low 16 bits are kept, so a
// value above 65535 would wrap.
void put16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// A package with the given header text and the image bytes cut into records of 256 bytes.
Bytes package(const std::string& header, const std::string& flash, const std::string& eeprom) {
  Bytes file;
  // The length counts its own two bytes as well as the text: a header of 12 characters is stored
  // with length 14.
  put16(file, header.size() + 2);
  // Appended byte by byte: gcc 12 at -O2 sees an insert after two push_backs as out of bounds.
  for (const char c : header) file.push_back(static_cast<std::uint8_t>(c));
  // Each record is 9 bytes longer than its data: seven bytes before it (length, a zero word,
  // position, type) and two zero bytes after it. An image of 600 bytes gives records at positions
  // 0, 256 and 512, the last with 88 bytes; an empty image gives none.
  const auto add_records = [&](const std::string& image, std::uint8_t type) {
    for (std::size_t pos = 0; pos < image.size(); pos += 256) {
      const std::string data = image.substr(pos, 256);
      put16(file, data.size());
      put16(file, 0);
      put16(file, pos);
      file.push_back(type);
      file.insert(file.end(), data.begin(), data.end());
      put16(file, 0);
    }
  };
  // The type byte decides which image a record belongs to: 0 for flash, 2 for EEPROM. Positions
  // start again from 0 for the second image.
  add_records(flash, 0);
  add_records(eeprom, 2);
  // With both images empty the file would end right after the header, and the tool refuses such a
  // package as having an empty body. Tests of a zero-sized image need this record to get past that
  // check.
  if (flash.empty() && eeprom.empty()) {
    file.insert(file.end(), {0, 0, 0, 0, 0, 0, 9});  // one skipped record keeps the body non-empty
  }
  return file;
}

// GoogleTest builds a new fixture for each test, so every test has its own temporary folder,
// removed with the fixture.
class Cli : public ::testing::Test {
 protected:
  // A name used again replaces the earlier content, which the loops over cases rely on. The file
  // is closed when this returns, so the tool started afterwards finds all the bytes on disk. The
  // open is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
  QString write(const QString& name, const Bytes& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
  }
  // Only builds the name and creates nothing, so it also serves for files that must be missing.
  QString path(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
};

const char* const sha_empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char* const sha_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// 56 bytes long. SHA-256 padding adds at least 9 more, which makes 65 and spills into a second
// 64-byte block, so the hash is checked beyond the single-block case.
const std::string two_block_vector = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char* const sha_two_block = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";

TEST_F(Cli, HelpGoesToStandardOutput) {
  for (const QString option : {"--help", "-h"}) {
    const CliResult run = run_cli({option});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.startsWith("Usage: tm84d-cli COMMAND")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("inspect FILE"));
    EXPECT_TRUE(run.out.contains("decode FILE"));
    EXPECT_TRUE(run.err.isEmpty());
  }
}

TEST_F(Cli, UsageErrorsExitWithTwo) {
  // In order: no command, an unknown command, no file, two files, an unknown option, and a value
  // given to an option that takes none.
  const QStringList cases[] = {
      {}, {"frob", "x"}, {"inspect"}, {"inspect", "a", "b"}, {"decode", "--bogus", "f"}, {"decode", "--json=1", "f"}};
  for (const auto& args : cases) {
    const CliResult run = run_cli(args);
    EXPECT_EQ(run.code, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("tm84d-cli --help")) << run.err.toStdString();
  }
}

TEST_F(Cli, InspectShowsNameSizesBlocksAndHashes) {
  const QString file = write("fw.qoru", package("NAME=TM-84D&VERSION=1.3", "abc", two_block_vector));
  const CliResult run = run_cli({"inspect", file});
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.isEmpty());
  // The whole text is compared, so a change of spacing, order or wording in the report has to be
  // made here too.
  EXPECT_EQ(run.out, QString("Model:  \"TM-84D\"\n"
                             "Release: \"1.3\"\n"
                             "Flash:  3 bytes, 1 block of 512 bytes, SHA-256 %1\n"
                             "EEPROM: 56 bytes, 1 block of 512 bytes, SHA-256 %2\n")
                         .arg(sha_abc, sha_two_block));
}

TEST_F(Cli, InspectCountsWhole512ByteBlocks) {
  // The count is the size divided by 512 and rounded up: 512 gives 1, 513 gives 2. The word
  // "block" is singular only for a count of 1, while "bytes" stays plural even for 1.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "0 bytes, 0 blocks"}, {1, "1 bytes, 1 block"}, {512, "512 bytes, 1 block"},
      {513, "513 bytes, 2 blocks"}, {1536, "1536 bytes, 3 blocks"}};
  for (const auto& [size, text] : cases) {
    const QString file = write("fw.qoru", package("NAME=X&", std::string(size, 'f'), ""));
    const CliResult run = run_cli({"inspect", file});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QString("Flash:  ") + text + " of 512 bytes")) << run.out.toStdString();
  }
}

TEST_F(Cli, InspectJsonIsOneObject) {
  // The name is code page 1251 text: "ТМ-84Д".
  const QString file = write("fw.qoru", package("NAME=\xD2\xCC-84\xC4&VERSION=2", "", "abc"));
  const CliResult run = run_cli({"inspect", "--json", file});
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(run.out.toUtf8(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
  const QJsonObject o = doc.object();
  // QJsonObject returns its keys sorted, so this list is alphabetical whatever order the tool
  // prints. Comparing the full list also catches an added key.
  EXPECT_EQ(o.keys(), (QStringList{"eeprom", "flash", "name", "release"}));
  EXPECT_EQ(o["release"].toString(), "2");
  EXPECT_EQ(o["name"].toString(), QString::fromUtf8("ТМ-84Д"));
  EXPECT_EQ(o["flash"].toObject()["size"].toInt(), 0);
  EXPECT_EQ(o["flash"].toObject()["sha256"].toString(), sha_empty);
  EXPECT_EQ(o["eeprom"].toObject()["size"].toInt(), 3);
  EXPECT_EQ(o["eeprom"].toObject()["sha256"].toString(), sha_abc);
}

TEST_F(Cli, RefusedPackagesGiveOneLineAndExitOne) {
  Bytes past_end = package("NAME=TM-84D&", std::string(512, 'x'), "");  // two records, 530 bytes
  // The length field promises 10 bytes (0x000A) but only three follow. The offset in the expected
  // message counts from the start of the body: two records of 256 + 9 bytes each make 530.
  past_end.insert(past_end.end(), {0x00, 0x0A, 0, 0, 0, 0, 0, 1, 2, 3});
  // The header-only case is spelled out by hand because package() would add its filler record. Its
  // length of 8 is the two length bytes plus the six characters of the text.
  const std::pair<Bytes, std::string> cases[] = {
      {{}, "package header: length 0 is below 3"},
      {{0x00, 0x02}, "package header: length 2 is below 3"},
      {package("NAME=TM-84D", "abc", ""), "package header: the value of NAME= has no closing '&'"},
      {Bytes{0x00, 0x08, 'N', 'A', 'M', 'E', '=', '&'}, "package body: empty, it holds no record"},
      {past_end, "record at body offset 530: data runs past the end of the body"},
      {Bytes(200000, 0x01), "larger than 131070 bytes, the most a package can hold"},
  };
  for (const auto& [bytes, reason] : cases) {
    const QString file = write("bad.qoru", bytes);
    for (const bool json : {false, true}) {
      // The option stands after the file here and before it in the other JSON test of inspect, so
      // both orders are covered.
      const CliResult run = run_cli(json ? QStringList{"inspect", file, "--json"} : QStringList{"inspect", file});
      EXPECT_EQ(run.code, 1);
      const QString message = file + ": " + QString::fromStdString(reason);
      // With --json the failure is also one object on standard output, for a script.
      const QString object = R"({"error": {"code": "refused", "message": ")" + message + R"(", "panel": null}})" "\n";
      EXPECT_EQ(run.out, json ? object : QString()) << run.out.toStdString();
      EXPECT_EQ(run.err, "tm84d-cli: " + message + "\n");
    }
  }
}

TEST_F(Cli, UnreadableFilesExitOneWithTheReason) {
  // Opening a FIFO for reading normally waits for a writer, so the tool has to turn it down by its
  // file type instead of blocking.
  const test::FifoRelease fifo(path("fifo.cfg").toStdString());
  ASSERT_TRUE(fifo.made());
  const std::pair<QString, QString> cases[] = {
      {path("missing.cfg"), "No such file or directory"},
      {path(""), "is a directory"},
      {path("fifo.cfg"), "Not a regular file"},
  };
  for (const auto& [file, why] : cases) {
    for (const QString command : {"inspect", "decode"}) {
      const CliResult run = run_cli({command, file});
      EXPECT_EQ(run.code, 1);
      EXPECT_TRUE(run.out.isEmpty());
      EXPECT_TRUE(run.err.startsWith("tm84d-cli: cannot read " + file)) << run.err.toStdString();
      // Case is ignored because the system's text for a folder begins with a capital letter,
      // unlike the expected one.
      EXPECT_TRUE(run.err.contains(why, Qt::CaseInsensitive)) << run.err.toStdString();
    }
  }
}

// Gives a file of exactly `length` bytes: the start of the settings, then 0xEE for whatever lies
// beyond settings_size. The resize can only lengthen, since the copy is already limited to
// `length`.
Bytes config_bytes(const Tsettings& s, std::size_t length) {
  const SettingsBytes all = to_bytes(s);
  Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(length, settings_size)));
  bytes.resize(length, 0xEE);
  return bytes;
}

TEST_F(Cli, DecodeShowsTheWindowsTexts) {
  Tsettings s = factory_settings();
  s.otype[1] = 3;
  s.source[1] = 0;
  s.group[1] = 2;
  s.otype[4] = 9;      // no item: marked, with what the window makes of it
  s.act_color[4] = 4;
  s.brg = 13;          // no item either; the window shows it by its three low bits
  s.key_func = 2;
  s.pressed[3] = 1;
  s.reserved = 77;
  store_caption(s, 1, 0, "Насос");
  const CliResult run = run_cli({"decode", write("panel.cfg", config_bytes(s, written_size))});
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.isEmpty());
  const QStringList lines = run.out.split('\n');
  // Five keys of 8 lines and 3 closing lines make 43; the newline at the end adds an empty last
  // element. Key 2 therefore starts at index 8 and Key 5 at index 32, which puts its output type
  // at 33 and its active colour at 35.
  ASSERT_EQ(lines.size(), 44);
  const QStringList key2 = lines.mid(8, 8);
  EXPECT_EQ(key2, (QStringList{"Key 2", "  Output type:     Pulse 400 ms", "  Light source:    Не активна",
                               "  Active colour:   Красный", "  Inactive colour: Зелёный",
                               "  Group:           Группа №2", "  Pressed:         0",
                               "  Captions:        \"Насос\" \"2\""}));
  EXPECT_TRUE(lines.contains("  Pressed:         1"));
  EXPECT_EQ(lines[33], "  Output type:     9 (outside the list; the window shows no selection)");
  EXPECT_EQ(lines[35], "  Active colour:   4 (outside the list; the window shows Не подсвечена)");
  // 13 is 1101 in binary; its three low bits, 101, give 5, which the window shows as 75%.
  EXPECT_TRUE(run.out.endsWith("Brightness:          13 (outside the list; the window shows 75%)\n"
                               "Key switch function: Отключение выходов\n"
                               "Reserved byte:       77\n"))
      << run.out.toStdString();
}

// Output that does not parse yields an empty object after the recorded failure, so the caller's
// own checks fail as well.
QJsonObject decode_json(const QString& file) {
  const CliResult run = run_cli({"decode", file, "--json"});
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(run.out.toUtf8(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
  return doc.object();
}

TEST_F(Cli, DecodeJsonCarriesEveryWrittenField) {
  Tsettings s = factory_settings();
  s.otype[2] = 2;
  s.nact_color[0] = 3;
  s.group[4] = 1;
  s.pressed[1] = 1;
  s.brg = 200;
  s.reserved = 26;
  s.key_func = 1;
  store_caption(s, 0, 0, "Жёлтый");
  // A quote, a backslash, a tab and a control character all need escaping in JSON, so this caption
  // shows that they survive the round trip.
  store_caption(s, 3, 1, "a\"b\\c\td\x01");
  s.key_state = 1;  // beyond the written part: not in a file
  const QJsonObject o = decode_json(write("panel.cfg", config_bytes(s, settings_size)));
  EXPECT_EQ(o.keys(), (QStringList{"brg", "key_func", "keys", "outside_list", "reserved"}));
  // brg is the only field set to a value outside its list, so it must be the only one named.
  EXPECT_EQ(o["outside_list"].toArray(), QJsonArray{"brg"});
  EXPECT_EQ(o["brg"].toInt(), 200);
  EXPECT_EQ(o["reserved"].toInt(), 26);
  EXPECT_EQ(o["key_func"].toInt(), 1);
  const QJsonArray keys = o["keys"].toArray();
  ASSERT_EQ(keys.size(), 5);
  for (int k = 0; k < 5; ++k) {
    const QJsonObject key = keys[k].toObject();
    SCOPED_TRACE("key " + std::to_string(k));
    EXPECT_EQ(key.keys(), (QStringList{"act_color", "cap", "group", "nact_color", "otype", "pressed", "source"}));
    EXPECT_EQ(key["otype"].toInt(), s.otype[k]);
    EXPECT_EQ(key["source"].toInt(), s.source[k]);
    EXPECT_EQ(key["act_color"].toInt(), s.act_color[k]);
    EXPECT_EQ(key["nact_color"].toInt(), s.nact_color[k]);
    EXPECT_EQ(key["group"].toInt(), s.group[k]);
    EXPECT_EQ(key["pressed"].toInt(), s.pressed[k]);
    const QJsonArray cap = key["cap"].toArray();
    ASSERT_EQ(cap.size(), 2);
    EXPECT_EQ(cap[0].toString().toStdString(), read_caption(s, k, 0));
    EXPECT_EQ(cap[1].toString().toStdString(), read_caption(s, k, 1));
  }
  // The loop compares with read_caption, which would hide an error shared with store_caption;
  // these two checks use the literal texts.
  EXPECT_EQ(keys[0].toObject()["cap"].toArray()[0].toString(), QString::fromUtf8("Жёлтый"));
  EXPECT_EQ(keys[3].toObject()["cap"].toArray()[1].toString(), QString("a\"b\\c\td\x01"));
}

TEST_F(Cli, DecodeReadsOnlyTheFirst113BytesOverZero) {
  const Tsettings factory = factory_settings();
  // The lengths cut the settings at different fields. A file of 6 bytes ends just after source[0]
  // at offset 5, while brg at offset 25 is absent and reads as 0. With 50 bytes both brg and the
  // first caption are there.
  for (const std::size_t length : {0u, 6u, 50u, 113u, 500u}) {
    // Bytes past 113 are 0xEE and must not show anywhere.
    const QJsonObject o = decode_json(write("part.cfg", config_bytes(factory, length)));
    SCOPED_TRACE("file of " + std::to_string(length) + " bytes");
    EXPECT_EQ(o["brg"].toInt(), length > 25 ? factory.brg : 0);
    EXPECT_EQ(o["key_func"].toInt(), 0);
    const QJsonObject key0 = o["keys"].toArray()[0].toObject();
    EXPECT_EQ(key0["source"].toInt(), length > 5 ? 1 : 0);
    EXPECT_EQ(key0["cap"].toArray()[0].toString(), length > 40 ? "BUTTON" : "");
  }
}

}  // namespace
}  // namespace tm84d
