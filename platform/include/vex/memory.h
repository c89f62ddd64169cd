// Raw byte blocks with a replaceable source, so that running out of memory
// can be shown in a test: under overcommit a real allocation of any size
// rarely fails.
#pragma once

#include <cstddef>

namespace Vex {

// Returns `bytes` zeroed bytes, or null when there is no memory. A block is
// given back with std::free, so a replacement must hand out blocks that
// std::free accepts (or none).
using ByteAllocator = void* (*)(std::size_t bytes);

void* allocateZeroed(std::size_t bytes);

// Installs the allocator behind allocateZeroed and returns the one it
// replaces; null restores the C library's.
ByteAllocator byteAllocatorIs(ByteAllocator allocator);

}  // namespace Vex
