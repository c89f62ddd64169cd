// Ring trace: a fixed-size, memory-mapped file per process that keeps the
// most recent trace records, cheap enough to leave on in the field and still
// readable after the process died.
//
// Placement. `initialize` takes a file name; every "%d" in it becomes the
// process id, so "Kel-%d.rl" gives one file per process. When the environment
// variable RINGLOGDIR is set the file goes in that folder (set but empty: the
// current folder); when it is not set the file goes in /tmp. A name that
// starts with '/' is used as it stands. An existing file of that name is
// replaced, never rewritten: the new file is made whole beside it and renamed
// into its place, so a process that still has the old one mapped (another
// agent given the same name) keeps writing its own file and never finds it
// cut short. Anything but a regular file in its place (a symbolic link, a
// folder) is refused, so that a shared /tmp cannot redirect the trace.
//
// Size. `sizeSpec` is a decimal count of bytes with an optional
// suffix k, m or g (powers of 1024): "65536", "256k", "4m". Null, junk or a
// size outside [minFileSize, maxFileSize] gives defaultFileSize.
//
// Layout, all integers in the writer's byte order:
//   header      (headerSize bytes)   magic, geometry, cursors, counters, and
//                                    the text and number given to initialize
//   descriptors (descCapacity bytes) each message site's descriptor, appended
//                                    once per file when first used and never
//                                    overwritten
//   ring        (ringCapacity bytes) records: length, descriptor id, time,
//                                    arguments; when full the oldest records
//                                    are dropped to make room
// Descriptors live apart from the ring so that wrapping never orphans a
// record; a site that finds the descriptor area full has its records refused
// (and counted) rather than written without a description. Cursors are
// byte counts that only grow; a record is published by moving `head` after
// its bytes are in place, and room is made by moving `tail` before bytes are
// overwritten, so a file left by a crash never shows half a record.
//
// The writer trusts nothing it reads back from the mapping, since anyone who
// can write the file can change it under the writer: a header whose geometry
// is not the writer's own, a descriptor area or cursors out of range, or a
// record length that is zero, too long or past the head make it start the
// file afresh (header rewritten, no descriptors, empty ring) before it writes.
//
// A record is the interleaving piece0 arg0 piece1 arg1 ...: arguments beyond
// the pieces follow one another directly, pieces beyond the arguments follow
// the last argument. Argument kinds are "p" (a text, kept up to maxTextBytes
// bytes) and "i" (a signed 64-bit number); at most maxArgs arguments.
//
// Threads: records may be written from several threads. `initialize` and
// `shutdown` must not race with writers (call them at start-up and at the
// end). A forked child shares its parent's mapping; it must initialize again
// before writing.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vex/base.h"

namespace Ringlog {

using Vex::S64;
using Vex::U16;
using Vex::U32;
using Vex::U64;
using Vex::U8;

inline constexpr U64 defaultFileSize = 1024 * 1024;
inline constexpr U64 minFileSize = 32 * 1024;
inline constexpr U64 maxFileSize = 1024ull * 1024 * 1024;
inline constexpr std::size_t maxTextBytes = 255;
inline constexpr std::size_t maxArgs = 16;

// The description of one message site: where it is, its literal pieces and
// the kinds of its arguments. Made once per site (a function-local static)
// and never copied: records refer to it by id.
class MsgDesc {
 public:
  MsgDesc(const char* sourceUnit, int line, std::initializer_list<const char*> pieces,
          const char* argKinds);
  MsgDesc(const MsgDesc&) = delete;
  MsgDesc& operator=(const MsgDesc&) = delete;

  // Process-wide, starting at 1.
  U32 id() const { return id_; }
  const std::string& sourceUnit() const { return sourceUnit_; }
  U32 line() const { return line_; }
  // At most argKinds().size() + 1 pieces: extra pieces are joined onto the
  // last one, which renders the same. Each is cut to maxTextBytes.
  const std::vector<std::string>& pieces() const { return pieces_; }
  const std::string& argKinds() const { return argKinds_; }
  // False when the kinds hold anything but 'p' and 'i' or are too many; such
  // a site writes nothing.
  bool valid() const { return valid_; }

 private:
  U32 id_;
  std::string sourceUnit_;
  U32 line_;
  std::vector<std::string> pieces_;
  std::string argKinds_;
  bool valid_;
};

// The file header, at offset 0.
struct FileHeader {
  U64 magic;
  U32 version;
  U32 headerSize;
  U64 fileSize;
  U64 descOffset;
  U64 descCapacity;
  U64 ringOffset;
  U64 ringCapacity;
  U64 descUsed;  // bytes of the descriptor area in use
  U64 head;      // ring cursors
  U64 tail;
  U64 overwritten;
  U64 refused;
  S64 number;
  U32 pid;
  U32 reserved;
  U64 startTimeNs;
  U8 textLen;
  U8 text[maxTextBytes];
};
static_assert(std::is_trivially_copyable_v<FileHeader>);

// One argument as the writer sees it. Texts are borrowed, not copied.
struct Arg {
  char kind;
  S64 number;
  std::string_view text;
};

// The open ring file of the process.
class TraceFile {
 public:
  // Creates the file beside `path` and renames it into place; null with
  // `*error` set on failure, with nothing left behind.
  static std::unique_ptr<TraceFile> create(const std::string& path, U64 fileSize,
                                           std::string_view text, S64 number,
                                           std::string* error);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  const std::string& path() const { return path_; }
  U64 fileSize() const { return fileSize_; }

  // Appends one record. `kinds` are the kinds of the arguments actually
  // given; a record whose kinds differ from the descriptor's, or whose
  // descriptor is invalid or finds no room, is refused and counted instead.
  void write(const MsgDesc& desc, std::string_view kinds, const Arg* args, std::size_t count);

 private:
  TraceFile(std::string path, U8* base, U64 fileSize);
  FileHeader& header() const { return *reinterpret_cast<FileHeader*>(base_); }
  // Writes the geometry and empties the descriptor area and the ring.
  void format();
  bool headerIntact() const;
  // Writes a descriptor the file does not hold yet (callers look in written_
  // first); false when the descriptor area has no room for it.
  bool descriptorWritten(const MsgDesc& desc);
  // Drops the oldest records until `len` more bytes fit and gives the head;
  // false when the cursors or a record length make no sense.
  bool makeRoom(std::size_t len, U64& head);
  void refuse();
  void copyIn(U64 logical, const U8* src, std::size_t n);
  U16 lengthAt(U64 logical);

  // Where a cursor falls in the ring, kept from the last time it was asked,
  // as a pair the writer computed itself (never read from the file).
  class Place {
   public:
    U64 offset(U64 logical, U64 capacity);

   private:
    U64 logical_ = 0;
    U64 at_ = 0;
  };

  std::mutex mutex_;
  std::string path_;
  U8* base_;
  U64 fileSize_;
  U64 descCapacity_;
  U64 ringCapacity_;
  U8* desc_;
  U8* ring_;
  Place headPlace_;
  Place tailPlace_;
  std::vector<bool> written_;
};

// Null while no file is open.
extern TraceFile* theTraceFile;

// What initialize did: true when a file is open, else false with a one-line
// reason that names the file.
struct InitResult {
  bool opened = false;
  std::string reason;
  explicit operator bool() const { return opened; }
};

// Opens the process's ring file (see the top of this header for the name,
// place and size). `text` (null: empty) and `number` go into the file header.
// An open file is closed first. On failure no file is open.
InitResult initialize(const char* fileName, const char* sizeSpec, const char* text, int number);

// Closes the file; records are dropped until the next initialize.
void shutdown();

namespace detail {

template <class T>
using Bare = std::remove_cvref_t<std::decay_t<T>>;

template <class T>
constexpr char kindOf() {
  using D = Bare<T>;
  if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    return 'i';
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*> ||
                       std::is_same_v<D, Vex::String8> || std::is_same_v<D, Vex::Name> ||
                       std::is_convertible_v<const D&, std::string_view>) {
    return 'p';
  } else {
    return '?';
  }
}

template <class T>
Arg toArg(const T& v) {
  using D = Bare<T>;
  if constexpr (std::is_enum_v<D>) {
    return Arg{'i', static_cast<S64>(static_cast<std::underlying_type_t<D>>(v)), {}};
  } else if constexpr (std::is_integral_v<D>) {
    return Arg{'i', static_cast<S64>(v), {}};
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    const char* p = v;
    return Arg{'p', 0, p ? std::string_view(p) : std::string_view()};
  } else if constexpr (std::is_same_v<D, Vex::String8>) {
    return Arg{'p', 0, std::string_view(v.data(), v.size())};
  } else if constexpr (std::is_same_v<D, Vex::Name>) {
    return Arg{'p', 0, std::string_view(v.str())};
  } else {
    return Arg{'p', 0, std::string_view(v)};
  }
}

template <char... K>
struct KindList {};

// Never called: only its type is used, so the arguments are not evaluated.
template <class... A>
KindList<kindOf<A>()...> kindList(const A&...);

template <char... K>
constexpr bool kindsMatch(KindList<K...>, const char* kinds) {
  constexpr char want[] = {K..., '\0'};
  for (std::size_t i = 0; i <= sizeof...(K); ++i) {
    if (kinds[i] != want[i]) return false;
    if (kinds[i] == '\0') return true;
  }
  return true;
}

constexpr const char* baseName(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') b = p + 1;
  }
  return b;
}

constexpr const char* unitOr(const char* unit, const char* file) { return unit ? unit : baseName(file); }

}  // namespace detail

// Writes one record for `desc` when a file is open. A kind mismatch between
// the descriptor and the arguments is refused at run time (RINGLOG checks it
// at compile time already).
template <class... A>
void record(const MsgDesc& desc, const A&... args) {
  static_assert(sizeof...(A) <= maxArgs, "too many ring trace arguments");
  static_assert(((detail::kindOf<A>() != '?') && ...),
                "a ring trace argument must be a text or an integral or enum value");
  TraceFile* f = theTraceFile;
  if (!f) return;
  static constexpr char kinds[] = {detail::kindOf<A>()..., '\0'};
  const std::array<Arg, sizeof...(A)> a{detail::toArg(args)...};
  f->write(desc, std::string_view(kinds, sizeof...(A)), a.data(), a.size());
}

// What a reader found in a file's header.
struct FileInfo {
  U32 pid = 0;
  S64 number = 0;
  std::string text;
  U64 fileSize = 0;
  U64 descCapacity = 0;
  U64 ringCapacity = 0;
  U64 descriptorBytes = 0;
  U64 startTimeNs = 0;
  // Records dropped by wrapping, and records refused by the writer.
  U64 overwritten = 0;
  U64 refused = 0;
};

struct Record {
  U64 timeNs = 0;
  std::string sourceUnit;
  U32 line = 0;
  // Pieces and arguments put together, as written.
  std::string text;
  // "<UTC time> <unit>:<line> <text>", control bytes and backslashes escaped
  // so that one record is one line.
  std::string toLine() const;
};

// Reads a ring file, oldest record first. The file is untrusted: anything
// inconsistent ends the reading with error() set, keeping what came before.
class RingReader {
 public:
  // False when the file cannot be read or its header is unusable.
  bool open(const std::string& path);
  // The same for a file's bytes already in memory; `path` names them in
  // what error() says.
  bool openBytes(std::vector<U8> bytes, const std::string& path);
  const FileInfo& info() const { return info_; }
  // The next record; false at the end or at the first bad record.
  bool next(Record& out);
  // Empty while everything read so far was sound.
  const std::string& error() const { return error_; }

 private:
  struct Desc {
    std::string sourceUnit;
    U32 line = 0;
    std::vector<std::string> pieces;
    std::string kinds;
  };
  void clear();
  bool fail(std::string why);
  void loadDescriptors(U64 used);
  bool copyOut(U64 logical, U8* dst, std::size_t n) const;

  std::vector<U8> data_;
  FileInfo info_;
  std::unordered_map<U32, Desc> descs_;
  U64 ringOffset_ = 0;
  U64 pos_ = 0;
  U64 head_ = 0;
  bool open_ = false;
  bool done_ = false;
  std::string error_;
};

// Prints every record of `path` to `out`, one per line; on a bad file prints
// why to `err` and returns 2 (after the records that could be read), else 0.
int dumpFile(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace Ringlog

// Source unit used by RINGLOG: a namespace may declare its own
//   namespace { constexpr const char* ringlogSourceUnit = "KelSm"; }
// to hide this one; null stands for the file's base name.
inline constexpr const char* ringlogSourceUnit = nullptr;

#define RINGLOG_UNPAREN_(...) __VA_ARGS__

// One record in one line:
//   RINGLOG_AT("KelSm", ("Cmd State Change:", " ", "==>"), "ppp", name, from, to);
// The pieces go in parentheses; the kinds must be a string literal and are
// checked against the arguments at compile time. Nothing is evaluated, and no
// descriptor is made, while no file is open.
#define RINGLOG_AT(unit, pieces, kinds, ...)                                                 \
  do {                                                                                       \
    static_assert(::Ringlog::detail::kindsMatch(                                             \
                      decltype(::Ringlog::detail::kindList(__VA_ARGS__)){}, kinds),          \
                  "ring trace argument kinds do not match the arguments");                   \
    if (::Ringlog::theTraceFile) {                                                           \
      static const ::Ringlog::MsgDesc ringlogDesc_(unit, __LINE__, {RINGLOG_UNPAREN_ pieces}, \
                                                   kinds);                                   \
      ::Ringlog::record(ringlogDesc_ __VA_OPT__(, ) __VA_ARGS__);                            \
    }                                                                                        \
  } while (0)

// As RINGLOG_AT, with the source unit taken from `ringlogSourceUnit`.
#define RINGLOG(pieces, kinds, ...) \
  RINGLOG_AT(::Ringlog::detail::unitOr(ringlogSourceUnit, __FILE__), pieces, kinds __VA_OPT__(, ) __VA_ARGS__)
