// The boot loader's memories and its verdict on an update.
#include "sim/boot_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/sim/sim_test_util.h"

namespace tm84d::sim {
namespace {

using testing_util::be16;
using testing_util::block_payload;

// Bytes count up from `first` and wrap after 0xFF, so a byte's value tells its offset modulo 256:
// offset 299 of block_of(0x10, 300) is 16 + 299 = 315, kept as 0x3B.
std::vector<std::uint8_t> block_of(std::uint8_t first, std::size_t size = flash_block_bytes) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(first + i);
  return data;
}

// The erase has to come first and name the same block: one erase covers one flash write.
void erase_and_write(BootLoader& b, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  b.erase(be16(address));
  b.write_flash(block_payload(address, data));
}

struct VerdictCase {
  std::string name;
  std::function<void(BootLoader&)> update;
  bool sound;
  bool firmware_sound_after;  // the old firmware survives an attempt that left the flash alone
};

class BootVerdict : public testing::TestWithParam<VerdictCase> {};

// firmware_sound() is asked after finish(), so it shows the state the whole attempt leaves. The
// two can differ: with no flash block finish() returns false, yet the old firmware is still sound.
TEST_P(BootVerdict, FinishJudgesTheAttempt) {
  BootLoader b(0x0100);
  b.begin_attempt();
  GetParam().update(b);
  EXPECT_EQ(b.finish(), GetParam().sound);
  EXPECT_EQ(b.firmware_sound(), GetParam().firmware_sound_after);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, BootVerdict,
    testing::Values(
        VerdictCase{"erase_then_write_each_block",
                    [](BootLoader& b) {
                      erase_and_write(b, 0, block_of(1));
                      erase_and_write(b, 512, block_of(2));
                      // An EEPROM write needs no erase before it, unlike a flash write.
                      b.write_eep(block_payload(0, block_of(3)));
                    },
                    true, true},
        VerdictCase{"block_without_erase",
                    [](BootLoader& b) {
                      erase_and_write(b, 0, block_of(1));
                      // The properly erased first block does not make up for this one.
                      b.write_flash(block_payload(512, block_of(2)));
                    },
                    false, false},
        VerdictCase{"erase_of_another_block_does_not_count",
                    [](BootLoader& b) {
                      // The erase is valid but covers the block at 1024, so the one at 512 is
                      // still unerased when it is written.
                      b.erase(be16(1024));
                      b.write_flash(block_payload(512, block_of(2)));
                    },
                    false, false},
        VerdictCase{"block_written_twice_after_one_erase",
                    [](BootLoader& b) {
                      erase_and_write(b, 0, block_of(1));
                      // The first write used up the erase, so writing even the same bytes again is
                      // a fault.
                      b.write_flash(block_payload(0, block_of(1)));
                    },
                    false, false},
        VerdictCase{"no_flash_block", [](BootLoader& b) { b.write_eep(block_payload(0, block_of(3))); },
                    false, true},
        VerdictCase{"nothing_at_all", [](BootLoader&) {}, false, true},
        VerdictCase{"count_disagrees_with_payload",
                    [](BootLoader& b) {
                      b.erase(be16(0));
                      auto payload = block_payload(0, block_of(1));
                      // The count inside the payload is now one more than the bytes that follow;
                      // the erase before it leaves this as the sole fault.
                      payload.pop_back();
                      b.write_flash(payload);
                    },
                    false, false},
        VerdictCase{"write_past_the_memory",
                    [](BootLoader& b) {
                      erase_and_write(b, 0, block_of(1));
                      // 65280 + 512 = 65792, past the 65536 bytes a 16-bit address can reach. The
                      // flash block before it is sound, so the EEPROM write alone spoils the
                      // attempt.
                      b.write_eep(block_payload(65280, block_of(1)));
                    },
                    false, false},
        VerdictCase{"short_erase_payload",
                    [](BootLoader& b) {
                      erase_and_write(b, 0, block_of(1));
                      // An empty payload has no room for the two address bytes, and this counts
                      // against the attempt although the flash block was written correctly.
                      b.erase({});
                    },
                    false, false}),
    [](const auto& row) { return row.param.name; });

TEST(BootLoaderMemory, EraseFillsTheWholeBlockAndWritesLandAtTheirAddress) {
  BootLoader b(0x0100);
  b.begin_attempt();
  // 300 bytes from 512 end at 811; the erase reaches on to 1023, so the rest of the block reads
  // 0xFF.
  erase_and_write(b, 512, block_of(0x10, 300));
  b.write_eep(block_payload(1024, block_of(0x80, 512)));
  EXPECT_EQ(b.flash()[512], 0x10);
  EXPECT_EQ(b.flash()[811], static_cast<std::uint8_t>(0x10 + 299));
  EXPECT_EQ(b.flash()[812], 0xFF);  // erased, not written
  EXPECT_EQ(b.flash()[1023], 0xFF);
  EXPECT_EQ(b.eeprom()[1024], 0x80);
  EXPECT_EQ(b.eeprom()[1535], static_cast<std::uint8_t>(0x80 + 511));
  EXPECT_EQ(b.eeprom()[1023], 0xFF);
  EXPECT_EQ(b.flash_blocks(), 1);
  EXPECT_EQ(b.eeprom_blocks(), 1);
}

TEST(BootLoaderMemory, ReleaseComesFromTheImagesFirstTwoBytesAfterASoundUpdate) {
  BootLoader b(0x0102);
  // The constructor's release is also placed in the first two flash bytes, high byte first.
  EXPECT_EQ(b.release(), 0x0102);
  EXPECT_EQ(b.flash()[0], 0x01);
  EXPECT_EQ(b.flash()[1], 0x02);
  b.begin_attempt();
  std::vector<std::uint8_t> image = block_of(0);
  image[0] = 0x02;
  image[1] = 0x07;
  erase_and_write(b, 0, image);
  ASSERT_TRUE(b.finish());
  EXPECT_EQ(b.release(), 0x0207);
}

TEST(BootLoaderMemory, FailedUpdateKeepsTheOldReleaseAndLeavesFirmwareUnsound) {
  BootLoader b(0x0102);
  b.begin_attempt();
  b.write_flash(block_payload(0, block_of(9)));
  // The unerased write makes the firmware unsound at once, before finish() gives its verdict.
  EXPECT_FALSE(b.firmware_sound());
  EXPECT_FALSE(b.finish());
  EXPECT_EQ(b.release(), 0x0102);
  EXPECT_FALSE(b.firmware_sound());
  // A new attempt starts clean: the earlier fault is not held against it.
  erase_and_write(b, 0, block_of(1));
  // begin_attempt() is not called again after the failed finish(), and the rewrite is still judged
  // without the old fault.
  EXPECT_TRUE(b.finish());
  EXPECT_TRUE(b.firmware_sound());
}

TEST(BootLoaderMemory, AnEraseFromAnEarlierAttemptDoesNotCoverAWriteInTheNext) {
  BootLoader b(0x0100);
  b.begin_attempt();
  b.erase(be16(0));
  // An erase alone is no update, so this is refused; it also ends the attempt, which leaves the
  // next write without an erase.
  EXPECT_FALSE(b.finish());
  b.write_flash(block_payload(0, block_of(1)));
  EXPECT_FALSE(b.finish());
}

}  // namespace
}  // namespace tm84d::sim
