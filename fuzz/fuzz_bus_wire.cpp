// Arbitrary bytes on the virtual bus, in either direction, cut into arbitrary pieces: the
// deframer yields the same messages however the stream was split, never one over the frame
// limit, and re-framing them gives back the bytes they came from. Every message is read as the
// server reads a client's requests and as the library reads the server's records; whatever a
// decoder accepts, encoding it again gives what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "hidlib/bus_wire.h"

namespace {

using namespace hidbus;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Read {
  std::vector<Message> messages;
  bool broken = false;
};

// Feeds the stream in pieces whose lengths come from `cuts` in turn (the whole stream at once
// when there are none), taking every message as soon as it is whole.
Read deframe(std::span<const uint8_t> stream, std::span<const uint8_t> cuts) {
  Deframer in;
  Read read;
  std::size_t pos = 0;
  for (std::size_t turn = 0; pos < stream.size(); ++turn) {
    const std::size_t piece = cuts.empty() ? stream.size() : std::size_t{cuts[turn % cuts.size()]} + 1;
    const std::size_t n = std::min(piece, stream.size() - pos);
    in.feed(stream.subspan(pos, n));
    pos += n;
    while (auto m = in.next()) read.messages.push_back(std::move(*m));
  }
  read.broken = in.broken();
  return read;
}

bool same(const std::vector<Message>& a, const std::vector<Message>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].type != b[i].type || a[i].body != b[i].body) return false;
  return true;
}

bool same_device(const DeviceRecord& a, const DeviceRecord& b) {
  return a.id == b.id && a.info.vendor_id == b.info.vendor_id && a.info.product_id == b.info.product_id &&
         a.info.release == b.info.release && a.info.read_write == b.info.read_write &&
         a.info.manufacturer == b.info.manufacturer && a.info.product == b.info.product &&
         a.info.serial == b.info.serial && a.info.report_descriptor == b.info.report_descriptor;
}

void check_bodies(const Message& m) {
  const std::span<const uint8_t> body(m.body);
  if (const auto device = decode_device(body)) {
    const auto again = encode_device(*device);
    check(again.size() <= body.size());  // an absent string's bytes are not kept
    const auto back = decode_device(again);
    check(back && same_device(*back, *device));
  }
  if (const auto open = decode_open(body)) {
    BodyWriter w;
    w.u32(open->id).u8(open->access);
    check(w.data() == m.body);
  }
  if (const auto set = decode_set_report(body)) {
    BodyWriter w;
    w.u8(static_cast<uint8_t>(set->kind)).bytes(set->report);
    check(w.data() == m.body);
    check(set->kind == ReportKind::output || set->kind == ReportKind::feature);
  }
  if (const auto get = decode_get_report(body)) {
    BodyWriter w;
    w.u8(static_cast<uint8_t>(get->kind)).u8(get->id).u16(get->length);
    check(w.data() == m.body);
    check(get->kind == ReportKind::input || get->kind == ReportKind::feature);
  }
}

}  // namespace

// The first byte tells how many of the next bytes are piece lengths; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> input(data, size);
  const std::size_t cut_count = std::min<std::size_t>(input[0] % 16, size - 1);
  const auto cuts = input.subspan(1, cut_count);
  const auto stream = input.subspan(1 + cut_count);

  const Read whole = deframe(stream, {});
  const Read split = deframe(stream, cuts);
  check(same(whole.messages, split.messages));
  check(whole.broken == split.broken);

  std::vector<uint8_t> framed;
  for (const Message& m : whole.messages) {
    check(m.body.size() <= max_body_length);
    const auto bytes = frame(m.type, m.body);
    framed.insert(framed.end(), bytes.begin(), bytes.end());
    check_bodies(m);
  }
  check(framed.size() <= stream.size());
  check(std::equal(framed.begin(), framed.end(), stream.begin()));
  // What is left is an unfinished frame, or the frame that broke the stream.
  const auto rest = stream.subspan(framed.size());
  if (rest.size() >= 4) {
    BodyReader r(rest);
    const std::size_t length = *r.u32();
    check(whole.broken == (length == 0 || length > max_message_length));
    check(whole.broken || rest.size() - 4 < length);
  } else {
    check(!whole.broken);
  }
  return 0;
}
