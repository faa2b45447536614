/*
 * Builds a PanelListing from the library's device record alone; access_error keeps its default 0.
 */
#include "link/panel_list.h"

#include "link/access_diagnosis.h"
#include "link/device_match.h"

namespace tm84d {

PanelListing listing_of(const THIDdevice& device) {
  return {std::string(device_node(device)), identity_of(device), is_boot_loader(short_string(device.Product)),
          !access_denied(device)};
}

}  // namespace tm84d
