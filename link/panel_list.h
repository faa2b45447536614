#pragma once
// Every panel the library lists, not only the first, and a way to limit the link to some of
// them: the command-line tool works on one chosen panel of several.
#include <cstdint>
#include <string>

#include "hidlib/hidlib.h"
#include "link/device_identity.h"

namespace tm84d {

struct PanelListing {
  std::string path;         // the library's device path, without its closing NUL
  DeviceIdentity identity;  // model name, serial number and firmware version (UTF-8)
  bool boot_loader = false;
  bool read_write = false;  // the scan could open it for reading and writing
  int access_error = 0;     // when it could not: why (an errno, access_probe.h)
};

// Pure: what a listed panel's record says about it.
PanelListing listing_of(const THIDdevice& device);

}  // namespace tm84d
