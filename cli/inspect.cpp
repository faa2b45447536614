/*
 * Describes a firmware package without a panel: its name, its release if it has one, and the size
 * and SHA-256 of its flash and EEPROM images. The file is read once, into either a refusal, which
 * is reported and ends in exit_refused, or a package, which is printed as JSON or as text.
 */
#include <QByteArrayView>
#include <QCryptographicHash>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/package_file.h"
#include "firmware/flash_plan.h"

namespace tm84d::cli {
namespace {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256);
  return digest.toHex().toStdString();
}

// Rounds up, so a partly filled last block counts: with blocks of 512 bytes, 1025 bytes give (1025
// + 511) / 512 = 3, and an empty image gives 0.
std::size_t block_count(std::size_t size) { return (size + block_bytes - 1) / block_bytes; }

void print_image_text(std::ostream& out, const char* label, const std::vector<std::uint8_t>& image) {
  const std::size_t blocks = block_count(image.size());
  // The 512 is written out here, so it has to change together with block_bytes.
  out << label << image.size() << " bytes, " << blocks << (blocks == 1 ? " block" : " blocks")
      << " of 512 bytes, SHA-256 " << sha256_hex(image) << '\n';
}

std::string image_json(const std::vector<std::uint8_t>& image) {
  return "{\"size\": " + std::to_string(image.size()) + ", \"sha256\": \"" + sha256_hex(image) + "\"}";
}

}  // namespace

int inspect(const std::string& path, bool json, Output io) {
  const auto read = read_package_file(path);
  if (const auto* refused = std::get_if<PackageRefusal>(&read)) {
    report_error(io, refused->what, refused->why);
    return exit_refused;
  }
  // The names bind by position and refer into `read`, which must stay alive while they are used.
  const auto& [name, images, release] = std::get<FirmwarePackage>(read);
  if (json) {
    io.out << "{\"name\": " << json_string(name) << ", \"flash\": " << image_json(images.flash)
           << ", \"eeprom\": " << image_json(images.eeprom);
    if (!release.empty()) io.out << ", \"release\": " << json_string(release);
    io.out << "}\n";
  } else {
    io.out << "Model:  " << json_string(name) << '\n';
    if (!release.empty()) io.out << "Release: " << json_string(release) << '\n';
    print_image_text(io.out, "Flash:  ", images.flash);
    print_image_text(io.out, "EEPROM: ", images.eeprom);
  }
  return exit_ok;
}

}  // namespace tm84d::cli
