#include "link/framing.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tm84d {
namespace {

constexpr std::size_t offset_field = 1;
constexpr std::size_t total_field = 3;
constexpr std::size_t data_field = 5;

// The wire carries 16-bit fields high byte first; swap_be turns this host's order into the
// wire's and back (it is its own inverse).
std::uint16_t wire_order(std::uint16_t v) { return std::endian::native == std::endian::little ? swap_be(v) : v; }

void write_be16(std::uint8_t* at, std::size_t v) {
  const std::uint16_t wire = wire_order(static_cast<std::uint16_t>(v));
  std::memcpy(at, &wire, sizeof wire);
}

std::size_t read_be16(const std::uint8_t* bytes) {
  std::uint16_t wire = 0;
  std::memcpy(&wire, bytes, sizeof wire);
  return wire_order(wire);
}

Report report_head(std::size_t offset, std::size_t total) {
  Report report{};
  report[0] = report_id;
  write_be16(report.data() + offset_field, offset);
  write_be16(report.data() + total_field, total);
  return report;
}

}  // namespace

std::optional<Packet> frame_packet(std::uint8_t cmd, std::span<const std::uint8_t> payload) {
  if (payload.size() > max_payload) return std::nullopt;
  Packet packet(payload.size() + packet_overhead);
  packet[0] = cmd;
  write_be16(packet.data() + 1, payload.size());
  std::copy(payload.begin(), payload.end(), packet.begin() + 3);
  write_be16(packet.data() + 3 + payload.size(), crc16(packet.data(), payload.size() + 3));
  return packet;
}

Report report_at(std::span<const std::uint8_t> packet, std::size_t offset) {
  Report report = report_head(offset, packet.size());
  if (offset < packet.size()) {
    const auto chunk = packet.subspan(offset, std::min(packet.size() - offset, chunk_bytes));
    std::copy(chunk.begin(), chunk.end(), report.begin() + data_field);
  }
  return report;
}

Report end_report(std::size_t total) { return report_head(total, total); }

std::vector<Report> chunk_packet(std::span<const std::uint8_t> packet) {
  std::vector<Report> reports;
  reports.reserve((packet.size() + chunk_bytes - 1) / chunk_bytes);
  for (std::size_t pos = 0; pos < packet.size(); pos += chunk_bytes) {
    reports.push_back(report_at(packet, pos));
  }
  return reports;
}

PacketView view_packet(std::span<const std::uint8_t> packet) {
  const std::size_t length = read_be16(packet.data() + 1);
  return {packet[0], packet.subspan(3, length)};
}

std::optional<Packet> Reassembler::feed(std::span<const std::uint8_t, hid_report_bytes> report) {
  return feed(report.first<report_bytes>());
}

std::optional<Packet> Reassembler::feed(std::span<const std::uint8_t, report_bytes> report) {
  const std::size_t offset = read_be16(report.data() + offset_field);
  const std::size_t total = read_be16(report.data() + total_field);
  // A gap left by an out-of-order report is zero-filled by the resize.
  if (buffer_.size() < offset + chunk_bytes) buffer_.resize(offset + chunk_bytes);
  std::copy(report.begin() + data_field, report.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  if (offset < total) return std::nullopt;

  // This report ended the packet: examine it, then start the next one from an empty buffer
  // whatever the verdict.
  std::optional<Packet> packet;
  const std::size_t length = read_be16(buffer_.data() + 1);
  const std::size_t size = length + packet_overhead;
  // The length field can claim more payload than a packet of at most max_packet bytes holds.
  if (size <= max_packet && buffer_.size() >= size &&
      crc16(buffer_.data(), length + 3) == read_be16(buffer_.data() + length + 3)) {
    packet.emplace(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
  }
  buffer_.clear();
  return packet;
}

}  // namespace tm84d
