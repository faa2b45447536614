#pragma once
// The panel's behaviour in normal mode: its settings record and the live state it computes
// from key presses, general-purpose inputs and the key switch. Pure: time is an argument, so
// pulses are exact and testable without a clock.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>

#include "settings/tsettings.h"

namespace tm84d::sim {

using Millis = std::chrono::milliseconds;

class PanelModel {
 public:
  PanelModel();  // factory settings, every key released, every input and output off

  // cmd_save: bytes 0-112 replace the stored settings; a `pressed` byte going from 0 to
  // non-zero is a press of that key, back to 0 a release.
  void write_settings(std::span<const std::uint8_t, written_size> bytes, Millis now);
  // cmd_reset: factory settings; outputs off and the host's presses forgotten.
  void factory_reset();

  // The panel's own keys, inputs and key switch.
  void press(int k, Millis now);
  void release(int k, Millis now);
  void set_gpi(int k, bool on);
  void set_key_switch(bool on);

  // The record as a poll reply carries it: stored bytes 0-112 and the live state at `now`.
  Tsettings record(Millis now) const;
  bool output(int k, Millis now) const;
  bool gpi(int k) const { return keys_[index(k)].gpi; }
  bool key_held(int k) const;
  bool key_switch() const { return key_switch_; }

 private:
  struct Key {
    bool local_held = false;  // the panel's own key
    bool host_held = false;   // the `pressed` byte last written by the host
    bool gpi = false;
    bool latched = false;     // toggle and push outputs
    Millis pulse_until{0};    // a pulse output is on while now is before this
  };

  static std::size_t index(int k);
  void held_changed(int k, bool was_held, Millis now);
  void on_press(int k, Millis now);
  void on_release(int k);
  void switch_on(int k, Millis now);
  void switch_off(int k);
  void all_outputs_off();
  bool keys_locked() const;
  bool outputs_forced_off() const;
  bool light_active(int k, Millis now) const;

  Tsettings stored_;
  std::array<Key, key_count> keys_{};
  bool key_switch_ = false;
};

}  // namespace tm84d::sim
