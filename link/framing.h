#pragma once
// Packets (Tpacket) and their 63-byte report chunks (Treport): pure code, no I/O, no threads.
//
// Tpacket: cmd (1), payload length L (2, big-endian), L payload bytes, crc16 over the first
// L + 3 bytes (2, big-endian). Treport: report ID 1, chunk offset (2, BE), packet length
// N (2, BE), 58 packet bytes zero-filled after the packet's end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tm84d {

inline constexpr std::size_t report_bytes = 63;      // one Treport
inline constexpr std::size_t hid_report_bytes = 65;  // one THIDreport: ID and 64 data bytes
inline constexpr std::size_t chunk_bytes = 58;
inline constexpr std::size_t packet_overhead = 5;
inline constexpr std::size_t max_packet = 65535;
inline constexpr std::size_t max_payload = max_packet - packet_overhead;
inline constexpr std::uint8_t report_id = 1;

// CRC-16/MODBUS; a count of 0 yields 0xFFFF.
std::uint16_t crc16(const std::uint8_t* data, std::size_t count);
inline std::uint16_t crc16(std::span<const std::uint8_t> data) { return crc16(data.data(), data.size()); }

constexpr std::uint16_t swap_be(std::uint16_t v) {
  return static_cast<std::uint16_t>((v << 8) | (v >> 8));
}

using Packet = std::vector<std::uint8_t>;
using Report = std::array<std::uint8_t, report_bytes>;

// The whole packet for cmd and payload; nothing when the payload exceeds max_payload.
std::optional<Packet> frame_packet(std::uint8_t cmd, std::span<const std::uint8_t> payload);

// The packet cut into reports, offsets 0, 58, 116, ...
std::vector<Report> chunk_packet(std::span<const std::uint8_t> packet);
// The report that carries packet bytes offset .. offset + 57, zero beyond the packet's end.
Report report_at(std::span<const std::uint8_t> packet, std::size_t offset);
// A report whose offset equals its total (the packet's length) and whose data is zero: sent
// after a packet's chunks, it makes the receiver examine the packet (see Reassembler).
Report end_report(std::size_t total);

// A tested packet's parts.
struct PacketView {
  std::uint8_t cmd;
  std::span<const std::uint8_t> payload;
};
// Splits a packet that passed the length and CRC tests (as Reassembler yields them).
PacketView view_packet(std::span<const std::uint8_t> packet);

// Writes the reports of a packet back together (the core of hid_event). Feed it each report
// as received; a report whose offset is not below its total ends the packet, which is then
// tested for length and CRC. The buffer is emptied after every examined packet.
class Reassembler {
 public:
  // `report` is a whole THIDreport (byte 0, the report ID, is not examined). Returns the
  // tested packet (command, length, payload, CRC) when this report ended a good one.
  std::optional<Packet> feed(std::span<const std::uint8_t, hid_report_bytes> report);
  // The same for a bare 63-byte Treport.
  std::optional<Packet> feed(std::span<const std::uint8_t, report_bytes> report);
  std::size_t buffered() const { return buffer_.size(); }
  void clear() { buffer_.clear(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace tm84d
