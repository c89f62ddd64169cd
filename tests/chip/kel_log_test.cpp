/*
 * Checks the agent's log messages and trace points through what they leave in captured records.
 * The catalogue tests hold the built handles against a table of expected texts, in build order.
 * The message tests use handles of their own with a limit of one message a minute, which makes the
 * chosen rate-limit key visible: a second message is dropped exactly when it shares the key.
 * Arguments that count how often they are streamed show which texts are made at all, both for
 * suppressed messages and for trace points that are off.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture.h"
#include "kel/kel_log.h"
#include "kel/kel_trace.h"

namespace {

using Vex::LogHandle;
using Vex::LogSeverity;
using Vex::String8;

using TestSupport::CaptureLog;
using TestSupport::CaptureTrace;
using TestSupport::FakeClock;

// The counter lives outside the object because arguments are streamed as const; each streaming
// adds one, whether or not the text ends up in a record.
struct Counted {
  int* calls;
  const char* text;
  friend std::ostream& operator<<(std::ostream& os, const Counted& c) {
    ++*c.calls;
    return os << c.text;
  }
};

struct Expected {
  const char* name;
  int severity;
  const char* format;
  const char* explanation;
  const char* action;
};

// The rows stand in build order, and the tests depend on it: one pairs them by index with the
// handles, two compare the whole sequence of names.
const Expected catalogue[] = {
    {"SECURITY_HW_ENTROPY_START", 6, "Hardware entropy generation started.",
     "Notification that the hardware entropy generation is running.", Vex::NoActionRequired},
    {"SECURITY_HW_ENTROPY_STOP", 6, "Hardware entropy generation stopped.",
     "Notification that the hardware entropy generation is not running.", Vex::NoActionRequired},
    {"SECURITY_HW_ENTROPY_UNSUPPORTED", 4, "%s does not support hardware entropy generation.",
     "Hardware entropy generation not supported on platform for the given reason.",
     Vex::NoActionRequired},
    {"SECURITY_HW_ENTROPY_FATAL_ERROR", 3, "Hardware entropy generation failed: %s: %s",
     "Hardware entropy generation failed due to an unrecoverable error. The Kel agent will "
     "restart.",
     Vex::CallSupportIfPersists},
    {"SECURITY_HW_ENTROPY_ERROR", 3, "Hardware entropy generation is encountering errors: %s",
     "Hardware entropy generation is experiencing problems and the device is being reset. The "
     "SECURITY_HW_ENTROPY_RECOVER message will be logged when the device is functioning "
     "properly.",
     Vex::CallSupportIfPersists},
    {"SECURITY_HW_ENTROPY_RECOVER", 3, "Hardware entropy generation is now working properly.",
     "Hardware entropy was experiencing problems which have been corrected and the device is "
     "functioning properly again.",
     Vex::NoActionRequired},
};

std::vector<std::string> catalogueNamesInBuildOrder() {
  std::vector<std::string> out;
  for (const LogHandle* h : LogHandle::handles()) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It leaves out handles that do not belong to the catalogue, such as the TEST_ ones built in
    // this file.
    if (h->name().str().rfind("SECURITY_HW_ENTROPY_", 0) == 0) out.push_back(h->name().str());
  }
  return out;
}

// --- log catalogue -----------------------------------------------------------

TEST(KelLogCatalogue, SixHandlesWithTheirTexts) {
  Vex::LogHandle* const handles[] = {
      &Kel::logSecurityHwEntropyStart(),       &Kel::logSecurityHwEntropyStop(),
      &Kel::logSecurityHwEntropyUnsupported(), &Kel::logSecurityHwEntropyFatalError(),
      &Kel::logSecurityHwEntropyError(),       &Kel::logSecurityHwEntropyRecover(),
  };
  // A new message needs a row in the table, a handle in the list and a higher bound here, all at
  // the same position.
  for (std::size_t i = 0; i < 6; ++i) {
    const Expected& e = catalogue[i];
    const LogHandle& h = *handles[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(h.name(), String8(e.name));
    EXPECT_EQ(h.severity(), LogSeverity(e.severity));
    EXPECT_EQ(h.format(), String8(e.format));
    EXPECT_EQ(h.explanation(), String8(e.explanation));
    EXPECT_EQ(h.recommendedAction(), String8(e.action));
    EXPECT_EQ(h.rateLimitInterval(), 0.0);
    EXPECT_EQ(h.rateLimitCount(), 1.0);
    EXPECT_EQ(h.rateLimitArgs(), 0);
  }
  std::vector<std::string> names;
  for (const Expected& e : catalogue) names.push_back(e.name);
  EXPECT_EQ(catalogueNamesInBuildOrder(), names);
}

// The child reports through its exit code alone: 0 if the names come in table order both after the
// first access and after a second build. It leaves with _Exit, which skips the destructors of
// static objects.
TEST(KelLogCatalogueDeathTest, BuiltInCatalogueOrderWhicheverHandleIsAskedFirst) {
  // In this style the child runs the test binary afresh and so starts without any handle built by
  // an earlier test. A plain fork would inherit a finished catalogue, and which handle was asked
  // for first would no longer matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: ask for the last message first.
  EXPECT_EXIT(
      {
        Kel::logSecurityHwEntropyRecover();
        std::vector<std::string> names;
        for (const Expected& e : catalogue) names.push_back(e.name);
        const bool ok = catalogueNamesInBuildOrder() == names;
        Kel::kelLogCatalogueInit();  // a second build adds nothing
        std::_Exit(ok && catalogueNamesInBuildOrder() == names ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(KelLog, MessagesOfTheCatalogueReadAsTheyShould) {
  CaptureLog capture;
  Kel::logMessage(Kel::logSecurityHwEntropyUnsupported(), "Security chip firmware");
  Kel::logMessage(Kel::logSecurityHwEntropyFatalError(), "Memory allocation failed",
                  "response buffer");
  Kel::logMessage(Kel::logSecurityHwEntropyStart());
  ASSERT_EQ(capture.records.size(), 3u);
  EXPECT_EQ(capture.records[0].name, String8("SECURITY_HW_ENTROPY_UNSUPPORTED"));
  EXPECT_EQ(capture.records[0].text,
            String8("Security chip firmware does not support hardware entropy generation."));
  EXPECT_EQ(capture.records[1].text,
            String8("Hardware entropy generation failed: Memory allocation failed: response "
                    "buffer"));
  EXPECT_EQ(capture.records[1].args,
            (std::vector<String8>{"Memory allocation failed", "response buffer"}));
  EXPECT_EQ(capture.records[2].text, String8("Hardware entropy generation started."));
  // Without arguments the key is plainly 0, not the hash of a text.
  EXPECT_EQ(capture.records[2].keyHash, 0u);
  EXPECT_TRUE(capture.records[2].args.empty());
}

TEST(KelLog, MessageWithoutArgumentsUsesTheKeyZero) {
  FakeClock clock;
  CaptureLog capture;
  // A handle that allows one message per key and minute shows which key
  // the message took.
  LogHandle h("TEST_NO_ARGS", LogSeverity(6), "plain", "", Vex::NoActionRequired, 60.0, 1.0, 0);
  Kel::logMessage(h);
  ASSERT_EQ(capture.records.size(), 1u);
  EXPECT_EQ(capture.records[0].keyHash, 0u);
  // Key 0 has used up its one message while the handle's own id hash is still free, which shows
  // that the message was counted under 0 alone.
  EXPECT_FALSE(h.okToLog(0));
  EXPECT_TRUE(h.okToLog(h.idHash()));
  Kel::logMessage(h);
  EXPECT_EQ(capture.records.size(), 1u);
}

TEST(KelLog, NoKeyArgumentsGiveEveryMessageTheEmptyKey) {
  FakeClock clock;
  CaptureLog capture;
  LogHandle h("TEST_EMPTY_KEY", LogSeverity(3), "errors: %s", "", Vex::CallSupportIfPersists, 60.0,
              1.0, 0);
  Kel::logMessage(h, "bus timeout");
  Kel::logMessage(h, "something else entirely");
  // The two texts differ, but with no key arguments both messages fall under one key, and the
  // second is dropped within the same minute.
  ASSERT_EQ(capture.records.size(), 1u);
  EXPECT_EQ(capture.records[0].keyHash, Vex::stringHash(""));
  EXPECT_EQ(capture.records[0].text, String8("errors: bus timeout"));
  // For a message with arguments the limiter is asked with the handle's id hash XORed with the key
  // hash; that combination is already used up here.
  EXPECT_FALSE(h.okToLog(h.idHash() ^ Vex::stringHash("")));
  // The fake clock stands still unless moved, and exactly one full interval is enough to let the
  // next message through.
  clock.now += 60.0;
  Kel::logMessage(h, "something else entirely");
  EXPECT_EQ(capture.records.size(), 2u);

  // The catalogue's ERROR message keys on no argument either.
  Kel::logMessage(Kel::logSecurityHwEntropyError(), "status 0x41");
  ASSERT_EQ(capture.records.size(), 3u);
  EXPECT_EQ(capture.records[2].keyHash, Vex::stringHash(""));
}

TEST(KelLog, KeyArgumentsSeparateMessagesAndTheRestWaitForTheLimit) {
  FakeClock clock;
  CaptureLog capture;
  LogHandle h("TEST_KEYED", LogSeverity(3), "%s: %s", "", Vex::CallSupportIfPersists, 60.0, 1.0,
              1);
  int keyCalls = 0;
  int restCalls = 0;
  // The three messages take the keys "open", "open" and "write". The second is suppressed, so its
  // key argument is streamed but "EACCES" never is: three key calls, two for the rest.
  Kel::logMessage(h, Counted{&keyCalls, "open"}, Counted{&restCalls, "ENOENT"});
  Kel::logMessage(h, Counted{&keyCalls, "open"}, Counted{&restCalls, "EACCES"});
  Kel::logMessage(h, Counted{&keyCalls, "write"}, Counted{&restCalls, "EIO"});
  ASSERT_EQ(capture.records.size(), 2u);
  EXPECT_EQ(capture.records[0].text, String8("open: ENOENT"));
  EXPECT_EQ(capture.records[0].keyHash, Vex::stringHash("open"));
  EXPECT_EQ(capture.records[1].text, String8("write: EIO"));
  // The key is made every time; the rest only for messages let through.
  EXPECT_EQ(keyCalls, 3);
  EXPECT_EQ(restCalls, 2);
}

TEST(KelLog, KeyIsTheLeadingTextsJoinedAndNumbersAreStreamed) {
  FakeClock clock;
  CaptureLog capture;
  LogHandle h("TEST_JOINED", LogSeverity(4), "%s %s %s", "", Vex::NoActionRequired, 0.0, 1.0, 5);
  // The key is the streamed arguments set side by side without the format's blanks: "ab", 12 and
  // 2.5 give "ab122.5", while the message reads "ab 12 2.5".
  Kel::logMessage(h, "ab", 12, 2.5);
  ASSERT_EQ(capture.records.size(), 1u);
  EXPECT_EQ(capture.records[0].text, String8("ab 12 2.5"));
  // Five key arguments asked for, three given: all three form the key.
  EXPECT_EQ(capture.records[0].keyHash, Vex::stringHash("ab122.5"));
}

// --- trace ----------------------------------------------------------------

TEST(KelTrace, OneTraceHandleNamedKelPerProcess) {
  // An earlier test in this process may have built the handle already, so the count can start at 0
  // or 1. The test therefore allows at most one more instead of expecting an exact number.
  const Vex::U64 before = Vex::TraceHandle::builtCount("Kel");
  std::vector<Vex::TraceHandle*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Eight threads compete for the first access. Each writes only its own element of a vector that
  // is never resized, so no lock is needed, and the results are read after every thread has been
  // joined.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &Kel::kelTraceHandle(); });
  }
  for (std::thread& t : threads) t.join();
  for (Vex::TraceHandle* h : seen) EXPECT_EQ(h, &Kel::kelTraceHandle());
  const Vex::U64 after = Vex::TraceHandle::builtCount("Kel");
  EXPECT_GE(after, 1u);
  EXPECT_LE(after - before, 1u);
  Kel::kelTraceHandle();
  EXPECT_EQ(Vex::TraceHandle::builtCount("Kel"), after);
  EXPECT_EQ(Kel::kelTraceHandle().name(), String8("Kel"));
  EXPECT_EQ(&Kel::kelTraceHandle().facility(), &Vex::traceFacility("Kel"));
  EXPECT_EQ(Kel::traceUnknownName(), String8("<unknown>"));
}

TEST(KelTrace, PointsWriteKelRecordsOnlyWhenTheirLevelIsOn) {
  // This facility is shared by the whole process, so the test clears all levels before switching
  // on level 5 alone, and switches everything off again at the end.
  Vex::TraceFacility& f = Kel::kelTraceHandle().facility();
  f.levelsIs(0);
  f.levelIs(5, true);
  f.onIs(true);
  CaptureTrace capture;
  // A coverage stream makes points format their text even at a level that is off, so the check
  // that nothing was streamed holds only without one.
  ASSERT_EQ(Vex::coverageStream_, nullptr);
  int calls = 0;
  KEL_TRACE(9, "detail: " << Counted{&calls, "x"});
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(capture.records.empty());

  // Printed with twelve significant digits this gives 0.666666666667; a stream's default of six
  // would give 0.666667.
  const double len = 2.0 / 3.0;
  // clang-format off
  const int line = __LINE__; KEL_TRACE(5, "void Kel::KelSm::doCleanup() " << len << Counted{&calls, ""});
  // clang-format on
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(capture.records.size(), 1u);
  const Vex::TraceRecord& r = capture.records[0];
  EXPECT_EQ(r.facility, String8("Kel"));
  EXPECT_EQ(r.level, 5);
  EXPECT_EQ(r.unit, String8("KelSm"));
  // The number was taken with __LINE__ on the same source line as the trace point, so the two
  // statements must stay together on one line.
  EXPECT_EQ(r.line, line);
  EXPECT_EQ(r.function, String8("TestBody"));
  EXPECT_EQ(r.object, String8("<unknown>"));
  EXPECT_EQ(r.text, String8("void Kel::KelSm::doCleanup() 0.666666666667"));

  {
    std::ostringstream coverage;
    // With the stream set, the level 9 point is formatted although its level is off, which raises
    // the count to 2. Its text goes to this stream only, and the capture still holds one record.
    std::ostream* previous = std::exchange(Vex::coverageStream_, &coverage);
    KEL_TRACE(9, "detail: " << Counted{&calls, "x"});
    // The global pointer must be put back before the local stream goes out of scope, or later
    // trace points would write to a destroyed object.
    Vex::coverageStream_ = previous;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(capture.records.size(), 1u);
    EXPECT_THAT(coverage.str(), testing::StartsWith("Kel/9 KelSm:"));
    EXPECT_THAT(coverage.str(), testing::EndsWith(" TestBody <unknown>: detail: x\n"));
  }
  f.levelsIs(0);
  f.onIs(false);
}

}  // namespace
