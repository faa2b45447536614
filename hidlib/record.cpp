/*
 * Turns a device's identity into the fixed record that applications receive, and works out data
 * counts from the record's item tables. A record starts from a reset state, then takes its
 * strings, numbers and, if the device has a description, its lengths and tables. The counting
 * later reads those same tables.
 */
#include "hidlib/record.h"

#include <algorithm>
#include <cstring>

#include "base/codepage.h"

namespace hidlib {

namespace {

void set_short_string(THIDshortString& s, std::string_view bytes) {
  // Longer text is cut at 255 bytes, so the length always fits its byte.
  const std::size_t n = std::min(bytes.size(), sizeof s.text);
  s.length = static_cast<uint8_t>(n);
  std::memcpy(s.text, bytes.data(), n);
}

void set_device_string(THIDshortString& s, const std::optional<std::string>& utf8, std::string_view absent) {
  set_short_string(s, utf8 ? tm84d::utf8_to_cp1251(*utf8) : std::string(absent));
}

uint8_t low8_minus_one(uint16_t length) { return length == 0 ? 0 : static_cast<uint8_t>(length - 1); }

}  // namespace

void reset_record(THIDdevice& record) {
  // Clears unused text and table bytes as well, because a scan compares whole records with memcmp.
  std::memset(&record, 0, sizeof record);
  record.Handle = HID_INVALID_HANDLE;
}

THIDdevice make_record(const DeviceIdentity& identity) {
  THIDdevice r;
  reset_record(r);
  // The length includes the NUL: a 12-character path is stored with length 13.
  set_short_string(r.Path, identity.path + '\0');
  r.VendorID = identity.vendor_id;
  r.ProductID = identity.product_id;
  r.VersionNumber = identity.release;
  r.ReadWrite = identity.read_write ? 1 : 0;
  set_device_string(r.Manufacturer, identity.manufacturer, "");
  set_device_string(r.Product, identity.product, "");
  set_device_string(r.SerialNumber, identity.serial, "---");
  if (const auto& d = identity.description) {
    r.OutputReportByteLength = d->output.byte_length;
    r.InputReportByteLength = d->input.byte_length;
    r.FeatureReportByteLength = d->feature.byte_length;
    fill_item_table(r.OutputItems, d->output.byte_length, d->output.values);
    fill_item_table(r.InputItems, d->input.byte_length, d->input.values);
    fill_item_table(r.FeatureItems, d->feature.byte_length, d->feature.values);
  }
  return r;
}

void fill_item_table(THIDreportItem (&table)[HID_REPORT_ITEMS], uint16_t length,
                     std::span<const hiddesc::ValueItem> values) {
  std::memset(table, 0, sizeof table);
  // Stands when there are no values: one item of 8-bit fields covering the report without its ID
  // byte.
  table[0].BitSize = 8;
  table[0].ReportCount = low8_minus_one(length);
  const std::size_t n = std::min<std::size_t>(values.size(), HID_REPORT_ITEMS);
  for (std::size_t i = 0; i < n; ++i) {
    table[i].Usage = values[i].usage;
    table[i].ReportID = values[i].report_id;
    table[i].BitSize = static_cast<uint8_t>(values[i].bit_size);
    table[i].ReportCount = static_cast<uint8_t>(values[i].report_count);
  }
  // A lone value with count 1 is given the whole report instead: with length 65 its count becomes
  // 64.
  if (values.size() == 1 && table[0].ReportCount == 1) table[0].ReportCount = low8_minus_one(length);
}

uint8_t data_count(const THIDreportItem (&table)[HID_REPORT_ITEMS], uint16_t length, uint8_t report_id) {
  uint8_t sum = 0;
  for (const THIDreportItem& item : table)
    if (item.ReportID == report_id) sum = static_cast<uint8_t>(sum + item.ReportCount);
  // Unused rows add 0 to ID 0. An ID without items, or a sum that wraps to 0, takes the length
  // less the ID byte.
  return sum != 0 ? sum : low8_minus_one(length);
}

}  // namespace hidlib
