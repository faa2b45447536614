#pragma once
// The device record and the data-count rule: shared by every back end, so a record looks the
// same whatever system the device was found on.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hidlib/descriptor.h"
#include "hidlib/hidlib.h"

namespace hidlib {

// What a back end learns about one device interface.
struct DeviceIdentity {
  std::string path;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t release = 0;
  bool read_write = false;
  std::optional<std::string> manufacturer;  // UTF-8; nullopt when the device gives none
  std::optional<std::string> product;
  std::optional<std::string> serial;
  std::optional<hiddesc::ReportDescription> description;  // nullopt: no (usable) description
};

void reset_record(THIDdevice& record);

// A record in the listed state: strings in code page 1251, cut to 255 characters; a missing
// serial number reads "---"; Handle invalid.
THIDdevice make_record(const DeviceIdentity& identity);

// The 10-entry item table of one report kind of byte length `length`.
void fill_item_table(THIDreportItem (&table)[HID_REPORT_ITEMS], uint16_t length,
                     std::span<const hiddesc::ValueItem> values);

// The data count of a report ID over one kind's item table: the report counts of its entries
// with that ID, added in 8 bits; byte length minus 1 when they add up to 0.
uint8_t data_count(const THIDreportItem (&table)[HID_REPORT_ITEMS], uint16_t length, uint8_t report_id);

}  // namespace hidlib
