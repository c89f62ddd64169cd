// A zeroed block: taken zeroed, given back wiped, with the size it was taken
// with whatever happened in between.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kel/zeroed_block.h"
#include "recorded_bytes.h"

namespace {

using TestSupport::RecordedBytes;

class ZeroedBlockTest : public ::testing::Test {
 private:
  // The tests read RecordedBytes through its static members, so this object is here for its
  // lifetime alone, which spans the test body.
  RecordedBytes bytes_;
};

TEST_F(ZeroedBlockTest, IsGivenBackWipedWithTheSizeItWasTakenWith) {
  {
    // The inner scope ends the block's life before the records are compared: its destructor gives
    // back the second, size-0 block.
    Kel::ZeroedBlock block;
    ASSERT_TRUE(block.allocate(48));
    EXPECT_EQ(block.size(), 48u);
    std::memset(block.data(), 0xA5, block.size());
    ASSERT_TRUE(block.allocate(0)) << "taking anew gives the old block back first";
    EXPECT_EQ(block.size(), 0u);
    EXPECT_TRUE(block.data()) << "a size of 0 still has a block to point at";
  }
  // A request for 0 is recorded as 1 byte, which gives the empty block its address.
  EXPECT_EQ(RecordedBytes::taken, (std::vector<std::size_t>{48, 1}));
  EXPECT_EQ(RecordedBytes::released, (std::vector<std::size_t>{48, 1}));
  EXPECT_TRUE(RecordedBytes::wiped);
}

TEST_F(ZeroedBlockTest, NoMemoryLeavesNoBlock) {
  Kel::ZeroedBlock block;
  RecordedBytes::refusedSize = 16;
  EXPECT_FALSE(block.allocate(16));
  EXPECT_FALSE(block);
  EXPECT_EQ(block.size(), 0u);
  // Releasing without a block must hand nothing back.
  block.release();
  EXPECT_TRUE(RecordedBytes::released.empty());
}

}  // namespace
