#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/commands.h"
#include "link/framing.h"

namespace tm84d {
namespace {

using Bytes = std::vector<std::uint8_t>;
using HidReport = std::array<std::uint8_t, hid_report_bytes>;

Bytes packet_of(std::uint8_t cmd, std::size_t payload_length) {
  Bytes payload(payload_length);
  for (std::size_t i = 0; i < payload_length; ++i) payload[i] = static_cast<std::uint8_t>(0x5A ^ (i * 13));
  return *frame_packet(cmd, payload);
}

// A reply as the panel sends it: its chunks, then the report that ends it.
std::vector<Report> reply_reports(const Bytes& packet) {
  auto reports = chunk_packet(packet);
  reports.push_back(end_report(packet.size()));
  return reports;
}

// Feeds reports in order; returns every packet yielded.
std::vector<Packet> feed_all(Reassembler& r, const std::vector<Report>& reports) {
  std::vector<Packet> out;
  for (const auto& report : reports) {
    if (auto packet = r.feed(report)) out.push_back(*packet);
  }
  return out;
}

TEST(Reassembler, YieldsEachPacketOnItsEndingReport) {
  for (const std::size_t payload : {0u, 2u, 53u, 54u, 124u, 516u, 65530u}) {
    SCOPED_TRACE("payload " + std::to_string(payload));
    const Bytes packet = packet_of(cmd_poll, payload);
    const auto reports = reply_reports(packet);
    Reassembler r;
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
      ASSERT_FALSE(r.feed(reports[i])) << "report " << i << " ended the packet early";
    }
    EXPECT_EQ(r.feed(reports.back()), packet);
    EXPECT_EQ(r.buffered(), 0u);
  }
}

TEST(Reassembler, AnyReportWhoseOffsetIsNotBelowTotalEndsThePacket) {
  const Bytes packet = packet_of(cmd_save, 124);
  for (const std::size_t end_offset : {packet.size(), packet.size() + 1, std::size_t{0xFFFF}}) {
    Reassembler r;
    auto reports = chunk_packet(packet);
    Report ending = end_report(packet.size());
    ending[1] = static_cast<std::uint8_t>(end_offset >> 8);
    ending[2] = static_cast<std::uint8_t>(end_offset & 0xFF);
    std::fill(ending.begin() + 5, ending.end(), std::uint8_t{0xEE});  // lands past the packet
    reports.push_back(ending);
    EXPECT_EQ(feed_all(r, reports), std::vector<Packet>{packet}) << "ending offset " << end_offset;
    EXPECT_EQ(r.buffered(), 0u);
  }
}

TEST(Reassembler, ReportsMayArriveInAnyOrderBeforeTheEndingOne) {
  const Bytes packet = packet_of(cmd_save, 124);  // three chunks
  auto chunks = chunk_packet(packet);
  ASSERT_EQ(chunks.size(), 3u);
  std::vector<std::size_t> order{0, 1, 2};
  int permutations = 0;
  do {
    Reassembler r;
    std::vector<Report> reports;
    for (const std::size_t i : order) reports.push_back(chunks[i]);
    reports.push_back(end_report(packet.size()));
    EXPECT_EQ(feed_all(r, reports), std::vector<Packet>{packet})
        << "order " << order[0] << order[1] << order[2];
    ++permutations;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(permutations, 6);
}

TEST(Reassembler, ChunksAloneOnlyStore) {
  const Bytes poll = packet_of(cmd_poll, 0);
  Reassembler r;
  EXPECT_FALSE(r.feed(report_at(poll, 0)));
  EXPECT_EQ(r.buffered(), chunk_bytes);
  EXPECT_EQ(r.feed(end_report(poll.size())), poll);
}

TEST(Reassembler, LengthClaimBeyondWhatArrivedDropsThePacket) {
  Bytes claim{cmd_poll, 0x00, 0x64};  // claims 100 payload bytes; only 63 bytes will arrive
  Report first{};
  first[0] = report_id;
  first[4] = 5;
  std::copy(claim.begin(), claim.end(), first.begin() + 5);
  Reassembler r;
  EXPECT_FALSE(r.feed(first));
  EXPECT_FALSE(r.feed(end_report(5)));
  EXPECT_EQ(r.buffered(), 0u);

  const Bytes poll = packet_of(cmd_poll, 0);
  EXPECT_EQ(feed_all(r, reply_reports(poll)), std::vector<Packet>{poll});
}

// The length field can claim up to 65,535 payload bytes, more than a packet of at most 65,535
// bytes holds: such a packet is dropped even when its CRC holds (a fuzzer found one).
TEST(Reassembler, APacketOverTheLargestSizeIsDropped) {
  struct Case {
    std::size_t payload;
    bool taken;
  };
  for (const Case c : {Case{max_payload, true}, Case{max_payload + 1, false}, Case{65535, false}}) {
    SCOPED_TRACE(c.payload);
    Bytes packet(c.payload + packet_overhead);
    packet[0] = cmd_poll;
    packet[1] = static_cast<std::uint8_t>(c.payload >> 8);
    packet[2] = static_cast<std::uint8_t>(c.payload & 0xFF);
    for (std::size_t i = 0; i < c.payload; ++i) packet[3 + i] = static_cast<std::uint8_t>(i * 7);
    const std::uint16_t crc = crc16(packet.data(), c.payload + 3);
    packet[c.payload + 3] = static_cast<std::uint8_t>(crc >> 8);
    packet[c.payload + 4] = static_cast<std::uint8_t>(crc & 0xFF);
    // Every chunk names the largest total but the last, which ends the packet by naming its own
    // offset: a total over 65,535 cannot be written.
    Reassembler r;
    std::optional<Packet> got;
    for (std::size_t offset = 0; offset < packet.size(); offset += chunk_bytes) {
      Report report{};
      report[0] = report_id;
      const bool last = offset + chunk_bytes >= packet.size();
      const std::size_t total = last ? offset : 65535;
      report[1] = static_cast<std::uint8_t>(offset >> 8);
      report[2] = static_cast<std::uint8_t>(offset & 0xFF);
      report[3] = static_cast<std::uint8_t>(total >> 8);
      report[4] = static_cast<std::uint8_t>(total & 0xFF);
      const std::size_t n = std::min(chunk_bytes, packet.size() - offset);
      std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(offset), n, report.begin() + 5);
      got = r.feed(report);
    }
    EXPECT_EQ(got.has_value(), c.taken);
    if (got) {
      EXPECT_EQ(*got, packet);
    }
    EXPECT_EQ(r.buffered(), 0u);
  }
}

TEST(Reassembler, AFlippedBitDropsThePacket) {
  const Bytes packet = packet_of(cmd_poll, 124);
  // Every bit of the command, the payload and the CRC; a length bit can move the CRC field.
  std::vector<std::size_t> positions{0};
  for (std::size_t i = 3; i < packet.size(); ++i) positions.push_back(i);
  Reassembler r;
  for (const std::size_t pos : positions) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes damaged = packet;
      damaged[pos] ^= static_cast<std::uint8_t>(1u << bit);
      ASSERT_TRUE(feed_all(r, reply_reports(damaged)).empty()) << "byte " << pos << " bit " << bit;
      ASSERT_EQ(r.buffered(), 0u);
    }
  }
  EXPECT_EQ(feed_all(r, reply_reports(packet)), std::vector<Packet>{packet});
}

TEST(Reassembler, ReportIdAndTrailingBytesAreIgnored) {
  const Bytes packet = packet_of(cmd_save, 124);
  for (const int id : {0, 1, 2, 0xFF}) {
    Reassembler r;
    std::vector<Packet> out;
    for (const Report& report : reply_reports(packet)) {
      HidReport hid{};
      std::copy(report.begin(), report.end(), hid.begin());
      hid[0] = static_cast<std::uint8_t>(id);
      hid[63] = 0xA5;
      hid[64] = 0x5A;
      if (auto p = r.feed(hid)) out.push_back(*p);
    }
    EXPECT_EQ(out, std::vector<Packet>{packet}) << "report ID " << id;
  }
}

TEST(Reassembler, UnfinishedPacketStaysUntilTheNextIsExamined) {
  const Bytes stale = packet_of(cmd_save, 113);
  const Bytes poll = packet_of(cmd_poll, 124);
  Reassembler r;
  for (const auto& report : chunk_packet(stale)) EXPECT_FALSE(r.feed(report));
  EXPECT_EQ(r.buffered(), 116 + chunk_bytes);

  // The next packet overwrites the stale bytes from position 0; those beyond it are not read.
  EXPECT_EQ(feed_all(r, reply_reports(poll)), std::vector<Packet>{poll});
  EXPECT_EQ(r.buffered(), 0u);
}

TEST(Reassembler, GapIsZeroFilled) {
  // The middle chunk of this packet is all zero, so leaving out its report must not matter.
  Bytes payload(200, 0x77);
  std::fill(payload.begin() + 55, payload.begin() + 113, std::uint8_t{0});
  const Bytes packet = *frame_packet(cmd_save, payload);
  Reassembler r;
  const std::vector<Report> without_middle{report_at(packet, 0), report_at(packet, 116),
                                           report_at(packet, 174), end_report(packet.size())};
  EXPECT_EQ(feed_all(r, without_middle), std::vector<Packet>{packet});

  // A gap where the packet holds data fails the CRC test.
  const std::vector<Report> without_last{report_at(packet, 0), report_at(packet, 58),
                                         report_at(packet, 116), end_report(packet.size())};
  EXPECT_TRUE(feed_all(r, without_last).empty());
}

// The reports that carry packet bytes from .. to - 1 in steps of one chunk, starting at `from`;
// each carries the packet's true bytes, so reports of two parts may overlap.
std::vector<Report> reports_of_part(const Bytes& packet, std::size_t from, std::size_t to) {
  std::vector<Report> reports;
  for (std::size_t offset = from; offset < to; offset += chunk_bytes) {
    reports.push_back(report_at(packet, offset));
  }
  return reports;
}

TEST(Reassembler, AValidStreamSplitEveryWayGivesTheSamePackets) {
  const std::vector<Bytes> stream{packet_of(cmd_poll, 124), packet_of(cmd_poll, 0),
                                  packet_of(cmd_finish, 1), packet_of(cmd_save, 124)};
  Reassembler r;
  for (const bool second_part_first : {false, true}) {
    for (const Bytes& packet : stream) {
      for (std::size_t cut = 1; cut < packet.size(); ++cut) {
        auto head = reports_of_part(packet, 0, cut);
        auto tail = reports_of_part(packet, cut, packet.size());
        if (second_part_first) std::swap(head, tail);
        std::vector<Report> reports = head;
        reports.insert(reports.end(), tail.begin(), tail.end());
        reports.push_back(end_report(packet.size()));
        ASSERT_EQ(feed_all(r, reports), std::vector<Packet>{packet})
            << "packet of " << packet.size() << " bytes cut at " << cut;
      }
    }
  }
}

}  // namespace
}  // namespace tm84d
