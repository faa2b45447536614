#pragma once
// What names a panel for its hold (panel_hold.h): the same while the panel goes into its boot
// loader and back, which gives it a new device node each time, and different for two panels
// attached at once wherever the system lets them be told apart.
#include <optional>
#include <string>
#include <string_view>

#include "hidlib/hidlib.h"

namespace tm84d {

// The key of a listed device: its USB port on hidraw, else the bus it is served on (virtual
// bus) or nothing, followed by its serial number.
std::string hold_key(const THIDdevice& device);

// Pure parts, table-tested.
// The USB device ("1-1.4": bus, then the ports from the root hub) in a hidraw node's sysfs
// device path; nothing for a device that is not on USB (uhid, Bluetooth, I2C).
std::optional<std::string> usb_port_in(std::string_view sysfs_path);
// "usb-PORT" for a USB device, whose port outlives its modes; otherwise `place` (may be
// empty) and the serial number, which the boot loader reports as the normal firmware does.
std::string key_of(const std::optional<std::string>& usb_port, std::string_view place, std::string_view serial);

}  // namespace tm84d
