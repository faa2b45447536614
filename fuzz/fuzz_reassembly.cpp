// Arbitrary input reports for the reassembler: whatever arrives, every packet it yields passes
// its own length and CRC tests, and the buffer is emptied exactly when a report ends a packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/framing.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::size_t be16(const std::uint8_t* p) { return static_cast<std::size_t>(p[0]) << 8 | p[1]; }

void check_packet(const tm84d::Packet& packet) {
  check(packet.size() >= tm84d::packet_overhead);
  const std::size_t length = be16(packet.data() + 1);
  check(packet.size() == length + tm84d::packet_overhead);
  check(tm84d::crc16(packet.data(), length + 3) == be16(packet.data() + length + 3));
  const tm84d::PacketView view = tm84d::view_packet(packet);
  check(tm84d::frame_packet(view.cmd, view.payload) == packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tm84d::Reassembler reassembler;
  bool whole_hid_report = true;
  for (std::size_t pos = 0; pos + tm84d::hid_report_bytes <= size; pos += tm84d::hid_report_bytes) {
    const std::uint8_t* report = data + pos;
    const bool ends = be16(report + 1) >= be16(report + 3);
    // Both entry points take the same 63 bytes; alternate between them.
    const auto packet = whole_hid_report
        ? reassembler.feed(std::span<const std::uint8_t, tm84d::hid_report_bytes>(report, tm84d::hid_report_bytes))
        : reassembler.feed(std::span<const std::uint8_t, tm84d::report_bytes>(report, tm84d::report_bytes));
    whole_hid_report = !whole_hid_report;
    if (packet) {
      check(ends);
      check_packet(*packet);
    }
    if (ends) {
      check(reassembler.buffered() == 0);
    } else {
      check(reassembler.buffered() >= be16(report + 1) + tm84d::chunk_bytes);
      check(reassembler.buffered() <= tm84d::max_packet + tm84d::chunk_bytes);
    }
  }
  return 0;
}
