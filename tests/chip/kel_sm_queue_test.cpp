// The call queue: keys, the order of service, one call per key, and the two
// collections always holding the same calls. Entropy is off and no request
// directory exists, so a served call starts no command and the queue goes on
// to the next one. A random-number call waits here under a client's key: the
// feeder's own key is dropped by the feeder's clean-up, which the probe's
// answer runs with the switch off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "kel/kel_sm.h"
#include "kel/kel_trace.h"
#include "sim_driver.h"
#include "watch.h"

namespace {

using Kel::KelSm;
using Key = KelSm::PendingCallsCompoundIndex;
using TestSupport::SimDriver;

// What the driver's observers hear of its queue.
class QueueEvents : public KelSm::NotifieeConst {
 public:
  std::vector<std::string> events;
  void onPendingCalls(const Key& k) override { events.push_back("calls " + std::to_string(int(k.index0())) + "," +
                                                                std::to_string(k.index1())); }
  void onPendingCallsDict(const Vex::String8& k) override { events.push_back("dict " + k.str()); }
};

// A driver whose start-up checks are not complete yet, so that calls wait.
struct WaitingDriver : SimDriver {
  Vex::Ptr<QueueEvents> seen;
  WaitingDriver() {
    build();
    seen = TestSupport::watch<QueueEvents>(sm);
  }
  std::vector<Key> keys() const {
    std::vector<Key> out;
    for (auto it = sm->pendingCallsIteratorConst(); it.valid(); ++it) out.push_back(it.key());
    return out;
  }
  // Each waiting call is in both collections, under its key in the second.
  void expectBothHoldTheSameCalls() const {
    EXPECT_EQ(sm->pendingCallsCount(), sm->pendingCallsDictCount());
    for (auto it = sm->pendingCallsIteratorConst(); it.valid(); ++it)
      EXPECT_EQ(sm->pendingCallsDict(it.element()->callbackArg()).ptr(), it.element().ptr());
  }
};

TEST(KelSmQueue, CallsWaitingForTheStartUpAreKeyedAndServedEntropyFirstThenInArrivalOrder) {
  WaitingDriver d;
  ASSERT_FALSE(d.status->checksComplete());
  d.sm->doEnqCall(Kel::authM_, "A", "dirA");
  d.sm->doEnqCall(Kel::genRandomNumber_, "R", "dirR");
  d.sm->doEnqCall(Kel::authM_, "B", "dirB");
  EXPECT_EQ(d.keys(), (std::vector<Key>{Key(Kel::genRandomNumber_, 0), Key(Kel::authM_, 0), Key(Kel::authM_, 1)}));
  d.expectBothHoldTheSameCalls();
  EXPECT_EQ(d.sm->pendingCallsDict("B")->requestDirName(), Vex::String8("dirB"));
  d.seen->events.clear();

  ASSERT_TRUE(d.settle());  // the first idle entry with the checks complete serves them
  EXPECT_THAT(d.seen->events, testing::ElementsAre("calls 95,0", "dict R", "calls 129,0", "dict A",
                                                   "calls 129,1", "dict B"));
  EXPECT_EQ(d.sm->pendingCallsCount(), 0u);
  EXPECT_EQ(d.sm->pendingCallsDictCount(), 0u);
  EXPECT_EQ(d.sm->currentRequestDirName(), Vex::Name("dirB"));
}

TEST(KelSmQueue, AKeyAlreadyWaitingChangesNothingAndTellsNobody) {
  WaitingDriver d;
  d.sm->doEnqCall(Kel::authM_, "A", "dirA");
  d.seen->events.clear();
  d.sm->doEnqCall(Kel::genRandomNumber_, "A", "other");
  EXPECT_TRUE(d.seen->events.empty());
  EXPECT_EQ(d.sm->pendingCallsDict("A")->cmd(), Kel::authM_);
  EXPECT_EQ(d.sm->pendingCallsDict("A")->requestDirName(), Vex::String8("dirA"));
  EXPECT_EQ(d.keys(), std::vector<Key>{Key(Kel::authM_, 0)});
}

TEST(KelSmQueue, ACommandThatCannotBeServedIsNotQueued) {
  WaitingDriver d;
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), 1u << 2);
  TestSupport::CaptureTrace trace;
  d.sm->doEnqCall(Kel::m2Information_, "A", "dirA");
  EXPECT_EQ(d.sm->pendingCallsCount(), 0u);
  EXPECT_EQ(d.sm->pendingCallsDictCount(), 0u);
  ASSERT_EQ(trace.records.size(), 1u);
  EXPECT_THAT(trace.records[0].text.str(), testing::StartsWith("doEnqCall: command not queued"));
}

TEST(KelSmQueue, NumberingStartsAgainOnceTheLastCallOfACommandLeft) {
  WaitingDriver d;
  d.sm->doEnqCall(Kel::authM_, "A", "d");
  d.sm->doEnqCall(Kel::authM_, "B", "d");
  EXPECT_TRUE(d.sm->pendingCallsDel(Key(Kel::authM_, 1)));
  EXPECT_TRUE(d.sm->pendingCallsDictDel("B"));
  d.sm->doEnqCall(Kel::authM_, "C", "d");
  EXPECT_EQ(d.keys(), (std::vector<Key>{Key(Kel::authM_, 0), Key(Kel::authM_, 1)})) << "one after the greatest";
  d.sm->pendingCallsDelAll();
  d.sm->pendingCallsDictDelAll();
  d.sm->doEnqCall(Kel::authM_, "D", "d");
  EXPECT_EQ(d.keys(), std::vector<Key>{Key(Kel::authM_, 0)});
}

// At the end of the numbers no waiting call is replaced: the new one takes
// the lowest number free.
TEST(KelSmQueue, AtTheLastSequenceNumberTheLowestFreeOneIsTaken) {
  WaitingDriver d;
  d.sm->pendingCallsIs(0, Kel::DefferedCall::DefferedCallIs(Kel::authM_, "zero", "d"));
  d.sm->pendingCallsIs(0xFFFFFFFFu, Kel::DefferedCall::DefferedCallIs(Kel::authM_, "last", "d"));
  d.sm->pendingCallsEnq(Kel::DefferedCall::DefferedCallIs(Kel::authM_, "next", "d"));
  EXPECT_EQ(d.keys(), (std::vector<Key>{Key(Kel::authM_, 0), Key(Kel::authM_, 1), Key(Kel::authM_, 0xFFFFFFFFu)}));
  EXPECT_EQ(d.sm->pendingCalls(Key(Kel::authM_, 0))->callbackArg(), Vex::String8("zero"));
}

TEST(KelSmQueue, TheSettersTellOnlyWhatChanged) {
  WaitingDriver d;
  auto call = Kel::DefferedCall::DefferedCallIs(Kel::authM_, "A", "d");
  d.sm->pendingCallsIs(3, call);
  d.sm->pendingCallsIs(3, call);
  d.sm->pendingCallsIs(3, nullptr);
  d.sm->pendingCallsDictIs(call);
  d.sm->pendingCallsDictIs(call);
  EXPECT_THAT(d.seen->events, testing::ElementsAre("calls 129,3", "dict A"));
  auto other = Kel::DefferedCall::DefferedCallIs(Kel::authM_, "A", "e");
  d.sm->pendingCallsIs(3, other);
  EXPECT_EQ(d.sm->pendingCalls(Key(Kel::authM_, 3)).ptr(), other.ptr()) << "the entry takes the other call";
  d.seen->events.clear();
  EXPECT_FALSE(d.sm->pendingCallsDel(Key(Kel::authM_, 9)));
  EXPECT_FALSE(d.sm->pendingCallsDictDel("nobody"));
  EXPECT_TRUE(d.seen->events.empty()) << "removing what is not there tells nobody";
  try {
    d.sm->pendingCallsDictIs(nullptr);
    FAIL() << "a null call is refused";
  } catch (const Vex::RangeException& e) {
    EXPECT_EQ(std::string(e.what()),
              "null _pendingCallsDict parameter to mutator for Kel::KelSm::pendingCallsDict not allowed\"");
  }
}

TEST(KelSmQueue, ACallWhileIdleWithTheChecksCompleteIsServedAtOnce) {
  WaitingDriver d;
  ASSERT_TRUE(d.settle());
  d.seen->events.clear();
  d.sm->doEnqCall(Kel::authM_, "A", "dirA");
  EXPECT_THAT(d.seen->events, testing::ElementsAre("calls 129,0", "dict A", "calls 129,0", "dict A"));
  EXPECT_EQ(d.sm->pendingCallsCount(), 0u);
  EXPECT_EQ(d.sm->pendingCallsDictCount(), 0u);
}

// The driver is built here and the dying child only serves, so that it
// leaves no simulated kernel folder behind.
TEST(KelSmQueueDeathTest, ServingOutsideTheIdleStateStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  WaitingDriver d;
  EXPECT_DEATH(d.sm->doDefferedCall(), "agentState\\(\\) == idle_ && status\\(\\)->checksComplete\\(\\)");
}

}  // namespace
