#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kel/kel_trace.h"
#include "sim_driver.h"

namespace {

using Kel::KelSm;
using TestSupport::SimDriver;
using Sim::Fault;
using testing::ElementsAre;
using testing::IsEmpty;

const char* const errorFailed =
    "SECURITY_HW_ENTROPY_ERROR: Hardware entropy generation is encountering errors: smbus transaction failed";
const char* const recovered = "SECURITY_HW_ENTROPY_RECOVER: Hardware entropy generation is now working properly.";
const char* const started = "SECURITY_HW_ENTROPY_START: Hardware entropy generation started.";
const char* const stopped = "SECURITY_HW_ENTROPY_STOP: Hardware entropy generation stopped.";

// A driver past its start-up checks, with the wire and the pauses forgotten.
struct ReadyDriver : SimDriver {
  explicit ReadyDriver(Sim::ChipSettings settings = TestSupport::promptChip()) : SimDriver(std::move(settings)) {
    build();
    EXPECT_TRUE(settle());
    EXPECT_TRUE(status->checksComplete());
    // The kernel's pool wants nothing: hardware entropy switched on starts
    // the feeder, but no random-number call comes between a test's commands.
    kernel.poolLevelIs(kernel.poolSize());
    chip().clearLog();
    kernel.clearRecords();
    logs.records.clear();
  }

  void call(Kel::KelCmd cmd, const std::vector<Vex::U8>& bytes = {}, std::optional<Vex::U8> arg = std::nullopt,
            KelSm::ResponseCallback callback = KelSm::auth_) {
    for (std::size_t i = 0; i < bytes.size(); ++i) sm->requestBufferIs(KelSm::RequestIndex(i), bytes[i]);
    // A client's call names its directory; none is there, so no answer is written.
    if (callback == KelSm::auth_) sm->currentRequestDirNameIs("none");
    sm->doCall(cmd, arg.value_or(0), arg.has_value(), static_cast<Vex::U8>(bytes.size()), callback);
  }
};

TEST(KelSmCommand, RequestBytesAndArgumentGoOutInRegisterOrder) {
  ReadyDriver d;
  d.call(Kel::authM_, {0xA1, 0xB2, 0xC3}, 7);
  ASSERT_TRUE(d.settle());
  EXPECT_THAT(d.wire(), ElementsAre("w7=3", "w8=161", "w9=178", "w10=195", "w4=7", "w1=2", "w0=129", "r2x1", "r3x1",
                                    "r8x32"));
  EXPECT_EQ(d.sm->responseState(), Kel::success_);
  EXPECT_EQ(d.sm->cmdState(), KelSm::inactive_);
}

TEST(KelSmCommand, FullRequestBufferEndsAtRegister71) {
  ReadyDriver d;
  std::vector<Vex::U8> bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<Vex::U8>(i + 1);
  d.call(Kel::authM_, bytes);
  ASSERT_TRUE(d.settle());
  const auto w = d.wire();
  ASSERT_EQ(w.size(), 1 + 64 + 2 + 3u);
  EXPECT_EQ(w[0], "w7=64");
  EXPECT_EQ(w[1], "w8=1");
  EXPECT_EQ(w[64], "w71=64");
  EXPECT_EQ(w[65], "w1=2");
  EXPECT_EQ(d.sm->responseState(), Kel::success_);
}

TEST(KelSmCommand, TransactionIdsRunZeroTo255ThenWrapToOneAcrossResets) {
  ReadyDriver d;  // the version read sent 0, the probe 1
  std::vector<Vex::U8> sent;
  for (int n = 2; n < 257; ++n) {
    if (n == 100) d.chip().faultAppend(Fault::transactionFails(Sim::ChipReg::status));
    d.call(Kel::authM_);
    sent.push_back(d.sm->requestCmdXid());
    ASSERT_TRUE(d.settle()) << "command " << n;
  }
  EXPECT_EQ(d.status->totalChipResets(), 2u) << "one more reset in the middle";
  EXPECT_TRUE(d.chip().faultScriptEmpty());
  EXPECT_EQ(sent.front(), 2);
  EXPECT_EQ(sent[253], 255) << "the 256th command";
  EXPECT_EQ(sent[254], 1) << "the 257th command";
  EXPECT_EQ(d.sm->xid(), 2);
}

// Each status read starts from busy, so that nothing looking at the driver
// meanwhile takes the previous command's ok for this one's.
TEST(KelSmCommand, CommandStatusReadsBusyWhileItIsPolled) {
  ReadyDriver d;
  ASSERT_EQ(d.sm->responseCmdStatus(), Hardware::Kel::kelCmdOk_) << "what the probe left behind";
  d.chip().faultAppend(Fault::statusBusy(2));
  d.call(Kel::authM_);
  std::vector<Hardware::Kel::KelCmdStatus> seen;
  d.advanceWhile(
      [&] {
        if (d.sm->responseState() != Kel::busy_) return false;
        if (d.sm->cmdState() == KelSm::recvStatus_) seen.push_back(d.sm->responseCmdStatus());
        return true;
      },
      1.0, 0.00001);
  EXPECT_EQ(d.sm->responseState(), Kel::success_);
  const auto wire = d.wire();
  EXPECT_EQ(std::count(wire.begin(), wire.end(), "r2x1"), 3);
  ASSERT_FALSE(seen.empty());
  EXPECT_THAT(seen, testing::Each(Hardware::Kel::kelCmdBusy_));
  EXPECT_EQ(d.sm->responseCmdStatus(), Hardware::Kel::kelCmdOk_);
}

TEST(KelSmCommand, BusyStatusIsPolledAfterEachPause) {
  ReadyDriver d;
  d.config->cmdCompletionPollIs(250);
  d.chip().faultAppend(Fault::statusBusy(2));
  const Vex::U32 before = d.status->cmdSuccess();
  d.call(Kel::authM_);
  ASSERT_TRUE(d.settle());
  EXPECT_THAT(d.wire(), ElementsAre("w1=2", "w0=129", "r2x1", "r2x1", "r2x1", "r3x1", "r8x32"));
  EXPECT_THAT(d.pauses(), ElementsAre(1000u, 250u, 250u, 250u));
  EXPECT_EQ(d.status->cmdSuccess(), before + 1);
  EXPECT_TRUE(d.chip().faultScriptEmpty());
}

struct Trouble {
  const char* name;
  std::function<void(Sim::SimulatedChip&)> inject;
  Kel::RequestState outcome;
  // Counter growth: chipSmbusFails, chipSmbusAborted, cmdFails, cmdSuccess, xidMismatchErrors.
  std::vector<Vex::U32> counts;
  const char* error;  // the text of the one error message; null: a time-out logs none
};

class KelSmTrouble : public testing::TestWithParam<Trouble> {};

TEST_P(KelSmTrouble, EndsTheCommandAndResetsTheChip) {
  const Trouble& c = GetParam();
  ReadyDriver d;
  // The error gate opens at the first error.
  d.config->maxConsecutiveResetsIs(1);
  d.securityConfig->entropySourceHardwareIs(true);
  auto counts = [&] {
    const auto* s = d.status.ptr();
    return std::vector<Vex::U32>{s->chipSmbusFails(), s->chipSmbusAborted(), s->cmdFails(), s->cmdSuccess(),
                                 s->xidMismatchErrors()};
  };
  const auto before = counts();
  c.inject(d.chip());
  const double start = d.now();
  d.call(Kel::authM_);
  if (c.outcome == Kel::timeout_) {
    Vex::activityManager()->advanceTo(start + 0.99);
    EXPECT_EQ(d.sm->agentState(), KelSm::call_) << "nothing ends it before the time-out";
  }
  d.advance(1.01);
  EXPECT_EQ(d.sm->responseState(), c.outcome);
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.status->totalChipResets(), 2u) << "the start-up pulse and this one";
  EXPECT_EQ(d.status->currentChipResets(), 1u);
  auto grown = counts();
  for (std::size_t i = 0; i < grown.size(); ++i) grown[i] -= before[i];
  EXPECT_EQ(grown, c.counts);
  EXPECT_TRUE(d.chip().faultScriptEmpty()) << "the fault was reached";
  d.call(Kel::authM_);
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.sm->responseState(), Kel::success_) << "the reset chip runs again";
  EXPECT_EQ(d.status->currentChipResets(), 0u);
  if (c.error) {
    EXPECT_THAT(d.logs.lines(),
                ElementsAre(started,
                            std::string("SECURITY_HW_ENTROPY_ERROR: Hardware entropy generation is encountering "
                                        "errors: ") + c.error,
                            recovered));
  } else {
    EXPECT_THAT(d.logs.lines(), ElementsAre(started)) << "a time-out is not logged";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmTrouble,
    testing::Values(
        Trouble{"TransactionFails", [](auto& c) { c.faultAppend(Fault::transactionFails(Sim::ChipReg::status)); },
                Kel::fail_, {1, 0, 0, 0, 0}, "smbus transaction failed"},
        Trouble{"TransactionAborts", [](auto& c) { c.faultAppend(Fault::transactionAborts(Sim::ChipReg::command)); },
                Kel::fail_, {0, 1, 0, 0, 0}, "smbus transaction aborted"},
        Trouble{"StatusZero", [](auto& c) { c.faultAppend(Fault::statusFailure(std::nullopt, 0)); }, Kel::fail_,
                {0, 0, 1, 0, 0}, "command failed"},
        Trouble{"StatusFour", [](auto& c) { c.faultAppend(Fault::statusFailure(std::nullopt, 4)); }, Kel::fail_,
                {0, 0, 1, 0, 0}, "command failed"},
        Trouble{"WrongEchoedId", [](auto& c) { c.faultAppend(Fault::wrongEchoedId()); }, Kel::fail_,
                {0, 0, 0, 1, 1}, "response not associated with request"},
        // Zero is what the id register is cleared to before it is read: no wildcard.
        Trouble{"EchoedIdZero", [](auto& c) { c.faultAppend(Fault::wrongEchoedId(std::nullopt, 0)); }, Kel::fail_,
                {0, 0, 0, 1, 1}, "response not associated with request"},
        Trouble{"StaysBusy", [](auto& c) { c.faultAppend(Fault::statusBusy(1000000)); }, Kel::timeout_,
                {0, 0, 0, 0, 0}, nullptr},
        Trouble{"TransactionHangs", [](auto& c) { c.faultAppend(Fault::transactionHangs(Sim::ChipReg::status)); },
                Kel::timeout_, {0, 0, 0, 0, 0}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelSmCommand, InvalidRandomNumberCommandGoesIdleWithoutAReset) {
  ReadyDriver d;
  d.securityConfig->entropySourceHardwareIs(true);
  d.chip().invalidCommandIs(0x5F, true);
  d.status->currentChipResetsIs(2);
  d.status->chipIssueLoggedIs(true);
  d.call(Kel::genRandomNumber_, {}, std::nullopt, KelSm::rng_);
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.sm->responseState(), Kel::invalidCmd_);
  EXPECT_EQ(d.sm->cmdState(), KelSm::inactive_);
  EXPECT_EQ(d.status->cmdInvalid(), 1u);
  EXPECT_EQ(d.status->totalChipResets(), 1u) << "only the start-up pulse";
  EXPECT_EQ(d.status->currentChipResets(), 2u);
  EXPECT_TRUE(d.status->chipIssueLogged());
  EXPECT_FALSE(d.status->rngCapable());
  EXPECT_THAT(d.logs.lines(), ElementsAre(started,
                                          "SECURITY_HW_ENTROPY_UNSUPPORTED: Security chip firmware does not support "
                                          "hardware entropy generation.",
                                          stopped));
  EXPECT_FALSE(d.securityStatus->entropySourceHardwareEnabled());
}

// The bus has no read of nothing: a result of no bytes ends the command
// after the echoed id, as a success.
TEST(KelSmCommand, AResultOfNoBytesIsCompleteWithoutARead) {
  ReadyDriver d;
  d.config->authMBytesIs(256);  // its low byte, the length read, is 0
  const Vex::U32 before = d.status->cmdSuccess();
  d.call(Kel::authM_);
  ASSERT_TRUE(d.settle());
  EXPECT_THAT(d.wire(), ElementsAre("w1=2", "w0=129", "r2x1", "r3x1"));
  EXPECT_EQ(d.sm->responseState(), Kel::success_);
  EXPECT_EQ(d.sm->cmdState(), KelSm::inactive_);
  EXPECT_EQ(d.status->cmdSuccess(), before + 1);
  EXPECT_EQ(d.status->chipSmbusFails(), 0u);
  EXPECT_EQ(d.status->totalChipResets(), 1u);
}

TEST(KelSmCommand, UnknownClientCommandRejectedByTheChipGoesIdle) {
  ReadyDriver d;
  d.call(Kel::KelCmd(0x42));
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.sm->responseState(), Kel::invalidCmd_);
  EXPECT_EQ(d.status->totalChipResets(), 1u);
}

TEST(KelSmCommand, CallWhileNotIdleChangesNothing) {
  SimDriver d;
  KelSm& sm = d.build();  // pulsing
  ASSERT_EQ(sm.agentState(), KelSm::reset_);
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), Vex::TraceFacility::allLevels);
  TestSupport::CaptureTrace trace;
  sm.doCall(Kel::authM_, 9, true, 0, KelSm::auth_);
  EXPECT_THAT(trace.texts(),
              ElementsAre("void Kel::KelSm::doCall(Kel::KelCmd, U8, bool, U8, Kel::KelSm::ResponseCallback) authM"));
  EXPECT_EQ(sm.agentState(), KelSm::reset_);
  EXPECT_EQ(sm.xid(), 0);
  EXPECT_EQ(sm.requestCmd(), Kel::m2Information_);
  EXPECT_EQ(sm.requestArg(), 0);
  EXPECT_THAT(d.wire(), IsEmpty());
}

struct GateCase {
  const char* name;
  Vex::U32 maxConsecutiveResets;
  bool entropy;
  bool logs;
};

class KelSmErrorGate : public testing::TestWithParam<GateCase> {};

TEST_P(KelSmErrorGate, LogsOncePerEpisodeAndRecoversAtTheNextSuccess) {
  const GateCase& c = GetParam();
  ReadyDriver d;
  d.config->maxConsecutiveResetsIs(c.maxConsecutiveResets);
  d.securityConfig->entropySourceHardwareIs(c.entropy);
  for (int i = 0; i < 2; ++i) {
    d.chip().faultAppend(Fault::transactionFails(Sim::ChipReg::command));
    d.call(Kel::authM_);
    ASSERT_TRUE(d.settle());
  }
  EXPECT_EQ(d.status->chipSmbusFails(), 2u);
  EXPECT_TRUE(d.chip().faultScriptEmpty());
  EXPECT_EQ(d.status->chipIssueLogged(), c.logs);
  d.securityConfig->entropySourceHardwareIs(false);  // recovery is told even so
  d.call(Kel::authM_);
  ASSERT_TRUE(d.settle());
  EXPECT_FALSE(d.status->chipIssueLogged());
  if (c.logs) {
    EXPECT_THAT(d.logs.lines(), ElementsAre(started, errorFailed, stopped, recovered));
  } else if (c.entropy) {
    EXPECT_THAT(d.logs.lines(), ElementsAre(started, stopped));
  } else {
    EXPECT_THAT(d.logs.lines(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSmErrorGate,
                         testing::Values(GateCase{"FromTheFirstError", 1, true, true},
                                         GateCase{"LimitZeroNeverLogs", 0, true, false},
                                         GateCase{"HardwareEntropyOff", 1, false, false},
                                         GateCase{"BelowTheLimit", 3, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KelSmCommand, SuccessWhoseHandlerAsksForAResetStillEndsTheEpisode) {
  ReadyDriver d;
  d.status->currentChipResetsIs(2);
  d.status->chipIssueLoggedIs(true);
  d.sm->doCall(Kel::m2Information_, 0, false, 0, KelSm::m2Information_);
  while (d.sm->cmdState() != KelSm::recvResults_) d.advance(0.0001);
  // Changed while the answer is on its way: the handler finds no room for a text.
  d.config->m2InfoBytesIs(1);
  while (d.sm->responseState() == Kel::busy_) d.advance(0.0001);
  EXPECT_EQ(d.sm->responseState(), Kel::success_);
  EXPECT_EQ(d.sm->agentState(), KelSm::reset_);
  EXPECT_TRUE(d.chip().inReset());
  EXPECT_EQ(d.status->currentChipResets(), 0u);
  EXPECT_FALSE(d.status->chipIssueLogged());
  EXPECT_THAT(d.logs.lines(), ElementsAre(recovered));
}

TEST(KelSmCommand, LateCompletionOutsideACommandOnlyIdlesTheRequest) {
  ReadyDriver d;
  Hardware::IlexRequest* request = d.sm->smbusRequest();
  request->statusIs(Vex::Request::statusFailed_);
  EXPECT_EQ(request->state(), Vex::Request::idle_);
  EXPECT_EQ(d.sm->agentState(), KelSm::idle_);
  EXPECT_EQ(d.status->chipSmbusFails(), 0u);
  EXPECT_THAT(d.wire(), IsEmpty());
}

struct RearmCase {
  const char* name;
  bool open;   // the kernel entropy descriptor is open
  bool reset;  // a failing command resets the chip, rather than a random number command going idle
  bool writable;
};

class KelSmEntropyRearm : public testing::TestWithParam<RearmCase> {};

// Write notification of the kernel entropy descriptor is asked for again at
// the idle entry: after a random number command only for an open
// descriptor, after a reset always.
TEST_P(KelSmEntropyRearm, WriteNotificationIsAskedForAgainAtTheNextIdleEntry) {
  const RearmCase& c = GetParam();
  ReadyDriver d;
  const int fd = c.open ? d.kernel.open("/dev/random", O_WRONLY) : -1;
  d.fd->descriptorIs(fd);
  d.fd->notifyOnWritableIs(false);
  if (c.reset) {
    d.chip().faultAppend(Fault::transactionFails(Sim::ChipReg::status));
    d.call(Kel::authM_);
    d.advanceWhile([&] { return d.sm->agentState() == KelSm::call_; }, 1.0, 0.0001);
    ASSERT_EQ(d.sm->agentState(), KelSm::reset_);
    EXPECT_TRUE(d.sm->kernelEntropyDeviceEnableNotify()) << "asked for at the reset entry";
    EXPECT_FALSE(d.fd->notifyOnWritable()) << "taken only at the idle entry";
  } else {
    d.call(Kel::genRandomNumber_, {}, std::nullopt, KelSm::rng_);
  }
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.status->totalChipResets(), c.reset ? 2u : 1u);
  EXPECT_EQ(d.fd->notifyOnWritable(), c.writable);
  EXPECT_FALSE(d.sm->kernelEntropyDeviceEnableNotify()) << "the idle entry took the flag";
  d.fd->notifyOnWritableIs(false);
  d.fd->descriptorIs(-1);
  if (c.open) d.kernel.close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSmEntropyRearm,
                         testing::Values(RearmCase{"Open", true, false, true}, RearmCase{"Closed", false, false, false},
                                         RearmCase{"ResetOpen", true, true, true},
                                         RearmCase{"ResetClosed", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A result length the buffer cannot hold is a lasting configuration problem:
// told once per driver for each command's length, not at every command.
TEST(KelSmCommand, ShortenedResultIsTracedOncePerCommandCode) {
  ReadyDriver d;
  d.config->rngBytesIs(200);
  d.config->authMBytesIs(65);
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), Vex::TraceFacility::allLevels);
  TestSupport::CaptureTrace trace;
  for (int i = 0; i < 2; ++i) {
    d.call(Kel::genRandomNumber_, {}, std::nullopt, KelSm::rng_);
    ASSERT_TRUE(d.settle());
    d.call(Kel::authM_);
    ASSERT_TRUE(d.settle());
  }
  EXPECT_THAT(d.wire(), testing::Each(testing::Not("r8x200")));
  std::vector<std::string> told;
  for (const auto& r : trace.records) {
    if (r.text.str().find("shortened") == std::string::npos) continue;
    told.push_back(r.text.str());
    EXPECT_EQ(r.level, 2);
  }
  EXPECT_THAT(told, ElementsAre("processCallState: genRandomNumber result of 200 bytes shortened to the response "
                                "buffer of 64 bytes",
                                "processCallState: authM result of 65 bytes shortened to the response buffer of 64 "
                                "bytes"));
}

}  // namespace

#include <unistd.h>

#include <array>

#include "ringlog/ringlog.h"

namespace {

// The ring trace of one plain command, in the driver's own words.
TEST(KelSmCommand, RingTraceRecordsOneCommandStepByStep) {
  ReadyDriver d;
  const std::string path = d.kernel.root() + "/commands.rl";
  ASSERT_TRUE(Ringlog::initialize(path.c_str(), "256k", "test", 0));
  d.call(Kel::authM_);
  EXPECT_TRUE(d.settle());
  Ringlog::shutdown();
  Ringlog::RingReader reader;
  ASSERT_TRUE(reader.open(path));
  std::vector<std::string> records;
  for (Ringlog::Record r; reader.next(r);) records.push_back(r.text);
  EXPECT_EQ(reader.error(), "");
  ::unlink(path.c_str());
  const std::vector<std::string> expected{
      "State Change:FixedSystem idle==>call",
      "handleStateChange: call",
      "handleCmdCompletion: 0",
      "Cmd State Change:FixedSystem inactive==>setBufferLen",
      "Cmd State Change:FixedSystem setBufferLen==>setBuffer",
      "Cmd State Change:FixedSystem setBuffer==>sendArgs",
      "Cmd State Change:FixedSystem sendArgs==>sendXid",
      "handleSmbusStatusChange: smbusStatus: 3 agentState: call cmdState: sendXid",
      "processSmbusStatus: 3",
      "Cmd State Change:FixedSystem sendXid==>sendCmd",
      "handleSmbusStatusChange: smbusStatus: 3 agentState: call cmdState: sendCmd",
      "processSmbusStatus: 3",
      "Cmd State Change:FixedSystem sendCmd==>recvStatus",
      "handleSmbusStatusChange: smbusStatus: 3 agentState: call cmdState: recvStatus",
      "processSmbusStatus: 3",
      "Cmd State Change:FixedSystem recvStatus==>recvXid",
      "handleSmbusStatusChange: smbusStatus: 3 agentState: call cmdState: recvXid",
      "processSmbusStatus: 3",
      "Cmd State Change:FixedSystem recvXid==>recvResults",
      "handleSmbusStatusChange: smbusStatus: 3 agentState: call cmdState: recvResults",
      "processSmbusStatus: 3",
      "Cmd State Change:FixedSystem recvResults==>inactive",
      "handleCmdCompletion: 4",
      "calling doStateChange from handleCmdCompletion: idle",
      "State Change:FixedSystem call==>idle",
      "handleStateChange: idle",
  };
  EXPECT_EQ(records, expected);
}

// Broken internal invariants end the process in every build. Each driver is
// built here and only the broken step runs in the dying child, so that the
// child leaves nothing behind that the parent would have cleaned up.
struct InvariantCase {
  const char* what;
  void (*breakIt)(ReadyDriver&);
  const char* message;
};

const InvariantCase invariantCases[] = {
    {"a step left over while idle",
     [](ReadyDriver& d) {
       d.sm->cmdStateIs(KelSm::recvXid_);
       d.sm->doCall(Kel::authM_, 0, false, 0, KelSm::auth_);
     },
     "cmdState\\(\\) == inactive_"},
    {"too many request bytes", [](ReadyDriver& d) { d.sm->doCall(Kel::authM_, 0, false, 65, KelSm::auth_); },
     "bufferLen <= maxRequestBufferLen\\(\\)"},
    {"a write of two bytes",
     [](ReadyDriver& d) {
       std::array<Vex::U8, 2> two{};
       d.sm->doSmbusIo(1, two.data(), 2, Hardware::IlexOp::write_);
     },
     "count == 1"},
    {"the step lost while its transaction is out",
     [](ReadyDriver& d) {
       d.call(Kel::authM_);
       d.sm->cmdStateIs(KelSm::inactive_);
       d.settle();
     },
     "Assertion `0' failed"},
};

TEST(KelSmCommandDeathTest, InternalFaultsStopTheAgent) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const InvariantCase& c : invariantCases) {
    ReadyDriver d;
    EXPECT_DEATH(c.breakIt(d), c.message) << c.what;
  }
}

}  // namespace
