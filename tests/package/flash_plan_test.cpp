/*
 * Checks the arithmetic behind writing a firmware package: how two images are cut into blocks of
 * at most 512 bytes, what each block carries and which percentage follows it. The plan gives
 * addresses and sizes, fill_block takes the bytes at an address, and block_payload puts the
 * address and count before them. Progress runs over both images together, while addresses start
 * again at 0 for the second. A separate table covers the comparison of a device's model name with
 * the package's.
 */
#include "firmware/flash_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace tm84d {
namespace {

// Reduces a plan to its percentages, so that a whole sequence can be compared at once.
std::vector<int> positions(const std::vector<BlockStep>& plan) {
  std::vector<int> out;
  for (const BlockStep& step : plan) out.push_back(step.progress);
  return out;
}

struct RoundingCase {
  std::size_t taken;
  std::size_t total;
  int expected;
};

// Exact halves go to the even neighbour: 512 of 4096 is 12.5 and gives 12, while 1536 of 4096 is
// 37.5 and gives 38. Rounding halves up would give 13 for the first.
TEST(ProgressPercent, RoundsToNearestAndHalvesToEven) {
  const RoundingCase cases[] = {
      {0, 1500, 0},      {512, 1500, 34},   {1024, 1500, 68},  {1300, 1500, 87},
      {1500, 1500, 100}, {512, 4096, 12},   {1536, 4096, 38},  {2560, 4096, 62},
      {3584, 4096, 88},  {1, 200, 0},       {3, 200, 2},       {5, 200, 2},
      {7, 200, 4},       {1, 3, 33},        {2, 3, 67},        {131070, 131070, 100},
      {65535, 131070, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_percent(c.taken, c.total), c.expected) << c.taken << " of " << c.total;
  }
}

// The total is 1500, and each percentage counts its own block as done. The third block ends the
// flash image with 1300 - 1024 = 276 bytes, giving 1300 of 1500, or 87.
TEST(PlanBlocks, FlashThenEepromWithShortLastBlocks) {
  const auto plan = plan_blocks(1300, 200);
  // Stops the test on a wrong size, as the loop below indexes both arrays by the plan's length.
  ASSERT_EQ(plan.size(), 4u);
  const BlockStep expected[] = {
      {ImageKind::flash, 0, 512, 34},
      {ImageKind::flash, 512, 512, 68},
      {ImageKind::flash, 1024, 276, 87},
      {ImageKind::eeprom, 0, 200, 100},
  };
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].image, expected[i].image) << i;
    EXPECT_EQ(plan[i].address, expected[i].address) << i;
    EXPECT_EQ(plan[i].taken, expected[i].taken) << i;
    EXPECT_EQ(plan[i].progress, expected[i].progress) << i;
  }
}

TEST(PlanBlocks, ProgressPositionsOfWholeBlocks) {
  // Eight blocks of 512 make 4096, so each adds 12.5 percent and every second one lands on a half.
  EXPECT_EQ(positions(plan_blocks(3584, 512)), (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100}));
  EXPECT_EQ(positions(plan_blocks(1024, 0)), (std::vector<int>{50, 100}));
}

TEST(PlanBlocks, EmptyImagesGiveNoBlocks) {
  EXPECT_TRUE(plan_blocks(0, 0).empty());
  // An empty flash image adds no block of its own, so the plan begins with eeprom: 512 bytes, then
  // the remaining 88 at address 512.
  const auto eeprom_only = plan_blocks(0, 600);
  ASSERT_EQ(eeprom_only.size(), 2u);
  for (const auto& step : eeprom_only) EXPECT_EQ(step.image, ImageKind::eeprom);
  EXPECT_EQ(eeprom_only[1].address, 512);
  EXPECT_EQ(eeprom_only[1].taken, 88u);
}

TEST(PlanBlocks, LargestImagesKeepAddressesIn16Bits) {
  const auto plan = plan_blocks(65535, 65535);
  // 65535 is 127 blocks of 512 and one of 511, so each image takes 128 blocks. The last one starts
  // at 65024, which still fits 16 bits.
  ASSERT_EQ(plan.size(), 256u);
  EXPECT_EQ(plan[127].address, 65024);
  EXPECT_EQ(plan[127].taken, 511u);
  EXPECT_EQ(plan[127].progress, 50);
  EXPECT_EQ(plan[128].image, ImageKind::eeprom);
  EXPECT_EQ(plan[128].address, 0);
  EXPECT_EQ(plan.back().progress, 100);
  // The start value sets the type of the sum; a plain 0 would add up in int.
  const std::size_t taken = std::accumulate(plan.begin(), plan.end(), std::size_t{0},
                                            [](std::size_t sum, const BlockStep& s) { return sum + s.taken; });
  EXPECT_EQ(taken, 131070u);
  // Equal neighbours count as sorted, and they must occur: 256 blocks share at most 101
  // percentages.
  EXPECT_TRUE(std::is_sorted(plan.begin(), plan.end(), [](const BlockStep& a, const BlockStep& b) {
    return a.progress < b.progress;
  }));
}

TEST(FillBlock, CopiesAtMost512BytesAndFillsTheRestWithFF) {
  std::vector<std::uint8_t> image(1300);
  // The byte values wrap from 255 to 0 and go on, as the image is longer than their range.
  std::iota(image.begin(), image.end(), std::uint8_t{1});
  const Block first = fill_block(image, 0);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), image.begin()));
  const Block last = fill_block(image, 1024);
  EXPECT_TRUE(std::equal(last.begin(), last.begin() + 276, image.begin() + 1024));
  EXPECT_TRUE(std::all_of(last.begin() + 276, last.end(), [](std::uint8_t b) { return b == 0xFF; }));
  // The address lies past the 1300 bytes, so nothing is copied and the whole block is filler.
  const Block beyond = fill_block(image, 1536);
  EXPECT_TRUE(std::all_of(beyond.begin(), beyond.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(BlockPayload, AddressAndCountBigEndianThenData) {
  const std::uint8_t data[] = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(block_payload(0x1234, data),
            (std::vector<std::uint8_t>{0x12, 0x34, 0x00, 0x03, 0xAA, 0xBB, 0xCC}));
  // An empty image gives a full block of filler, so the payload is 4 + 512 = 516 bytes and the
  // count 512 is sent as 0x02, 0x00.
  const Block block = fill_block({}, 0);
  const auto payload = block_payload(0xFE00, block);
  ASSERT_EQ(payload.size(), 516u);
  EXPECT_EQ(payload[0], 0xFE);
  EXPECT_EQ(payload[1], 0x00);
  EXPECT_EQ(payload[2], 0x02);
  EXPECT_EQ(payload[3], 0x00);
}

struct ModelCase {
  const char* device;
  const char* package;
  bool matches;
};

// Only the device's name loses its "(boot)", so a package name that contains it matches only a
// device name that has it twice. A space before the mark stays and must be in the package's name
// too. Case counts both in the mark and in the rest.
TEST(ModelMatches, RemovesOnlyTheFirstBootAndComparesExactly) {
  const ModelCase cases[] = {
      {"TM-84D(boot)", "TM-84D", true},
      {"TM-84D", "TM-84D", true},
      {"TM-84D (boot)", "TM-84D", false},
      {"TM-84D (boot)", "TM-84D ", true},
      {"TM-84D(boot)", "tm-84d", false},
      {"(boot)TM-84D", "TM-84D", true},
      {"TM-84D(boot)(boot)", "TM-84D(boot)", true},
      {"TM-84D(boot)", "TM-84D(boot)", false},
      {"TM-84D(BOOT)", "TM-84D", false},
      {"TM-84D(boot)", "TM-84", false},
      {"", "", true},
      {"(boot)", "", true},
      {"ТМ-84Д(boot)", "ТМ-84Д", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model_matches(c.device, c.package), c.matches) << c.device << " / " << c.package;
  }
}

}  // namespace
}  // namespace tm84d
