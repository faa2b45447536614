// Listing every panel and limiting find_device to the chosen ones; on the UI thread.
#include "link/link_impl.h"
#include "link/access_probe.h"
#include "link/device_match.h"

namespace tm84d {

std::vector<PanelListing> Link::list_panels() {
  std::vector<PanelListing> panels;
  if (!impl_->handlers_registered) return panels;
  // The cap keeps the index within the library's device limit; a count of zero or less skips the
  // loop and gives an empty list.
  const int count = std::min<int>(impl_->api.HIDscanForDevices(), HID_MAX_DEVICES);
  for (int i = 0; i < count; ++i) {
    THIDdevice device{};
    impl_->api.HIDGetDeviceInfo(static_cast<std::uint8_t>(i), &device);
    if (!is_panel(device)) continue;
    PanelListing listing = listing_of(device);
    if (!listing.read_write) listing.access_error = read_write_open_error(listing.path);
    panels.push_back(std::move(listing));
  }
  return panels;
}

void Link::choose_panels(std::function<bool(const PanelListing&)> accept) {
  impl_->chosen = std::move(accept);
}

bool Link::Impl::is_chosen(const THIDdevice& device) const {
  // The emptiness test must come first, since calling an empty std::function throws. The filter
  // sees a listing without the access_error that list_panels fills in.
  return !chosen || chosen(listing_of(device));
}

}  // namespace tm84d
