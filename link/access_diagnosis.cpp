#include "link/access_diagnosis.h"

#include "link/device_match.h"

namespace tm84d {

std::string_view device_node(const THIDdevice& device) {
  std::string_view path = short_string(device.Path);
  while (!path.empty() && path.back() == '\0') path.remove_suffix(1);
  return path;
}

bool access_denied(const THIDdevice& device) { return device.ReadWrite == 0; }

}  // namespace tm84d
