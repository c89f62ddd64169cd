#include "ringlog/ringlog.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>

namespace Ringlog {

TraceFile* theTraceFile = nullptr;

namespace {

constexpr U64 magic = 0x31474f4c474e4952ull;  // "RINGLOG1" read as little-endian
constexpr U32 version = 1;
constexpr U32 headerSize = 4096;
constexpr U64 minDescCapacity = 8192;
constexpr std::size_t recordHeaderBytes = 16;
constexpr std::size_t maxRecordBytes = recordHeaderBytes + maxArgs * (1 + maxTextBytes);
constexpr std::size_t descHeaderBytes = 12;

static_assert(sizeof(FileHeader) <= headerSize);

// A room for a record must fit in the smallest ring, and a descriptor in the
// smallest descriptor area, or a single message could never be written.
static_assert(maxRecordBytes <= minFileSize - headerSize - minDescCapacity);
static_assert(descHeaderBytes + (1 + maxTextBytes) * (maxArgs + 2) + 1 + maxArgs <= minDescCapacity);
static_assert(maxRecordBytes <= 0xffff);

void storeCursor(U64& v, U64 x) { std::atomic_ref<U64>(v).store(x, std::memory_order_release); }
U64 loadCursor(U64& v) { return std::atomic_ref<U64>(v).load(std::memory_order_acquire); }

// Far below where `head + len` could wrap, and far beyond any real file's
// lifetime: a cursor above it was not written by a writer.
constexpr U64 maxCursor = U64{1} << 62;

U64 nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<U64>(ts.tv_sec) * 1000000000ull + static_cast<U64>(ts.tv_nsec);
}

std::atomic<U32> nextDescId{1};

std::string cut(const char* s) {
  if (!s) return {};
  return std::string(s, strnlen(s, maxTextBytes));
}

// Appends little pieces to a byte buffer whose bound the caller has checked.
struct Out {
  U8* p;
  void u8(U8 v) { *p++ = v; }
  void u16(U16 v) { std::memcpy(p, &v, 2); p += 2; }
  void u32(U32 v) { std::memcpy(p, &v, 4); p += 4; }
  void u64(U64 v) { std::memcpy(p, &v, 8); p += 8; }
  void text(std::string_view s) {
    const std::size_t n = s.size() < maxTextBytes ? s.size() : maxTextBytes;
    u8(static_cast<U8>(n));
    if (n) std::memcpy(p, s.data(), n);
    p += n;
  }
};

// Bounded reads from untrusted bytes: every read checks what is left.
struct In {
  const U8* p;
  std::size_t left;
  bool ok = true;
  bool take(void* dst, std::size_t n) {
    if (!ok || n > left) return ok = false;
    std::memcpy(dst, p, n);
    p += n;
    left -= n;
    return true;
  }
  U8 u8() { U8 v = 0; take(&v, 1); return v; }
  U16 u16() { U16 v = 0; take(&v, 2); return v; }
  U32 u32() { U32 v = 0; take(&v, 4); return v; }
  U64 u64() { U64 v = 0; take(&v, 8); return v; }
  std::string text() {
    const U8 n = u8();
    std::string s(n, '\0');
    if (n) take(s.data(), n);
    return ok ? s : std::string();
  }
};

// Parses "65536", "256k", "4m", "1g"; 0 for anything else.
U64 parseSize(const char* text) {
  if (!text || !*text) return 0;
  U64 v = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (v > maxFileSize) return 0;
    v = v * 10 + static_cast<U64>(*p - '0');
  }
  if (p == text) return 0;
  U64 unit = 1;
  switch (*p) {
    case '\0': break;
    case 'k': case 'K': unit = 1024; ++p; break;
    case 'm': case 'M': unit = 1024 * 1024; ++p; break;
    case 'g': case 'G': unit = 1024 * 1024 * 1024; ++p; break;
    default: return 0;
  }
  if (*p != '\0') return 0;
  if (v > maxFileSize / unit) return 0;
  return v * unit;
}

U64 fileSizeFor(const char* sizeText) {
  const U64 v = parseSize(sizeText);
  if (v < minFileSize || v > maxFileSize) return defaultFileSize;
  return v & ~U64{7};
}

std::string expandPid(const char* name) {
  const std::string pid = std::to_string(static_cast<long>(getpid()));
  std::string out;
  for (const char* p = name; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      out += pid;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string placeFile(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  // Set but empty means the current folder; Vex::System::getenv cannot tell
  // that from unset.
  const char* dir = std::getenv("RINGLOGDIR");
  std::string folder = dir ? dir : "/tmp";
  if (folder.empty()) return name;
  if (folder.back() != '/') folder += '/';
  return folder + name;
}

std::string errnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// ---------------------------------------------------------------------------

MsgDesc::MsgDesc(const char* sourceUnit, int line, std::initializer_list<const char*> pieces,
                 const char* argKinds)
    : id_(nextDescId.fetch_add(1, std::memory_order_relaxed)),
      sourceUnit_(cut(sourceUnit)),
      line_(line < 0 ? 0 : static_cast<U32>(line)),
      argKinds_(argKinds ? argKinds : ""),
      valid_(true) {
  if (argKinds_.size() > maxArgs) {
    valid_ = false;
    argKinds_.resize(maxArgs);
  }
  for (char k : argKinds_) {
    if (k != 'p' && k != 'i') valid_ = false;
  }
  // Pieces past the last argument render one after another, so joining them
  // changes nothing and bounds what a descriptor holds.
  const std::size_t keep = argKinds_.size() + 1;
  for (const char* piece : pieces) {
    if (pieces_.size() < keep) {
      pieces_.emplace_back(piece ? piece : "");
    } else {
      pieces_.back() += piece ? piece : "";
    }
  }
  for (std::string& p : pieces_) {
    if (p.size() > maxTextBytes) p.resize(maxTextBytes);
  }
}

// ---------------------------------------------------------------------------

TraceFile::TraceFile(std::string path, U8* base, U64 fileSize)
    : path_(std::move(path)), base_(base), fileSize_(fileSize) {
  descCapacity_ = fileSize / 8 < minDescCapacity ? minDescCapacity : (fileSize / 8) & ~U64{7};
  ringCapacity_ = fileSize - headerSize - descCapacity_;
  desc_ = base_ + headerSize;
  ring_ = desc_ + descCapacity_;
}

namespace {

// The new file, made beside its final name: removed unless it was renamed
// into place.
class AsideFile {
 public:
  explicit AsideFile(const std::string& path) : name_(path + ".XXXXXX") {
    fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
  }
  ~AsideFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_ && fd_ >= 0) ::unlink(name_.c_str());
  }
  AsideFile(const AsideFile&) = delete;
  AsideFile& operator=(const AsideFile&) = delete;
  int fd() const { return fd_; }
  bool renameTo(const std::string& path) { return placed_ = ::rename(name_.c_str(), path.c_str()) == 0; }

 private:
  std::string name_;
  int fd_ = -1;
  bool placed_ = false;
};

// Writes every block now: a sparse file would turn a full disk into a SIGBUS
// on some later record instead of a failure here.
bool fillWithZeros(int fd, U64 fileSize) {
  static const U8 zeros[65536] = {};
  for (U64 off = 0; off < fileSize;) {
    const std::size_t n = fileSize - off < sizeof zeros ? fileSize - off : sizeof zeros;
    const ssize_t w = ::pwrite(fd, zeros, n, static_cast<off_t>(off));
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      if (w == 0) errno = ENOSPC;
      return false;
    }
    off += static_cast<U64>(w);
  }
  return true;
}

}  // namespace

std::unique_ptr<TraceFile> TraceFile::create(const std::string& path, U64 fileSize,
                                             std::string_view text, S64 number,
                                             std::string* error) {
  assert(fileSize >= minFileSize && fileSize <= maxFileSize);
  // Only a regular file is replaced. The rename below never follows a link
  // planted meanwhile, so this look ahead leaves no race to exploit.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "cannot create " + path + ": not a regular file in its place";
    return nullptr;
  }
  AsideFile aside(path);
  if (aside.fd() < 0) {
    *error = errnoText("cannot create", path);
    return nullptr;
  }
  if (::fchmod(aside.fd(), 0644) != 0 || !fillWithZeros(aside.fd(), fileSize)) {
    *error = errnoText("cannot fill", path);
    return nullptr;
  }
  void* m = ::mmap(nullptr, fileSize, PROT_READ | PROT_WRITE, MAP_SHARED, aside.fd(), 0);
  if (m == MAP_FAILED) {
    *error = errnoText("cannot map", path);
    return nullptr;
  }
  std::unique_ptr<TraceFile> f(new TraceFile(path, static_cast<U8*>(m), fileSize));
  FileHeader& h = f->header();
  h.number = number;
  h.pid = static_cast<U32>(getpid());
  h.startTimeNs = nowNs();
  const std::size_t n = text.size() < maxTextBytes ? text.size() : maxTextBytes;
  h.textLen = static_cast<U8>(n);
  std::memcpy(h.text, text.data(), n);
  f->format();
  // Whole before it has the name: a reader never finds a half-made file.
  if (!aside.renameTo(path)) {
    *error = errnoText("cannot create", path);
    return nullptr;
  }
  return f;
}

void TraceFile::format() {
  FileHeader& h = header();
  // The magic last: a reader never takes a half-made header for a file.
  storeCursor(h.magic, 0);
  h.version = version;
  h.headerSize = headerSize;
  h.fileSize = fileSize_;
  h.descOffset = headerSize;
  h.descCapacity = descCapacity_;
  h.ringOffset = headerSize + descCapacity_;
  h.ringCapacity = ringCapacity_;
  storeCursor(h.descUsed, 0);
  storeCursor(h.tail, 0);
  storeCursor(h.head, 0);
  written_.clear();
  storeCursor(h.magic, magic);
}

bool TraceFile::headerIntact() const {
  const FileHeader& h = header();
  return h.magic == magic && h.version == version && h.headerSize == headerSize && h.fileSize == fileSize_ &&
         h.descOffset == headerSize && h.descCapacity == descCapacity_ && h.ringOffset == headerSize + descCapacity_ &&
         h.ringCapacity == ringCapacity_;
}

TraceFile::~TraceFile() { ::munmap(base_, fileSize_); }

void TraceFile::refuse() {
  FileHeader& h = header();
  storeCursor(h.refused, h.refused + 1);
}

bool TraceFile::descriptorWritten(const MsgDesc& desc) {
  const U32 id = desc.id();
  assert(!(id < written_.size() && written_[id]));
  FileHeader& h = header();
  std::size_t len = descHeaderBytes + 1 + desc.sourceUnit().size() + 1 + desc.argKinds().size() + 1;
  for (const std::string& p : desc.pieces()) len += 1 + p.size();
  U64 used = loadCursor(h.descUsed);
  if (used > descCapacity_) {
    format();
    used = 0;
  }
  if (len > descCapacity_ - used) return false;
  Out o{desc_ + used};
  o.u16(static_cast<U16>(len));
  o.u16(0);
  o.u32(id);
  o.u32(desc.line());
  o.text(desc.sourceUnit());
  o.text(desc.argKinds());
  o.u8(static_cast<U8>(desc.pieces().size()));
  for (const std::string& p : desc.pieces()) o.text(p);
  assert(static_cast<std::size_t>(o.p - (desc_ + used)) == len);
  storeCursor(h.descUsed, used + len);
  if (id >= written_.size()) written_.resize(id + 1, false);
  written_[id] = true;
  return true;
}

U64 TraceFile::Place::offset(U64 to, U64 capacity) {
  // Cursors move on by a record at a time: from the last place the offset
  // follows without a division.
  if (to >= logical_ && to - logical_ < capacity) {
    at_ += to - logical_;
    if (at_ >= capacity) at_ -= capacity;
  } else {
    at_ = to % capacity;
  }
  logical_ = to;
  return at_;
}

void TraceFile::copyIn(U64 logical, const U8* src, std::size_t n) {
  const U64 at = headPlace_.offset(logical, ringCapacity_);
  const std::size_t first = n < ringCapacity_ - at ? n : static_cast<std::size_t>(ringCapacity_ - at);
  std::memcpy(ring_ + at, src, first);
  std::memcpy(ring_, src + first, n - first);
}

U16 TraceFile::lengthAt(U64 logical) {
  // The second byte is the next one, or the ring's first.
  const U64 at = tailPlace_.offset(logical, ringCapacity_);
  const U8 b[2] = {ring_[at], ring_[at + 1 == ringCapacity_ ? 0 : at + 1]};
  U16 v;
  std::memcpy(&v, b, 2);
  return v;
}

void TraceFile::write(const MsgDesc& desc, std::string_view kinds, const Arg* args, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string& want = desc.argKinds();
  if (!desc.valid() || count != want.size() || kinds.size() != count) {
    refuse();
    return;
  }
  // The kinds given, those of the arguments and the descriptor's, in one pass.
  for (std::size_t i = 0; i < count; ++i) {
    if (kinds[i] != want[i] || args[i].kind != want[i]) {
      refuse();
      return;
    }
  }
  if (!headerIntact()) format();
  const U32 id = desc.id();
  if (!(id < written_.size() && written_[id]) && !descriptorWritten(desc)) {
    refuse();
    return;
  }

  U8 buf[maxRecordBytes];
  Out o{buf};
  o.u16(0);
  o.u8(static_cast<U8>(count));
  o.u8(0);
  o.u32(desc.id());
  o.u64(nowNs());
  for (std::size_t i = 0; i < count; ++i) {
    if (args[i].kind == 'i') {
      o.u64(static_cast<U64>(args[i].number));
    } else {
      o.text(args[i].text);
    }
  }
  const std::size_t len = static_cast<std::size_t>(o.p - buf);
  assert(len <= maxRecordBytes);
  const U16 len16 = static_cast<U16>(len);
  std::memcpy(buf, &len16, 2);

  U64 head = 0;
  if (!makeRoom(len, head)) {
    // The ring cannot be walked: start afresh, descriptors included, since
    // nothing says which of them the damage spared.
    format();
    if (!descriptorWritten(desc)) {
      refuse();
      return;
    }
    head = 0;
  }
  copyIn(head, buf, len);
  storeCursor(header().head, head + len);
}

bool TraceFile::makeRoom(std::size_t len, U64& headOut) {
  FileHeader& h = header();
  // Each cursor is read once: whatever changes the file meanwhile, the walk
  // below works on values it has checked.
  const U64 head = loadCursor(h.head);
  U64 tail = loadCursor(h.tail);
  if (head > maxCursor || tail > head || head - tail > ringCapacity_) return false;
  U64 dropped = 0;
  // Every step moves the tail forward and never past the head, where the ring
  // is empty and any record fits: the walk ends.
  while (head + len - tail > ringCapacity_) {
    const U16 l = lengthAt(tail);
    if (l < recordHeaderBytes || l > maxRecordBytes || l > head - tail) return false;
    tail += l;
    ++dropped;
  }
  if (dropped) {
    storeCursor(h.tail, tail);
    storeCursor(h.overwritten, h.overwritten + dropped);
  }
  headOut = head;
  return true;
}

// ---------------------------------------------------------------------------

InitResult initialize(const char* fileName, const char* sizeSpec, const char* text, int number) {
  shutdown();
  if (!fileName || !*fileName) return {false, "no file name"};
  const std::string path = placeFile(expandPid(fileName));
  const std::string header = cut(text);
  InitResult result;
  std::unique_ptr<TraceFile> f = TraceFile::create(path, fileSizeFor(sizeSpec), header, number, &result.reason);
  if (!f) return result;
  theTraceFile = f.release();
  return {true, ""};
}

void shutdown() {
  TraceFile* f = theTraceFile;
  theTraceFile = nullptr;
  delete f;
}

// ---------------------------------------------------------------------------

bool RingReader::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  done_ = true;
  return false;
}

void RingReader::clear() {
  data_.clear();
  descs_.clear();
  info_ = FileInfo{};
  error_.clear();
  open_ = false;
  done_ = true;
}

bool RingReader::open(const std::string& path) {
  clear();
  // Without blocking, so that a FIFO or a device is refused below instead of
  // waiting for a writer; the type is checked on what was opened, so nothing
  // can be swapped in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errnoText("cannot open", path));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path + ": not a regular file");
  }
  const U64 size = static_cast<U64>(st.st_size);
  // Refused before it is read: nothing that large is worth the memory.
  if (size > maxFileSize) {
    ::close(fd);
    return fail(path + ": too large for a ring trace file");
  }
  std::vector<U8> bytes(size);
  U64 got = 0;
  while (got < size) {
    const ssize_t r = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<U64>(r);
  }
  ::close(fd);
  if (got < size) return fail(path + ": short read");
  return openBytes(std::move(bytes), path);
}

bool RingReader::openBytes(std::vector<U8> bytes, const std::string& path) {
  clear();
  data_ = std::move(bytes);
  const U64 size = data_.size();
  if (size < headerSize) return fail(path + ": too short for a ring trace file");
  if (size > maxFileSize) return fail(path + ": too large for a ring trace file");

  FileHeader h;
  std::memcpy(&h, data_.data(), sizeof h);
  if (h.magic != magic) return fail(path + ": not a ring trace file");
  if (h.version != version || h.headerSize != headerSize) return fail(path + ": unknown file version");
  if (h.fileSize != size) return fail(path + ": file size does not match its header (truncated?)");
  // Every sum below stays far from overflow once each term is below the file
  // size, which is at most maxFileSize.
  if (h.descOffset != headerSize || h.descCapacity > size || h.ringOffset != h.descOffset + h.descCapacity ||
      h.ringCapacity > size || h.ringOffset + h.ringCapacity != size || h.ringCapacity < maxRecordBytes) {
    return fail(path + ": bad file layout");
  }
  if (h.descUsed > h.descCapacity) return fail(path + ": bad descriptor area");
  if (h.tail > h.head || h.head - h.tail > h.ringCapacity) return fail(path + ": bad ring cursors");

  info_.pid = h.pid;
  info_.number = h.number;
  info_.text.assign(reinterpret_cast<const char*>(h.text), h.textLen);
  info_.fileSize = h.fileSize;
  info_.descCapacity = h.descCapacity;
  info_.ringCapacity = h.ringCapacity;
  info_.descriptorBytes = h.descUsed;
  info_.startTimeNs = h.startTimeNs;
  info_.overwritten = h.overwritten;
  info_.refused = h.refused;
  ringOffset_ = h.ringOffset;
  pos_ = h.tail;
  head_ = h.head;
  open_ = true;
  done_ = false;
  loadDescriptors(h.descUsed);
  // A damaged descriptor area still lets the records of earlier descriptors
  // through; the first record that needs a lost one ends the reading.
  done_ = false;
  return true;
}

void RingReader::loadDescriptors(U64 used) {
  const U8* area = data_.data() + headerSize;
  U64 at = 0;
  while (at < used) {
    In in{area + at, static_cast<std::size_t>(used - at)};
    const U16 len = in.u16();
    if (!in.ok || len < descHeaderBytes || len > used - at) {
      fail("bad descriptor at offset " + std::to_string(at));
      return;
    }
    in.left = len - 2;
    in.u16();
    const U32 id = in.u32();
    Desc d;
    d.line = in.u32();
    d.sourceUnit = in.text();
    d.kinds = in.text();
    const U8 pieceCount = in.u8();
    for (U8 i = 0; in.ok && i < pieceCount; ++i) d.pieces.push_back(in.text());
    bool kindsOk = d.kinds.size() <= maxArgs && pieceCount <= d.kinds.size() + 1;
    for (char k : d.kinds) kindsOk = kindsOk && (k == 'p' || k == 'i');
    if (!in.ok || in.left != 0 || !kindsOk || descs_.count(id)) {
      fail("bad descriptor at offset " + std::to_string(at));
      return;
    }
    descs_.emplace(id, std::move(d));
    at += len;
  }
}

bool RingReader::copyOut(U64 logical, U8* dst, std::size_t n) const {
  const U64 cap = info_.ringCapacity;
  if (n > cap) return false;
  const U8* ring = data_.data() + ringOffset_;
  const U64 at = logical % cap;
  const std::size_t first = n < cap - at ? n : static_cast<std::size_t>(cap - at);
  std::memcpy(dst, ring + at, first);
  std::memcpy(dst + first, ring, n - first);
  return true;
}

bool RingReader::next(Record& out) {
  if (!open_ || done_) return false;
  if (pos_ == head_) {
    done_ = true;
    return false;
  }
  const U64 left = head_ - pos_;
  const std::string where = "bad record at ring position " + std::to_string(pos_);
  if (left < recordHeaderBytes) return fail(where);
  U8 buf[maxRecordBytes];
  U16 len = 0;
  if (!copyOut(pos_, buf, 2)) return fail(where);
  std::memcpy(&len, buf, 2);
  if (len < recordHeaderBytes || len > maxRecordBytes || len > left) return fail(where);
  if (!copyOut(pos_, buf, len)) return fail(where);

  In in{buf + 2, static_cast<std::size_t>(len - 2)};
  const U8 argCount = in.u8();
  in.u8();
  const U32 id = in.u32();
  const U64 t = in.u64();
  const auto it = descs_.find(id);
  if (it == descs_.end()) return fail(where + ": unknown descriptor " + std::to_string(id));
  const Desc& d = it->second;
  if (argCount != d.kinds.size()) return fail(where);

  std::string text;
  const std::size_t n = d.pieces.size() > d.kinds.size() ? d.pieces.size() : d.kinds.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i < d.pieces.size()) text += d.pieces[i];
    if (i < d.kinds.size()) {
      if (d.kinds[i] == 'i') {
        text += std::to_string(static_cast<S64>(in.u64()));
      } else {
        text += in.text();
      }
    }
  }
  if (!in.ok || in.left != 0) return fail(where);

  out.timeNs = t;
  out.sourceUnit = d.sourceUnit;
  out.line = d.line;
  out.text = std::move(text);
  pos_ += len;
  return true;
}

namespace {
void appendEscaped(std::string& out, const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char b[8];
      std::snprintf(b, sizeof b, c == '\\' ? "\\\\" : "\\x%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
}
}  // namespace

std::string Record::toLine() const {
  std::string line;
  const time_t secs = static_cast<time_t>(timeNs / 1000000000ull);
  tm parts{};
  char stamp[64];
  if (gmtime_r(&secs, &parts)) {
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%09llu", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<unsigned long long>(timeNs % 1000000000ull));
  } else {
    std::snprintf(stamp, sizeof stamp, "%llu", static_cast<unsigned long long>(timeNs));
  }
  line += stamp;
  line += ' ';
  appendEscaped(line, sourceUnit);
  line += ':';
  line += std::to_string(this->line);
  line += ' ';
  appendEscaped(line, text);
  return line;
}

int dumpFile(const std::string& path, std::ostream& out, std::ostream& err) {
  RingReader r;
  if (!r.open(path)) {
    err << "ringlog-dump: " << r.error() << "\n";
    return 2;
  }
  Record rec;
  while (r.next(rec)) out << rec.toLine() << "\n";
  out.flush();
  if (!r.error().empty()) {
    err << "ringlog-dump: " << path << ": " << r.error() << "\n";
    return 2;
  }
  return 0;
}

}  // namespace Ringlog
