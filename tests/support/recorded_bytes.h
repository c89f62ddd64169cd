// The platform's byte source (vex/memory.h) replaced for the life of the
// object: each block taken and given back is recorded by size, with whether
// every block came back wiped, and blocks of one size can be refused, to
// show what running out of memory does. One at a time: the byte source is
// process-wide.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <vector>

#include "vex/memory.h"

namespace TestSupport {

class RecordedBytes {
 public:
  RecordedBytes() {
    taken.clear();
    released.clear();
    wiped = true;
    refusedSize.reset();
    previous_ = Vex::byteSourceIs({&allocate, &release});
  }
  ~RecordedBytes() { Vex::byteSourceIs(previous_); }
  RecordedBytes(const RecordedBytes&) = delete;
  RecordedBytes& operator=(const RecordedBytes&) = delete;

  // Blocks taken and not given back.
  static std::size_t live() { return taken.size() - released.size(); }

  static inline std::vector<std::size_t> taken;
  static inline std::vector<std::size_t> released;
  static inline bool wiped = true;
  static inline std::optional<std::size_t> refusedSize;

 private:
  static void* allocate(std::size_t bytes) {
    if (refusedSize == bytes) return nullptr;
    taken.push_back(bytes);
    return std::calloc(bytes, 1);
  }
  static void release(void* block, std::size_t bytes) {
    released.push_back(bytes);
    const auto* b = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < bytes; ++i) wiped = wiped && b[i] == 0;
    std::free(block);
  }

  Vex::ByteSource previous_;
};

}  // namespace TestSupport
