#pragma once
// A host for a simulated panel in tests: enumerates the bus, opens a panel and talks packets
// to it as the device link does, over the real bus socket.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "hidlib/bus_wire.h"
#include "link/framing.h"
#include "tests/hidlib/bus_client.h"

namespace tm84d::sim::testing_util {

inline std::vector<hidbus::DeviceRecord> list_bus(const std::string& path) {
  std::vector<hidbus::DeviceRecord> devices;
  RawBusClient client(path);
  if (!client.send(hidbus::MsgType::enumerate)) return devices;
  while (auto m = client.receive()) {
    if (m->type != hidbus::MsgType::device) break;
    if (auto record = hidbus::decode_device(m->body)) devices.push_back(*record);
  }
  return devices;
}

class PanelHost {
 public:
  PanelHost(const std::string& path, std::uint32_t id) : client_(path) {
    hidbus::BodyWriter w;
    w.u32(id).u8(1);
    client_.send(hidbus::MsgType::open, w.data());
    const auto answer = client_.receive();
    opened_ = answer && answer->type == hidbus::MsgType::opened && answer->body.size() == 1 &&
              answer->body[0] == 0;
  }
  bool opened() const { return opened_; }

  // Sends the packet's reports one by one as interrupt OUT; true when the panel took each.
  bool send(std::uint8_t cmd, std::span<const std::uint8_t> payload = {}) {
    bool all_taken = true;
    for (const Report& chunk : chunk_packet(*frame_packet(cmd, payload))) {
      std::vector<std::uint8_t> report(chunk.begin(), chunk.end());
      report.resize(hid_report_bytes, 0);
      if (!client_.send(hidbus::MsgType::write, report)) return false;
      std::optional<hidbus::Message> m;
      while ((m = next_message()) && m->type != hidbus::MsgType::written) {
      }
      all_taken = all_taken && m && m->body.size() == 1 && m->body[0] == 0;
    }
    return all_taken;
  }

  // The next reply packet that passes the host's tests; nothing when the connection closed
  // or ten seconds passed.
  std::optional<Packet> next_packet() {
    if (!packets_.empty()) return take_packet();
    while (auto m = next_message()) {
      if (!packets_.empty()) return take_packet();
    }
    return std::nullopt;
  }

  int reports_received() const { return reports_; }

 private:
  // Every INPUT is reassembled as it arrives, so replies that come between a write and its
  // answer are not lost.
  std::optional<hidbus::Message> next_message() {
    auto m = client_.receive();
    if (m && m->type == hidbus::MsgType::input && m->body.size() == hid_report_bytes) {
      ++reports_;
      if (auto packet = reassembler_.feed(std::span<const std::uint8_t, hid_report_bytes>(m->body))) {
        packets_.push_back(std::move(*packet));
      }
    }
    return m;
  }
  Packet take_packet() {
    Packet p = std::move(packets_.front());
    packets_.pop_front();
    return p;
  }

  RawBusClient client_;
  bool opened_ = false;
  Reassembler reassembler_;
  std::deque<Packet> packets_;
  int reports_ = 0;
};

}  // namespace tm84d::sim::testing_util
