#include <QByteArrayView>
#include <QCryptographicHash>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/read_file.h"
#include "settings/codepage.h"
#include "update/package.h"

namespace tm84d::cli {
namespace {

constexpr std::size_t block_bytes = 512;

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256);
  return digest.toHex().toStdString();
}

std::size_t block_count(std::size_t size) { return (size + block_bytes - 1) / block_bytes; }

void print_image_text(std::ostream& out, const char* label, const std::vector<std::uint8_t>& image) {
  const std::size_t blocks = block_count(image.size());
  out << label << image.size() << " bytes, " << blocks << (blocks == 1 ? " block" : " blocks")
      << " of 512 bytes, SHA-256 " << sha256_hex(image) << '\n';
}

std::string image_json(const std::vector<std::uint8_t>& image) {
  return "{\"size\": " + std::to_string(image.size()) + ", \"sha256\": \"" + sha256_hex(image) + "\"}";
}

// Reads and checks the package as the update window does; a refusal is reported here.
std::variant<std::pair<Header, Images>, int> read_package(const std::string& path, Output io) {
  const auto read = read_file_start(path, max_package_size);
  if (const auto* error = std::get_if<ReadError>(&read)) {
    report_error(io, "cannot read " + path, error->reason);
    return exit_refused;
  }
  const FileStart& file = std::get<FileStart>(read);
  if (file.truncated) {
    report_error(io, path, "larger than " + std::to_string(max_package_size) +
                               " bytes, the most a package can hold");
    return exit_refused;
  }
  const auto header = read_header(file.bytes);
  if (const auto* refusal = std::get_if<Refusal>(&header)) {
    report_error(io, path, refusal->reason);
    return exit_refused;
  }
  const Header& h = std::get<Header>(header);
  auto images = split_records(package_body(file.bytes, h));
  if (const auto* refusal = std::get_if<Refusal>(&images)) {
    report_error(io, path, refusal->reason);
    return exit_refused;
  }
  return std::pair{h, std::get<Images>(std::move(images))};
}

}  // namespace

int inspect(const std::string& path, bool json, Output io) {
  const auto package = read_package(path, io);
  if (const int* code = std::get_if<int>(&package)) return *code;
  const auto& [header, images] = std::get<std::pair<Header, Images>>(package);
  // The name is 8-bit text in the code page the panel's strings use.
  const std::string name = cp1251_to_utf8(header.inf.name);
  if (json) {
    io.out << "{\"name\": " << quoted(name) << ", \"flash\": " << image_json(images.flash)
           << ", \"eeprom\": " << image_json(images.eeprom) << "}\n";
  } else {
    io.out << "Model:  " << quoted(name) << '\n';
    print_image_text(io.out, "Flash:  ", images.flash);
    print_image_text(io.out, "EEPROM: ", images.eeprom);
  }
  return exit_ok;
}

}  // namespace tm84d::cli
