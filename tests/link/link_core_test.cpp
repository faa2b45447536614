// The link's pure parts: which device is the panel, its identity texts, what a reply asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/device_match.h"
#include "link/product_name.h"
#include "link/reply.h"

namespace tm84d {
namespace {

// Fills one of the library's counted strings: the length goes into its own byte and no terminator
// is written. The text must fit the array, since nothing here checks it, and bytes past the length
// keep what they held.
void set_short(THIDshortString& s, const std::string& text) {
  s.length = static_cast<std::uint8_t>(text.size());
  std::memcpy(s.text, text.data(), text.size());
}

// The device starts zeroed, so the serial number is empty and the version 0 until a test sets
// them.
THIDdevice device_named(const std::string& manufacturer, const std::string& product = "TM-84D") {
  THIDdevice device{};
  set_short(device.Manufacturer, manufacturer);
  set_short(device.Product, product);
  return device;
}

// The comparison covers every byte and the length, so case, blanks and a cut or longer name all
// fail.
TEST(DeviceMatch, OnlyTheExactManufacturerIsThePanel) {
  const struct {
    std::string manufacturer;
    bool panel;
  } cases[] = {
      {"QORA-T", true},      {"QORA-T ", false}, {" QORA-T", false}, {"qora-t", false},
      {"Qora-T", false},     {"QORA-", false},   {"", false},        {std::string("QORA-T\0", 7), false},
      {"QORA-TT", false},
  };
  // The entry with a zero byte is built with an explicit length of 7. From the bare literal the
  // string would end at the zero, become the plain six-character name and match.
  for (const auto& c : cases) {
    EXPECT_EQ(is_panel(device_named(c.manufacturer)), c.panel) << '"' << c.manufacturer << '"';
  }
}

TEST(DeviceMatch, TheLengthByteBoundsTheString) {
  // Bytes beyond the length are left-overs, not part of the name.
  THIDdevice device = device_named("QORA-T");
  // Index 6 is the first byte after the six characters. The length is still 6, so the name is
  // unchanged.
  device.Manufacturer.text[6] = 'X';
  EXPECT_TRUE(is_panel(device));
  // With length 5 the name reads "QORA-", although the T is still in the array.
  device.Manufacturer.length = 5;
  EXPECT_FALSE(is_panel(device));
}

// The position of the first mark decides. "(boot) (boot)" has a second mark further on, but its
// first is at position 0, so it is not the boot loader. The mark must also be complete and in
// lower case.
TEST(DeviceMatch, BootLoaderIsBootFromTheSecondCharacterOn) {
  const struct {
    std::string product;
    bool boot;
  } cases[] = {
      {"TM-84D (boot)", true}, {"TM-84D(boot)", true},  {"x(boot)", true},  {"(boot)TM-84D", false},
      {"(boot)", false},       {"(boot) (boot)", false}, {"TM-84D", false},  {"TM-84D (BOOT)", false},
      {"TM-84D (boot", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_boot_loader(c.product), c.boot) << '"' << c.product << '"';
}

// One reading of the mark serves the mode and the model check, so the two cannot part.
TEST(ProductName, TheFirstBootIsTheMarkAndOnlyAfterTheFirstCharacterTheBootLoader) {
  // The model is the product text with the first mark cut out and nothing else touched: "TM-84D
  // (boot)" keeps its trailing blank, and "TM-84D(boot)(boot)" keeps the second mark. Without a
  // complete mark the text comes back whole. A mark at the start is cut too, yet does not make a
  // boot loader.
  const struct {
    std::string product;
    std::string model;
    bool boot_loader;
  } cases[] = {
      {"TM-84D(boot)", "TM-84D", true},
      {"TM-84D (boot)", "TM-84D ", true},
      {"(boot)TM-84D", "TM-84D", false},
      {"(boot)", "", false},
      {"x(boot)", "x", true},
      {"TM-84D(boot)(boot)", "TM-84D(boot)", true},
      {"(boot) (boot)", " (boot)", false},
      {"TM-84D", "TM-84D", false},
      {"TM-84D(BOOT)", "TM-84D(BOOT)", false},
      {"TM-84D (boot", "TM-84D (boot", false},
      {"", "", false},
      {"ТМ-84Д(boot)", "ТМ-84Д", true},
  };
  for (const auto& c : cases) {
    const ProductName name = read_product(c.product);
    EXPECT_EQ(name.model, c.model) << '"' << c.product << '"';
    EXPECT_EQ(name.boot_loader, c.boot_loader) << '"' << c.product << '"';
    EXPECT_EQ(is_boot_loader(c.product), c.boot_loader) << '"' << c.product << '"';
  }
}

// Each byte is printed as a plain decimal number without padding: 0x010A has high byte 1 and low
// byte 10, giving "1.10", while 0x0102 gives "1.2".
TEST(DeviceMatch, VersionIsHighDotLowInDecimal) {
  const struct {
    std::uint16_t release;
    const char* text;
  } cases[] = {{0x0203, "2.3"}, {0x0000, "0.0"}, {0xFFFF, "255.255"}, {0x010A, "1.10"}, {0x0102, "1.2"},
               {0x6400, "100.0"}};
  for (const auto& c : cases) EXPECT_EQ(version_text(c.release), c.text) << c.release;
}

TEST(DeviceMatch, IdentityTextsAreConvertedFromCodePage1251) {
  THIDdevice device = device_named("QORA-T", "\xD2\xCC-84D");  // "ТМ-84D" in code page 1251
  // The literal is in two pieces because a hex escape takes every hex digit that follows: written
  // together, the 7 would become part of the escape.
  set_short(device.SerialNumber, "\xB9" "7");                  // "№7"
  device.VersionNumber = 0x0203;
  const DeviceIdentity id = identity_of(device);
  EXPECT_EQ(id.name, "ТМ-84D");
  EXPECT_EQ(id.serial, "№7");
  EXPECT_EQ(id.version, "2.3");
}

// Bytes run 1, 2, 3 and so on, wrapping after 255. Within the lengths used here no value repeats,
// so a shifted or dropped byte shows in a comparison.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

// A settings reply needs at least 124 bytes to yield a record. A longer one, 130 here, is still
// accepted, and a shorter one gives neither record nor refresh. Only the poll's reply asks for a
// refresh; a save's reply gives the record alone.
TEST(Reply, SettingsRepliesCarryTheWholeRecord) {
  const struct {
    std::uint8_t cmd;
    std::size_t length;
    bool record;
    bool refresh;
  } cases[] = {
      {cmd_poll, 124, true, true},   {cmd_poll, 130, true, true},  {cmd_poll, 123, false, false},
      {cmd_poll, 0, false, false},   {cmd_save, 124, true, false}, {cmd_save, 113, false, false},
      {cmd_save, 0, false, false},
  };
  for (const auto& c : cases) {
    const auto payload = counting(c.length);
    const ReplyAction action = classify_reply(c.cmd, payload);
    SCOPED_TRACE(testing::Message() << "cmd " << int(c.cmd) << " length " << c.length);
    ASSERT_EQ(action.record.has_value(), c.record);
    EXPECT_EQ(action.refresh, c.refresh);
    EXPECT_FALSE(action.message);
    if (action.record) {
      const SettingsBytes bytes = to_bytes(*action.record);
      // The record's own size sets the range, so the extra bytes of the 130-byte reply are not
      // compared.
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), payload.begin()));
    }
  }
}

// For cmd_finish the first byte alone decides: {0x80, 0} succeeds because it is not zero, {0, 1}
// fails whatever follows, and an empty payload gives no message. cmd_close reports an error with
// or without a payload.
TEST(Reply, MessagesByCodeAndStatus) {
  const struct {
    std::uint8_t cmd;
    std::vector<std::uint8_t> payload;
    std::optional<LinkMessage> message;
  } cases[] = {
      {cmd_finish, {1}, LinkMessage::update_succeeded},
      {cmd_finish, {0x80, 0}, LinkMessage::update_succeeded},
      {cmd_finish, {0}, LinkMessage::update_failed},
      {cmd_finish, {0, 1}, LinkMessage::update_failed},
      {cmd_finish, {}, std::nullopt},
      {cmd_close, {}, LinkMessage::error},
      {cmd_close, {9, 9}, LinkMessage::error},
      {cmd_reset, {}, LinkMessage::settings_reset},
  };
  for (const auto& c : cases) {
    const ReplyAction action = classify_reply(c.cmd, c.payload);
    EXPECT_EQ(action.message, c.message) << "cmd " << int(c.cmd) << " length " << c.payload.size();
    EXPECT_FALSE(action.record);
  }
}

TEST(Reply, OtherCodesAskForNothing) {
  // This length would be enough for a record under cmd_poll or cmd_save, so the empty result comes
  // from the code and not from a short payload.
  const auto payload = counting(124);
  for (const int cmd : {1, 5, 127, 129, int{cmd_erase}, int{cmd_write_flash}, int{cmd_write_eep}, int{cmd_boot}, 254, 255}) {
    const ReplyAction action = classify_reply(static_cast<std::uint8_t>(cmd), payload);
    EXPECT_FALSE(action.record) << cmd;
    EXPECT_FALSE(action.refresh) << cmd;
    EXPECT_FALSE(action.message) << cmd;
  }
}

}  // namespace
}  // namespace tm84d
