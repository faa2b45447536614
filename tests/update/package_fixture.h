#pragma once
// Builds firmware package files from their parts: a header naming the model, then the flash
// and EEPROM images cut into records of at most 256 bytes.
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tm84d {

inline void append_records(std::vector<std::uint8_t>& out, std::uint8_t type,
                           std::span<const std::uint8_t> image) {
  for (std::size_t at = 0; at < image.size(); at += 256) {
    const std::size_t n = std::min<std::size_t>(256, image.size() - at);
    const std::uint8_t head[] = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF),
                                 0, 0, static_cast<std::uint8_t>(at >> 8),
                                 static_cast<std::uint8_t>(at & 0xFF), type};
    out.insert(out.end(), std::begin(head), std::end(head));
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
               image.begin() + static_cast<std::ptrdiff_t>(at + n));
    out.insert(out.end(), {0, 0});
  }
}

// `version` is the header's VERSION= entry; empty leaves it out.
inline std::vector<std::uint8_t> make_package(const std::string& name,
                                              std::span<const std::uint8_t> flash,
                                              std::span<const std::uint8_t> eeprom,
                                              const std::string& version = "1.0") {
  const std::string header = "NAME=" + name + "&" + (version.empty() ? "" : "VERSION=" + version);
  const std::size_t length = header.size() + 2;
  std::vector<std::uint8_t> out(2 + header.size());
  out[0] = static_cast<std::uint8_t>(length >> 8);
  out[1] = static_cast<std::uint8_t>(length & 0xFF);
  std::copy(header.begin(), header.end(), out.begin() + 2);
  append_records(out, 0, flash);
  append_records(out, 2, eeprom);
  if (flash.empty() && eeprom.empty()) {
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 1, 0, 0});  // a skipped record: the body is not empty
  }
  return out;
}

// An image whose first two bytes are a firmware release (major, minor) and whose other bytes
// differ from their neighbours, so that a misplaced byte shows.
inline std::vector<std::uint8_t> make_image(std::size_t size, std::uint16_t release = 0x0200) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
  if (size >= 2) {
    image[0] = static_cast<std::uint8_t>(release >> 8);
    image[1] = static_cast<std::uint8_t>(release & 0xFF);
  }
  return image;
}

inline bool write_file(const QString& path, std::span<const std::uint8_t> bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
             static_cast<qint64>(bytes.size());
}

}  // namespace tm84d
