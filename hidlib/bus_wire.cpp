/*
 * Turns bus messages into bytes and back. On the way out, a body is built field by field through a
 * BodyWriter and wrapped by frame, which puts a length and type byte before it. On the way in, a
 * Deframer collects whatever pieces arrive and hands out whole messages, whose bodies the decode
 * functions read through a BodyReader. Integers travel low byte first. Fields carry no tags, so
 * each decoder has to read in the order the sender wrote.
 */
#include "hidlib/bus_wire.h"

#include <algorithm>
#include <limits>

namespace hidbus {

namespace {

// Size of the length prefix, which the length value itself does not count.
constexpr std::size_t length_field = 4;
// The longest blob its 2-byte length can describe.
constexpr std::size_t max_blob = std::numeric_limits<uint16_t>::max();

uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Each optional string is written even when absent, as an empty one, so these bits alone tell
// "none given" from "given but empty".
enum PresenceFlag : uint8_t { has_manufacturer = 1, has_product = 2, has_serial = 4 };

}  // namespace

// The length counts the type byte: a 3-byte body gives length 4 and 8 bytes on the wire.
std::vector<uint8_t> frame(MsgType type, std::span<const uint8_t> body) {
  BodyWriter w;
  w.u32(static_cast<uint32_t>(body.size() + 1)).u8(static_cast<uint8_t>(type)).bytes(body);
  return w.data();
}

void Deframer::feed(std::span<const uint8_t> bytes) {
  // Drop what was consumed before growing, so a long-lived stream does not keep its history.
  if (start_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

// Call it repeatedly after each feed until it returns nullopt, since one feed may complete several
// messages. Once a bad length has been seen nothing more comes out, because there is no way to
// find the next frame boundary.
std::optional<Message> Deframer::next() {
  if (broken_) return std::nullopt;
  const std::size_t available = pending_.size() - start_;
  if (available < length_field) return std::nullopt;
  const uint32_t length = read_le32(pending_.data() + start_);
  if (length == 0 || length > max_message_length) {
    broken_ = true;
    return std::nullopt;
  }
  // The frame is not complete yet. Nothing has been consumed, so the next call reads the same
  // length again.
  if (available - length_field < length) return std::nullopt;
  const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(start_ + length_field);
  Message m;
  m.type = static_cast<MsgType>(*first);
  // The body is copied, so a message stays valid when feed later moves the buffer. With length 1
  // the range is empty.
  m.body.assign(first + 1, first + static_cast<std::ptrdiff_t>(length));
  // Only the offset moves here; the bytes themselves go at the next feed.
  start_ += length_field + length;
  return m;
}

BodyWriter& BodyWriter::u8(uint8_t v) {
  out_.push_back(v);
  return *this;
}

BodyWriter& BodyWriter::u16(uint16_t v) {
  out_.push_back(static_cast<uint8_t>(v));
  out_.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

BodyWriter& BodyWriter::u32(uint32_t v) {
  u16(static_cast<uint16_t>(v));
  return u16(static_cast<uint16_t>(v >> 16));
}

BodyWriter& BodyWriter::bytes(std::span<const uint8_t> v) {
  out_.insert(out_.end(), v.begin(), v.end());
  return *this;
}

BodyWriter& BodyWriter::blob(std::span<const uint8_t> v) {
  // Cutting before the length is written keeps length and content in step; an uncut 65,536-byte
  // blob would announce length 0.
  const auto cut = v.first(std::min(v.size(), max_blob));
  u16(static_cast<uint16_t>(cut.size()));
  return bytes(cut);
}

BodyWriter& BodyWriter::string(std::string_view v) {
  return blob({reinterpret_cast<const uint8_t*>(v.data()), v.size()});
}

// Every read but rest goes through here. pos_ never passes the end, so the subtraction cannot
// wrap, whereas pos_ + n might.
std::optional<std::span<const uint8_t>> BodyReader::take(std::size_t n) {
  if (failed_ || in_.size() - pos_ < n) {
    failed_ = true;
    return std::nullopt;
  }
  auto s = in_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::optional<uint8_t> BodyReader::u8() {
  auto s = take(1);
  if (!s) return std::nullopt;
  return (*s)[0];
}

std::optional<uint16_t> BodyReader::u16() {
  auto s = take(2);
  if (!s) return std::nullopt;
  return static_cast<uint16_t>((*s)[0] | (*s)[1] << 8);
}

std::optional<uint32_t> BodyReader::u32() {
  auto s = take(4);
  if (!s) return std::nullopt;
  return read_le32(s->data());
}

std::optional<std::vector<uint8_t>> BodyReader::blob() {
  auto n = u16();
  if (!n) return std::nullopt;
  auto s = take(*n);
  if (!s) return std::nullopt;
  return std::vector<uint8_t>(s->begin(), s->end());
}

std::optional<std::string> BodyReader::string() {
  auto b = blob();
  if (!b) return std::nullopt;
  return std::string(b->begin(), b->end());
}

std::span<const uint8_t> BodyReader::rest() {
  auto s = in_.subspan(pos_);
  pos_ = in_.size();
  return s;
}

std::vector<uint8_t> encode_device(const DeviceRecord& record) {
  const DeviceInfo& d = record.info;
  uint8_t flags = 0;
  if (d.manufacturer) flags |= has_manufacturer;
  if (d.product) flags |= has_product;
  if (d.serial) flags |= has_serial;
  BodyWriter w;
  w.u32(record.id).u16(d.vendor_id).u16(d.product_id).u16(d.release);
  w.u8(d.read_write ? 1 : 0).u8(flags);
  w.string(d.manufacturer.value_or("")).string(d.product.value_or("")).string(d.serial.value_or(""));
  w.blob(d.report_descriptor);
  return w.data();
}

std::optional<DeviceRecord> decode_device(std::span<const uint8_t> body) {
  BodyReader r(body);
  DeviceRecord rec;
  auto id = r.u32();
  auto vid = r.u16();
  auto pid = r.u16();
  auto rel = r.u16();
  auto access = r.u8();
  auto flags = r.u8();
  auto man = r.string();
  auto prod = r.string();
  auto ser = r.string();
  auto desc = r.blob();
  // The at_end test also refuses a body with bytes left over after the last field.
  if (!desc || !r.at_end()) return std::nullopt;  // a failed read fails all after it
  rec.id = *id;
  rec.info.vendor_id = *vid;
  rec.info.product_id = *pid;
  rec.info.release = *rel;
  rec.info.read_write = *access == 1;
  if (*flags & has_manufacturer) rec.info.manufacturer = std::move(*man);
  if (*flags & has_product) rec.info.product = std::move(*prod);
  if (*flags & has_serial) rec.info.serial = std::move(*ser);
  rec.info.report_descriptor = std::move(*desc);
  return rec;
}

std::optional<OpenRequest> decode_open(std::span<const uint8_t> body) {
  BodyReader r(body);
  const auto id = r.u32();
  const auto access = r.u8();
  if (!access || !r.at_end()) return std::nullopt;
  return OpenRequest{*id, *access};
}

std::optional<SetReportRequest> decode_set_report(std::span<const uint8_t> body) {
  BodyReader r(body);
  const auto kind = r.u8();
  if (!kind || (*kind != static_cast<uint8_t>(ReportKind::output) && *kind != static_cast<uint8_t>(ReportKind::feature)))
    return std::nullopt;
  // The report is a view into the caller's body, not a copy, so it is valid only as long as that
  // buffer. It may be empty.
  return SetReportRequest{ReportKind{*kind}, r.rest()};
}

std::optional<GetReportRequest> decode_get_report(std::span<const uint8_t> body) {
  BodyReader r(body);
  const auto kind = r.u8();
  const auto id = r.u8();
  const auto length = r.u16();
  // Testing length first makes it sound to dereference kind, as a later read succeeds only if the
  // earlier ones did.
  if (!length || !r.at_end() ||
      (*kind != static_cast<uint8_t>(ReportKind::input) && *kind != static_cast<uint8_t>(ReportKind::feature)))
    return std::nullopt;
  return GetReportRequest{ReportKind{*kind}, *id, *length};
}

}  // namespace hidbus
