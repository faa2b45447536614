/*
 * Takes a firmware package apart in memory: a two-byte length, a text of '&'-separated fields,
 * then a body of records. read_header comes first, since the length it finds tells header_release
 * where the text stops and package_body where the records begin. split_records then walks the body
 * and gathers the flash and EEPROM images. Malformed input comes back as a Refusal with its
 * reason.
 */
#include "firmware/package.h"

#include <algorithm>
#include <string_view>

namespace tm84d {
namespace {

constexpr std::size_t min_header_length = 3;
constexpr std::size_t record_head = 7;
constexpr std::size_t record_trailer = 2;
constexpr std::size_t max_record_data = 256;
constexpr std::size_t max_body_offset = 65535;
constexpr std::string_view name_key = "NAME=";

// Bytes beyond the end of the file count as zero.
std::uint8_t byte_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
  return pos < bytes.size() ? bytes[pos] : std::uint8_t{0};
}

std::size_t be16_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
  return static_cast<std::size_t>(byte_at(bytes, pos)) << 8 | byte_at(bytes, pos + 1);
}

// The header area up to its first zero byte; a file that ends inside the area ends the text
// there too, as the zero bytes that would follow would.
std::string_view header_text(std::span<const std::uint8_t> file, std::size_t header_length) {
  // The header length counts its own two bytes, so the text starts at offset 2. The view returned
  // points into the file's bytes, which must outlive it.
  const std::size_t end = std::min(header_length, file.size());
  if (end <= 2) return {};
  const auto area = file.subspan(2, end - 2);
  const auto zero = std::find(area.begin(), area.end(), std::uint8_t{0});
  const auto length = static_cast<std::size_t>(zero - area.begin());
  return {reinterpret_cast<const char*>(area.data()), length};
}

Refusal refuse(std::string reason) { return Refusal{std::move(reason)}; }

std::string at_record(std::size_t offset) {
  return "record at body offset " + std::to_string(offset) + ": ";
}

}  // namespace

std::variant<Header, Refusal> read_header(std::span<const std::uint8_t> file) {
  const std::size_t length = be16_at(file, 0);
  if (length < min_header_length) {
    return refuse("package header: length " + std::to_string(length) + " is below 3");
  }
  const std::string_view text = header_text(file, length);
  Header header{Tinf{}, length};
  const std::size_t key = text.find(name_key);
  // A missing name is no refusal: the header goes back with its name unset.
  if (key == std::string_view::npos) return header;

  const std::size_t value = key + name_key.size();
  // Searched from the start of the text, not from the value, so NAME= has to be in the first
  // field: "VERSION=1&NAME=X&" has its '&' at 9 but the value at 15, and is refused.
  const std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) {
    return refuse("package header: the value of NAME= has no closing '&'");
  }
  if (amp < value) {
    return refuse("package header: the first '&' (header text offset " + std::to_string(amp) +
                  ") comes before the value of NAME=");
  }
  header.inf.name = std::string(text.substr(value, amp - value));
  return header;
}

std::string header_release(std::span<const std::uint8_t> file, const Header& header) {
  static constexpr std::string_view key = "VERSION=";
  const std::string_view text = header_text(file, header.body_offset);
  std::size_t at = 0;
  for (;;) {
    // The key counts only at the start of a field, whichever field that is. A value with no '&'
    // after it runs to the end of the text.
    if (text.substr(at, key.size()) == key) {
      const std::string_view value = text.substr(at + key.size());
      return std::string(value.substr(0, value.find('&')));
    }
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) return {};
    at = amp + 1;
  }
}

std::span<const std::uint8_t> package_body(std::span<const std::uint8_t> file, const Header& header) {
  if (header.body_offset >= file.size()) return {};
  return file.subspan(header.body_offset);
}

std::variant<Images, Refusal> split_records(std::span<const std::uint8_t> body) {
  if (body.empty()) return refuse("package body: empty, it holds no record");
  Images images;
  std::size_t offset = 0;
  while (offset < body.size()) {
    const std::size_t left = body.size() - offset;
    if (left < record_head) {
      return refuse(at_record(offset) + "its 7-byte head does not fit in the " +
                    std::to_string(left) + " bytes left");
    }
    // A stated length above 256 is taken as 256, for the data and for the step to the next record
    // alike: 512 moves on by 7 + 256 + 2 = 265 bytes.
    const std::size_t size = std::min(be16_at(body, offset), max_record_data);
    // The head is known to fit by now, so the subtraction cannot wrap. Only the data must fit; the
    // trailer is not counted here.
    if (left - record_head < size) {
      return refuse(at_record(offset) + "data runs past the end of the body");
    }
    const std::uint8_t type = body[offset + 6];
    const auto data = body.subspan(offset + record_head, size);
    // Data of one type is joined in file order; a record of a type other than 0 or 2 is stepped
    // over.
    if (type == 0) images.flash.insert(images.flash.end(), data.begin(), data.end());
    if (type == 2) images.eeprom.insert(images.eeprom.end(), data.begin(), data.end());
    const std::size_t next = offset + record_head + size + record_trailer;
    // This limit also keeps each image below 65536 bytes, which the 16-bit block addresses of the
    // flash plan rely on.
    if (next > max_body_offset) {
      return refuse(at_record(offset) + "ends at body offset " + std::to_string(next) +
                    ", beyond 65535");
    }
    offset = next;
  }
  return images;
}

}  // namespace tm84d
