#include "kel/zeroed_block.h"

#include <string.h>

#include "vex/memory.h"

namespace Kel {

bool ZeroedBlock::allocate(std::size_t bytes) {
  release();
  const std::size_t taken = bytes ? bytes : 1;
  data_ = Vex::allocateZeroed(taken);
  if (!data_) return false;
  size_ = bytes;
  taken_ = taken;
  return true;
}

void ZeroedBlock::release() {
  void* block = data_;
  if (!block) return;
  data_ = nullptr;
  // A wipe the compiler may not drop as a store to memory about to be freed.
  explicit_bzero(block, taken_);
  Vex::releaseBytes(block, taken_);
  size_ = 0;
  taken_ = 0;
}

}  // namespace Kel
