#include "vex/memory.h"

#include <cstdlib>

namespace Vex {

namespace {
void* callocBytes(std::size_t bytes) { return std::calloc(bytes, 1); }
void freeBytes(void* block, std::size_t) { std::free(block); }
// Single-threaded like the rest of the loop's world; tests swap it between runs.
ByteSource current{&callocBytes, &freeBytes};
}  // namespace

void* allocateZeroed(std::size_t bytes) { return current.allocate(bytes); }

void releaseBytes(void* block, std::size_t bytes) {
  if (block) current.release(block, bytes);
}

ByteSource byteSourceIs(ByteSource source) {
  ByteSource previous = current;
  current.allocate = source.allocate ? source.allocate : &callocBytes;
  current.release = source.release ? source.release : &freeBytes;
  return previous;
}

}  // namespace Vex
