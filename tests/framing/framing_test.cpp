/*
 * Pins the bytes that a command and its payload become on the wire. frame_packet adds the command,
 * a big-endian length and a CRC; chunk_packet and report_at then cut that packet into reports,
 * each with an offset, the total size and up to 58 packet bytes. Small packets are compared with
 * bytes written out here, longer ones with computed values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "link/commands.h"
#include "link/framing.h"

namespace tm84d {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Neighbouring bytes differ by 7 modulo 256 and values repeat only after 256 bytes, so data copied
// from a slightly wrong offset does not compare equal.
Bytes counting_payload(std::size_t length) {
  Bytes payload(length);
  for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return payload;
}

std::size_t be16(const Report& r, std::size_t pos) {
  return static_cast<std::size_t>(r[pos]) << 8 | r[pos + 1];
}

TEST(FramePacket, WireBytesOfCommandsWithoutPayload) {
  const std::pair<std::uint8_t, Bytes> cases[] = {
      {cmd_poll, {0x00, 0x00, 0x00, 0xc0, 0x71}},   {cmd_finish, {0xfa, 0x00, 0x00, 0xf1, 0x51}},
      {cmd_boot, {0xfb, 0x00, 0x00, 0x31, 0x00}},   {cmd_close, {0xfc, 0x00, 0x00, 0xf0, 0xb1}},
      {cmd_reset, {0xfd, 0x00, 0x00, 0x30, 0xe0}},
  };
  for (const auto& [cmd, wire] : cases) {
    // A nullopt compares unequal to the bytes, so it needs no check of its own; int{cmd} prints a
    // number, not a character.
    EXPECT_EQ(frame_packet(cmd, {}), wire) << "command " << int{cmd};
  }
}

TEST(FramePacket, EraseOfBlock512) {
  // 512 is 0x0200, sent high byte first.
  const Bytes block{0x02, 0x00};
  EXPECT_EQ(frame_packet(cmd_erase, block), (Bytes{0xf0, 0x00, 0x02, 0x02, 0x00, 0xb5, 0xc4}));
}

TEST(FramePacket, LayoutOfAPayloadPacket) {
  const Bytes payload = counting_payload(300);
  const auto packet = frame_packet(cmd_save, payload);
  ASSERT_TRUE(packet);
  // 300 payload bytes plus 3 of header and 2 of CRC; the length field below is 300 = 0x012C.
  ASSERT_EQ(packet->size(), 305u);
  EXPECT_EQ((*packet)[0], cmd_save);
  EXPECT_EQ((*packet)[1], 0x01);
  EXPECT_EQ((*packet)[2], 0x2C);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), packet->begin() + 3));
  // The CRC covers header and payload, 3 + 300 bytes, and goes out high byte first.
  const std::uint16_t crc = crc16(packet->data(), 303);
  EXPECT_EQ((*packet)[303], crc >> 8);
  EXPECT_EQ((*packet)[304], crc & 0xFF);

  const PacketView view = view_packet(*packet);
  EXPECT_EQ(view.cmd, cmd_save);
  EXPECT_TRUE(std::equal(view.payload.begin(), view.payload.end(), payload.begin(), payload.end()));
}

TEST(FramePacket, LargestPayloadIs65530) {
  const auto largest = frame_packet(cmd_write_flash, Bytes(65530, 0xAB));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), 65535u);
  // 1129 full chunks of 58 bytes are 65,482, and the 1130th carries the other 53. One more payload
  // byte would make a packet of 65,536 bytes, which the 16-bit total cannot state.
  EXPECT_EQ(chunk_packet(*largest).size(), 1130u);
  EXPECT_FALSE(frame_packet(cmd_write_flash, Bytes(65531, 0xAB)));
}

struct ChunkCase {
  std::size_t payload;
  std::vector<std::size_t> chunks;  // bytes of the packet each report carries
};

std::vector<std::size_t> repeat(std::size_t count, std::size_t value, std::size_t last) {
  std::vector<std::size_t> sizes(count, value);
  sizes.push_back(last);
  return sizes;
}

TEST(ChunkPacket, ReportCountsOffsetsAndZeroFill) {
  // Each packet is 5 bytes longer than its payload: 53 fills one report exactly, 54 spills one
  // byte into a second, and 516 gives 521 = 8 * 58 + 57.
  const ChunkCase cases[] = {
      {0, {5}},
      {2, {7}},
      {113, {58, 58, 2}},
      {516, repeat(8, 58, 57)},
      {53, {58}},
      {54, {58, 1}},
      {65530, repeat(1129, 58, 53)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload " + std::to_string(c.payload));
    const Bytes packet = *frame_packet(cmd_save, counting_payload(c.payload));
    const auto reports = chunk_packet(packet);
    ASSERT_EQ(reports.size(), c.chunks.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const Report& r = reports[i];
      ASSERT_EQ(r[0], report_id);
      ASSERT_EQ(be16(r, 1), offset);
      ASSERT_EQ(be16(r, 3), packet.size());
      const std::size_t used = c.chunks[i];
      ASSERT_TRUE(std::equal(r.begin() + 5, r.begin() + 5 + static_cast<std::ptrdiff_t>(used),
                             packet.begin() + static_cast<std::ptrdiff_t>(offset)));
      ASSERT_TRUE(std::all_of(r.begin() + 5 + static_cast<std::ptrdiff_t>(used), r.end(),
                              [](std::uint8_t b) { return b == 0; }))
          << "report " << i << " is not zero-filled";
      offset += used;
    }
    EXPECT_EQ(offset, packet.size());
  }
}

TEST(ChunkPacket, SaveHeadersOnTheWire) {
  const auto reports = chunk_packet(*frame_packet(cmd_save, Bytes(113)));
  ASSERT_EQ(reports.size(), 3u);
  // The packet's 118 bytes are 0x76; the offsets are 0, 58 (0x3A) and 116 (0x74).
  const std::uint8_t heads[3][5] = {{1, 0x00, 0x00, 0x00, 0x76},
                                    {1, 0x00, 0x3A, 0x00, 0x76},
                                    {1, 0x00, 0x74, 0x00, 0x76}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::equal(heads[i], heads[i] + 5, reports[i].begin())) << "report " << i;
  }
}

TEST(ChunkPacket, PollReportIsTheWorkedExample) {
  Report expected{};
  const std::uint8_t head[] = {0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xc0, 0x71};
  std::copy(std::begin(head), std::end(head), expected.begin());
  const auto reports = chunk_packet(*frame_packet(cmd_poll, {}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], expected);
}

TEST(ReportAt, CarriesTheWindowAtAnyOffset) {
  const Bytes packet = *frame_packet(cmd_save, counting_payload(100));  // 105 bytes
  // At 47 the window ends exactly with the packet (47 + 58 = 105); at 104 it holds one packet byte
  // and 57 zeros.
  for (const std::size_t offset : {0u, 1u, 47u, 58u, 100u, 104u}) {
    const Report r = report_at(packet, offset);
    EXPECT_EQ(be16(r, 1), offset);
    EXPECT_EQ(be16(r, 3), 105u);
    for (std::size_t i = 0; i < chunk_bytes; ++i) {
      const std::uint8_t want = offset + i < packet.size() ? packet[offset + i] : 0;
      ASSERT_EQ(r[5 + i], want) << "offset " << offset << " byte " << i;
    }
  }
}

TEST(EndReport, OffsetEqualsTotalAndDataIsZero) {
  // The two bytes of 0x0176 differ, so a swapped byte order would fail.
  const Report r = end_report(0x0176);
  EXPECT_EQ(r[0], report_id);
  EXPECT_EQ(be16(r, 1), 0x0176u);
  EXPECT_EQ(be16(r, 3), 0x0176u);
  EXPECT_TRUE(std::all_of(r.begin() + 5, r.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace tm84d
