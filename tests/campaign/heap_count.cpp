/*
 * Replaces the global operator new and delete so that each block obtained or released through them
 * moves one counter. All forms go through counted and uncounted, which keeps the count balanced
 * whichever pair is used.
 */
#include "heap_count.h"

#include <cstdlib>
#include <new>

namespace {

// The agent is single-threaded and so is the campaign.
std::uint64_t blocksInUse = 0;

void* counted(std::size_t n) {
  // malloc may return null for zero bytes, which would look like a failure, so one byte is asked
  // for.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  ++blocksInUse;
  return p;
}

void uncounted(void* p) noexcept {
  // Deleting null is legal and must not lower the count.
  if (!p) return;
  --blocksInUse;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would end the program.
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace Campaign {

std::uint64_t heapBlocksInUse() { return blocksInUse; }

}  // namespace Campaign
