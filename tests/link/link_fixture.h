#pragma once
// A private directory for the library file and the bus socket of one test program.
#include <QTemporaryDir>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/commands.h"
#include "settings/tsettings.h"

namespace tm84d::test {

// Makes the library that the test loads use a bus of its own, served on a socket in `dir`;
// set before usb_init. The socket's path.
inline std::string use_private_bus(const QTemporaryDir& dir) {
  const QString socket = dir.filePath("bus");
  qputenv("HIDLIB_VIRTUAL_BUS", socket.toUtf8());
  return socket.toStdString();
}

inline std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// A record with every written byte set from `seed`, so two records tell apart at a glance.
inline Tsettings patterned_record(std::uint8_t seed) {
  SettingsBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  return from_bytes(bytes);
}

inline std::vector<std::uint8_t> written_bytes(const Tsettings& record) { return bytes_of(written_part(record)); }
inline std::vector<std::uint8_t> all_bytes(const Tsettings& record) { return bytes_of(to_bytes(record)); }

}  // namespace tm84d::test
