/*
 * Builds package files byte by byte and checks what read_header and split_records make of them.
 * package_of puts a length and the header text in front of the records that body_of lays out;
 * package_body then takes the part after the header, which goes to split_records. Both readers
 * give either a result or a Refusal: header_ok and images_ok unwrap results that must be good,
 * while reason_of turns a refusal into text that can be compared. Many expectations rest on byte
 * offsets, so a change to a helper's layout shifts them too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "firmware/package.h"

namespace tm84d {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The fields are in the order in which flash, eeprom and the tests fill them by position, so
// reordering them changes what the braces mean.
struct Record {
  // Written as given and never derived from data, so a test can claim 300 bytes and supply 256.
  std::size_t size_field;
  std::uint8_t type;
  Bytes data;
  std::uint16_t address = 0;
  std::size_t trailer = 2;  // bytes after the data; the last record may lack them
};

// The high byte goes first: 300 becomes 0x01, 0x2C. Bits above the sixteenth are dropped.
void put16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// Each record takes a 7-byte head (size, two filler bytes, address, type), then its data and
// trailer. With the usual two trailing bytes that is data + 9, the sum behind the offsets in the
// tests below.
Bytes body_of(const std::vector<Record>& records) {
  Bytes body;
  for (const auto& r : records) {
    put16(body, r.size_field);
    // The filler is not zero, so a reader that took it for part of the size, address or data would
    // give a visibly different result.
    put16(body, 0xBEEF);
    put16(body, r.address);
    body.push_back(r.type);
    body.insert(body.end(), r.data.begin(), r.data.end());
    // 0xCC stands out in an image if trailing bytes are ever taken for data.
    body.insert(body.end(), r.trailer, std::uint8_t{0xCC});
  }
  return body;
}

Bytes package_of(const std::string& header_text, const std::vector<Record>& records) {
  Bytes file;
  // The length counts its own two bytes, which makes it the offset of the body as well: 23
  // characters of text give 25.
  put16(file, header_text.size() + 2);
  // Appended, not inserted: gcc 12 at -O2 takes a vector's insert for a copy out of bounds.
  std::copy(header_text.begin(), header_text.end(), std::back_inserter(file));
  const Bytes body = body_of(records);
  std::copy(body.begin(), body.end(), std::back_inserter(file));
  return file;
}

// Values wrap after 255, so filled(256, 0) holds each byte value once.
Bytes filled(std::size_t n, std::uint8_t first) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(first + i);
  return data;
}

// Type 0 goes to the flash image. Members in braces are initialised from left to right, so the
// size is read before the data is moved away.
Record flash(Bytes data, std::uint16_t address = 0) {
  return {data.size(), 0, std::move(data), address};
}

// Type 2 goes to the EEPROM image; the address stays 0.
Record eeprom(Bytes data) { return {data.size(), 2, std::move(data)}; }

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A refusal is recorded as a failure that does not stop the test, and the caller goes on with a
// default header.
Header header_ok(const Bytes& file) {
  const auto result = read_header(file);
  if (const auto* refusal = std::get_if<Refusal>(&result)) {
    ADD_FAILURE() << "refused: " << refusal->reason;
    return {};
  }
  return std::get<Header>(result);
}

Images images_ok(std::span<const std::uint8_t> body) {
  const auto result = split_records(body);
  if (const auto* refusal = std::get_if<Refusal>(&result)) {
    ADD_FAILURE() << "refused: " << refusal->reason;
    return {};
  }
  return std::get<Images>(result);
}

// "accepted" matches no expected refusal, so input that is wrongly taken fails the comparison with
// a readable message.
std::string reason_of(const std::variant<Header, Refusal>& result) {
  return std::holds_alternative<Refusal>(result) ? std::get<Refusal>(result).reason : "accepted";
}

std::string reason_of(const std::variant<Images, Refusal>& result) {
  return std::holds_alternative<Refusal>(result) ? std::get<Refusal>(result).reason : "accepted";
}

// The bytes are spelled out without package_of and body_of, so this test still holds the layout if
// those helpers change. 0x19 is 25: 23 characters and the length field itself.
TEST(Package, TheWorkedExample) {
  Bytes file{0x00, 0x19};
  const std::string text = "NAME=TM-84D&VERSION=1.3";
  file.insert(file.end(), text.begin(), text.end());
  const Bytes record{0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00};
  file.insert(file.end(), record.begin(), record.end());

  const Header header = header_ok(file);
  EXPECT_EQ(header.inf.name, "TM-84D");
  EXPECT_EQ(header.body_offset, 25u);
  const Images images = images_ok(package_body(file, header));
  EXPECT_EQ(images.flash, (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_TRUE(images.eeprom.empty());

  file[25 + 4] = 0x12;  // the address field
  file[25 + 5] = 0x34;
  // Another address leaves the image as it was: the address does not place the data.
  EXPECT_EQ(images_ok(package_body(file, header_ok(file))).flash, (Bytes{0x11, 0x22, 0x33, 0x44}));
}

TEST(ReadHeader, NameFromTheHeaderText) {
  struct Case {
    std::string text;
    std::string name;  // or the refusal's reason
  };
  // A missing NAME= gives an empty name, not a refusal, but once it is found the first '&' of the
  // text must come after it. The search does not need a key boundary, so XNAME= matches too. A
  // zero byte ends the text, which hides a later '&' or NAME=. Those two strings carry explicit
  // lengths because a plain literal would stop at the zero.
  const Case cases[] = {
      {"NAME=TM-84D&VERSION=1.3", "TM-84D"},
      {"VERSION=1.3&NAME=TM-84D&", "package header: the first '&' (header text offset 11) comes before the value of NAME="},
      {"NAME=&", ""},
      {"NAME=TM-84D", "package header: the value of NAME= has no closing '&'"},
      {"&NAME=TM-84D&", "package header: the first '&' (header text offset 0) comes before the value of NAME="},
      {"name=TM-84D&", ""},
      {"VERSION=2", ""},
      {"-", ""},
      {"NAME=TM-84D&NAME=OTHER&", "TM-84D"},
      {"NAME=a&b&", "a"},
      {"XNAME=TM&", "TM"},
      {std::string("NAME=TM\0&", 9), "package header: the value of NAME= has no closing '&'"},
      {std::string("V=1\0NAME=TM&", 12), ""},
      {"NAME=\xD2\xCC&", "\xD2\xCC"},
  };
  for (const auto& c : cases) {
    const Bytes file = package_of(c.text, {flash({1})});
    const auto result = read_header(file);
    if (const auto* header = std::get_if<Header>(&result)) {
      EXPECT_EQ(header->inf.name, c.name) << c.text;
      // The body offset follows the length field even where a zero byte ends the text early.
      EXPECT_EQ(header->body_offset, c.text.size() + 2);
    } else {
      EXPECT_EQ(std::get<Refusal>(result).reason, c.name) << c.text;
    }
  }
}

TEST(ReadHeader, ReleaseFromVersionKey) {
  // Unlike NAME=, the key must stand at a boundary: XVERSION= and X=VERSION= do not count. The
  // first of two wins, and no closing '&' is needed. In the last case the literal is split because
  // "\03" would be read as one octal escape; its length of 25 takes in the terminating zero.
  const std::pair<std::string, std::string> cases[] = {
      {"NAME=TM-84D&VERSION=1.3", "1.3"},
      {"NAME=TM-84D&VERSION=2.10&X=1", "2.10"},
      {"NAME=TM-84D&", ""},
      {"NAME=TM-84D&XVERSION=1.3", ""},
      {"NAME=TM-84D&VERSION=", ""},
      {"NAME=TM-84D&VERSION=1.3&VERSION=9.9", "1.3"},
      {"NAME=TM-84D&X=VERSION=1.3", ""},
      {std::string("NAME=TM-84D&VERSION=1.\0" "3", 25), "1."},
  };
  for (const auto& [text, release] : cases) {
    const Bytes file = package_of(text, {flash({1})});
    const auto result = read_header(file);
    // Must hold before std::get, which throws when the variant holds a Refusal.
    ASSERT_TRUE(std::holds_alternative<Header>(result)) << text;
    EXPECT_EQ(header_release(file, std::get<Header>(result)), release) << text;
  }
}

TEST(ReadHeader, LengthFieldAndFilesThatEndEarly) {
  struct Case {
    Bytes file;
    std::string outcome;  // "L=<n> name=<name>" or the refusal's reason
  };
  // Bytes that the file lacks count as zero in the length, so a lone 0x01 means 256. A length
  // beyond the end of the file is accepted: 0x40 gives 64 for a file of 10 bytes, and the name is
  // still found.
  const Case cases[] = {
      {{}, "package header: length 0 is below 3"},
      {{0x00}, "package header: length 0 is below 3"},
      {{0x00, 0x02, 'N'}, "package header: length 2 is below 3"},
      {{0x00, 0x03}, "L=3 name="},
      {{0x01}, "L=256 name="},
      {{0x00, 0x40, 'N', 'A', 'M', 'E', '=', 'T', 'M', '&'}, "L=64 name=TM"},
      {{0xFF, 0xFF, 'N', 'A', 'M', 'E', '=', '&'}, "L=65535 name="},
  };
  for (const auto& c : cases) {
    const auto result = read_header(c.file);
    std::string outcome = reason_of(result);
    if (const auto* header = std::get_if<Header>(&result)) {
      outcome = "L=" + std::to_string(header->body_offset) + " name=" + header->inf.name;
      // A file that ends inside its header has an empty body, which is refused.
      EXPECT_TRUE(package_body(c.file, *header).empty());
      EXPECT_EQ(reason_of(split_records(package_body(c.file, *header))),
                "package body: empty, it holds no record");
    }
    EXPECT_EQ(outcome, c.outcome) << "file of " << c.file.size() << " bytes";
  }
}

TEST(SplitRecords, ImagesJoinTheirRecordsInFileOrder) {
  const Bytes a = filled(100, 0x10), b = filled(50, 0x80), e1 = filled(7, 0x40), e2 = filled(3, 0x50);
  // The first flash record has the higher address, so joining by address would swap the two. The
  // type 1 record between them must leave no bytes in either image.
  const Bytes body = body_of({flash(a, 0x9999), eeprom(e1), {5, 1, filled(5, 0xEE)}, flash(b, 0x0000),
                              eeprom(e2)});
  const Images images = images_ok(body);
  EXPECT_EQ(images.flash, concat(a, b));
  EXPECT_EQ(images.eeprom, concat(e1, e2));
}

TEST(SplitRecords, SizeFieldIsCappedAt256) {
  // The size field says 300: 256 data bytes, and the next record starts 265 bytes on.
  const Bytes big = filled(256, 0);
  // Taken literally, 300 would need 307 bytes from the record's start, but the body has only 265 +
  // 11 = 276.
  const Bytes body = body_of({{300, 0, big}, eeprom({0xAA, 0xBB})});
  const Images images = images_ok(body);
  EXPECT_EQ(images.flash, big);
  EXPECT_EQ(images.eeprom, (Bytes{0xAA, 0xBB}));
}

TEST(SplitRecords, OtherTypesAreSkipped) {
  // A body with nothing but skipped types is accepted, even with a record of size 0, and gives two
  // empty images.
  const Images only_others = images_ok(body_of({{4, 1, filled(4, 1)}, {3, 3, filled(3, 1)}, {0, 7, {}}}));
  EXPECT_TRUE(only_others.flash.empty());
  EXPECT_TRUE(only_others.eeprom.empty());

  // A skipped record's size still counts: the flash record is found 7 + 20 + 2 = 29 bytes in.
  const Images after_skip = images_ok(body_of({{20, 1, filled(20, 1)}, flash({9, 8, 7})}));
  EXPECT_EQ(after_skip.flash, (Bytes{9, 8, 7}));
}

TEST(SplitRecords, LastRecordMayLackItsTrailingBytes) {
  for (const std::size_t trailer : {0u, 1u, 2u}) {
    Record last = eeprom({1, 2, 3});
    // Only the last record is shortened. A single leftover byte must pass as its trailer and not
    // as the start of another head.
    last.trailer = trailer;
    const Images images = images_ok(body_of({flash({4, 5}), last}));
    EXPECT_EQ(images.flash, (Bytes{4, 5}));
    EXPECT_EQ(images.eeprom, (Bytes{1, 2, 3})) << "trailer of " << trailer;
  }
}

TEST(SplitRecords, BodyOffsetsStopAt65535) {
  std::vector<Record> records(247, flash(filled(256, 0)));  // 247 * 265 = 65455 bytes
  // 65455 + 7 + 71 + 2 = 65535, so the two trailing bytes count towards the limit.
  records.push_back(flash(filled(71, 0)));                   // ends exactly at 65535
  const Images images = images_ok(body_of(records));
  EXPECT_EQ(images.flash.size(), 247u * 256 + 71);

  // One more data byte moves the end to 65536, and the whole body is refused, not just this
  // record.
  records.back() = flash(filled(72, 0));
  EXPECT_EQ(reason_of(split_records(body_of(records))),
            "record at body offset 65455: ends at body offset 65536, beyond 65535");
}

TEST(SplitRecords, MalformedBodiesAreRefusedWithTheirPlace) {
  const Bytes two_records = body_of({flash(filled(256, 0)), flash(filled(256, 0))});  // 530 bytes
  struct Case {
    Bytes body;
    std::string reason;
  };
  // Offsets count from the start of the body: 7 + 4 + 2 = 13 after the small record, 530 after the
  // two large ones. Good records in front do not save the body. In the last case 0x012C is 300,
  // and even the capped 256 bytes are not there.
  const Case cases[] = {
      {{}, "package body: empty, it holds no record"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "record at body offset 0: its 7-byte head does not fit in the 6 bytes left"},
      {concat(body_of({flash({1, 2, 3, 4})}), Bytes(6)),
       "record at body offset 13: its 7-byte head does not fit in the 6 bytes left"},
      {concat(two_records, Bytes{0x00, 0x0A, 0, 0, 0, 0, 0x00, 1, 2, 3, 4, 5}),
       "record at body offset 530: data runs past the end of the body"},
      {Bytes{0x01, 0x2C, 0, 0, 0, 0, 0x02, 1, 2}, "record at body offset 0: data runs past the end of the body"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_of(split_records(c.body)), c.reason) << "body of " << c.body.size() << " bytes";
  }
}

}  // namespace
}  // namespace tm84d
