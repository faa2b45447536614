#pragma once
// Reads a USB HID report descriptor into what the library's device record holds: the byte
// length of each report kind and its value items, counted as the Windows HID parser counts
// them so that records look the same on every platform.
//
// Rules followed:
// - Byte length of a kind: the longest report of that kind, in whole bytes, over all report IDs
//   (every main item of the kind counts, padding and buttons too), plus one byte for the report
//   ID — also when the device uses no report IDs. 0 when the device has no report of that kind.
// - Value items: one per usage of a Data+Variable main item whose fields are wider than one
//   bit. Arrays and 1-bit variable fields are buttons, and constant fields (padding) are no
//   item at all. A main item with several usages gives one item per usage, one field each,
//   and the last usage takes the fields that are left; a usage range gives one item that takes
//   as many fields as the range has usages (the last one: all that are left) and is known by
//   its first usage; a main item without usages gives one item with usage 0. Items are listed
//   in descriptor order.
// - Usage: the low 16 bits (the usage ID; a 4-byte usage carries its page above them).
// - The whole descriptor is one device: several top-level collections are not split apart.
// - Long items and tags that carry nothing of the above are skipped.
// - Malformed (no description): an item running past the end, a reserved item type, report ID
//   0 or above 255, main items both with and without a report ID, End Collection or Pop
//   without their partner, a Collection left open, nesting or Push deeper than 64, or a
//   report longer than 65,534 bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hiddesc {

struct ValueItem {
  uint16_t usage = 0;
  uint8_t report_id = 0;  // 0 when the device uses no report IDs
  uint32_t bit_size = 0;
  uint32_t report_count = 0;
  bool operator==(const ValueItem&) const = default;
};

struct ReportKindLayout {
  uint16_t byte_length = 0;
  std::vector<ValueItem> values;
};

struct ReportDescription {
  ReportKindLayout input;
  ReportKindLayout output;
  ReportKindLayout feature;
  bool numbered = false;  // the device puts a report ID byte in front of every report
};

// nullopt when the descriptor is malformed (see above); never reads past its end.
std::optional<ReportDescription> parse_report_descriptor(std::span<const uint8_t> descriptor);

}  // namespace hiddesc
