// A raw block of bytes that starts zeroed, knows the size it was taken with
// and is wiped with that size before it is given back, so that what it held
// (answers of a chip, random numbers on their way to the kernel) never
// reaches the next owner of the memory. The bytes come from the platform's
// replaceable byte source (vex/memory.h).
#pragma once

#include <cstddef>

namespace Kel {

class ZeroedBlock {
 public:
  ZeroedBlock() = default;
  ~ZeroedBlock() { release(); }
  ZeroedBlock(const ZeroedBlock&) = delete;
  ZeroedBlock& operator=(const ZeroedBlock&) = delete;

  // Gives back any block held, then takes `bytes` zeroed bytes; a size of 0
  // still takes one byte, so that there is a block to point at. False, and
  // no block, when there is no memory.
  bool allocate(std::size_t bytes);
  // Wipes the block with the size it was taken with, then gives it back.
  void release();

  void* data() const { return data_; }
  // The size asked for when the block was taken; 0 without a block.
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace Kel
