/*
 * Walks a HID report descriptor item by item and works out the report lengths and value items of
 * each report kind. Parser::run splits the bytes into items and passes each to main, global or
 * local. Global and local items only store state; an Input, Output or Feature main item then uses
 * that state in field_item to add bits and values to its kind. Once the bytes run out with no
 * collection open, layout turns each kind's totals into the result. Any failure on the way
 * abandons the whole descriptor.
 */
#include "hidlib/descriptor.h"

#include <algorithm>
#include <array>
#include <map>

namespace hiddesc {

namespace {

constexpr std::size_t max_depth = 64;
// With the extra ID byte, a report of this size comes to 65,535 bytes, the most the 16-bit
// byte_length can hold.
constexpr uint64_t max_report_bits = 65534u * 8u;
constexpr uint8_t long_item_prefix = 0xFE;

enum ItemType : uint8_t { main_item = 0, global_item = 1, local_item = 2, reserved_item = 3 };
enum MainTag : uint8_t { tag_input = 8, tag_output = 9, tag_collection = 10, tag_feature = 11, tag_end_collection = 12 };
enum GlobalTag : uint8_t { tag_usage_page = 0, tag_report_size = 7, tag_report_id = 8, tag_report_count = 9, tag_push = 10, tag_pop = 11 };
enum LocalTag : uint8_t { tag_usage = 0, tag_usage_minimum = 1, tag_usage_maximum = 2 };
enum MainFlag : uint32_t { flag_constant = 1, flag_variable = 2 };

struct Globals {
  uint32_t usage_page = 0;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint32_t report_id = 0;
};

// A single usage or a range, stored as its first usage and a count. The count is 64-bit because a
// range over all 32-bit values has 2^32 usages.
struct UsageRun {
  uint32_t first = 0;
  uint64_t count = 1;
};

struct Locals {
  std::vector<UsageRun> usages;
  std::optional<uint32_t> minimum;
  std::optional<uint32_t> maximum;
};

// Bits are summed per report ID, as main items of one report may be spread over the descriptor
// with other IDs between them.
struct KindState {
  std::map<uint32_t, uint64_t> bits_by_id;
  std::vector<ValueItem> values;
};

struct Item {
  uint8_t type = 0;
  uint8_t tag = 0;
  uint8_t size = 0;
  uint32_t value = 0;
};

// Holds the state of one pass and never resets it, so each descriptor needs a fresh Parser.
class Parser {
 public:
  std::optional<ReportDescription> run(std::span<const uint8_t> d);

 private:
  bool main(const Item& item);
  bool global(const Item& item);
  void local(const Item& item);
  bool field_item(KindState& kind, uint32_t flags);
  void close_usage_range();
  static ReportKindLayout layout(const KindState& kind);

  Globals globals_;
  std::vector<Globals> pushed_;
  Locals locals_;
  std::size_t depth_ = 0;
  bool main_without_id_ = false;
  bool main_with_id_ = false;
  KindState input_, output_, feature_;
};

// Reads the short item at pos; nullopt when it runs past the end.
std::optional<Item> read_short_item(std::span<const uint8_t> d, std::size_t pos) {
  // The low two bits are a size code, not a count: code 3 means 4 bytes. For example, 0x75 splits
  // into size 1, type 1 (global) and tag 7 (report size).
  static constexpr std::array<uint8_t, 4> sizes = {0, 1, 2, 4};
  Item item;
  item.size = sizes[d[pos] & 3u];
  item.type = static_cast<uint8_t>((d[pos] >> 2) & 3u);
  item.tag = static_cast<uint8_t>(d[pos] >> 4);
  if (d.size() - pos - 1 < item.size) return std::nullopt;
  for (uint8_t i = 0; i < item.size; ++i) item.value |= static_cast<uint32_t>(d[pos + 1 + i]) << (8 * i);
  return item;
}

std::optional<ReportDescription> Parser::run(std::span<const uint8_t> d) {
  std::size_t pos = 0;
  while (pos < d.size()) {
    // This must come before the short-item decoding, which would see type 3 in the prefix and
    // reject the descriptor. A long item has a 3-byte header whose second byte is the data length.
    if (d[pos] == long_item_prefix) {
      if (d.size() - pos < 3 || d.size() - pos - 3 < d[pos + 1]) return std::nullopt;
      pos += 3u + d[pos + 1];
      continue;
    }
    const auto item = read_short_item(d, pos);
    if (!item) return std::nullopt;
    pos += 1u + item->size;
    bool ok = true;
    switch (item->type) {
      case main_item: ok = main(*item); break;
      case global_item: ok = global(*item); break;
      case local_item: local(*item); break;
      default: ok = false;
    }
    if (!ok) return std::nullopt;
  }
  if (depth_ != 0) return std::nullopt;
  // numbered is set by field items, so a Report ID that no such item follows leaves it false.
  return ReportDescription{layout(input_), layout(output_), layout(feature_), main_with_id_};
}

bool Parser::main(const Item& item) {
  bool ok = true;
  switch (item.tag) {
    case tag_input: ok = field_item(input_, item.value); break;
    case tag_output: ok = field_item(output_, item.value); break;
    case tag_feature: ok = field_item(feature_, item.value); break;
    case tag_collection: ok = ++depth_ <= max_depth; break;
    case tag_end_collection: ok = depth_ > 0; if (ok) --depth_; break;
    default: break;
  }
  locals_ = {};  // local items describe only the main item that follows them
  return ok;
}

bool Parser::global(const Item& item) {
  switch (item.tag) {
    case tag_usage_page: globals_.usage_page = item.value; break;
    case tag_report_size: globals_.report_size = item.value; break;
    case tag_report_count: globals_.report_count = item.value; break;
    case tag_report_id:
      if (item.value == 0 || item.value > 255) return false;
      globals_.report_id = item.value;
      break;
    case tag_push:
      if (pushed_.size() >= max_depth) return false;
      pushed_.push_back(globals_);
      break;
    case tag_pop:
      if (pushed_.empty()) return false;
      globals_ = pushed_.back();
      pushed_.pop_back();
      break;
    default: break;
  }
  return true;
}

void Parser::local(const Item& item) {
  // A 4-byte usage names its own page; a shorter one takes the current usage page.
  const uint32_t usage = item.size == 4 ? item.value : (globals_.usage_page << 16 | item.value);
  switch (item.tag) {
    case tag_usage: locals_.usages.push_back({usage, 1}); break;
    case tag_usage_minimum: locals_.minimum = usage; close_usage_range(); break;
    case tag_usage_maximum: locals_.maximum = usage; close_usage_range(); break;
    default: break;
  }
}

void Parser::close_usage_range() {
  if (!locals_.minimum || !locals_.maximum) return;
  const uint32_t lo = *locals_.minimum;
  // A maximum below the minimum shrinks the range to its first usage instead of wrapping the
  // count. Normally 0x30 to 0x35 gives 6.
  const uint32_t hi = std::max(lo, *locals_.maximum);
  locals_.usages.push_back({lo, uint64_t{hi} - lo + 1});
  locals_.minimum.reset();
  locals_.maximum.reset();
}

bool Parser::field_item(KindState& kind, uint32_t flags) {
  if (locals_.minimum) locals_.usages.push_back({*locals_.minimum, 1});  // a minimum without maximum
  const uint32_t id = globals_.report_id;
  (id == 0 ? main_without_id_ : main_with_id_) = true;
  if (main_without_id_ && main_with_id_) return false;
  uint64_t& bits = kind.bits_by_id[id];
  // The 64-bit sum cannot wrap: the earlier total is within max_report_bits, and the product of
  // two 32-bit values leaves room for that much.
  bits += uint64_t{globals_.report_size} * globals_.report_count;
  if (bits > max_report_bits) return false;

  // Padding, arrays and single-bit fields stop here, after their bits were counted, since they
  // still take up space in the report.
  const bool value = !(flags & flag_constant) && (flags & flag_variable) && globals_.report_size > 1;
  if (!value || globals_.report_count == 0) return true;
  const auto push = [&](uint32_t usage, uint64_t count) {
    kind.values.push_back({static_cast<uint16_t>(usage), static_cast<uint8_t>(id), globals_.report_size,
                           static_cast<uint32_t>(count)});
  };
  if (locals_.usages.empty()) {
    push(0, globals_.report_count);
    return true;
  }
  uint64_t left = globals_.report_count;
  for (std::size_t i = 0; i < locals_.usages.size() && left > 0; ++i) {
    const bool last = i + 1 == locals_.usages.size();
    // With 4 fields and usages 0x30 and 0x31, the first takes 1 and the last takes 3. If the
    // fields run out first, the remaining usages yield no item.
    const uint64_t take = last ? left : std::min(locals_.usages[i].count, left);
    push(locals_.usages[i].first, take);
    left -= take;
  }
  return true;
}

ReportKindLayout Parser::layout(const KindState& kind) {
  ReportKindLayout out;
  // Rounds bits up to bytes and adds the ID byte: 12 bits give 2 + 1 = 3. A kind without main
  // items has no entries and keeps length 0.
  for (const auto& [id, bits] : kind.bits_by_id)
    out.byte_length = std::max(out.byte_length, static_cast<uint16_t>((bits + 7) / 8 + 1));
  out.values = kind.values;
  return out;
}

}  // namespace

std::optional<ReportDescription> parse_report_descriptor(std::span<const uint8_t> descriptor) {
  return Parser().run(descriptor);
}

}  // namespace hiddesc
