/*
 * Drives KelSm through its start-up against a simulated chip: waiting in init for a chip, the
 * reset pulse, the version read, the probe and idle, together with ways in which these steps fail
 * or are cut short. Settings that the start-up depends on go in before build(), because build()
 * already starts the state machine. From there the tests move simulated time with advance(),
 * advanceTo() or settle(). What happened is then read from the agent state, the status counters,
 * the recorded bus traffic and the traces.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kel/kel_trace.h"
#include "sim_driver.h"

namespace {

using Kel::KelSm;
using TestSupport::CaptureTrace;
using TestSupport::ScopedEnv;
using TestSupport::SimDriver;
using TestSupport::TraceLevels;
using testing::ElementsAre;

Vex::TraceFacility& kelFacility() { return Kel::kelTraceHandle().facility(); }

long countOf(const std::vector<std::string>& texts, const std::string& text) {
  return std::count(texts.begin(), texts.end(), text);
}

TEST(KelSmStart, AbsentChipIsLookedForAgainEverySecond) {
  SimDriver d;
  // Neither a reset output nor a pin is left, so the driver stays in init and looks again on a
  // one-second timer.
  d.config->resetIs(nullptr);
  d.config->resetPinConfigIs(nullptr);
  TraceLevels levels(kelFacility(), 1u << 9);
  CaptureTrace trace;
  KelSm& sm = d.build();
  EXPECT_EQ(sm.agentState(), KelSm::init_);
  EXPECT_EQ(sm.clockWatcher()->timeMin(), d.now() + 1.0);
  const double start = d.now();
  Vex::activityManager()->advanceTo(start + 1.0);
  EXPECT_EQ(countOf(trace.texts(), "handleTimeout: timeout occurred during init state"), 1);
  EXPECT_EQ(sm.clockWatcher()->timeMin(), start + 2.0);
  // Time-outs fall at 2, 3 and 4 seconds here, which with the first makes 4: each one sets the
  // timer a second further.
  Vex::activityManager()->advanceTo(start + 4.0);
  EXPECT_EQ(countOf(trace.texts(), "handleTimeout: timeout occurred during init state"), 4);
  EXPECT_EQ(sm.agentState(), KelSm::init_);
  EXPECT_TRUE(d.wire().empty());
}

struct PresenceCase {
  const char* name;
  enum Line { gpoPresent, gpoAbsent, pinOnly } line;
  // Setting it has the line pulsed even where the output says absent or only the pin exists; left
  // unset, the line is pulsed only for an output that is present. A machine with a name, such as
  // "vm-7" further down, is a separate case that skips the pulse altogether.
  std::optional<std::string> vmid;
  bool pulse;
};

class KelSmPresence : public testing::TestWithParam<PresenceCase> {};

TEST_P(KelSmPresence, DecidesWhetherTheResetLineIsPulsed) {
  const PresenceCase& c = GetParam();
  SimDriver d;
  ScopedEnv vmid("SIMULATION_VMID", c.vmid);
  if (c.line == PresenceCase::pinOnly) d.config->resetIs(nullptr);
  if (c.line == PresenceCase::gpoAbsent) d.gpo->impl()->presentIs(false);
  KelSm& sm = d.build();
  EXPECT_EQ(sm.agentState(), c.pulse ? KelSm::reset_ : KelSm::init_);
  EXPECT_EQ(d.chip().inReset(), c.pulse);
  // The reset runs as a routine that remembers where it waits: the vexWait_0 case while the line
  // is held, vexWait_1 after its release, and the null case when no pulse is running.
  EXPECT_EQ(sm.vex_doReset_CurrentCase(), c.pulse ? KelSm::vex_doReset_vexWait_0_Case_ : KelSm::vex_doReset_NullCase_);
  // The pin is the line only when there is no reset output.
  EXPECT_EQ(d.pin->value(), c.pulse && c.line == PresenceCase::pinOnly ? 1u : 0u);
  EXPECT_EQ(d.gpo->impl()->output(), c.pulse && c.line != PresenceCase::pinOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmPresence,
    testing::Values(PresenceCase{"OutputPresent", PresenceCase::gpoPresent, std::nullopt, true},
                    PresenceCase{"OutputAbsentSimulatedMachine", PresenceCase::gpoAbsent, "", true},
                    PresenceCase{"OutputAbsent", PresenceCase::gpoAbsent, std::nullopt, false},
                    PresenceCase{"PinOnly", PresenceCase::pinOnly, std::nullopt, false},
                    PresenceCase{"PinOnlySimulatedMachine", PresenceCase::pinOnly, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

class KelSmCompletionTiming : public testing::TestWithParam<bool> {};

// The bus reports each outcome either once its bus time has passed or on the
// loop's next turn; the driver must come up either way.
TEST_P(KelSmCompletionTiming, StartUpReachesIdleWithItsChecksComplete) {
  SimDriver d;
  d.bus->reportAtOnceIs(GetParam());
  KelSm& sm = d.build();
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(sm.agentState(), KelSm::idle_);
  EXPECT_TRUE(d.status->checksComplete());
  EXPECT_EQ(d.securityStatus->securityChipVersion(), Vex::String8("SIM-KEL 1.0.0"));
  EXPECT_EQ(d.status->totalChipResets(), 1u);
  EXPECT_EQ(d.status->cmdSuccess(), 2u);
  EXPECT_EQ(d.status->chipSmbusFails() + d.status->cmdFails() + d.status->xidMismatchErrors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSmCompletionTiming, testing::Bool(),
                         [](const auto& info) { return info.param ? "ReportedAtOnce" : "AfterBusTime"; });

TEST(KelSmStart, NamedSimulatedMachineSkipsThePulseAndReadsTheVersionAtOnce) {
  SimDriver d;
  ScopedEnv vmid("SIMULATION_VMID", "vm-7");
  KelSm& sm = d.build();
  EXPECT_EQ(sm.agentState(), KelSm::call_) << "init, reset and idle all passed inside construction";
  EXPECT_FALSE(d.gpo->impl()->output());
  EXPECT_FALSE(d.chip().inReset());
  EXPECT_EQ(d.status->totalChipResets(), 0u);
  EXPECT_EQ(d.status->currentChipResets(), 0u);
  // Only the version read's first write is out when build() returns; the rest of the command needs
  // the loop to turn.
  EXPECT_THAT(d.wire(), ElementsAre("w1=0"));
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(d.status->checksComplete());
  EXPECT_EQ(d.status->totalChipResets(), 0u);
}

TEST(KelSmStart, PulseHasTwoPhasesThenTheChecksRunAndTheDriverSitsIdle) {
  SimDriver d;
  d.config->cmdCompletionPollIs(250);
  KelSm& sm = d.build();
  const double t = d.now();
  // The line is held for 0.5 s, and another 0.5 s passes after its release before the first
  // command. Looking 0.01 s before each end and exactly at it pins both phases: released at t +
  // 0.5, idle entered at t + 1.0. The pulse is counted only at the second end.
  const double released = t + 0.5;
  EXPECT_TRUE(d.chip().inReset());
  Vex::activityManager()->advanceTo(released - 0.01);
  EXPECT_TRUE(d.chip().inReset());
  Vex::activityManager()->advanceTo(released);
  EXPECT_FALSE(d.chip().inReset());
  EXPECT_EQ(sm.agentState(), KelSm::reset_);
  EXPECT_EQ(sm.vex_doReset_CurrentCase(), KelSm::vex_doReset_vexWait_1_Case_);
  Vex::activityManager()->advanceTo(released + 0.5 - 0.01);
  EXPECT_EQ(sm.agentState(), KelSm::reset_);
  EXPECT_EQ(d.status->totalChipResets(), 0u);
  Vex::activityManager()->advanceTo(released + 0.5);
  EXPECT_EQ(sm.agentState(), KelSm::call_) << "the version read starts at the idle entry";
  EXPECT_EQ(sm.vex_doReset_CurrentCase(), KelSm::vex_doReset_NullCase_);
  EXPECT_EQ(sm.doReset_TimerWatcher()->timeMin(), Vex::infinity);
  EXPECT_EQ(d.status->totalChipResets(), 1u);
  EXPECT_EQ(d.status->currentChipResets(), 1u);

  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.securityStatus->securityChipVersion(), Vex::String8("SIM-KEL 1.0.0"));
  EXPECT_TRUE(d.status->rngCapable());
  EXPECT_TRUE(d.securityStatus->entropySourceHardwareSupported());
  EXPECT_TRUE(d.status->checksComplete());
  EXPECT_EQ(d.status->currentChipResets(), 0u) << "a successful command clears the run of resets";
  EXPECT_EQ(d.status->totalChipResets(), 1u);
  EXPECT_EQ(d.status->cmdSuccess(), 2u);
  // Each command writes register 1, then its code to register 0, reads one byte each from
  // registers 2 and 3, and takes 32 bytes from register 8. Code 1 is the version read and 95 the
  // probe; the value written to register 1 goes from 0 to 1 between them.
  EXPECT_THAT(d.wire(), ElementsAre("w1=0", "w0=1", "r2x1", "r3x1", "r8x32", "w1=1", "w0=95", "r2x1", "r3x1", "r8x32"));
  EXPECT_THAT(d.pauses(), ElementsAre(1000u, 250u, 1000u, 250u));
}

struct FailingChecksCase {
  const char* name;
  Vex::U32 maxInitial;
  bool hang;  // every transaction hangs, rather than fails
};

class KelSmFailingChecks : public testing::TestWithParam<FailingChecksCase> {};

TEST_P(KelSmFailingChecks, ResetsAreLimitedUntilTheChecksAreComplete) {
  const FailingChecksCase& c = GetParam();
  SimDriver d;
  d.config->maxInitialConsecutiveResetsIs(c.maxInitial);
  if (c.hang) {
    // More hangs than the three attempts use up, so that no attempt gets through because the
    // faults have run out.
    for (int i = 0; i < 20; ++i) d.chip().faultAppend(Sim::Fault::transactionHangs(std::nullopt));
  } else {
    d.chip().chipAbsentIs(true);
  }
  KelSm& sm = d.build();
  d.advance(60.0);
  EXPECT_EQ(sm.agentState(), KelSm::reset_);
  // Once the budget is used, the driver rests in reset with the line released. With a budget of 0
  // the line is not pulsed and no command fails, as none is sent; with 3, each pulse is followed
  // by one failed read. A hang ends as a time-out, which the bus failure counter leaves out.
  EXPECT_EQ(d.status->totalChipResets(), c.maxInitial);
  EXPECT_EQ(d.status->currentChipResets(), c.maxInitial);
  EXPECT_FALSE(d.chip().inReset()) << "the last pulse ended";
  EXPECT_FALSE(d.status->checksComplete());
  EXPECT_EQ(d.status->chipSmbusFails(), c.hang ? 0u : c.maxInitial);
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSmFailingChecks,
                         testing::Values(FailingChecksCase{"NoResetAllowed", 0, false},
                                         FailingChecksCase{"ThreeFailures", 3, false},
                                         FailingChecksCase{"ThreeTimeOuts", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KelSmStart, ChipWithoutItsOwnBusStaysInResetForGood) {
  SimDriver d;
  d.status->dedicatedSmbusIs(false);
  TraceLevels levels(kelFacility(), 1u << 9);
  CaptureTrace trace;
  KelSm& sm = d.build();
  EXPECT_EQ(sm.agentState(), KelSm::reset_);
  EXPECT_FALSE(d.chip().inReset());
  EXPECT_EQ(sm.clockWatcher()->timeMin(), Vex::infinity);
  // No timer is running in this state, so one is set by hand to show that a time-out here is
  // traced but neither changes the state nor touches the bus.
  sm.clockWatcher()->timeMinIs(d.now() + 0.1);
  d.advance(5.0);
  EXPECT_EQ(countOf(trace.texts(), "handleTimeout: timeout occurred during reset state"), 1);
  EXPECT_EQ(sm.agentState(), KelSm::reset_);
  EXPECT_TRUE(d.wire().empty());
}

TEST(KelSmStart, KnownVersionGoesStraightToTheProbe) {
  SimDriver d;
  d.securityStatus->securityChipVersionIs("read by another chip");
  d.build();
  ASSERT_TRUE(d.settle());
  EXPECT_THAT(d.commandCodes(), ElementsAre("95"));
  EXPECT_EQ(d.securityStatus->securityChipVersion(), Vex::String8("read by another chip"));
  EXPECT_TRUE(d.status->checksComplete());
}

TEST(KelSmStart, EmptyVersionTextIsAskedForAgain) {
  Sim::ChipSettings chip = TestSupport::promptChip();
  chip.versionText = "";
  SimDriver d(chip);
  d.build();
  d.advance(1.0);  // the pulse
  // A pulse takes 1 s in all, so the three or more reads seen by the end of these 0.05 s have no
  // pulse between them: the read is simply sent again.
  d.advance(0.05);
  const auto sent = d.commandCodes();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], "1");
  EXPECT_EQ(sent[1], "1");
  EXPECT_EQ(sent[2], "1");
  EXPECT_EQ(d.securityStatus->securityChipVersion(), Vex::String8(""));
  EXPECT_FALSE(d.status->checksComplete());
}

TEST(KelSmStart, VersionWithoutTerminatorEndsAtTheConfiguredLength) {
  Sim::ChipSettings chip = TestSupport::promptChip();
  chip.versionText = std::string(40, 'v');
  SimDriver d(chip);
  d.build();
  ASSERT_TRUE(d.settle());
  // The read is 32 bytes long and its first two bytes are not text, which leaves 32 - 2 = 30 of
  // the 40 characters.
  EXPECT_EQ(d.securityStatus->securityChipVersion(), Vex::String8(std::string(30, 'v')));
}

struct VersionLengthCase {
  const char* name;
  Vex::U32 m2InfoBytes;
  const char* version;  // what the driver makes of the chip's long text; null: nothing
};

class KelSmVersionLength : public testing::TestWithParam<VersionLengthCase> {};

// The response buffer holds 64 bytes; the chip's text is 100 bytes long.
TEST_P(KelSmVersionLength, StaysInsideTheResponseBuffer) {
  const VersionLengthCase& c = GetParam();
  Sim::ChipSettings chip = TestSupport::promptChip();
  chip.versionText = std::string(100, 'v');
  SimDriver d(chip);
  d.config->m2InfoBytesIs(c.m2InfoBytes);
  KelSm& sm = d.build();
  d.advance(60.0);
  if (c.version) {
    EXPECT_EQ(sm.agentState(), KelSm::idle_);
    EXPECT_EQ(d.securityStatus->securityChipVersion(), Vex::String8(c.version));
    EXPECT_TRUE(d.status->checksComplete());
  } else {
    EXPECT_EQ(sm.agentState(), KelSm::reset_);
    EXPECT_EQ(d.securityStatus->securityChipVersion(), Vex::String8(""));
    EXPECT_FALSE(d.status->checksComplete());
    EXPECT_EQ(d.status->totalChipResets(), 3u) << "bounded like any failing check";
  }
}

// The cases below keep only a pointer into this string, so it has to outlive them. Lengths of 64
// and 200 both end up as a read of 64 bytes, which is why they share one expected text.
const std::string shortenedVersion(61, 'v');  // bytes 2 to 62; the zero goes in the last byte

INSTANTIATE_TEST_SUITE_P(Cases, KelSmVersionLength,
                         testing::Values(VersionLengthCase{"BufferSize", 64, shortenedVersion.c_str()},
                                         VersionLengthCase{"PastTheBuffer", 200, shortenedVersion.c_str()}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnobtainableCase {
  const char* name;
  bool rejected;  // the chip answers the version command as invalid
  Vex::U32 m2InfoBytes;
  Vex::U32 bufferSize;
  std::optional<std::string> vmid;
  Vex::U32 tries;  // version reads before the start-up stops at reset
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it the
// struct's raw bytes would be shown.
void PrintTo(const UnobtainableCase& c, std::ostream* os) { *os << c.name; }

class KelSmVersionUnobtainable : public testing::TestWithParam<UnobtainableCase> {};

// A version that cannot be had is retried within the start-up reset budget
// (three pulses here), like any failing check; where no reset line is pulsed
// and nothing would count the retries, the start-up stops after one try.
TEST_P(KelSmVersionUnobtainable, StopsTheStartUpAtResetOnceTheBudgetIsSpent) {
  const UnobtainableCase& c = GetParam();
  SimDriver d;
  ScopedEnv vmid("SIMULATION_VMID", c.vmid);
  if (c.rejected) d.chip().invalidCommandIs(0x01, true);
  d.config->m2InfoBytesIs(c.m2InfoBytes);
  d.config->maxResponseSizeIs(c.bufferSize);
  TraceLevels levels(kelFacility(), Vex::TraceFacility::allLevels);
  CaptureTrace trace;
  KelSm& sm = d.build();
  d.advance(60.0);
  EXPECT_EQ(sm.agentState(), KelSm::reset_);
  EXPECT_TRUE(sm.versionUnobtainable());
  EXPECT_EQ(d.commandCodes(), std::vector<std::string>(c.tries, "1"));
  // A try follows each pulse, so the two counts match, except on a named machine, which has no
  // pulses to count and gives up after one try.
  const Vex::U32 pulses = c.vmid && !c.vmid->empty() ? 0 : c.tries;
  EXPECT_EQ(d.status->totalChipResets(), pulses);
  EXPECT_EQ(d.status->currentChipResets(), pulses);
  EXPECT_EQ(d.status->cmdInvalid(), c.rejected ? c.tries : 0u);
  EXPECT_EQ(d.securityStatus->securityChipVersion(), Vex::String8(""));
  EXPECT_FALSE(d.status->checksComplete());
  // A rejection is told each time; the configuration problem once.
  const std::string why = c.rejected ? "handleCmdCompletion: FixedSystem rejects the version command"
                                     : "processCallState: m2InfoBytes ";
  std::vector<int> whyLevels;
  // Calling rfind with position 0 is a test for a prefix. All levels are recorded above so that
  // the messages are found whatever their level, and then each must turn out to be at level 2.
  for (const auto& r : trace.records) {
    if (r.text.str().rfind(why, 0) == 0) whyLevels.push_back(r.level);
  }
  EXPECT_EQ(whyLevels, std::vector<int>(c.rejected ? c.tries : 1u, 2));
}

// Each case that is not a rejection leaves no byte for text. A length of 258 is taken by its low
// byte, 258 - 256 = 2, which covers only the two bytes before the text; a buffer of 3 has its last
// byte kept for the zero, which again leaves just those two.
INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmVersionUnobtainable,
    testing::Values(UnobtainableCase{"Rejected", true, 32, 64, std::nullopt, 3},
                    UnobtainableCase{"RejectedWithAnEmptyVmid", true, 32, 64, "", 3},
                    UnobtainableCase{"RejectedOnASimulatedMachine", true, 32, 64, "vm-1", 1},
                    UnobtainableCase{"LengthZero", false, 0, 64, std::nullopt, 3},
                    UnobtainableCase{"LengthOne", false, 1, 64, std::nullopt, 3},
                    UnobtainableCase{"LengthTwo", false, 2, 64, std::nullopt, 3},
                    UnobtainableCase{"LowByteTwo", false, 258, 300, std::nullopt, 3},
                    UnobtainableCase{"BufferOfThree", false, 32, 3, std::nullopt, 3},
                    UnobtainableCase{"LengthOneOnASimulatedMachine", false, 1, 64, "vm-1", 1},
                    UnobtainableCase{"LengthTwoOnASimulatedMachine", false, 2, 64, "vm-1", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelSmStart, ChipThatRejectsTheVersionWhileBootingIsReadAtTheNextPulse) {
  SimDriver d;
  d.chip().invalidCommandIs(0x01, true);
  KelSm& sm = d.build();
  d.advance(1.1);  // the pulse, the first version read and the next pulse begun
  ASSERT_EQ(d.status->cmdInvalid(), 1u);
  ASSERT_EQ(sm.agentState(), KelSm::reset_);
  // Lifted while the second pulse is still running, so the read after it succeeds. That gives 2
  // pulses in total, and the success sets the current run of resets back to 0.
  d.chip().invalidCommandIs(0x01, false);
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.securityStatus->securityChipVersion(), Vex::String8("SIM-KEL 1.0.0"));
  EXPECT_FALSE(sm.versionUnobtainable());
  EXPECT_TRUE(d.status->checksComplete());
  EXPECT_EQ(d.status->totalChipResets(), 2u);
  EXPECT_EQ(d.status->currentChipResets(), 0u);
}

// The end is the smaller of the low byte of m2InfoBytes and the last index of the buffer, or 0 if
// that is below 3, since the text starts at byte 2. For 300 with a buffer of 300 the low byte is
// 300 - 256 = 44, so the end is 44. For 255 with a buffer of 64 it is 63. For 32 with a buffer of
// 3 the last index is 2, so no text fits and the result is 0.
struct VersionEndCase {
  Vex::U32 m2InfoBytes;
  Vex::U32 bufferSize;
  Vex::U32 end;  // where the zero goes; 0: no room for a text
};

void PrintTo(const VersionEndCase& c, std::ostream* os) {
  *os << "m2InfoBytes " << c.m2InfoBytes << ", buffer " << c.bufferSize;
}

class KelSmVersionEnd : public testing::TestWithParam<VersionEndCase> {};

// The read takes the low byte of m2InfoBytes, shortened to the buffer; the
// text runs from byte 2 to the zero, which stays inside both.
TEST_P(KelSmVersionEnd, LeavesRoomForAtLeastOneByteOfTextOrNone) {
  const VersionEndCase& c = GetParam();
  SimDriver d;
  d.config->maxResponseSizeIs(c.bufferSize);
  KelSm& sm = d.build();
  // Length and byte count are set by hand after build() so that versionTextEnd() can be asked
  // straight away, without a read. The cast keeps the low byte, as the read does.
  d.config->m2InfoBytesIs(c.m2InfoBytes);
  sm.responseByteCntIs(static_cast<Vex::U8>(c.m2InfoBytes));
  EXPECT_EQ(sm.versionTextEnd(), c.end);
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSmVersionEnd,
                         testing::Values(VersionEndCase{0, 64, 0}, VersionEndCase{1, 64, 0},
                                         VersionEndCase{2, 64, 0}, VersionEndCase{3, 64, 3},
                                         VersionEndCase{63, 64, 63}, VersionEndCase{64, 64, 63},
                                         VersionEndCase{255, 64, 63}, VersionEndCase{255, 300, 255},
                                         VersionEndCase{256, 300, 0}, VersionEndCase{258, 300, 0},
                                         VersionEndCase{259, 300, 3}, VersionEndCase{300, 300, 44},
                                         VersionEndCase{0xFFFFFFFF, 64, 63}, VersionEndCase{32, 0, 0},
                                         VersionEndCase{32, 1, 0}, VersionEndCase{32, 2, 0},
                                         VersionEndCase{32, 3, 0}, VersionEndCase{32, 4, 3},
                                         VersionEndCase{3, 4, 3}, VersionEndCase{32, 1000000, 32}));

TEST(KelSmStart, ResultLongerThanTheBufferIsShortenedToIt) {
  SimDriver d;
  d.config->rngBytesIs(200);
  d.build();
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(d.status->checksComplete());
  // The probe is set to 200 bytes and the buffer holds 64, so 64 are read and the byte count is
  // brought down to match.
  EXPECT_EQ(d.wire().back(), "r8x64");
  EXPECT_EQ(d.sm->responseByteCnt(), 64) << "the result handlers see what was read";
}

class KelSmDedicationLost : public testing::TestWithParam<bool> {};

TEST_P(KelSmDedicationLost, MidWaySkipsTheProbe) {
  SimDriver d;
  KelSm& sm = d.build();
  if (GetParam()) {
    d.advance(1.0);
    ASSERT_EQ(sm.agentState(), KelSm::call_) << "the version read runs";
  }
  // Losing the dedicated bus after the start-up has begun does not stop the version read; only the
  // probe is left out, and the checks count as complete without it. A bus that is not dedicated
  // from the start keeps the driver in reset instead.
  d.status->dedicatedSmbusIs(false);
  ASSERT_TRUE(d.settle());
  EXPECT_THAT(d.commandCodes(), ElementsAre("1"));
  EXPECT_TRUE(d.status->checksComplete());
  EXPECT_FALSE(d.status->rngCapable());
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSmDedicationLost, testing::Bool(),
                         [](const auto& info) { return info.param ? "DuringTheVersionRead" : "DuringThePulse"; });

TEST(KelSmStart, RepointedClockEndsTheRunningCommandWithATimeOut) {
  SimDriver d;
  KelSm& sm = d.build();
  d.advance(1.0);
  ASSERT_EQ(sm.agentState(), KelSm::call_);
  auto other = Vex::VFPtrInterface::allocate<Vex::Clock>();
  // A new clock ends the running command at once: the driver takes it as a time-out and begins
  // another pulse. The bus failure, command failure and abort counters do not move.
  sm.clockIs(Vex::Ptr<const Vex::Clock>(other.ptr()));
  EXPECT_EQ(sm.responseState(), Kel::timeout_);
  EXPECT_EQ(sm.agentState(), KelSm::reset_);
  EXPECT_TRUE(d.chip().inReset());
  EXPECT_EQ(d.status->chipSmbusFails() + d.status->cmdFails() + d.status->chipSmbusAborted(), 0u);
}

class StateRecorder : public KelSm::NotifieeConst {
 public:
  int changes = 0;
  void onAgentState() override { ++changes; }
};

TEST(KelSmStart, ChangeToTheSameStateTracesButRunsAndTellsNothing) {
  SimDriver d;
  KelSm& sm = d.build();
  ASSERT_TRUE(d.settle());
  // Attached after the start-up has settled, so the count covers only the change under test.
  auto rec = Vex::VFPtrInterface::allocate<StateRecorder>();
  rec->notifierIs(Vex::Ptr<const Vex::PtrInterface>(&sm));
  rec->isRegisteredNotifieeIs(true);
  const auto wireBefore = d.wire();
  TraceLevels levels(kelFacility(), 1u << 2);
  CaptureTrace trace;
  sm.doStateChange(KelSm::idle_);
  EXPECT_THAT(trace.texts(), ElementsAre("State Change:FixedSystem idle==>idle"));
  EXPECT_EQ(rec->changes, 0);
  EXPECT_EQ(d.wire(), wireBefore);
  rec->isRegisteredNotifieeIs(false);
}

TEST(KelSmStart, DestroyingTheDriverMidPulseDetachesTheTimer) {
  SimDriver d;
  KelSm& sm = d.build();
  // A reference of the test's own, so that the timer outlives the driver and can be looked at
  // afterwards.
  Vex::Ptr<KelSm::VexDoReset_Timer> timer(sm.doReset_TimerWatcher());
  ASSERT_TRUE(timer);
  // Destroys the driver, so the reference sm must not be used below. The pulse is left unfinished,
  // with the line still held.
  d.sm = nullptr;
  EXPECT_TRUE(timer->vexMarkedForDeletion());
  EXPECT_EQ(timer->owner(), nullptr);
  d.advance(2.0);  // the wake-up reaches nobody
  EXPECT_TRUE(d.chip().inReset()) << "nobody released the line";
}

}  // namespace

namespace {

TEST(KelSmStart, DestroyingTheDriverMidCommandStopsItsTransaction) {
  SimDriver d;
  KelSm& sm = d.build();
  d.advance(1.0);
  ASSERT_EQ(sm.agentState(), KelSm::call_);
  ASSERT_EQ(d.bus->pendingCount(), 1u);
  // Keeps the request readable once the driver is gone. The driver stops it on its way out, and
  // the bus then no longer has it pending and counts it as stopped.
  Vex::Ptr<Hardware::IlexRequest> request(sm.smbusRequest());
  d.sm = nullptr;
  EXPECT_EQ(request->state(), Vex::Request::stop_);
  EXPECT_EQ(d.bus->pendingCount(), 0u);
  EXPECT_EQ(d.bus->counters().stopped, 1u);
  d.advance(5.0);  // neither the bus nor the time-out reaches the driver
  EXPECT_EQ(d.status->cmdSuccess(), 0u);
}

}  // namespace

namespace {

class KelSmUnusableWait : public testing::TestWithParam<double> {};

// A wait that is not a number, or below zero, would leave a timer that never
// comes due (a pulse held for ever, a hung command never ended); it counts as
// no wait, so the pulse ends at once and every command times out at once,
// within the bounded resets.
TEST_P(KelSmUnusableWait, CountsAsNoWait) {
  SimDriver d;
  d.config->resetWaitIs(GetParam());
  d.config->cmdTimeoutIs(GetParam());
  // Only one hang is queued, and yet three pulses follow: with no wait allowed, the later commands
  // time out without any fault in the chip. As the pulses do not wait either, all of it fits into
  // the 0.01 s below.
  d.chip().faultAppend(Sim::Fault::transactionHangs(Sim::ChipReg::xid));
  KelSm& sm = d.build();
  d.advance(0.01);
  EXPECT_EQ(sm.agentState(), KelSm::reset_);
  EXPECT_FALSE(d.chip().inReset());
  EXPECT_EQ(sm.responseState(), Kel::timeout_);
  EXPECT_EQ(d.status->totalChipResets(), 3u);
  EXPECT_TRUE(d.chip().faultScriptEmpty());
}

// NaN compares unequal to everything, itself included, so the name is picked with isnan and not by
// comparison.
INSTANTIATE_TEST_SUITE_P(Cases, KelSmUnusableWait,
                         testing::Values(std::numeric_limits<double>::quiet_NaN(), -1.0),
                         [](const auto& info) { return std::isnan(info.param) ? "NotANumber" : "Negative"; });

}  // namespace
