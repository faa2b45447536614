/*
 * Derives from a device record the text key that names one panel. hold_key sorts by node prefix: a
 * hidraw node is resolved through sysfs to its USB port, a virtual-bus node to the identity of its
 * bus socket, and other nodes get a fixed place. key_of then uses the serial number only where no
 * port was found.
 */
#include "link/panel_key.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "link/access_diagnosis.h"
#include "link/device_match.h"

namespace tm84d {
namespace {

constexpr std::string_view hidraw_prefix = "/dev/hidraw";
constexpr std::string_view bus_prefix = "virtual-bus:";

bool usb_device_name(std::string_view part) {
  // bus number, "-", port numbers joined by "."; an interface ("1-1.4:1.0") has a colon.
  const auto dash = part.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == part.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    const bool digit = c >= '0' && c <= '9';
    if (!digit && i != dash && !(c == '.' && i > dash + 1 && part[i - 1] != '.')) return false;
  }
  return part.back() != '.';
}

std::optional<std::string> usb_port_of_node(std::string_view node) {
  const std::filesystem::path link = "/sys/class/hidraw/" + std::string(node.substr(5));  // after "/dev/"
  std::error_code error;
  // The class entry is a symbolic link, and the port's folder names appear only in its resolved
  // path.
  const std::filesystem::path device = std::filesystem::canonical(link, error);
  if (error) return std::nullopt;
  return usb_port_in(device.string());
}

// The bus a virtual-bus device is served on, by the socket's file identity.
std::string bus_place() {
  const char* socket = std::getenv("HIDLIB_VIRTUAL_BUS");
  struct stat st {};
  // With no socket to examine, the variable's text stands in, or nothing when it is unset.
  if (socket == nullptr || ::stat(socket, &st) != 0) return std::string("bus-") + (socket ? socket : "");
  return "bus-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
}

}  // namespace

std::optional<std::string> usb_port_in(std::string_view sysfs_path) {
  std::optional<std::string> port;
  std::size_t start = 0;
  while (start <= sysfs_path.size()) {
    const auto end = std::min(sysfs_path.find('/', start), sysfs_path.size());
    const std::string_view part = sysfs_path.substr(start, end - start);
    // The last match wins, so the deepest device counts: in "usb1/1-1/1-1.4/1-1.4:1.0" the "1-1"
    // is replaced by "1-1.4", and the interface after it is refused for its colon.
    if (usb_device_name(part)) port = std::string(part);
    start = end + 1;
  }
  return port;
}

std::string key_of(const std::optional<std::string>& usb_port, std::string_view place, std::string_view serial) {
  // The port outranks the serial, so panels with equal serials on different ports get different
  // keys.
  if (usb_port) return "usb-" + *usb_port;
  return std::string(place) + "/serial-" + std::string(serial);
}

std::string hold_key(const THIDdevice& device) {
  const std::string_view node = device_node(device);
  const std::string serial(short_string(device.SerialNumber));
  if (node.starts_with(hidraw_prefix)) return key_of(usb_port_of_node(node), "hidraw", serial);
  if (node.starts_with(bus_prefix)) return key_of(std::nullopt, bus_place(), serial);
  return key_of(std::nullopt, "other", serial);
}

}  // namespace tm84d
