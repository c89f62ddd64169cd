#include "vex/memory.h"

#include <atomic>
#include <cstdlib>

namespace Vex {

namespace {
void* callocBytes(std::size_t bytes) { return std::calloc(bytes, 1); }
std::atomic<ByteAllocator> currentAllocator{&callocBytes};
}  // namespace

void* allocateZeroed(std::size_t bytes) { return currentAllocator.load(std::memory_order_relaxed)(bytes); }

ByteAllocator byteAllocatorIs(ByteAllocator allocator) {
  ByteAllocator previous = currentAllocator.exchange(allocator ? allocator : &callocBytes);
  return previous == &callocBytes ? nullptr : previous;
}

}  // namespace Vex
