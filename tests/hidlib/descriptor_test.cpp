// The report-descriptor parser against real descriptors, truncated and garbled ones.
#include "hidlib/descriptor.h"

#include <gtest/gtest.h>

#include "tests/hidlib/descriptors.h"

using hiddesc::ValueItem;
using fixtures::Bytes;

namespace {

// Lengths are in bytes and count a leading report ID byte even when numbered is false, so six
// 8-bit fields give 7; a direction without reports has length 0. The value lists hold usage,
// report ID, bit size and field count, in that order.
struct Expected {
  const char* name;
  Bytes descriptor;
  uint16_t input, output, feature;
  std::vector<ValueItem> input_values, output_values, feature_values;
  bool numbered;
};

// Wraps the items in one application collection on page 0xFF00. The collection takes usage 1 for
// itself, so fields in the items see only the usages the items declare: the "no usage" case
// expects 0.
Bytes with_items(std::initializer_list<uint8_t> items) {
  Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
  // Byte by byte: gcc 12 at -O2 takes a vector's insert of a list for a copy out of bounds.
  for (const uint8_t item : items) d.push_back(item);
  d.push_back(0xC0);
  return d;
}

}  // namespace

TEST(Descriptor, LengthsAndValueItemsOfRealDevices) {
  // Bits are summed before rounding up: three 4-bit fields make 12 bits, 2 bytes, and 3 with the
  // ID byte. With usages 5 and 6 over five fields, 5 takes one field and the last usage takes the
  // other four. After the pop, the second input is back to two 8-bit fields, so the length is 1 +
  // 2 + 2 = 5.
  const std::vector<Expected> cases = {
      {"vendor panel", fixtures::vendor_panel, 65, 65, 0, {{1, 1, 8, 64}}, {{2, 1, 8, 64}}, {}, true},
      {"boot keyboard", fixtures::boot_keyboard, 9, 2, 0, {}, {}, {}, false},
      {"wheel mouse", fixtures::wheel_mouse, 5, 0, 0, {{0x30, 0, 8, 1}, {0x31, 0, 8, 1}, {0x38, 0, 8, 1}}, {}, {}, false},
      {"several ids", fixtures::several_ids, 37, 5, 17,
       {{0x10, 1, 8, 8}, {0x20, 2, 16, 2}, {0x21, 2, 8, 32}}, {{0x40, 1, 8, 4}}, {{0x30, 3, 8, 16}}, true},
      {"padding", fixtures::padded_value, 4, 0, 0, {{2, 0, 16, 1}}, {}, {}, false},
      {"usage range", with_items({0x19, 0x05, 0x29, 0x08, 0x75, 0x08, 0x95, 0x06, 0x81, 0x02}), 7, 0, 0,
       {{5, 0, 8, 6}}, {}, {}, false},
      {"more fields than usages", with_items({0x09, 0x05, 0x09, 0x06, 0x75, 0x08, 0x95, 0x05, 0x81, 0x02}), 6, 0, 0,
       {{5, 0, 8, 1}, {6, 0, 8, 4}}, {}, {}, false},
      {"more usages than fields", with_items({0x09, 0x05, 0x09, 0x06, 0x09, 0x07, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02}),
       3, 0, 0, {{5, 0, 8, 1}, {6, 0, 8, 1}}, {}, {}, false},
      {"no usage", with_items({0x75, 0x04, 0x95, 0x03, 0xB1, 0x02}), 0, 0, 3, {}, {}, {{0, 0, 4, 3}}, false},
      {"array of wide fields is buttons", with_items({0x19, 0x01, 0x29, 0x10, 0x75, 0x08, 0x95, 0x02, 0x81, 0x00}),
       3, 0, 0, {}, {}, {}, false},
      {"4-byte usage keeps its usage id", with_items({0x0B, 0x34, 0x12, 0x0D, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}),
       2, 0, 0, {{0x1234, 0, 8, 1}}, {}, {}, false},
      {"push and pop restore the globals",
       with_items({0x75, 0x08, 0x95, 0x02, 0xA4, 0x75, 0x10, 0x95, 0x01, 0x09, 0x01, 0x81, 0x02, 0xB4, 0x09, 0x02,
                   0x81, 0x02}),
       5, 0, 0, {{1, 0, 16, 1}, {2, 0, 8, 2}}, {}, {}, false},
      {"long item is skipped", [] {
         // Prefix 0xFE, data size 2, a tag, then the two data bytes: the parser must step over
         // exactly five bytes to give the plain panel's result.
         Bytes d = {0xFE, 0x02, 0x10, 0xAA, 0xBB};
         d.insert(d.end(), fixtures::vendor_panel.begin(), fixtures::vendor_panel.end());
         return d;
       }(),
       65, 65, 0, {{1, 1, 8, 64}}, {{2, 1, 8, 64}}, {}, true},
      {"empty", {}, 0, 0, 0, {}, {}, {}, false},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = hiddesc::parse_report_descriptor(c.descriptor);
    // Guards the dereferences below. An empty descriptor must pass here too: it is a valid
    // description with no reports, not a parse failure.
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->input.byte_length, c.input);
    EXPECT_EQ(d->output.byte_length, c.output);
    EXPECT_EQ(d->feature.byte_length, c.feature);
    EXPECT_EQ(d->input.values, c.input_values);
    EXPECT_EQ(d->output.values, c.output_values);
    EXPECT_EQ(d->feature.values, c.feature_values);
    EXPECT_EQ(d->numbered, c.numbered);
  }
}

TEST(Descriptor, MalformedGivesNoDescription) {
  // Each entry breaks one rule. 0x06 promises two data bytes and has one; 0x86 0x00 0x01 is
  // little-endian 256, one above the largest ID; 0x97 gives a count of 0xFFFFFFFF, which times 32
  // bits no longer fits in 32 bits; 130 bytes of 0xA1 read as 65 nested collections.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"item runs past the end", {0x06, 0x00}},
      {"long item runs past the end", {0xFE, 0x10, 0x00, 0x01}},
      {"long item header cut", {0xFE, 0x01}},
      {"reserved item type", with_items({0x0D, 0x01})},
      {"report id 0", with_items({0x85, 0x00})},
      {"report id above 255", with_items({0x86, 0x00, 0x01})},
      {"end collection alone", {0xC0}},
      {"collection left open", {0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
      {"pop without push", with_items({0xB4})},
      {"report too long", with_items({0x75, 0x20, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02})},
      {"ids mixed with no id", with_items({0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x01, 0x81, 0x02})},
      {"nesting too deep", Bytes(65 * 2, 0xA1)},
  };
  for (const auto& [name, bytes] : cases)
    EXPECT_FALSE(hiddesc::parse_report_descriptor(bytes).has_value()) << name;
}

// Every proper prefix of a real descriptor is either refused or describes less than the whole:
// nothing is read past the end (checked by the sanitizer builds) and no partial read passes
// for the device.
TEST(Descriptor, TruncationsNeverDescribeTheDevice) {
  for (const Bytes* full : {&fixtures::vendor_panel, &fixtures::boot_keyboard, &fixtures::several_ids}) {
    for (std::size_t n = 0; n < full->size(); ++n) {
      // A copy of its own, so that reading past the cut leaves the allocation; a view into the
      // full descriptor would hide it.
      const Bytes cut(full->begin(), full->begin() + static_cast<std::ptrdiff_t>(n));
      const auto d = hiddesc::parse_report_descriptor(cut);
      // Refusal is the usual outcome, since a cut inside an item or an open collection is
      // malformed. A cut between items ahead of the collection, or at n = 0, still parses but has
      // declared no report.
      if (!d) continue;
      EXPECT_EQ(d->input.byte_length, 0) << n;
      EXPECT_EQ(d->output.byte_length, 0) << n;
    }
  }
}
