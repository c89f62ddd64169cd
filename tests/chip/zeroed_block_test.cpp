// A zeroed block: taken zeroed, given back wiped, with the size it was taken
// with whatever happened in between.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "vex/memory.h"
#include "kel/zeroed_block.h"

namespace {

struct Recorder {
  static inline std::vector<std::size_t> taken;
  static inline std::vector<std::size_t> released;
  static inline bool wiped = true;
  static inline bool refuse = false;
  static void* allocate(std::size_t bytes) {
    if (refuse) return nullptr;
    taken.push_back(bytes);
    return std::calloc(bytes, 1);
  }
  static void release(void* block, std::size_t bytes) {
    released.push_back(bytes);
    for (std::size_t i = 0; i < bytes; ++i) wiped = wiped && static_cast<unsigned char*>(block)[i] == 0;
    std::free(block);
  }
};

class ZeroedBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::taken.clear();
    Recorder::released.clear();
    Recorder::wiped = true;
    Recorder::refuse = false;
    previous_ = Vex::byteSourceIs({&Recorder::allocate, &Recorder::release});
  }
  void TearDown() override { Vex::byteSourceIs(previous_); }

 private:
  Vex::ByteSource previous_;
};

TEST_F(ZeroedBlockTest, IsGivenBackWipedWithTheSizeItWasTakenWith) {
  {
    Kel::ZeroedBlock block;
    ASSERT_TRUE(block.allocate(48));
    EXPECT_EQ(block.size(), 48u);
    std::memset(block.data(), 0xA5, block.size());
    ASSERT_TRUE(block.allocate(0)) << "taking anew gives the old block back first";
    EXPECT_EQ(block.size(), 0u);
    EXPECT_TRUE(block.data()) << "a size of 0 still has a block to point at";
  }
  EXPECT_EQ(Recorder::taken, (std::vector<std::size_t>{48, 1}));
  EXPECT_EQ(Recorder::released, (std::vector<std::size_t>{48, 1}));
  EXPECT_TRUE(Recorder::wiped);
}

TEST_F(ZeroedBlockTest, NoMemoryLeavesNoBlock) {
  Kel::ZeroedBlock block;
  Recorder::refuse = true;
  EXPECT_FALSE(block.allocate(16));
  EXPECT_FALSE(block);
  EXPECT_EQ(block.size(), 0u);
  block.release();
  EXPECT_TRUE(Recorder::released.empty());
}

}  // namespace
