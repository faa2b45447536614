#pragma once
// The open panel's identity, as the link finds it and the windows and the tool show it.
#include <string>

namespace tm84d {

// The open device's identity as UTF-8 text; all three empty when no panel was found.
struct DeviceIdentity {
  std::string name;     // product string, the model name
  std::string serial;   // serial number
  std::string version;  // "major.minor" from the release number
  bool operator==(const DeviceIdentity&) const = default;
};

}  // namespace tm84d
