/*
 * Checks the logging and tracing of Vex through its public calls: which messages a rate limit lets
 * pass, how records are formatted, which settings text is accepted, and when a trace point does
 * any work. Rate-limit tests set a fake clock by hand, so no test waits for a window to end.
 * Output is caught by capture objects that act for the span of a scope, or by redirecting standard
 * error where the default sink itself is tested. Trace facilities are shared by name across the
 * process, so tests use names of their own and set the switches they depend on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "vex/log.h"
#include "vex/trace.h"

namespace {

using Vex::LogHandle;
using Vex::LogSeverity;
using Vex::String8;
using Vex::TraceFacility;
using Vex::U16;
using Vex::U32;

using TestSupport::CaptureLog;
using TestSupport::CaptureTrace;
using TestSupport::FakeClock;

// Sends coverage output to its own stream for the span of a scope. The destructor puts back the
// pointer found at the start, so nested captures must end in reverse order.
class CoverageCapture {
 public:
  // Members are built before this body runs, so the global never points at an unbuilt stream.
  CoverageCapture() { previous_ = std::exchange(Vex::coverageStream_, &stream); }
  // Runs before the members are destroyed, so the global lets go of the stream while it still
  // exists.
  ~CoverageCapture() { Vex::coverageStream_ = previous_; }
  std::ostringstream stream;

 private:
  std::ostream* previous_;
};

// Counts how often a trace or log point turns it into text.
struct Counted {
  // A pointer, because the object is a temporary streamed as const: the count has to outlive it
  // and still be changeable.
  int* calls;
  friend std::ostream& operator<<(std::ostream& os, const Counted& c) {
    ++*c.calls;
    return os << "counted";
  }
};

// --- log handles ----------------------------------------------------------

TEST(LogHandle, RateLimitCountsEachKeyInItsOwnWindow) {
  FakeClock clock;
  // Windows of 10 s, two messages per key and window.
  LogHandle h("TEST_RATE", LogSeverity::warning_, "%s", "", Vex::NoActionRequired, 10.0, 2.0, 1);
  // The time is in seconds from a common start, not from the step before.
  struct Step {
    double at;
    U32 key;
    bool logged;
  };
  // Key 1 spends its two messages at 0 and 1 and is refused at 2, while key 2 has its own count.
  // At 10.0 the window opened at 0 is over, so an age equal to the interval already starts a new
  // one. The last step lies before the window opened at 10.0 and is logged although that window's
  // two messages are spent.
  const Step steps[] = {
      {0.0, 1, true},   {1.0, 1, true},  {2.0, 1, false}, {2.0, 2, true},  {9.9, 1, false},
      {9.9, 2, true},   {9.9, 2, false}, {10.0, 1, true}, {11.0, 1, true}, {12.0, 1, false},
      {5.0, 1, true},  // the clock went back: a new window
  };
  int suppressed = 0;
  for (const Step& s : steps) {
    clock.now = 1000.0 + s.at;
    EXPECT_EQ(h.okToLog(s.key), s.logged) << "at " << s.at << " key " << s.key;
    suppressed += s.logged ? 0 : 1;
  }
  // The count is a total over both keys: four steps are refused, three for key 1 and one for key
  // 2.
  EXPECT_EQ(h.suppressedCount(), static_cast<Vex::U64>(suppressed));
}

TEST(LogHandle, RateLimitParametersAtTheirEdges) {
  FakeClock clock;
  // An interval of zero switches the limit off, so the count of 1 has no effect.
  LogHandle unlimited("TEST_UNLIMITED", LogSeverity::info_, "x", "", Vex::NoActionRequired, 0.0,
                      1.0, 0);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(unlimited.okToLog(7));
  EXPECT_EQ(unlimited.suppressedCount(), 0u);

  // A count below one acts as one: the first message passes and the second is refused.
  LogHandle belowOne("TEST_BELOW_ONE", LogSeverity::info_, "x", "", Vex::NoActionRequired, 5.0,
                     0.0, 0);
  EXPECT_TRUE(belowOne.okToLog(7));
  EXPECT_FALSE(belowOne.okToLog(7));

  // The count is cut, not rounded: 2.9 allows two messages, where rounding would allow three.
  LogHandle fractional("TEST_FRACTION", LogSeverity::info_, "x", "", Vex::NoActionRequired, 5.0,
                       2.9, 0);
  EXPECT_TRUE(fractional.okToLog(7));
  EXPECT_TRUE(fractional.okToLog(7));
  EXPECT_FALSE(fractional.okToLog(7));
}

TEST(LogHandle, ManyKeysStayLimitedAndBounded) {
  FakeClock clock;
  LogHandle h("TEST_MANY", LogSeverity::info_, "x", "", Vex::NoActionRequired, 100.0, 1.0, 1);
  // Three times the limit, so the handle must drop old keys on the way. Each key is new when asked
  // for and passes its first message.
  const U32 keys = 3 * LogHandle::maxRateLimitKeys;
  for (U32 k = 0; k < keys; ++k) EXPECT_TRUE(h.okToLog(k)) << k;
  // The newest key is still remembered; keys past the limit were forgotten
  // rather than kept without bound.
  EXPECT_FALSE(h.okToLog(keys - 1));
  clock.now += 100.0;
  EXPECT_TRUE(h.okToLog(keys - 1));
}

TEST(LogHandle, KeepsItsConstructorArgumentsAndIdHash) {
  LogHandle h("TEST_ARGS", LogSeverity::error_, "a %s b", "why", Vex::CallSupportIfPersists, 2.5,
              3.0, 4);
  EXPECT_EQ(h.name(), String8("TEST_ARGS"));
  EXPECT_EQ(h.severity(), LogSeverity::error_);
  EXPECT_EQ(h.format(), String8("a %s b"));
  EXPECT_EQ(h.explanation(), String8("why"));
  EXPECT_EQ(h.recommendedAction(), String8(Vex::CallSupportIfPersists));
  EXPECT_EQ(h.rateLimitInterval(), 2.5);
  EXPECT_EQ(h.rateLimitCount(), 3.0);
  EXPECT_EQ(h.rateLimitArgs(), 4);
  EXPECT_EQ(h.idHash(), Vex::stringHash("TEST_ARGS"));
  EXPECT_NE(h.idHash(), Vex::stringHash("TEST_ARGT"));
}

TEST(LogHandle, StringHashIsFnv1a) {
  EXPECT_EQ(Vex::stringHash(""), 0x811c9dc5u);
  // One round of the hash: the start value is XORed with the byte 0x61, then multiplied by the
  // 32-bit FNV prime 0x01000193, modulo 2^32.
  EXPECT_EQ(Vex::stringHash("a"), 0xe40c292cu);
  EXPECT_EQ(Vex::stringHash("foobar"), 0xbf9cf968u);
  // The explicit length keeps the zero byte and the b in the string. The next check shows that
  // hashing does not stop at the zero.
  EXPECT_EQ(Vex::stringHash(String8("a\0b", 3)), Vex::stringHash(String8("a\0b", 3)));
  EXPECT_NE(Vex::stringHash(String8("a\0b", 3)), Vex::stringHash("a"));
}

TEST(LogHandle, HandlesAreListedInBuildOrderWhileAlive) {
  // The list covers the live handles of the whole process, so only names starting with this test's
  // prefix are kept; rfind from position 0 is a prefix test.
  auto names = [] {
    std::vector<std::string> out;
    for (const LogHandle* h : LogHandle::handles()) {
      if (h->name().str().rfind("TEST_LIST_", 0) == 0) out.push_back(h->name().str());
    }
    return out;
  };
  {
    // B is built before A so that build order differs from alphabetical order, and a list sorted
    // by name would fail.
    LogHandle b("TEST_LIST_B", LogSeverity::info_, "", "", Vex::NoActionRequired, 0.0, 1.0, 0);
    LogHandle a("TEST_LIST_A", LogSeverity::info_, "", "", Vex::NoActionRequired, 0.0, 1.0, 0);
    EXPECT_THAT(names(), testing::ElementsAre("TEST_LIST_B", "TEST_LIST_A"));
  }
  EXPECT_THAT(names(), testing::IsEmpty());
}

TEST(LogSink, CaptureSinkGetsTheRecordAndIsUninstalled) {
  LogHandle h("TEST_SINK", LogSeverity::warning_, "%s failed: %s", "", Vex::NoActionRequired, 0.0,
              1.0, 0);
  {
    CaptureLog capture;
    const std::vector<String8> args{"open", "no such file"};
    h.log(42, args);
    ASSERT_EQ(capture.records.size(), 1u);
    const Vex::LogRecord& r = capture.records[0];
    EXPECT_EQ(r.handle, &h);
    EXPECT_EQ(r.name, String8("TEST_SINK"));
    EXPECT_EQ(r.severity, LogSeverity::warning_);
    EXPECT_EQ(r.keyHash, 42u);
    EXPECT_EQ(r.args, args);
    EXPECT_EQ(r.text, String8("open failed: no such file"));
    // Installing returns the sink that was there.
    EXPECT_EQ(Vex::logSinkIs(&capture), &capture);
  }
  EXPECT_EQ(Vex::logSinkIs(nullptr), nullptr);
}

TEST(LogSink, DefaultSinkWritesOneLineOnStandardError) {
  LogHandle h("TEST_STDERR", LogSeverity::error_, "bad: %s", "", Vex::NoActionRequired, 0.0, 1.0,
              0);
  const String8 arg("two\nlines");
  testing::internal::CaptureStderr();
  h.log(0, &arg, 1);
  const std::string out = testing::internal::GetCapturedStderr();
  // The line break inside the argument comes out as a backslash and an n, which keeps the record
  // on one line.
  EXPECT_EQ(out, "TEST_STDERR ERROR: bad: two\\nlines\n");
}

TEST(LogFormat, FieldsAndArgumentsThatDoNotMatchAreSafe) {
  const String8 args[] = {"A", "B", "C"};
  struct Case {
    const char* format;
    std::size_t count;
    const char* expected;
  };
  // Only %s takes an argument, so in "%d %x %s" the first argument goes to the third field and the
  // others are copied as they stand. Fields without an argument become empty, and surplus
  // arguments are dropped.
  const Case cases[] = {
      {"%s and %s", 2, "A and B"},
      {"%s and %s and %s and %s", 1, "A and  and  and "},
      {"%s", 3, "A"},
      {"no fields", 3, "no fields"},
      {"100%% %s", 1, "100% A"},
      {"%d %x %s", 1, "%d %x A"},
      {"trailing %", 0, "trailing %"},
      {"%s%s%s", 0, ""},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Vex::logFormat(c.format, args, c.count), String8(c.expected)) << c.format;
  }
  // A null argument array is treated as no arguments whatever the count says.
  EXPECT_EQ(Vex::logFormat("%s|%s", nullptr, 5), String8("|"));
}

TEST(LogSeverity, NamesOfTheScale) {
  // Casting from numbers ties the names to the numeric scale, so renumbering the enumerators fails
  // here.
  EXPECT_EQ(Vex::logSeverityName(LogSeverity(3)), String8("ERROR"));
  EXPECT_EQ(Vex::logSeverityName(LogSeverity(4)), String8("WARNING"));
  EXPECT_EQ(Vex::logSeverityName(LogSeverity(6)), String8("INFO"));
  EXPECT_EQ(Vex::logSeverityName(LogSeverity(0)), String8("EMERGENCY"));
  EXPECT_EQ(Vex::logSeverityName(LogSeverity(7)), String8("DEBUG"));
  EXPECT_EQ(Vex::logSeverityName(LogSeverity(42)), String8("LogSeverity(42)"));
}

// --- trace settings ---------------------------------------------------------

constexpr U16 lv(std::initializer_list<int> levels) {
  // Bit n stands for level n: levels 0, 2 and 5 give 1 + 4 + 32 = 37.
  U16 m = 0;
  for (int l : levels) m = static_cast<U16>(m | (1u << l));
  return m;
}

TEST(TraceSettings, ParseTable) {
  using S = Vex::TraceSetting;
  struct Case {
    const char* text;
    std::vector<S> expected;
  };
  const U16 all = TraceFacility::allLevels;
  // A comma both continues a level list and separates entries: in "Kel/0,2-3,Foo/7" the 2-3 still
  // belongs to Kel, while Foo/7 starts anew. In "Kel,3" no level list was opened, so the 3 is
  // dropped and Kel keeps all levels. An entry left with no valid level disappears as a whole.
  const Case cases[] = {
      {"", {}},
      {"Kel/0-9", {{"Kel", all}}},
      {"Kel/0,2,5", {{"Kel", lv({0, 2, 5})}}},
      {"Kel", {{"Kel", all}}},
      {"*/0-2", {{"*", lv({0, 1, 2})}}},
      {"Kel/9,*/0-2", {{"Kel", lv({9})}, {"*", lv({0, 1, 2})}}},
      {"Kel/0,2-3,Foo/7", {{"Kel", lv({0, 2, 3})}, {"Foo", lv({7})}}},
      {" Kel / 5 , 7 ", {{"Kel", lv({5, 7})}}},
      {"Kel,Foo/1", {{"Kel", all}, {"Foo", lv({1})}}},
      // Bad entries and bad level items are left out, the rest is kept.
      {"Kel/10", {}},
      {"Kel/5-2", {}},
      {"Kel/", {}},
      {"/3", {}},
      {"Kel/0,12,9", {{"Kel", lv({0, 9})}}},
      {"Kel/1-2-3,Foo/4", {{"Foo", lv({4})}}},
      {"3,Kel/4", {{"Kel", lv({4})}}},
      {"Kel,3", {{"Kel", all}}},
      {",,Kel/1,,", {{"Kel", lv({1})}}},
      {"Kel/-,Foo/-3", {}},
      {"Kel/0/1", {}},
      {"Kel/007", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Vex::traceSettingsParse(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(TraceSettings, GarbageNeverCrashes) {
  std::string text;
  // A fixed seed makes each run try the same texts, so a failure can be repeated.
  unsigned seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    seed = seed * 1103515245u + 12345u;
    const char alphabet[] = "Kel*/,-0123456789 \t\n\x01\xff";
    // The high bits are used because the low bits of such a generator repeat after short periods.
    // The subtraction leaves out the terminating zero.
    text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    // At 41 characters the oldest 7 go, leaving 34, so the parser sees a sliding window of at most
    // 40.
    if (text.size() > 40) text.erase(0, 7);
    for (const Vex::TraceSetting& s : Vex::traceSettingsParse(text)) {
      EXPECT_NE(s.levels, 0u);
      EXPECT_EQ(s.levels & ~TraceFacility::allLevels, 0u);
      EXPECT_FALSE(s.facility.empty());
    }
  }
}

TEST(TraceSettings, AppliedToExistingAndNewFacilities) {
  TraceFacility& before = Vex::traceFacility("TestApplyBefore");
  Vex::traceSettingsIs("TestApplyBefore/1,3,TestApplyAfter");
  EXPECT_TRUE(before.on());
  EXPECT_EQ(before.levels(), lv({1, 3}));
  // First looked up after the settings were made, so they must be remembered for facilities still
  // to come. Its entry has no level list and therefore means all levels.
  TraceFacility& after = Vex::traceFacility("TestApplyAfter");
  EXPECT_TRUE(after.on());
  EXPECT_EQ(after.levels(), TraceFacility::allLevels);
  TraceFacility& other = Vex::traceFacility("TestApplyOther");
  EXPECT_FALSE(other.on());
  EXPECT_EQ(other.levels(), 0u);
  // With no setting for its name, a facility asked for with true starts switched on at level 0
  // only.
  TraceFacility& loud = Vex::traceFacility("TestApplyLoud", true);
  EXPECT_TRUE(loud.on());
  EXPECT_EQ(loud.levels(), lv({0}));

  Vex::traceSettingsIs("*/8");
  EXPECT_EQ(before.levels(), lv({8}));
  EXPECT_EQ(other.levels(), lv({8}));
  EXPECT_EQ(loud.levels(), lv({8}));
  // Earlier settings do not linger: each facility falls back to its own default, off for the first
  // and on for the loud one.
  Vex::traceSettingsIs("");
  EXPECT_FALSE(before.on());
  EXPECT_EQ(before.levels(), 0u);
  EXPECT_TRUE(loud.on());
}

TEST(TraceSettingsDeathTest, ReadFromVexTraceOnceAtFirstUse) {
  // A plain fork would inherit tracing already set up by earlier tests. Failed expectations in the
  // child would not reach the parent, so the exit code carries the result. EnvFac gets the levels
  // of both entries that match it, 2, 4, 5 and 9; EnvOther gets only 9, since the second setenv
  // comes too late.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is a fresh process, so this is its first use of tracing.
  EXPECT_EXIT(
      {
        setenv("VEX_TRACE", "EnvFac/2,4-5, */9,bad/x", 1);
        TraceFacility& f = Vex::traceFacility("EnvFac");
        setenv("VEX_TRACE", "EnvOther/0", 1);
        TraceFacility& g = Vex::traceFacility("EnvOther");
        const bool ok = f.on() && f.levels() == lv({2, 4, 5, 9}) && g.on() && g.levels() == lv({9});
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// --- trace facilities, handles and points -----------------------------------

TEST(TraceFacility, SwitchesAndLevelsOutOfRange) {
  TraceFacility& f = Vex::traceFacility("TestSwitches");
  f.levelsIs(0);
  f.onIs(false);
  // Levels can be set while the switch is off; a level is enabled only when both agree.
  f.levelIs(4, true);
  EXPECT_TRUE(f.level(4));
  EXPECT_FALSE(f.enabled(4));  // the on switch is off
  f.onIs(true);
  EXPECT_TRUE(f.enabled(4));
  EXPECT_FALSE(f.enabled(3));
  f.levelIs(4, false);
  EXPECT_FALSE(f.enabled(4));
  // Levels outside 0 to 9 are ignored, so the mask stays empty.
  f.levelIs(10, true);
  f.levelIs(-1, true);
  EXPECT_EQ(f.levels(), 0u);
  f.levelsIs(0xffff);
  EXPECT_EQ(f.levels(), TraceFacility::allLevels);
  EXPECT_FALSE(f.enabled(10));
  EXPECT_FALSE(f.enabled(-1));
  EXPECT_TRUE(f.enabled(9));
}

TEST(TraceHandle, HandlesOfOneNameShareTheFacility) {
  // The count runs for the whole process, so the test compares against where it started.
  const Vex::U64 before = Vex::TraceHandle::builtCount("TestShared");
  Vex::TraceHandle a("TestShared", false);
  Vex::TraceHandle b("TestShared", true);
  EXPECT_EQ(&a.facility(), &b.facility());
  EXPECT_EQ(&a.facility(), &Vex::traceFacility("TestShared"));
  EXPECT_EQ(a.name(), String8("TestShared"));
  EXPECT_EQ(Vex::TraceHandle::builtCount("TestShared"), before + 2);
  EXPECT_EQ(Vex::TraceHandle::builtCount("TestNeverBuilt"), 0u);
}

TEST(TracePoint, SwitchedOffPointComposesNoText) {
  Vex::TraceHandle handle("TestOff", false);
  handle.facility().levelsIs(lv({2}));
  handle.facility().onIs(true);
  CaptureTrace capture;
  // With a coverage stream in place even switched-off points compose their text, and the zero
  // counts below would not hold.
  ASSERT_EQ(Vex::coverageStream_, nullptr);
  int calls = 0;
  int objectCalls = 0;
  // Counts evaluations of the object argument, to show that the macro leaves it alone when the
  // point is off.
  auto object = [&] {
    ++objectCalls;
    return String8("obj");
  };
  VEX_TRACE_POINT(handle, 9, object(), "Unit", "n: " << Counted{&calls});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(objectCalls, 0);
  EXPECT_TRUE(capture.records.empty());

  VEX_TRACE_POINT(handle, 2, object(), "Unit", "n: " << Counted{&calls});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(objectCalls, 1);
  ASSERT_EQ(capture.records.size(), 1u);
  EXPECT_EQ(capture.records[0].text, String8("n: counted"));

  handle.facility().onIs(false);
  VEX_TRACE_POINT(handle, 2, object(), "Unit", "n: " << Counted{&calls});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(capture.records.size(), 1u);
}

TEST(TracePoint, RecordCarriesItsPlaceAndTwelveDigits) {
  Vex::TraceHandle handle("TestRecord", false);
  handle.facility().levelsIs(lv({5}));
  handle.facility().onIs(true);
  CaptureTrace capture;
  const double third = 1.0 / 3.0;
  // clang-format off
  const int line = __LINE__; VEX_TRACE_POINT(handle, 5, String8("<unknown>"), "Unit", "x=" << third << " y=" << 2.5);
  // clang-format on
  ASSERT_EQ(capture.records.size(), 1u);
  const Vex::TraceRecord& r = capture.records[0];
  EXPECT_EQ(r.facility, String8("TestRecord"));
  EXPECT_EQ(r.level, 5);
  EXPECT_EQ(r.unit, String8("Unit"));
  EXPECT_EQ(r.line, line);
  // The body of a TEST is a member function that GoogleTest names TestBody.
  EXPECT_EQ(r.function, String8("TestBody"));
  EXPECT_EQ(r.object, String8("<unknown>"));
  EXPECT_EQ(r.text, String8("x=0.333333333333 y=2.5"));
  // The line has no line break at its end; the sink and the coverage stream add one.
  EXPECT_EQ(Vex::traceRecordLine(r),
            String8("TestRecord/5 Unit:" + std::to_string(line) +
                    " TestBody <unknown>: x=0.333333333333 y=2.5"));
}

TEST(TracePoint, CoverageStreamGetsRecordsOfSwitchedOffPoints) {
  Vex::TraceHandle handle("TestCoverage", false);
  handle.facility().levelsIs(lv({0}));
  handle.facility().onIs(true);
  CaptureTrace capture;
  CoverageCapture coverage;
  int calls = 0;
  // The trace point must stay on the very next line, or the expected line number is wrong.
  const int line = __LINE__ + 1;
  VEX_TRACE_POINT(handle, 9, String8("o"), "Unit", "off " << Counted{&calls});
  // The point is off, yet its text is composed once for the coverage stream; the sink still gets
  // nothing.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(capture.records.empty());
  EXPECT_EQ(coverage.stream.str(),
            "TestCoverage/9 Unit:" + std::to_string(line) + " TestBody o: off counted\n");

  VEX_TRACE_POINT(handle, 0, String8("o"), "Unit", "on");
  EXPECT_EQ(capture.records.size(), 1u);
  EXPECT_THAT(coverage.stream.str(), testing::EndsWith(" TestBody o: on\n"));
}

TEST(TracePoint, DirectHelperCallWithEnabledFalseWritesOnlyCoverage) {
  TraceFacility& f = Vex::traceFacility("TestHelper");
  CaptureTrace capture;
  std::ostringstream text;
  text << "t";
  Vex::traceHelper(f, "obj", text, 3, false, "U", 7, "fn");
  EXPECT_TRUE(capture.records.empty());
  {
    CoverageCapture coverage;
    Vex::traceHelper(f, "obj", text, 3, false, "U", 7, "fn");
    EXPECT_EQ(coverage.stream.str(), "TestHelper/3 U:7 fn obj: t\n");
    EXPECT_TRUE(capture.records.empty());
  }
  // The flag passed by the caller decides whether the sink gets a record; this test never sets the
  // facility's own switch or levels.
  Vex::traceHelper(f, "obj", text, 3, true, "U", 7, "fn");
  EXPECT_EQ(capture.records.size(), 1u);
}

TEST(TraceSink, DefaultSinkWritesOneLineOnStandardError) {
  TraceFacility& f = Vex::traceFacility("TestStderr");
  std::ostringstream text;
  text << "a\nb";
  testing::internal::CaptureStderr();
  // No capture is installed here, so the record goes to the default sink.
  Vex::traceHelper(f, "<unknown>", text, 2, true, "KelSm", 12, "doReset");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TestStderr/2 KelSm:12 doReset <unknown>: a\\nb\n");
}

}  // namespace
