#pragma once
// A simulated TM-84D on the virtual HID bus, run inside a test process (or by tm84d-sim).
// It owns the panel's device model and serves it on a bus socket; every public method is
// thread-safe and may be called from any thread, including while the host talks to the panel.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/tsettings.h"
#include "sim/panel_types.h"

namespace tm84d::sim {

// What the panel says about itself on the bus.
struct PanelIdentity {
  std::string manufacturer = "QORA-T";
  std::string product = "TM-84D";
  std::string boot_product = "TM-84D(boot)";  // the product string while in the boot loader
  std::string serial = "TM84D-000001";
  std::uint16_t vendor_id = 0x1209;
  std::uint16_t product_id = 0x8484;
  std::uint16_t release = 0x0100;  // firmware release: major in the high byte, minor in the low
};

// One packet crossing the wire, for logs: `in` is what the host sent.
struct PacketEvent {
  double seconds;  // since the panel was created
  bool in;
  std::uint8_t cmd;
  std::vector<std::uint8_t> payload;
};

// What the boot loader has seen of the update in progress (since it was entered or since the
// last cmd_finish).
struct UpdateProgress {
  int flash_blocks = 0;  // cmd_write_flash received
  int eeprom_blocks = 0;  // cmd_write_eep received
  int faults = 0;         // writes the panel found unsound (no erase first, out of range, malformed)
  bool firmware_sound = true;
};

struct PanelOptions {
  PanelIdentity identity;
  // USB full-speed interrupt pace: at most one report a millisecond in each direction.
  bool paced = false;
  // Arrive on the bus when constructed.
  bool plugged = true;
  // The host may open the panel for reading and writing; false lists it as a node the user
  // may query but not write to (no access rule), and it moves no reports.
  bool read_write = true;
  // Between leaving and arriving again when the panel switches between its modes.
  std::chrono::milliseconds replug_gap{20};
  // The panel's clock, milliseconds from any start; empty means the steady clock. Tests inject
  // one to time pulses without sleeping.
  std::function<std::chrono::milliseconds()> clock;
  // Called for every packet in both directions, on the bus's and the panel's threads, for a
  // packet from the host with the panel's lock held: it must not call back into the panel.
  std::function<void(const PacketEvent&)> on_packet;
};

class SimulatedPanel {
 public:
  // Serves a new bus on `socket_path`; a socket there that no server answers on is replaced.
  // Throws std::system_error when the socket cannot be set up: another kind of file is there
  // (EEXIST), a live bus is served there (EADDRINUSE), or the system refuses.
  explicit SimulatedPanel(const std::filesystem::path& socket_path, PanelOptions options = {});
  // A further panel on the bus that `bus_owner` serves; it is listed after the panels already
  // there. `bus_owner` must outlive it.
  SimulatedPanel(SimulatedPanel& bus_owner, PanelOptions options);
  ~SimulatedPanel();
  SimulatedPanel(const SimulatedPanel&) = delete;
  SimulatedPanel& operator=(const SimulatedPanel&) = delete;

  const std::filesystem::path& socket_path() const;

  // Plugging: arrival gets a new device id every time, as re-enumeration does on USB.
  void plug();
  void unplug();
  bool plugged() const;
  std::optional<std::uint32_t> device_id() const;

  // The panel's own controls.
  void press(int k);
  void release(int k);
  void set_gpi(int k, bool on);
  void set_key_switch(bool on);
  // Leaves for the boot loader as cmd_boot would.
  void enter_boot();
  Mode mode() const;

  // Identity changes show at the next arrival (plug, or a switch of modes).
  PanelIdentity identity() const;
  void set_identity(const PanelIdentity& identity);
  void set_serial(const std::string& serial);
  void set_release(std::uint16_t release);
  void set_boot_name(const std::string& boot_product);
  void set_manufacturer(const std::string& manufacturer);

  // Faults, each until used up or switched off.
  void drop_replies(int count);      // the next `count` replies are not sent
  void corrupt_replies(int count);   // the next `count` replies go out with a bad CRC
  void set_reply_delay(std::chrono::milliseconds delay);
  void set_mute(bool on);            // receive but never answer
  void set_ignore_boots(int count);  // the next `count` cmd_boot leave the panel in normal mode
  void set_fail_writes(bool on);     // refuse the host's report writes
  // Leaves the bus right after taking the `count`th further update block: the host's next
  // report finds the panel gone.
  void unplug_after_blocks(int count);
  // Refuses the host's report writes (as set_fail_writes) from right after the `count`th
  // further update block on.
  void fail_writes_after_blocks(int count);

  // Observation.
  std::vector<Received> received() const;
  void clear_received();
  Tsettings record() const;  // the 124 bytes a poll would answer now
  void set_record(const Tsettings& record);  // bytes 0-112 as if written; live state stays computed
  bool output(int k) const;
  bool gpi(int k) const;
  bool key_held(int k) const;
  bool key_switch() const;
  UpdateProgress update_progress() const;
  std::vector<std::uint8_t> flash() const;   // 65,536 bytes
  std::vector<std::uint8_t> eeprom() const;  // 65,536 bytes
  int reports_in() const;   // host reports taken (written or set)
  int reports_out() const;  // input reports sent

  // `observer` is told the asking process's id each time a list of the bus's devices has been
  // made, before that process or any other gets a further answer from the bus (see
  // hidbus::BusServer::set_listing_observer); it may plug, unplug and switch panels. Empty: none.
  void set_listing_observer(std::function<void(pid_t)> observer);

  // Polls `done` (called without any lock held) until it holds or `timeout` passes; true
  // when it held. Every change of the panel wakes the wait at once.
  bool wait_for(const std::function<bool(const SimulatedPanel&)>& done,
                std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tm84d::sim
