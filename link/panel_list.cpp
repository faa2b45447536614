#include "link/panel_list.h"

#include "link/device_match.h"

namespace tm84d {

PanelListing listing_of(const THIDdevice& device) {
  std::string_view path = short_string(device.Path);
  if (!path.empty() && path.back() == '\0') path.remove_suffix(1);
  return {std::string(path), identity_of(device), is_boot_loader(short_string(device.Product)),
          device.ReadWrite != 0};
}

}  // namespace tm84d
