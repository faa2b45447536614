// Arbitrary bytes as a firmware package: the reader never reads outside its input (the
// sanitizers watch), and what it accepts keeps within the format's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "firmware/package.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto header = tm84d::read_header(file);
  if (const auto* refusal = std::get_if<tm84d::Refusal>(&header)) {
    check(!refusal->reason.empty());
    return 0;
  }
  const tm84d::Header& h = std::get<tm84d::Header>(header);
  check(h.body_offset >= 3 && h.body_offset <= 65535);
  check(h.inf.name.size() + 2 <= h.body_offset);

  const auto body = tm84d::package_body(file, h);
  check(body.empty() || body.data() == data + h.body_offset);
  const auto images = tm84d::split_records(body);
  if (const auto* refusal = std::get_if<tm84d::Refusal>(&images)) {
    check(!refusal->reason.empty());
    return 0;
  }
  const auto& im = std::get<tm84d::Images>(images);
  check(!body.empty() && body.size() <= 65535);
  check(im.flash.size() + im.eeprom.size() <= body.size());
  check(size <= tm84d::max_package_size);
  return 0;
}
