// Arbitrary host reports and panel events for the panel: whatever arrives, it answers only with
// well-formed packets of the codes it knows, its live state stays in range, and the host's
// reassembly gets every answer back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/commands.h"
#include "sim/panel_device.h"

namespace {

using tm84d::sim::Millis;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_reply(const tm84d::Packet& packet) {
  tm84d::Reassembler host;
  std::optional<tm84d::Packet> back;
  for (const auto& report : tm84d::sim::input_reports(packet)) back = host.feed(std::span(report));
  check(back == packet);
  const tm84d::PacketView view = tm84d::view_packet(packet);
  switch (view.cmd) {
    case tm84d::cmd_poll:
    case tm84d::cmd_save:
      check(view.payload.size() == tm84d::settings_size);
      for (std::size_t i = 113; i < 123; ++i) check(view.payload[i] <= 3);
      check(view.payload[123] <= 1);
      break;
    case tm84d::cmd_finish:
      check(view.payload.size() == 1 && view.payload[0] <= 1);
      break;
    case tm84d::cmd_close:
    case tm84d::cmd_reset:
      check(view.payload.empty());
      break;
    default:
      check(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tm84d::sim::PanelDevice panel(0x0100);
  Millis now{0};
  std::size_t pos = 0;
  while (pos < size) {
    const std::uint8_t op = data[pos++];
    const int key = op % tm84d::key_count;
    switch (op >> 5) {
      case 0:
        panel.model().press(key, now);
        break;
      case 1:
        panel.model().release(key, now);
        break;
      case 2:
        panel.model().set_gpi(key, (op & 8) != 0);
        break;
      case 3:
        panel.model().set_key_switch((op & 8) != 0);
        break;
      case 4:
        now += Millis{op & 31} * 16;
        break;
      default: {
        // The rest of a 65-byte host report, or what is left of the input.
        const std::size_t length = std::min<std::size_t>(tm84d::hid_report_bytes, size - pos);
        const auto result = panel.on_host_report({data + pos, length}, now);
        pos += length;
        for (const auto& reply : result.replies) check_reply(reply);
        break;
      }
    }
  }
  return 0;
}
