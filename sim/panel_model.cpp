/*
 * Models the panel's keys, outputs, lights and key switch. Presses from the panel and from the
 * host are merged into one held state per key, and only a change of that state reaches on_press or
 * on_release, which drive the outputs according to the stored settings. Pulses are kept as end
 * times and compared with the caller's `now`, so no timer is needed, and callers should pass times
 * from one clock. record() combines the stored settings with the live state for the host.
 */
#include "sim/panel_model.h"

#include <cstring>
#include <stdexcept>

#include "settings/fields.h"

namespace tm84d::sim {
namespace {

constexpr std::uint8_t toggle = 0;
constexpr std::uint8_t push = 1;
constexpr std::uint8_t pulse_200 = 2;
constexpr std::uint8_t pulse_400 = 3;

// Values of key_func; they matter only while the key switch is on.
constexpr std::uint8_t func_lock_keys = 1;
constexpr std::uint8_t func_outputs_off = 2;

constexpr std::uint8_t source_output = 1;
constexpr std::uint8_t source_gpi = 2;
constexpr std::uint8_t source_inverted_gpi = 3;

// Any other group value leaves the key independent of the rest.
bool in_group(std::uint8_t group) { return group == 1 || group == 2; }

}  // namespace

PanelModel::PanelModel() : stored_(factory_settings()) {}

std::size_t PanelModel::index(int k) {
  if (k < 0 || k >= key_count) throw std::out_of_range("key number out of range");
  return static_cast<std::size_t>(k);
}

void PanelModel::write_settings(std::span<const std::uint8_t, written_size> bytes, Millis now) {
  // Replaces only the leading written_size bytes; the live fields behind them are filled in by
  // record().
  std::memcpy(&stored_, bytes.data(), written_size);
  // A new key function takes effect at once if the key switch is already on.
  if (outputs_forced_off()) all_outputs_off();
  // The new settings are already in place, so these edges follow the new types and groups.
  // Repeating a record with the same `pressed` bytes makes no edge. If two idle keys of one group
  // become pressed together, the higher one ends up on, since it is handled last.
  for (int k = 0; k < key_count; ++k) {
    Key& key = keys_[index(k)];
    const bool was_held = key_held(k);
    key.host_held = key_pressed(stored_, k);
    held_changed(k, was_held, now);
  }
}

// The panel's own held keys, the GPI inputs and the key switch are left as they are. Host holds
// are cleared without held_changed, so no release edge follows.
void PanelModel::factory_reset() {
  stored_ = factory_settings();
  for (Key& key : keys_) {
    key.host_held = false;
    key.latched = false;
    key.pulse_until = Millis{0};
  }
}

void PanelModel::press(int k, Millis now) {
  // Read before the flag changes, or the edge would be missed. It also checks `k`, so a bad number
  // throws before anything is altered.
  const bool was_held = key_held(k);
  keys_[index(k)].local_held = true;
  held_changed(k, was_held, now);
}

void PanelModel::release(int k, Millis now) {
  const bool was_held = key_held(k);
  keys_[index(k)].local_held = false;
  held_changed(k, was_held, now);
}

void PanelModel::set_gpi(int k, bool on) { keys_[index(k)].gpi = on; }

void PanelModel::set_key_switch(bool on) {
  key_switch_ = on;
  // Turning the switch back off does not restore the outputs cleared here.
  if (outputs_forced_off()) all_outputs_off();
}

bool PanelModel::key_held(int k) const {
  const Key& key = keys_[index(k)];
  return key.local_held || key.host_held;
}

// The panel's key and the host's `pressed` byte act on the same key: it is held while
// either holds it, and only the first to press and the last to let go make edges.
void PanelModel::held_changed(int k, bool was_held, Millis now) {
  const bool held = key_held(k);
  if (held && !was_held) on_press(k, now);
  if (!held && was_held) on_release(k);
}

void PanelModel::on_press(int k, Millis now) {
  // A press ignored here is not made up for later: the key must be let go and pressed again.
  // Releases are not blocked, so a push key held when the keys are locked still switches off.
  if (keys_locked() || outputs_forced_off()) return;
  switch (stored_.otype[k]) {
    case toggle:
      // Asks for the actual output, not just the latch, so a pulse still running after a change of
      // type to toggle is switched off.
      if (output(k, now)) {
        switch_off(k);
      } else {
        switch_on(k, now);
      }
      break;
    case push:
    case pulse_200:
    case pulse_400:
      switch_on(k, now);  // a press during a pulse starts it again
      break;
    default:
      break;  // an output type the panel does not know drives nothing
  }
}

void PanelModel::on_release(int k) {
  if (stored_.otype[k] == push) switch_off(k);
}

void PanelModel::switch_on(int k, Millis now) {
  // At most one key of a group is on: with groups 1, 1, 2, 0, 0, switching on the first key clears
  // only the second.
  if (in_group(stored_.group[k])) {
    for (int other = 0; other < key_count; ++other) {
      if (other != k && stored_.group[other] == stored_.group[k]) switch_off(other);
    }
  }
  Key& key = keys_[index(k)];
  switch (stored_.otype[k]) {
    case pulse_200:
      key.latched = false;
      // A pulse started at 1000 ms is on through 1199 and off at 1200.
      key.pulse_until = now + Millis{200};
      break;
    case pulse_400:
      key.latched = false;
      key.pulse_until = now + Millis{400};
      break;
    default:
      key.latched = true;
      key.pulse_until = Millis{0};
      break;
  }
}

void PanelModel::switch_off(int k) {
  Key& key = keys_[index(k)];
  key.latched = false;
  key.pulse_until = Millis{0};
}

void PanelModel::all_outputs_off() {
  for (int k = 0; k < key_count; ++k) switch_off(k);
}

bool PanelModel::keys_locked() const { return key_switch_ && stored_.key_func == func_lock_keys; }

bool PanelModel::outputs_forced_off() const {
  return key_switch_ && stored_.key_func == func_outputs_off;
}

bool PanelModel::output(int k, Millis now) const {
  const Key& key = keys_[index(k)];
  return key.latched || now < key.pulse_until;
}

bool PanelModel::light_active(int k, Millis now) const {
  switch (stored_.source[k]) {
    case source_output:
      return output(k, now);
    case source_gpi:
      return gpi(k);
    case source_inverted_gpi:
      return !gpi(k);
    default:
      return false;
  }
}

Tsettings PanelModel::record(Millis now) const {
  Tsettings r = stored_;
  for (int k = 0; k < key_count; ++k) {
    // An unlit source gives colour 0, whereas a valid but inactive one shows nact_color.
    const bool unlit_by_source = stored_.source[k] == 0 || !field(FieldId::source).in_list(stored_.source[k]);
    const std::uint8_t colour = light_active(k, now) ? stored_.act_color[k] : stored_.nact_color[k];
    r.live_color[k] = unlit_by_source ? 0 : static_cast<std::uint8_t>(colour & 3);
    // Bit 0 is the output and bit 1 the GPI, so both on give 3.
    r.status[k] = static_cast<std::uint8_t>((output(k, now) ? 1 : 0) | (gpi(k) ? 2 : 0));
  }
  r.key_state = key_switch_ ? 1 : 0;
  return r;
}

}  // namespace tm84d::sim
