/*
 * Writes trace records into ring files through the RINGLOG macros, reads them back and checks
 * text, order, limits and the handling of bad input. The macros write to whatever file
 * Ringlog::initialize has opened, held in the global theTraceFile, and readAll then runs a
 * RingReader over the same path, often while the writer still has it open. That global and the
 * RINGLOGDIR variable are shared by the whole process, so the fixture closes the trace around each
 * test and points the variable at a temporary folder. Damage is done in two ways: poke changes a
 * file under a live writer, and readMutated gives the reader a changed copy.
 */
#include "ringlog/ringlog.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// The unit name that a plain RINGLOG call records, as the last entry of the first test shows.
// Nothing here names it directly, yet the macro depends on it.
constexpr const char* ringlogSourceUnit = "RingTest";

using TestSupport::TempDir;
using EnvGuard = TestSupport::ScopedEnv;

// Whether the file opened and whether reading met an error are kept apart: a file with a damaged
// record opens, gives the records before the damage and then reports an error.
struct Contents {
  bool opened = false;
  Ringlog::FileInfo info;
  std::vector<Ringlog::Record> records;
  std::string error;
};

Contents readAll(const std::string& path) {
  Contents c;
  Ringlog::RingReader r;
  c.opened = r.open(path);
  c.info = r.info();
  Ringlog::Record rec;
  while (r.next(rec)) c.records.push_back(rec);
  // Taken after the loop, because next() also returns false on a bad record and the error is what
  // tells that from a normal end.
  c.error = r.error();
  return c;
}

std::vector<std::string> texts(const Contents& c) {
  std::vector<std::string> out;
  for (const auto& r : c.records) out.push_back(r.text);
  return out;
}

std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Closing on both sides of a test keeps an open file from leaking from one test into the next.
// TearDown runs before the members are destroyed, so the trace is closed while its folder object
// still exists.
class RinglogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Ringlog::shutdown();
    envDir_.set(dir_.path());
  }
  void TearDown() override { Ringlog::shutdown(); }

  // Opens dir_/name and returns its full path.
  std::string openFile(const char* name, const char* size = nullptr) {
    // These are EXPECT checks because the function returns a value, and the ASSERT forms need a
    // void function. The text and the number 7 are stored in the file and read back as info.text
    // and info.number.
    EXPECT_TRUE(Ringlog::initialize(name, size, "unit test", 7));
    EXPECT_NE(Ringlog::theTraceFile, nullptr);
    return dir_.file(name);
  }

  TempDir dir_;
  EnvGuard envDir_{"RINGLOGDIR"};
};

enum class Step { inactive = 0, setBufferLen = 4 };
enum Plain { plainSeven = 7 };

// Each line number is stored on the same source line as its macro call, so the records can be
// checked against __LINE__. Splitting one of these lines would break the comparison, which is why
// formatting is switched off.
TEST_F(RinglogTest, RecordsReadBackWithPiecesAndArgumentsInterleaved) {
  const std::string path = openFile("trace.rl");
  const std::string longText(300, 'x');
  const char* nullText = nullptr;
  std::vector<int> lines;

  // clang-format off
  lines.push_back(__LINE__); RINGLOG_AT("KelSm", ("Cmd State Change:", " ", "==>"), "ppp", "FixedSystem", Vex::String8("idle"), Vex::Name("call"));
  lines.push_back(__LINE__); RINGLOG_AT("KelSm", ("handleSmbusStatusChange: smbusStatus: ", " agentState: ", " cmdState: "), "ipp", 3, std::string("call"), std::string_view("setBufferLen"));
  lines.push_back(__LINE__); RINGLOG_AT("KelSm", ("processInitState"), "");
  // Pieces and arguments alternate, starting with a piece. When pieces run out the remaining
  // arguments follow directly, which gives "a=1-2".
  lines.push_back(__LINE__); RINGLOG_AT("KelSm", ("a="), "ii", 1, -2);
  // The other way round, leftover pieces are joined at the end: one argument and four pieces give
  // "x5yzw".
  lines.push_back(__LINE__); RINGLOG_AT("KelSm", ("x", "y", "z", "w"), "i", 5);
  lines.push_back(__LINE__); RINGLOG_AT("KelSm", (), "p", "bare");
  // Numbers print as signed 64-bit values, so the largest unsigned one comes out as -1. Both kinds
  // of enum print their number and true prints as 1.
  lines.push_back(__LINE__); RINGLOG_AT("KelSm", ("u64 ", " s64 ", " enum ", " plain ", " bool "), "iiiii", std::numeric_limits<Vex::U64>::max(), std::numeric_limits<Vex::S64>::min(), Step::setBufferLen, plainSeven, true);
  // A null text is written as an empty one, and the 300 characters are cut to maxTextBytes.
  lines.push_back(__LINE__); RINGLOG_AT("KelSm", ("null[", "] long "), "pp", nullText, longText);
  lines.push_back(__LINE__); RINGLOG(("default unit"), "");
  // clang-format on

  const Contents c = readAll(path);
  ASSERT_TRUE(c.opened) << c.error;
  EXPECT_EQ(c.error, "");
  EXPECT_THAT(texts(c), ::testing::ElementsAre(
                            "Cmd State Change:FixedSystem idle==>call",
                            "handleSmbusStatusChange: smbusStatus: 3 agentState: call cmdState: setBufferLen",
                            "processInitState", "a=1-2", "x5yzw", "bare",
                            "u64 -1 s64 -9223372036854775808 enum 4 plain 7 bool 1",
                            "null[] long " + std::string(Ringlog::maxTextBytes, 'x'), "default unit"));
  ASSERT_EQ(c.records.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(c.records[i].line, static_cast<Vex::U32>(lines[i])) << i;
    // The last record is the one written without a unit of its own, so it is expected to carry the
    // default.
    EXPECT_EQ(c.records[i].sourceUnit, i + 1 < lines.size() ? "KelSm" : "RingTest") << i;
  }
  EXPECT_THAT(c.records[0].toLine(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{9} "
                           "KelSm:[0-9]+ Cmd State Change:FixedSystem idle==>call"));
  EXPECT_EQ(c.info.text, "unit test");
  EXPECT_EQ(c.info.number, 7);
  EXPECT_EQ(c.info.pid, static_cast<Vex::U32>(getpid()));
  EXPECT_EQ(c.info.overwritten, 0u);
  EXPECT_EQ(c.info.refused, 0u);
}

TEST_F(RinglogTest, ControlBytesInTextsStayOnOneLine) {
  const std::string path = openFile("ctl.rl");
  // The explicit length of 7 keeps the zero byte and the d after it, which a plain C string would
  // lose.
  RINGLOG_AT("Unit", ("t="), "p", std::string("a\nb\\c\0d", 7));
  const Contents c = readAll(path);
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].text, std::string("t=a\nb\\c\0d", 9));
  EXPECT_THAT(c.records[0].toLine(), HasSubstr(" Unit:"));
  // The record keeps the raw bytes, and toLine escapes them: newline becomes \x0a and zero becomes
  // \x00. The backslash is doubled so that a real one cannot be taken for the start of an escape.
  EXPECT_THAT(c.records[0].toLine(), HasSubstr(" t=a\\x0ab\\\\c\\x00d"));
}

// One call site used many times has one descriptor, which is what the next test counts on.
void emitCounted(int i) { RINGLOG_AT("Unit", ("count "), "i", i); }

TEST_F(RinglogTest, DescriptorIsWrittenOncePerFile) {
  const std::string path = openFile("once.rl");
  emitCounted(0);
  const Vex::U64 afterFirst = readAll(path).info.descriptorBytes;
  EXPECT_GT(afterFirst, 0u);
  for (int i = 1; i < 100; ++i) emitCounted(i);
  const Contents c = readAll(path);
  // The descriptor area has not grown after 99 more calls, so the later records refer to the one
  // written first. In the second file the same number of bytes shows that it was written there
  // again, once.
  EXPECT_EQ(c.info.descriptorBytes, afterFirst);
  EXPECT_EQ(c.records.size(), 100u);

  // A fresh file gets the descriptor again on its first use.
  const std::string second = openFile("again.rl");
  emitCounted(100);
  const Contents d = readAll(second);
  EXPECT_EQ(d.info.descriptorBytes, afterFirst);
  EXPECT_THAT(texts(d), ::testing::ElementsAre("count 100"));
}

struct PlaceCase {
  const char* label;
  // The state of RINGLOGDIR for the case: the folder, the folder with a trailing slash, an empty
  // value, or not set.
  enum { dir, dirSlash, empty, unset } env;
  const char* name;
};

TEST(RinglogPlacement, PidIsExpandedAndFolderChosenByRinglogDir) {
  const std::string pid = std::to_string(getpid());
  const PlaceCase cases[] = {
      {"folder", PlaceCase::dir, "Kel-%d.rl"},
      {"folder with slash", PlaceCase::dirSlash, "Kel-%d.rl"},
      {"empty means current folder", PlaceCase::empty, "Kel.rl"},
      {"unset means /tmp", PlaceCase::unset, "-%d.rl"},
      {"every %d", PlaceCase::dir, "a%d-b%d-%s.rl"},
  };
  for (const PlaceCase& pc : cases) {
    SCOPED_TRACE(pc.label);
    TempDir dir;
    EnvGuard env("RINGLOGDIR");
    std::string name = pc.name;
    std::string expected;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    switch (pc.env) {
      case PlaceCase::dir:
        env.set(dir.path());
        break;
      case PlaceCase::dirSlash:
        env.set(dir.path() + "/");
        break;
      case PlaceCase::empty:
        env.set("");
        // With an empty variable the file lands in the current folder, so the process moves into
        // the temporary one. The old folder was saved above and is restored below.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        break;
      case PlaceCase::unset:
        env.unset();
        // Straight into /tmp: a name nobody else uses, removed below.
        name = fs::path(dir.path()).filename().string() + name;
        break;
    }
    std::string want = name;
    // Replaces each %d in turn, and as a pid is made of digits the loop ends. With a pid of 12,
    // "a%d-b%d-%s.rl" becomes "a12-b12-%s.rl", and the %s stays as it is.
    for (std::size_t at; (at = want.find("%d")) != std::string::npos;) want.replace(at, 2, pid);
    expected = pc.env == PlaceCase::unset ? "/tmp/" + want
               : pc.env == PlaceCase::empty ? want
                                            : dir.file(want);

    const bool ok = Ringlog::initialize(name.c_str(), nullptr, nullptr, 0).opened;
    // Copied into a string now, because shutdown sets theTraceFile to null before the path is
    // compared.
    const std::string where = ok ? Ringlog::theTraceFile->path() : "";
    RINGLOG_AT("Unit", ("placed"), "");
    const Contents c = readAll(pc.env == PlaceCase::empty ? dir.file(want) : expected);
    Ringlog::shutdown();
    // The folder change and the file in /tmp are undone before the checks on the result. A failing
    // ASSERT returns at once and would otherwise leave them behind for later tests.
    if (pc.env == PlaceCase::empty) {
      ASSERT_EQ(chdir(cwd), 0);
    }
    if (pc.env == PlaceCase::unset) ::unlink(expected.c_str());

    ASSERT_TRUE(ok);
    EXPECT_EQ(where, expected);
    EXPECT_EQ(where.find("%d"), std::string::npos);
    EXPECT_THAT(texts(c), ::testing::ElementsAre("placed"));
    EXPECT_EQ(c.info.text, "");
  }
}

TEST_F(RinglogTest, SizeTextOrDefault) {
  // The suffixes k and m count in units of 1024, in either case, and 40001 is rounded down to
  // 40000. Anything that does not parse in full, is too small like "1k" or does not fit in 64 bits
  // falls back to the default. The last text is 2 to the power 64 plus 1, which would wrap to 1 if
  // overflow went unnoticed.
  const struct {
    const char* sizeText;
    Vex::U64 size;
  } cases[] = {
      {nullptr, Ringlog::defaultFileSize},
      {"256k", 256 * 1024},
      {"4m", 4 * 1024 * 1024},
      {"4M", 4 * 1024 * 1024},
      {"65536", 65536},
      {"32K", 32 * 1024},
      {"40001", 40000},
      {"", Ringlog::defaultFileSize},
      {"junk", Ringlog::defaultFileSize},
      {"12x", Ringlog::defaultFileSize},
      {"64kk", Ringlog::defaultFileSize},
      {"-64k", Ringlog::defaultFileSize},
      {" 64k", Ringlog::defaultFileSize},
      {"k", Ringlog::defaultFileSize},
      {"1k", Ringlog::defaultFileSize},
      {"2g", Ringlog::defaultFileSize},
      {"99999999999999999999999999", Ringlog::defaultFileSize},
      {"18446744073709551617k", Ringlog::defaultFileSize},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.sizeText ? tc.sizeText : "(null)");
    // The same name is opened again for each size, so a file left from the previous case must not
    // affect the next one's length.
    ASSERT_TRUE(Ringlog::initialize("size.rl", tc.sizeText, "", 0));
    EXPECT_EQ(Ringlog::theTraceFile->fileSize(), tc.size);
    const Contents c = readAll(dir_.file("size.rl"));
    EXPECT_TRUE(c.opened) << c.error;
    EXPECT_EQ(c.info.fileSize, tc.size);
    EXPECT_EQ(fs::file_size(dir_.file("size.rl")), tc.size);
  }
}

// Two call sites give two descriptors, and every third record has a pad of up to 297 characters.
// The mixed lengths make the wrap fall at changing places in a record.
void emitSequence(int i) {
  if (i % 3 == 0) {
    RINGLOG_AT("Wrap", ("seq ", " pad "), "ip", i, std::string(static_cast<std::size_t>(i % 300), 'p'));
  } else {
    RINGLOG_AT("Wrap", ("seq "), "i", i);
  }
}

TEST_F(RinglogTest, WrapKeepsNewestRecordsInOrderAndTheirDescriptors) {
  const std::string path = openFile("wrap.rl", "32k");
  constexpr int total = 20000;
  for (int i = 0; i < total; ++i) emitSequence(i);

  const Contents c = readAll(path);
  ASSERT_TRUE(c.opened) << c.error;
  EXPECT_EQ(c.error, "");
  ASSERT_FALSE(c.records.empty());
  ASSERT_LT(c.records.size(), static_cast<std::size_t>(total));
  // No record may go missing uncounted: those overwritten and those still readable add up to the
  // number written.
  EXPECT_EQ(c.info.overwritten + c.records.size(), static_cast<Vex::U64>(total));
  // The kept records are the newest ones. If 500 were left, the first would be number 19500 and
  // the list would run to 19999 without a gap.
  const int first = total - static_cast<int>(c.records.size());
  for (std::size_t k = 0; k < c.records.size(); ++k) {
    const int i = first + static_cast<int>(k);
    // The pad is cut at maxTextBytes on writing, so the expected text is cut the same way.
    const std::size_t pad = std::min<std::size_t>(static_cast<std::size_t>(i % 300), Ringlog::maxTextBytes);
    const std::string want =
        i % 3 == 0 ? "seq " + std::to_string(i) + " pad " + std::string(pad, 'p') : "seq " + std::to_string(i);
    ASSERT_EQ(c.records[k].text, want) << k;
    EXPECT_EQ(c.records[k].sourceUnit, "Wrap");
  }
  // Much more than one ring's worth went through, so the ring wrapped many
  // times and the old records really are gone.
  EXPECT_GT(first, total / 2);
}

int evaluations = 0;
// Counts its own calls, so a test can tell whether the macro evaluated its argument.
int counted() { return ++evaluations; }

TEST_F(RinglogTest, NothingIsWrittenOrEvaluatedWhileNoFileIsOpen) {
  // Reset here because the counter is global and would keep its value if the test ran twice in one
  // process.
  evaluations = 0;
  ASSERT_EQ(Ringlog::theTraceFile, nullptr);
  RINGLOG_AT("Unit", ("closed "), "i", counted());
  EXPECT_EQ(evaluations, 0);

  const std::string path = openFile("open.rl");
  RINGLOG_AT("Unit", ("open "), "i", counted());
  EXPECT_EQ(evaluations, 1);
  Ringlog::shutdown();
  EXPECT_EQ(Ringlog::theTraceFile, nullptr);
  RINGLOG_AT("Unit", ("shut "), "i", counted());
  EXPECT_EQ(evaluations, 1);
  // Goes round the macro's own check and calls record with no file open. It must return without
  // writing, as the single entry read back below shows.
  Ringlog::MsgDesc direct("Unit", 1, {"direct"}, "");
  Ringlog::record(direct);

  EXPECT_THAT(texts(readAll(path)), ::testing::ElementsAre("open 1"));
}

TEST_F(RinglogTest, SecondInitializeClosesTheFirstFile) {
  const std::string a = openFile("a.rl");
  emitCounted(1);
  const std::string b = openFile("b.rl");
  emitCounted(2);
  Ringlog::shutdown();
  EXPECT_THAT(texts(readAll(a)), ::testing::ElementsAre("count 1"));
  EXPECT_THAT(texts(readAll(b)), ::testing::ElementsAre("count 2"));
}

TEST_F(RinglogTest, FailedInitializeLeavesNothingOpen) {
  openFile("first.rl");
  envDir_.set(dir_.file("missing"));
  // The open fails, yet the file opened before is closed too. A failed initialize does not fall
  // back to the earlier trace.
  EXPECT_FALSE(Ringlog::initialize("x.rl", nullptr, nullptr, 0));
  EXPECT_EQ(Ringlog::theTraceFile, nullptr);

  envDir_.set(dir_.path());
  EXPECT_FALSE(Ringlog::initialize(nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(Ringlog::initialize("", nullptr, nullptr, 0));
  EXPECT_EQ(Ringlog::theTraceFile, nullptr);

  // A link planted where the file goes must not redirect the trace.
  const std::string victim = dir_.file("victim");
  writeBytes(victim, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(symlink(victim.c_str(), dir_.file("link.rl").c_str()), 0);
  EXPECT_FALSE(Ringlog::initialize("link.rl", nullptr, nullptr, 0));
  EXPECT_EQ(Ringlog::theTraceFile, nullptr);
  EXPECT_EQ(readBytes(victim), (std::vector<char>{'k', 'e', 'e', 'p'}));
}

TEST_F(RinglogTest, AFileThatCannotBeOpenedSaysWhyAndLeavesNothingBehind) {
  const std::string plainFile = dir_.file("plain");
  writeBytes(plainFile, {'x'});
  ASSERT_EQ(mkdir(dir_.file("folder.rl").c_str(), 0700), 0);
  ASSERT_EQ(symlink(plainFile.c_str(), dir_.file("link.rl").c_str()), 0);
  // Each reason is a prefix, because the system's error text may go on after it, as in "No such
  // file or directory".
  const struct {
    const char* what;
    std::string folder;
    const char* name;
    std::string reason;
  } cases[] = {
      {"no folder", dir_.file("missing"), "Kel.rl", "cannot create " + dir_.file("missing/Kel.rl") + ": No such file"},
      {"a file in the folder's place", plainFile, "Kel.rl", "cannot create " + plainFile + "/Kel.rl: Not a directory"},
      {"a link in the file's place", dir_.path(), "link.rl", "cannot create " + dir_.file("link.rl") + ": not a regular file"},
      {"a folder in the file's place", dir_.path(), "folder.rl", "cannot create " + dir_.file("folder.rl") + ": not a regular file"},
      {"no name", dir_.path(), "", "no file name"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    envDir_.set(tc.folder);
    const Ringlog::InitResult r = Ringlog::initialize(tc.name, nullptr, nullptr, 0);
    EXPECT_FALSE(r.opened);
    EXPECT_THAT(r.reason, ::testing::StartsWith(tc.reason));
    EXPECT_EQ(Ringlog::theTraceFile, nullptr);
  }
  // Just the three entries the test itself made are there, so a failed open leaves no half-made
  // file and removes nothing that stood in its way.
  EXPECT_THAT(dir_.entries(), ::testing::UnorderedElementsAre("plain", "folder.rl", "link.rl"));

  envDir_.set(dir_.path());
  const Ringlog::InitResult ok = Ringlog::initialize("good.rl", nullptr, nullptr, 0);
  EXPECT_TRUE(ok.opened);
  EXPECT_EQ(ok.reason, "");
}

// Writes into the file behind the writer's back, as another process would:
// the writer's mapping sees it at once.
void poke(const std::string& path, Vex::U64 offset, const void* bytes, std::size_t n) {
  // Opened without truncation, so bytes outside the written range keep their values.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, bytes, n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
  ::close(fd);
}

// Writes all eight bytes of v in the machine's byte order, so the offset must be that of a 64-bit
// header field.
void pokeField(const std::string& path, std::size_t offset, Ringlog::U64 v) { poke(path, offset, &v, sizeof v); }

// Writes to a given file instead of the global one, so that two trace files can be open side by
// side in one test. The kind letter in the argument must match the descriptor's.
void writeNumber(Ringlog::TraceFile& f, const Ringlog::MsgDesc& desc, int n) {
  const Ringlog::Arg a{'i', n, {}};
  f.write(desc, "i", &a, 1);
}

TEST_F(RinglogTest, ASecondWriterOfTheSameNameLeavesTheFirstItsOwnFile) {
  // Two agents given one name: the second opens while the first writes. The
  // first file is the larger, so a shortened one would fault the first writer.
  const std::string path = dir_.file("Kel.rl");
  std::string error;
  auto first = Ringlog::TraceFile::create(path, Ringlog::defaultFileSize, "first", 1, &error);
  ASSERT_TRUE(first) << error;
  const Ringlog::MsgDesc desc("Unit", 1, {"n="}, "i");
  writeNumber(*first, desc, 1);
  const std::string kept = dir_.file("first.rl");
  // A second hard link to the same file. When the next create gives the name Kel.rl to a new file,
  // the first one's data can still be read through this link.
  ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0) << "the first file, still reachable when it loses its name";

  auto second = Ringlog::TraceFile::create(path, Ringlog::minFileSize, "second", 2, &error);
  ASSERT_TRUE(second) << error;
  // The first writer goes on after the second has opened. Its record must land in its own file,
  // which keeps its full default size.
  writeNumber(*first, desc, 2);
  writeNumber(*second, desc, 3);

  const Contents a = readAll(kept);
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.info.text, "first");
  EXPECT_EQ(a.info.fileSize, Ringlog::defaultFileSize);
  EXPECT_THAT(texts(a), ::testing::ElementsAre("n=1", "n=2"));
  const Contents b = readAll(path);
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(b.info.text, "second");
  EXPECT_THAT(texts(b), ::testing::ElementsAre("n=3"));
  EXPECT_THAT(dir_.entries(), ::testing::UnorderedElementsAre("Kel.rl", "first.rl")) << "nothing made aside is left";
}

// Damage done to an open file, given its path and header; `fresh` when the
// writer must start the file afresh.
struct DamageCase {
  const char* what;
  void (*damage)(const std::string& path, const Ringlog::FileHeader& h);
  bool fresh;
};

// Found by the test framework through argument lookup. Without it a failing case would be printed
// as raw bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

#define FIELD(name) offsetof(Ringlog::FileHeader, name)

// Sets the length of the record at the tail.
void tailLength(const std::string& path, const Ringlog::FileHeader& h, Vex::U16 len) {
  const Vex::U8 b[2] = {static_cast<Vex::U8>(len & 0xff), static_cast<Vex::U8>(len >> 8)};
  // The tail is a running position and not an offset, so it is reduced by the ring capacity. Each
  // byte is placed on its own, since the two can lie on either side of the ring's end. The low
  // byte goes first, so a length of 3 is written as 3, 0.
  for (Ringlog::U64 i = 0; i < 2; ++i) poke(path, h.ringOffset + (h.tail + i) % h.ringCapacity, &b[i], 1);
}

using Header = Ringlog::FileHeader;
// A good file has the tail at or below the head and the head at most one ring capacity past the
// tail. Most cases break that rule, a record length or the geometry, and each must make the writer
// start afresh. The first case changes nothing and shows that a sound file is kept.
const DamageCase kDamageCases[] = {
    {"none", [](const std::string&, const Header&) {}, false},
    {"head below the tail", [](const std::string& p, const Header& h) { pokeField(p, FIELD(head), h.tail - 1); }, true},
    {"head more than a ring past the tail",
     [](const std::string& p, const Header& h) { pokeField(p, FIELD(head), h.tail + h.ringCapacity + 1); }, true},
    {"cursors at the top of their range",
     [](const std::string& p, const Header&) {
       // The two cursors are in order and just 4 apart, so a check of their distance alone would
       // accept them. They sit so near the 64-bit limit that adding a record's length would wrap.
       pokeField(p, FIELD(tail), ~Ringlog::U64{0} - 8);
       pokeField(p, FIELD(head), ~Ringlog::U64{0} - 4);
     },
     true},
    {"tail past the head", [](const std::string& p, const Header& h) { pokeField(p, FIELD(tail), h.head + 24); }, true},
    {"zero record length", [](const std::string& p, const Header& h) { tailLength(p, h, 0); }, true},
    {"record length below a record header", [](const std::string& p, const Header& h) { tailLength(p, h, 3); }, true},
    {"record length above any record", [](const std::string& p, const Header& h) { tailLength(p, h, 0xffff); }, true},
    {"descriptor area overfull",
     [](const std::string& p, const Header& h) { pokeField(p, FIELD(descUsed), h.descCapacity + 4096); }, true},
    {"geometry not the writer's",
     [](const std::string& p, const Header& h) { pokeField(p, FIELD(ringCapacity), h.ringCapacity * 2); }, true},
    {"magic gone", [](const std::string& p, const Header&) { pokeField(p, FIELD(magic), 0); }, true},
};

#undef FIELD

class RinglogDamage : public RinglogTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(RinglogDamage, TheWriterStartsADamagedFileAfreshAndNeverRunsPastIt) {
  // A full ring, so the next record has to drop the oldest one.
  const std::string path = openFile("damaged.rl", "32k");
  // A record with one number takes 24 bytes, so 2000 of them need 48000, more than the 32k file
  // can hold. The ring has to wrap, which the check on the tail confirms.
  for (int i = 0; i < 2000; ++i) RINGLOG_AT("Unit", ("n="), "i", i);
  Ringlog::FileHeader h{};
  const std::vector<char> bytes = readBytes(path);
  // The header is copied before the damage, so a case can work out its bad values from the
  // writer's real cursors and capacities.
  std::memcpy(&h, bytes.data(), sizeof h);
  ASSERT_GT(h.tail, 0u) << "the ring has wrapped";

  GetParam().damage(path, h);
  // A new descriptor makes the writer use the descriptor area as well as the ring. Otherwise the
  // overfull descriptor case would have nothing to trip on.
  const Ringlog::MsgDesc after("Unit", 2, {"after"}, "");  // a descriptor the file has not seen
  Ringlog::record(after);

  const Contents c = readAll(path);
  EXPECT_EQ(c.error, "");
  ASSERT_FALSE(c.records.empty());
  EXPECT_EQ(c.records.back().text, "after");
  if (GetParam().fresh) {
    EXPECT_THAT(texts(c), ::testing::ElementsAre("after"));
  } else {
    // The undamaged file loses just enough old records to fit the new one, so a great many must be
    // left.
    EXPECT_GT(c.records.size(), 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RinglogDamage, ::testing::ValuesIn(kDamageCases));

struct Opaque {};

// Mismatches written through RINGLOG do not compile.
static_assert(Ringlog::detail::kindsMatch(decltype(Ringlog::detail::kindList(std::string(), 1)){}, "pi"));
// The list type is taken with decltype and a fresh value made from it, so the arguments are not
// evaluated and the check can run at compile time. A wrong kind, too few and too many arguments
// all fail to match.
static_assert(!Ringlog::detail::kindsMatch(decltype(Ringlog::detail::kindList(1)){}, "p"));
static_assert(!Ringlog::detail::kindsMatch(decltype(Ringlog::detail::kindList(1)){}, "ii"));
static_assert(!Ringlog::detail::kindsMatch(decltype(Ringlog::detail::kindList(1, 2)){}, "i"));
static_assert(Ringlog::detail::kindsMatch(decltype(Ringlog::detail::kindList()){}, ""));
// A type that is neither number, enum nor text gets '?', which is not one of the letters i and p
// that the kind strings use.
static_assert(Ringlog::detail::kindOf<Opaque>() == '?');
static_assert(Ringlog::detail::kindOf<Vex::Name>() == 'p');
static_assert(Ringlog::detail::kindOf<Step>() == 'i');

TEST_F(RinglogTest, MismatchedKindsAreRefusedAtRunTime) {
  const std::string path = openFile("kinds.rl");
  Ringlog::MsgDesc number("Unit", 1, {"n="}, "i");
  Ringlog::MsgDesc pair("Unit", 2, {"a=", " b="}, "pi");
  Ringlog::MsgDesc bad("Unit", 3, {"bad"}, "x");
  Ringlog::MsgDesc tooMany("Unit", 4, {"many"}, "iiiiiiiiiiiiiiiii");
  EXPECT_FALSE(bad.valid());
  EXPECT_FALSE(tooMany.valid());

  // Six calls that must be refused: wrong kind, too few, too many, kinds in the wrong order, and
  // two descriptors that are not valid themselves. Each adds one to the refused counter and leaves
  // no record, and the two good calls after them still work.
  Ringlog::record(number, "text");
  Ringlog::record(number);
  Ringlog::record(number, 1, 2);
  Ringlog::record(pair, 1, "a");
  Ringlog::record(bad, 1);
  Ringlog::record(tooMany, 1);
  Ringlog::record(number, 5);
  Ringlog::record(pair, "x", 6);

  const Contents c = readAll(path);
  EXPECT_EQ(c.error, "");
  EXPECT_THAT(texts(c), ::testing::ElementsAre("n=5", "a=x b=6"));
  EXPECT_EQ(c.info.refused, 6u);
}

TEST_F(RinglogTest, ConcurrentWritersProduceWholeRecords) {
  const std::string path = openFile("threads.rl");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) RINGLOG_AT("Thread", ("t", " i"), "ii", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const Contents c = readAll(path);
  EXPECT_EQ(c.error, "");
  ASSERT_EQ(c.records.size(), 2000u);
  std::vector<int> next(4, 0);
  for (const auto& r : c.records) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(r.text.c_str(), "t%d i%d", &t, &i), 2) << r.text;
    // Guards the index into next, which has one slot per thread.
    ASSERT_TRUE(t >= 0 && t < 4);
    // Records of different threads may mix freely, but those of one thread must appear in the
    // order it wrote them, with none missing. Together with the total of 2000 this covers every
    // record.
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);
  }
}

class RinglogCorruptTest : public RinglogTest {
 protected:
  // A file of five equal records "n=0".."n=4" and its bytes.
  void SetUp() override {
    RinglogTest::SetUp();
    path_ = openFile("good.rl", "32k");
    for (int i = 0; i < 5; ++i) RINGLOG_AT("Unit", ("n="), "i", i);
    // Closed before the bytes are read, so they are the finished file.
    Ringlog::shutdown();
    bytes_ = readBytes(path_);
    const Contents c = readAll(path_);
    ASSERT_EQ(c.records.size(), 5u);
    // The ring is the last part of the file and the descriptor area lies directly before it, so
    // both offsets are worked out back from the end.
    ringOffset_ = c.info.fileSize - c.info.ringCapacity;
    descOffset_ = ringOffset_ - c.info.descCapacity;
    // Five records do not fill the ring, so the first one starts at its very beginning. Its first
    // two bytes are its length.
    std::memcpy(&recordLen_, bytes_.data() + ringOffset_, 2);
  }

  // Writes to a second name, so the good file and its bytes stay the same for the next case.
  Contents readMutated(const std::vector<char>& bytes) {
    const std::string p = dir_.file("bad.rl");
    writeBytes(p, bytes);
    return readAll(p);
  }

  std::string path_;
  std::vector<char> bytes_;
  std::size_t ringOffset_ = 0;
  std::size_t descOffset_ = 0;
  Vex::U16 recordLen_ = 0;
};

TEST_F(RinglogCorruptTest, UnreadableFilesAreRefused) {
  const std::vector<char> truncated(bytes_.begin(), bytes_.begin() + static_cast<long>(bytes_.size() / 2));
  std::vector<char> garbage(bytes_.size());
  // A fixed formula gives the same bytes on every run: 7, 138, 13 and so on.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 7) & 0xff);
  const std::vector<char> tiny(100, 0);
  std::vector<char> grown = bytes_;
  // The added bytes leave the header and records as they were, so the length alone is what must
  // give the file away.
  grown.resize(bytes_.size() + 4096);

  const struct {
    const char* label;
    std::vector<char> bytes;
  } cases[] = {
      {"empty", {}}, {"tiny", tiny}, {"truncated", truncated}, {"garbage", garbage}, {"grown", grown},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    const Contents c = readMutated(tc.bytes);
    EXPECT_FALSE(c.opened);
    EXPECT_NE(c.error, "");
    EXPECT_TRUE(c.records.empty());
  }
  Contents missing = readAll(dir_.file("does-not-exist.rl"));
  EXPECT_FALSE(missing.opened);
  EXPECT_THAT(missing.error, HasSubstr("does-not-exist.rl"));
  // A folder can exist and still not be a trace file, so it has to give an error as well.
  Contents folder = readAll(dir_.path());
  EXPECT_FALSE(folder.opened);
  EXPECT_NE(folder.error, "");
}

TEST_F(RinglogCorruptTest, DamagedRecordEndsReadingAfterTheValidPart) {
  ASSERT_EQ(recordLen_, 24u);  // header and one number
  const struct {
    const char* label;
    std::size_t offset;  // within the third record
    std::vector<char> value;
  } cases[] = {
      {"length too small", 0, {3, 0}},
      {"length past the head", 0, {static_cast<char>(0xf0), 0x7f}},
      {"length above any record", 0, {0x00, 0x20}},
      {"wrong argument count", 2, {9}},
      {"unknown descriptor", 4, {0x55, 0x55, 0x55, 0x55}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    std::vector<char> b = bytes_;
    // The third record starts 48 bytes into the ring, after two of 24. Within a record the length
    // is at 0, the argument count at 2 and the descriptor at 4. The two records in front are
    // untouched, so n=0 and n=1 must still be read before the error.
    std::memcpy(b.data() + ringOffset_ + 2 * recordLen_ + tc.offset, tc.value.data(), tc.value.size());
    const Contents c = readMutated(b);
    EXPECT_TRUE(c.opened);
    EXPECT_THAT(texts(c), ::testing::ElementsAre("n=0", "n=1"));
    EXPECT_THAT(c.error, HasSubstr("bad record"));
  }
}

TEST_F(RinglogCorruptTest, AnySingleByteDamageIsReadSafely) {
  // Every byte of the header and the descriptor, and every record byte, set
  // to values that stress lengths and counts. The sanitizer build turns any
  // stray access into a failure; here the reading must stay bounded.
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < 512; ++i) offsets.push_back(i);
  for (std::size_t i = 0; i < 64; ++i) offsets.push_back(descOffset_ + i);
  // Five records of 24 bytes give 120 offsets, after 512 for the header and 64 for the descriptor.
  // Each is tried with up to five values.
  for (std::size_t i = 0; i < 5u * recordLen_; ++i) offsets.push_back(ringOffset_ + i);
  const unsigned char values[] = {0x00, 0x01, 0x7f, 0x80, 0xff};
  std::size_t failures = 0;
  for (std::size_t off : offsets) {
    for (unsigned char v : values) {
      std::vector<char> b = bytes_;
      // Writing the value already there would damage nothing, so that pair is skipped.
      if (static_cast<unsigned char>(b[off]) == v) continue;
      b[off] = static_cast<char>(v);
      const Contents c = readMutated(b);
      ASSERT_LE(c.records.size(), 5u) << "offset " << off;
      // Two characters for "n=" and at most 20 for the number, the length of the lowest signed
      // 64-bit value with its minus sign.
      for (const auto& r : c.records) ASSERT_LE(r.text.size(), 2 + 20u) << "offset " << off;
      if (!c.error.empty()) ++failures;
    }
  }
  // Damage to the magic alone must always be noticed.
  EXPECT_GT(failures, 8u);
}

TEST_F(RinglogCorruptTest, BytesInMemoryReadAsTheFileReads) {
  Ringlog::RingReader r;
  ASSERT_TRUE(r.openBytes(std::vector<Vex::U8>(bytes_.begin(), bytes_.end()), "in memory"));
  EXPECT_EQ(r.info().fileSize, bytes_.size());
  std::vector<std::string> read;
  for (Ringlog::Record rec; r.next(rec);) read.push_back(rec.text);
  EXPECT_EQ(r.error(), "");
  EXPECT_EQ(read, texts(readAll(path_)));

  // The same reader is used again on purpose. A failed open has to clear the header details and
  // records of the one before, so that next() finds nothing to return.
  EXPECT_FALSE(r.openBytes(std::vector<Vex::U8>(100, 0), "in memory"));
  EXPECT_EQ(r.error(), "in memory: too short for a ring trace file");
  EXPECT_EQ(r.info().fileSize, 0u);  // nothing left of what was read before
  Ringlog::Record rec;
  EXPECT_FALSE(r.next(rec));
}

TEST_F(RinglogCorruptTest, DumpPrintsLinesOrFailsWithExitCodeTwo) {
  std::ostringstream out, err;
  EXPECT_EQ(Ringlog::dumpFile(path_, out, err), 0);
  EXPECT_EQ(err.str(), "");
  const std::string text = out.str();
  // One line for each record. Control bytes are escaped in the output, so newlines can be counted
  // as records.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  EXPECT_THAT(text, HasSubstr(" Unit:"));
  EXPECT_THAT(text, HasSubstr(" n=4\n"));

  std::vector<char> b = bytes_;
  // The low byte of the third record's length goes from 24 to 3, which is shorter than a record
  // header. The two lines before it are still printed, but the exit code is 2.
  b[ringOffset_ + 2 * recordLen_] = 3;
  const std::string bad = dir_.file("bad.rl");
  writeBytes(bad, b);
  std::ostringstream out2, err2;
  EXPECT_EQ(Ringlog::dumpFile(bad, out2, err2), 2);
  const std::string partial = out2.str();
  EXPECT_EQ(std::count(partial.begin(), partial.end(), '\n'), 2);
  EXPECT_THAT(err2.str(), HasSubstr("bad.rl"));

  // Long enough to get past the length check, so the refusal comes from the contents, and nothing
  // is printed to the normal output.
  writeBytes(bad, std::vector<char>(5000, 'z'));
  std::ostringstream out3, err3;
  EXPECT_EQ(Ringlog::dumpFile(bad, out3, err3), 2);
  EXPECT_EQ(out3.str(), "");
  EXPECT_THAT(err3.str(), HasSubstr("not a ring trace file"));
}

TEST_F(RinglogCorruptTest, DumpRefusesAFifoWithoutWaitingForAWriter) {
  const std::string fifo = dir_.file("fifo.rl");
  // Opening a fifo for reading normally blocks until someone opens it for writing, and nobody does
  // here. A dump that waited would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ostringstream out, err;
  EXPECT_EQ(Ringlog::dumpFile(fifo, out, err), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(err.str(), HasSubstr(fifo + ": not a regular file"));
}

}  // namespace
