// Fuzzer: ring trace files as ringlog-dump reads them. The first byte of the
// input picks how the rest makes a file:
//   bit 0 set: the rest is the whole file, byte for byte;
//   clear: a file laid out as the writer lays out its smallest one, from a
//     16-byte block (that first byte, the length of the descriptor area's
//     content as u16, the ring's tail cursor as u32, a header field's number
//     and a value for it as u64, all little-endian), then the descriptor
//     area's content, then the ring's content from the tail on; with bit 1
//     set the header field numbered is then overwritten with the value.
// Whatever the bytes, the reader must stay inside them, read at most as many
// records as the ring can hold, and turn each into one line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ringlog/ringlog.h"

namespace {

using Fuzz::check;
using Ringlog::FileHeader;
using Ringlog::U8;

// An empty file of the smallest size, as the writer makes it: the header
// and geometry every laid-out input starts from.
const std::vector<U8>& emptyFile() {
  static const std::vector<U8> file = [] {
    std::string dir = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/fuzz-ringlog.XXXXXX");
    check(::mkdtemp(dir.data()) != nullptr, "no folder for the empty ring trace file");
    const std::string path = dir + "/empty.rl";
    check(static_cast<bool>(Ringlog::initialize(path.c_str(), "32k", "fuzz", 0)), "empty ring trace file not made");
    Ringlog::shutdown();
    std::ifstream in(path, std::ios::binary);
    std::vector<U8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
    check(bytes.size() >= sizeof(FileHeader), "empty ring trace file unreadable");
    return bytes;
  }();
  return file;
}

template <class T>
T take(const uint8_t*& p, const uint8_t* end) {
  T v{};
  const std::size_t n = std::min<std::size_t>(sizeof v, static_cast<std::size_t>(end - p));
  std::memcpy(&v, p, n);
  p += n;
  return v;
}

std::vector<U8> laidOut(const uint8_t* p, const uint8_t* end) {
  const U8 flags = take<U8>(p, end);
  const auto descLen = take<std::uint16_t>(p, end);
  const auto tail = take<std::uint32_t>(p, end);
  const auto field = take<U8>(p, end);
  const auto value = take<std::uint64_t>(p, end);

  std::vector<U8> file = emptyFile();
  FileHeader h;
  std::memcpy(&h, file.data(), sizeof h);
  const std::size_t desc = std::min<std::size_t>({descLen, h.descCapacity, static_cast<std::size_t>(end - p)});
  std::memcpy(file.data() + h.descOffset, p, desc);
  p += desc;
  const std::size_t ring = std::min<std::size_t>(h.ringCapacity, static_cast<std::size_t>(end - p));
  for (std::size_t i = 0; i < ring; ++i) file[h.ringOffset + (tail + i) % h.ringCapacity] = p[i];
  h.descUsed = desc;
  h.tail = tail;
  h.head = tail + ring;
  if (flags & 2) {
    std::uint64_t* const fields[] = {&h.magic,        &h.fileSize, &h.descOffset,   &h.descCapacity,
                                     &h.ringOffset,   &h.ringCapacity, &h.descUsed, &h.head,
                                     &h.tail,         &h.overwritten, &h.refused,   &h.startTimeNs};
    const std::size_t count = std::size(fields);
    if (field % (count + 3) < count) {
      *fields[field % (count + 3)] = value;
    } else if (field % (count + 3) == count) {
      h.version = static_cast<std::uint32_t>(value);
    } else if (field % (count + 3) == count + 1) {
      h.headerSize = static_cast<std::uint32_t>(value);
    } else {
      h.textLen = static_cast<U8>(value);
    }
  }
  std::memcpy(file.data(), &h, sizeof h);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<U8> file = (data[0] & 1) ? std::vector<U8>(data + 1, data + size) : laidOut(data, data + size);
  const std::size_t bytes = file.size();
  Ringlog::RingReader reader;
  if (!reader.openBytes(std::move(file), "fuzz.rl")) {
    check(!reader.error().empty(), "a file refused without a reason");
    return 0;
  }
  check(reader.info().ringCapacity <= bytes, "a ring larger than the file");
  // Every record takes at least its 16-byte header.
  const std::size_t most = reader.info().ringCapacity / 16 + 1;
  std::size_t records = 0;
  for (Ringlog::Record r; reader.next(r);) {
    check(++records <= most, "more records than the ring holds");
    check(r.toLine().find('\n') == std::string::npos, "a record that is not one line");
  }
  return 0;
}
