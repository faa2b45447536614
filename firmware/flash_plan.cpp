/*
 * Works out the blocks of an update as plain data. plan_blocks cuts both images into steps that
 * share one running byte count, so progress spans the two together. fill_block and block_payload
 * shape the bytes for one address, and model_matches compares the names.
 */
#include "firmware/flash_plan.h"

#include <algorithm>

#include "link/product_name.h"

namespace tm84d {

namespace {

void append_blocks(std::vector<BlockStep>& plan, ImageKind image, std::size_t image_bytes,
                   std::size_t& taken_so_far, std::size_t total) {
  for (std::size_t address = 0; address < image_bytes; address += block_bytes) {
    // An image of 1100 bytes gives addresses 0, 512 and 1024 with 512, 512 and 76 bytes taken.
    // Filling is not counted, so the last step of the plan stands at 100; an empty image adds no
    // step.
    const std::size_t taken = std::min(block_bytes, image_bytes - address);
    taken_so_far += taken;
    plan.push_back({image, static_cast<std::uint16_t>(address), taken,
                    progress_percent(taken_so_far, total)});
  }
}

}  // namespace

std::vector<BlockStep> plan_blocks(std::size_t flash_bytes, std::size_t eeprom_bytes) {
  std::vector<BlockStep> plan;
  const std::size_t total = flash_bytes + eeprom_bytes;
  std::size_t taken_so_far = 0;
  append_blocks(plan, ImageKind::flash, flash_bytes, taken_so_far, total);
  append_blocks(plan, ImageKind::eeprom, eeprom_bytes, taken_so_far, total);
  return plan;
}

int progress_percent(std::size_t taken, std::size_t total) {
  const std::size_t scaled = 100 * taken;
  std::size_t percent = scaled / total;
  const std::size_t twice_rest = 2 * (scaled % total);
  // Whole numbers keep ties exact: 1 of 8 is 12.5 and stays at 12, 3 of 8 is 37.5 and goes to 38.
  if (twice_rest > total || (twice_rest == total && percent % 2 == 1)) {
    ++percent;
  }
  return static_cast<int>(percent);
}

Block fill_block(std::span<const std::uint8_t> image, std::size_t address) {
  Block block;
  block.fill(0xFF);
  // An address at or past the end gives a block of filling alone.
  if (address < image.size()) {
    const auto part = image.subspan(address, std::min(block_bytes, image.size() - address));
    std::copy(part.begin(), part.end(), block.begin());
  }
  return block;
}

std::vector<std::uint8_t> block_payload(std::uint16_t address, std::span<const std::uint8_t> data) {
  const auto count = static_cast<std::uint16_t>(data.size());
  std::vector<std::uint8_t> payload(4 + data.size());
  payload[0] = static_cast<std::uint8_t>(address >> 8);
  payload[1] = static_cast<std::uint8_t>(address & 0xFF);
  payload[2] = static_cast<std::uint8_t>(count >> 8);
  payload[3] = static_cast<std::uint8_t>(count & 0xFF);
  std::copy(data.begin(), data.end(), payload.begin() + 4);
  return payload;
}

bool model_matches(std::string_view device_name, std::string_view package_name) {
  return read_product(device_name).model == package_name;
}

}  // namespace tm84d
