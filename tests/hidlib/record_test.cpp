// Item tables, data counts and record filling, common to every back end.
#include "hidlib/record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/hidlib/descriptors.h"

using hiddesc::ValueItem;
using hidlib::data_count;
using hidlib::fill_item_table;

namespace {

// One expected row of an item table, with the fields in the order the case lists below write them:
// usage, report ID, bits per value, count.
struct Entry {
  uint16_t usage;
  uint8_t id, bits, count;
};

// Compares the whole table, not just the rows in head. Rows beyond head must be all zero, so a
// case lists only the rows it expects to be filled.
void expect_table(const THIDreportItem (&t)[HID_REPORT_ITEMS], const std::vector<Entry>& head) {
  for (std::size_t i = 0; i < HID_REPORT_ITEMS; ++i) {
    const Entry e = i < head.size() ? head[i] : Entry{0, 0, 0, 0};
    // Copies: a packed field may not be bound to the references the checks take.
    const uint16_t usage = t[i].Usage;
    EXPECT_EQ(usage, e.usage) << i;
    EXPECT_EQ(uint8_t(t[i].ReportID), e.id) << i;
    EXPECT_EQ(uint8_t(t[i].BitSize), e.bits) << i;
    EXPECT_EQ(uint8_t(t[i].ReportCount), e.count) << i;
  }
}

}  // namespace

// A lone item whose count has low 8 bits of 1 gets length - 1 instead, whatever its bit size:
// length 3 gives 2 even at 16 bits. With length 600 and count 257 the result is 599, or 0x257,
// stored as 0x57. Other wide values are just cut: 300 bits become 44 and a count of 514 becomes 2.
TEST(ItemTable, FilledAsTheRecordAsks) {
  struct Case {
    const char* name;
    uint16_t length;
    std::vector<ValueItem> values;
    std::vector<Entry> table;
  };
  // Two more items than the table has rows; the last two must be dropped without disturbing the
  // first ten.
  std::vector<ValueItem> twelve;
  for (uint16_t u = 1; u <= 12; ++u) twelve.push_back({u, 1, 8, 1});
  const std::vector<Case> cases = {
      {"no items", 65, {}, {{0, 0, 8, 64}}},
      {"no report of the kind", 0, {}, {{0, 0, 8, 0}}},
      {"one item of 64", 65, {{1, 1, 8, 64}}, {{1, 1, 8, 64}}},
      {"one item of 1 takes the whole report", 3, {{7, 0, 16, 1}}, {{7, 0, 16, 2}}},
      {"two items keep their counts", 5, {{1, 0, 8, 1}, {2, 0, 8, 3}}, {{1, 0, 8, 1}, {2, 0, 8, 3}}},
      {"wide values keep their low 8 bits", 600, {{9, 4, 300, 514}}, {{9, 4, 44, 2}}},
      {"a count whose low 8 bits are 1 takes the whole report", 600, {{9, 4, 8, 257}}, {{9, 4, 8, 0x57}}},
      {"only 10 items fit", 13,
       twelve,
       {{1, 1, 8, 1}, {2, 1, 8, 1}, {3, 1, 8, 1}, {4, 1, 8, 1}, {5, 1, 8, 1}, {6, 1, 8, 1}, {7, 1, 8, 1},
        {8, 1, 8, 1}, {9, 1, 8, 1}, {10, 1, 8, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THIDreportItem table[HID_REPORT_ITEMS];
    // Dirty memory makes a row that fill_item_table leaves unwritten differ from the zeros
    // expect_table wants.
    std::memset(table, 0xCC, sizeof table);
    fill_item_table(table, c.length, c.values);
    expect_table(table, c.table);
  }
}

// The counts of matching rows are summed in 8 bits, and a sum of 0 falls back to length - 1. So
// 200 + 100 gives 44, while 128 + 128 wraps to 0 and yields 257, which is 1 in 8 bits. Length 0
// must give 0, not 255.
TEST(DataCount, AddsTheReportCountsOfTheId) {
  struct Case {
    const char* name;
    uint16_t length;
    std::vector<ValueItem> values;
    uint8_t id;
    uint8_t count;
  };
  const std::vector<Case> cases = {
      {"the panel's report 1", 65, {{1, 1, 8, 64}}, 1, 64},
      {"an id without items: length - 1", 65, {{1, 1, 8, 64}}, 2, 64},
      {"no items at all", 65, {}, 9, 64},
      {"length 0", 0, {}, 1, 0},
      {"two items of one id add up", 40, {{1, 3, 8, 20}, {2, 3, 8, 19}, {3, 4, 8, 5}}, 3, 39},
      {"the sum wraps at 256", 301, {{1, 1, 8, 200}, {2, 1, 8, 100}}, 1, 44},
      {"the sum wraps to 0: length - 1", 258, {{1, 1, 8, 128}, {2, 1, 8, 128}}, 1, 1},
      {"id 0 also counts the zeroed entries", 5, {{0x30, 0, 8, 1}, {0x31, 0, 8, 1}, {0x38, 0, 8, 1}}, 0, 3},
  };
  for (const Case& c : cases) {
    // Left uninitialised, so data_count depends on fill_item_table having written every row first.
    THIDreportItem table[HID_REPORT_ITEMS];
    fill_item_table(table, c.length, c.values);
    EXPECT_EQ(data_count(table, c.length, c.id), c.count) << c.name;
  }
}

TEST(Record, IdentityStringsAndLengths) {
  hidlib::DeviceIdentity id;
  id.path = "/dev/hidraw3";
  id.vendor_id = 0x16C0;
  id.product_id = 0x05DF;
  id.release = 0x0102;
  id.read_write = true;
  id.manufacturer = "QORA-T";
  id.product = "Пульт";
  id.description = hiddesc::parse_report_descriptor(fixtures::vendor_panel);
  const THIDdevice r = hidlib::make_record(id);
  // The size is spelled out because the stored length includes the closing NUL: 12 characters and
  // the NUL make 13.
  EXPECT_EQ(std::string(r.Path.text, r.Path.length), std::string("/dev/hidraw3\0", 13));
  // The UTF-8 product name is stored in Windows-1251, one byte for each of its five letters.
  EXPECT_EQ(std::string(r.Product.text, r.Product.length), "\xCF\xF3\xEB\xFC\xF2");
  EXPECT_EQ(std::string(r.SerialNumber.text, r.SerialNumber.length), "---");
  EXPECT_EQ(uint32_t(r.Handle), HID_INVALID_HANDLE);
  EXPECT_EQ(r.ReadWrite, 1);
  EXPECT_EQ(uint16_t(r.InputReportByteLength), 65);
  EXPECT_EQ(uint16_t(r.FeatureReportByteLength), 0);
  // A parsed description without feature reports still yields a first row of 8 bits with count 0,
  // unlike the all-zero table expected when there is no description.
  expect_table(r.FeatureItems, {{0, 0, 8, 0}});

  id.path = std::string(300, 'p');
  id.serial = "";
  id.description.reset();
  const THIDdevice bare = hidlib::make_record(id);
  EXPECT_EQ(bare.Path.length, 255);  // the NUL falls off with the rest
  EXPECT_EQ(bare.SerialNumber.length, 0);  // an empty serial is still a serial
  EXPECT_EQ(uint16_t(bare.OutputReportByteLength), 0);
  expect_table(bare.OutputItems, {});
}
