// Raw byte blocks with a replaceable source, so that tests can show what
// happens when memory runs out (under overcommit a real allocation of any
// size rarely fails) and what a block holds when it is given back.
#pragma once

#include <cstddef>

namespace Vex {

struct ByteSource {
  // `bytes` zeroed bytes, or null when there is no memory.
  void* (*allocate)(std::size_t bytes) = nullptr;
  // Gives back a block of `bytes` bytes that `allocate` handed out.
  void (*release)(void* block, std::size_t bytes) = nullptr;
};

void* allocateZeroed(std::size_t bytes);
void releaseBytes(void* block, std::size_t bytes);

// Installs the source behind allocateZeroed and releaseBytes and returns the
// one it replaces; a member left null takes the C library's calloc or free.
ByteSource byteSourceIs(ByteSource source);

}  // namespace Vex
