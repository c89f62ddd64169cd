// The client request service of a driver on the simulated chip: which
// request directories get a watcher, how a queued client call is served, what
// becomes of the chip's answer, and what the service drops and when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "driver_fixture.h"
#include "kel/kel_sm.h"
#include "kel/kel_trace.h"
#include "serving_driver.h"
#include "watch.h"

namespace {

using Kel::KelSm;
using TestSupport::ClientDirs;
using TestSupport::SimDriver;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The run of blanks belongs to the text. The refusal tests compare whole records, so a changed
// blank makes them fail.
const char* const refusal =
    "Not creating requestDirSm - Kel chip not on dedicated smbus or               Kel chip does not support authM "
    "command.";

// Whether a record starts so and holds the part.
bool traced(const TestSupport::CaptureTrace& trace, const std::string& start, const std::string& part) {
  const auto texts = trace.texts();
  // The search from position 0 makes this a prefix test. An empty part is found in every text, so
  // with "" the result tells whether any record starts with the prefix at all.
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.rfind(start, 0) == 0 && t.find(part) != std::string::npos; });
}

// Values wrap after 255: starting at 0xFE, three bytes are 0xFE, 0xFF and 0x00.
std::vector<Vex::U8> bytesFrom(Vex::U8 first, std::size_t n) {
  std::vector<Vex::U8> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Vex::U8>(first + i);
  return b;
}

using Serving = TestSupport::ServingDriver;

TEST(KelSmRequests, APostedRequestIsAnsweredWithTheChipsResultAndItsId) {
  Serving d;
  d.place();
  ASSERT_TRUE(d.sm->requestDirSm("dirA"));
  d.client.post("R", {0xA1, 0xB2, 0xC3}, 11, 7);
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(d.answered(d.client, "R", 11, {0xA1, 0xB2, 0xC3}, 7));
  // The length 3 goes to register 7, then the bytes 0xA1, 0xB2 and 0xC3 appear as 161, 178 and 195
  // in registers 8 to 10. The last argument of post, 7, goes to register 4. The command number 129
  // is written last, once everything it works on is in place.
  EXPECT_THAT(d.wire(), ElementsAre("w7=3", "w8=161", "w9=178", "w10=195", "w4=7", "w1=2", "w0=129", "r2x1", "r3x1",
                                    "r8x32"));
  EXPECT_EQ(d.sm->currentRequestDirName(), Vex::Name("dirA"));
  EXPECT_EQ(d.sm->currentRequestName(), Vex::Name("R"));
  EXPECT_EQ(d.sm->currentRequestId(), 11u);
}

TEST(KelSmRequests, LengthZeroAndSixtyFourGoOutWholeAndAreAnswered) {
  Serving d;
  d.place();
  d.client.post("R", {}, 1);
  ASSERT_TRUE(d.settle());
  EXPECT_THAT(d.wire(), ElementsAre("w1=2", "w0=129", "r2x1", "r3x1", "r8x32")) << "no length, no bytes";
  EXPECT_TRUE(d.answered(d.client, "R", 1, {}));
  // Clearing the log makes the indexes below count from the second request's first write.
  d.chip().clearLog();
  d.client.post("R", bytesFrom(1, 64), 2);
  ASSERT_TRUE(d.settle());
  const auto w = d.wire();
  ASSERT_GE(w.size(), 65u);
  EXPECT_EQ(w[0], "w7=64");
  // The sixty-fourth byte lands in register 8 + 63 = 71 with the value 1 + 63 = 64. With the
  // length write in front it is entry 64, which is why at least 65 entries are required above.
  EXPECT_EQ(w[64], "w71=64");
  EXPECT_TRUE(d.answered(d.client, "R", 2, bytesFrom(1, 64)));
}

// ---- Which directories are served ----

struct Refusal {
  // Becomes the end of the test's name, where gtest accepts only letters, digits and underscores.
  const char* name;
  std::function<void(Serving&)> before;  // before the driver is built
  const char* trace;
};

class KelSmRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(KelSmRefusals, GiveNoWatcherAndSayWhy) {
  Serving d(GetParam().before);
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), 1u << 5);
  TestSupport::CaptureTrace trace;
  d.place();
  EXPECT_EQ(d.sm->requestDirSmCount(), 0u);
  // The first record shows that the mount point was reported and looked at, so the missing watcher
  // is a refusal and not a report that never came.
  EXPECT_THAT(trace.texts(), ElementsAre("void Kel::KelSm::handleRequestParentDir(Vex::Name) dirA", GetParam().trace));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmRefusals,
    testing::Values(Refusal{"NoDedicatedSmbus", [](Serving& s) { s.status->dedicatedSmbusIs(false); }, refusal},
                    Refusal{"NotAuthMCapable", [](Serving& s) { s.status->authMCapableIs(false); }, refusal},
                    Refusal{"Standby",
                            [](Serving& s) {
                              s.redundancy->protocolIs(Redundancy::protocolSso_);
                              s.redundancy->modeIs(Redundancy::modeStandbyWarm_);
                            },
                            "Not creating requestDirSm on standby"}),
    [](const auto& info) { return std::string(info.param.name); });

// A mount point that cannot be served never stops the driver: it is told at
// level 0 and gets no watcher.
struct Unusable {
  const char* name;
  std::function<void(Serving&)> file;
  const char* trace;
};

class KelSmUnusable : public testing::TestWithParam<Unusable> {};

TEST_P(KelSmUnusable, MountPointsAreToldAndLeftAlone) {
  Serving d;
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), 1u << 0);
  TestSupport::CaptureTrace trace;
  // The entries are filed only once the capture runs, since the message is traced while the mount
  // point is handled.
  GetParam().file(d);
  EXPECT_EQ(d.sm->requestDirSmCount(), 0u);
  EXPECT_THAT(trace.texts(), ElementsAre(GetParam().trace));
  EXPECT_EQ(d.sm->agentState(), KelSm::idle_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmUnusable,
    testing::Values(Unusable{"RequestEntryOfAnotherType",
                             [](Serving& s) {
                               // A proper response directory is filed first, so the wrong type of
                               // the request entry is the only thing left to complain about.
                               s.responses->entityPtrIs(s.client.responses);
                               s.requests->entityPtrIs(TestSupport::make<Vex::Dir>("dirA"));
                             },
                             "New kel request mountpoint dirA is None"},
                    Unusable{"NoResponseDirectory", [](Serving& s) { s.requests->entityPtrIs(s.client.requests); },
                             "New kel request mountpoint dirA has no response directory"},
                    Unusable{"ResponseEntryOfAnotherType",
                             [](Serving& s) {
                               // Filed before the request entry, so that the response entry is
                               // found, with the wrong type, when the request mount point is
                               // handled.
                               s.responses->entityPtrIs(TestSupport::make<Vex::Dir>("dirA"));
                               s.requests->entityPtrIs(s.client.requests);
                             },
                             "New kel request mountpoint dirA has a response entry that is not a response directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Observers hear each watcher come and go, by name.
class RequestDirSmEvents : public KelSm::NotifieeConst {
 public:
  std::vector<std::string> events;
  void onRequestDirSm(const Vex::Name& n) override { events.push_back(n.str()); }
};

TEST(KelSmRequests, AMountPointGoneTakesItsWatcherWithIt) {
  Serving d;
  // Watching starts before the directory is placed, otherwise the first of the two events would be
  // missed.
  auto seen = TestSupport::watch<RequestDirSmEvents>(d.sm);
  d.place();
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), 1u << 2);
  TestSupport::CaptureTrace trace;
  d.requests->entityPtrDel("dirA");
  EXPECT_EQ(d.sm->requestDirSmCount(), 0u);
  EXPECT_THAT(trace.texts(), ElementsAre("mount point gone from kel/requestdirA"));
  // The callback carries only the name, so arrival and removal look the same: an observer has to
  // ask the driver which of the two it was.
  EXPECT_THAT(seen->events, ElementsAre("dirA", "dirA"));
}

// Mount points that come and go while delivery is deferred are reported
// together: the directory is then read afresh, so none is left unserved and
// no watcher outlives its directory.
TEST(KelSmRequests, MountPointsReportedTogetherAreReconciledAsAWhole) {
  Serving d;
  d.place();
  TestSupport::ClientDirs b("dirB");
  TestSupport::ClientDirs c("dirC");
  Vex::ActivitySm* activity = Vex::activityManager()->defaultActivitySm();
  // While this is set, the three changes below pile up undelivered. The driver still has dirA's
  // watcher after the entry is gone, and hears of all three only once delivery is on again and the
  // activities have run.
  activity->deferDeliveryIs(true);
  d.requests->entityPtrDel("dirA");
  d.place(b);
  d.place(c);
  EXPECT_TRUE(d.sm->requestDirSm("dirA")) << "nothing heard yet";
  activity->deferDeliveryIs(false);
  Vex::activityManager()->runUntilIdle();
  EXPECT_FALSE(d.sm->requestDirSm("dirA"));
  EXPECT_TRUE(d.sm->requestDirSm("dirB"));
  EXPECT_TRUE(d.sm->requestDirSm("dirC"));
  // A watcher that merely exists could still be deaf, so a request is sent through one of the new
  // directories.
  b.post("r", {1, 2, 3}, 7);
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(d.answered(b, "r", 7, {1, 2, 3}));
}

TEST(KelSmRequests, AMountPointReportedAgainKeepsItsWatcherOrGetsOneForTheNewPair) {
  Serving d;
  d.place();
  // Holding the old watcher keeps its address from being used again, so the comparison of pointers
  // further down is conclusive, and its switch can still be read after the driver has dropped it.
  Vex::Ptr<Kel::RequestDirSm> first = d.sm->requestDirSm("dirA");
  d.sm->handleRequestParentDir("dirA");
  EXPECT_EQ(d.sm->requestDirSm("dirA").ptr(), first.ptr()) << "the same pair";
  ClientDirs replaced("dirA");
  // Posted before the new pair is placed, so no watcher hears the post itself: the new one has to
  // find the request already waiting.
  replaced.post("R", {5}, 3);
  d.place(replaced);
  Vex::Ptr<Kel::RequestDirSm> second = d.sm->requestDirSm("dirA");
  ASSERT_TRUE(second);
  EXPECT_NE(second.ptr(), first.ptr());
  EXPECT_EQ(second->requestDir(), replaced.requests.ptr());
  EXPECT_EQ(second->responseDir(), replaced.responses.ptr());
  EXPECT_FALSE(first->hasNotificationActive()) << "the old watcher is dropped";
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(d.answered(replaced, "R", 3, {5}));
}

TEST(KelSmRequests, TheInstantiatingSetterRefusesAnotherPairUnderAKnownName) {
  Serving d;
  d.place();
  ClientDirs other("dirA");
  // The same pair is no error: the setter hands back the watcher that is already there.
  EXPECT_EQ(d.sm->requestDirSmIs(d.client.requests, d.client.responses).ptr(), d.sm->requestDirSm("dirA").ptr());
  const std::string prefix = "Reinstantiating the pointer interface where constructor parameter attribute ";
  const std::string tail =
      " has a different value of Kel::{0}('dirA') than the current value of Kel::{0}('dirA') not allowed";
  auto text = [&](const char* attr, const char* type) {
    std::string t = prefix + attr + tail;
    // The placeholder is three characters long and occurs twice. With "RequestDir" both places
    // become Kel::RequestDir('dirA'), and the loop ends because the type names contain no
    // placeholder themselves.
    for (auto at = t.find("{0}"); at != std::string::npos; at = t.find("{0}")) t.replace(at, 3, type);
    return t;
  };
  try {
    // Each attempt changes one directory and keeps the other, so the exception's text must name
    // exactly the parameter that differs.
    d.sm->requestDirSmIs(other.requests, d.client.responses);
    FAIL();
  } catch (const Vex::NameInUseException& e) {
    EXPECT_EQ(e.what(), text("_requestDir", "RequestDir"));
  }
  try {
    d.sm->requestDirSmIs(d.client.requests, other.responses);
    FAIL();
  } catch (const Vex::NameInUseException& e) {
    EXPECT_EQ(e.what(), text("_responseDir", "ResponseDir"));
  }
}

// Requests waiting when their directory arrives are queued by the new
// watcher's first scan, while the driver is idle: each is answered once.
TEST(KelSmRequests, WaitingRequestsOfANewDirectoryAreEachAnsweredOnce) {
  Serving d;
  d.client.post("R", {1, 2}, 3);
  d.client.post("S", {3, 4}, 4);
  d.place();
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(d.answered(d.client, "R", 3, {1, 2}));
  EXPECT_TRUE(d.answered(d.client, "S", 4, {3, 4}));
  // Counting commands catches a request served twice, which the answers alone would not show
  // because the second would look like the first.
  EXPECT_EQ(d.commands(), 2u);
}

// ---- Serving the queue ----

// A call whose request can no longer be served is dropped at dispatch, and
// the call after it is served at once. X waits in dirA behind a running
// command; Y waits in dirB behind X.
struct Drop {
  const char* name;
  std::function<void(Serving&, ClientDirs&)> spoil;
  const char* trace;  // level 2, "" for none
};

class KelSmDrops : public testing::TestWithParam<Drop> {};

TEST_P(KelSmDrops, LeaveTheNextCallServed) {
  Serving d;
  ClientDirs b("dirB");
  d.place();
  d.place(b);
  b.post("busy", {1}, 1);
  // The rest depends on this: with the chip busy, X and Y must wait, and the call can be spoiled
  // between queueing and dispatch.
  ASSERT_EQ(d.sm->agentState(), KelSm::call_);
  d.client.post("X", {2}, 2);
  b.post("Y", {3}, 3);
  ASSERT_EQ(d.sm->pendingCallsCount(), 2u);
  GetParam().spoil(d, b);
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), 1u << 2);
  TestSupport::CaptureTrace trace;
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(d.answered(b, "Y", 3, {3}));
  EXPECT_FALSE(d.client.responses->response("X")) << "X has no answer";
  // One command for "busy" and one for Y: X was dropped before anything was started for it.
  EXPECT_EQ(d.commands(), 2u);
  EXPECT_EQ(d.status->totalChipResets(), 1u);
  // A case with a trace needs its record; a case with "" must have no record starting with this
  // prefix.
  EXPECT_EQ(traced(trace, "doHGeneration: request X of dirA", GetParam().trace), *GetParam().trace != '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmDrops,
    testing::Values(
        Drop{"DirectoryRemoved", [](Serving& s, ClientDirs&) { s.requests->entityPtrDel("dirA"); }, ""},
        Drop{"RequestRemoved", [](Serving& s, ClientDirs&) { s.client.requests->requestDel("X"); }, ""},
        Drop{"CommandChanged", [](Serving& s, ClientDirs&) { s.client.requests->request("X")->cmdIs(Kel::m2Information_); },
             "asks for m2Information, not authM: dropped"},
        Drop{"TooLong", [](Serving& s, ClientDirs&) { s.client.requests->request("X")->requestBytesLenIs(65); },
             "has requestBytesLen 65, above 64: dropped"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelSmRequests, ADirectoryRemovedWhileItsCommandRunsGetsNoAnswer) {
  Serving d;
  d.place();
  d.client.post("R", {1}, 1);
  ASSERT_EQ(d.sm->agentState(), KelSm::call_);
  // The command is already on the chip and is not taken back: it still counts as one and causes no
  // further reset, but its answer has nowhere to go.
  d.requests->entityPtrDel("dirA");
  ASSERT_TRUE(d.settle());
  EXPECT_FALSE(d.client.responses->response("R"));
  EXPECT_EQ(d.commands(), 1u);
  EXPECT_EQ(d.status->totalChipResets(), 1u);
}

// What the client sees of its response's id.
class ResponseIds : public Kel::Response::NotifieeConst {
 public:
  std::vector<Vex::U32> ids;
  void onResponseId() override { ids.push_back(notifier()->responseId()); }
};

TEST(KelSmRequests, ARequestRewrittenInServiceGetsTheEarlierAnswerThenTheNewOne) {
  Serving d;
  d.place();
  // The response is created before any request, so the observer is in place for the first id and
  // does not miss the earlier answer.
  auto seen = TestSupport::watch<ResponseIds>(d.client.responses->responseIs("R"));
  d.client.post("R", {1}, 1);
  ASSERT_EQ(d.sm->agentState(), KelSm::call_);
  // Same name, new bytes and id, while the first command is still running. Both answers go into
  // one response object, so only the recorded ids show that the first was delivered before it was
  // overwritten.
  d.client.post("R", {2}, 2);
  ASSERT_TRUE(d.settle());
  EXPECT_THAT(seen->ids, ElementsAre(1u, 2u));
  EXPECT_TRUE(d.answered(d.client, "R", 2, {2}));
  EXPECT_EQ(d.commands(), 2u);
}

// The configured answer length decides how much of the result is written:
// its low byte, and never more than the read delivered or a response holds.
struct Length {
  const char* name;
  Vex::U32 maxResponseSize;
  Vex::U32 authMBytes;
  std::size_t written;  // bytes of the answer in the response
  // When false, the bytes are in the response but its length and id stay 0, so the id never
  // matches the request and the client can tell that the answer is not whole.
  bool complete;        // length and id written
  const char* trace;    // level 2, "" for none
};

class KelSmAnswerLengths : public testing::TestWithParam<Length> {};

TEST_P(KelSmAnswerLengths, NeverReachPastABuffer) {
  Serving d([](Serving& s) {
    s.config->maxResponseSizeIs(GetParam().maxResponseSize);
    s.config->authMBytesIs(GetParam().authMBytes);
  });
  d.place();
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), 1u << 2);
  TestSupport::CaptureTrace trace;
  d.client.post("R", {1}, 1);
  d.client.post("S", {2}, 2);  // queued behind R: the driver goes on
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.commands(), 2u);
  EXPECT_EQ(d.status->totalChipResets(), 1u);
  Vex::Ptr<Kel::Response> r = d.client.responses->response("R");
  // With nothing to write, no response object is created either, so a client finds no empty
  // answer.
  if (GetParam().written == 0) {
    EXPECT_FALSE(r);
  } else {
    ASSERT_TRUE(r);
    std::vector<Vex::U8> full = d.chip().authAnswer({1}, std::nullopt);
    // Brings the chip's answer to the number of bytes expected in the response: it is cut for 4,
    // and any place beyond the answer's own bytes is expected to be zero.
    full.resize(GetParam().written, 0);
    EXPECT_EQ(d.client.answer("R", GetParam().written), full);
    EXPECT_EQ(r->responseId(), GetParam().complete ? 1u : 0u);
    EXPECT_EQ(r->responseBytesLen(), GetParam().complete ? GetParam().written : 0u);
  }
  EXPECT_EQ(traced(trace, "processAuthM: request R of dirA", GetParam().trace), *GetParam().trace != '\0');
}

// 0x104 is 260, whose low byte gives an answer of 4 bytes. A length of 65 exceeds the 64 a
// response holds, so 64 are written and the answer stays incomplete. A length of 32 exceeds the 16
// bytes read, so nothing is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmAnswerLengths,
    testing::Values(Length{"LowByte", 64, 0x104, 4, true, ""},
                    Length{"LongerThanAResponse", 80, 65, 64, false, "answer of 65 bytes does not fit the response"},
                    Length{"LongerThanTheRead", 16, 32, 0, false, "answer of 32 bytes, but only 16 were read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelSmRequests, AChipRejectingAuthMEndsTheServiceWithoutAReset) {
  Serving d;
  ClientDirs b("dirB");
  d.place();
  d.place(b);
  d.chip().invalidCommandIs(Sim::ChipCmd::authM, true);
  d.client.post("X", {1}, 1);
  ASSERT_EQ(d.sm->agentState(), KelSm::call_);
  // Y and the random-number call are queued behind X so that the emptied queue below means
  // something: the rejection must drop calls of both commands from both collections.
  b.post("Y", {2}, 2);
  d.sm->doEnqCall(Kel::genRandomNumber_, "genRandomNumberReq", "");
  ASSERT_EQ(d.sm->pendingCallsCount(), 2u);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kel chip returned invalid command for authM");
  EXPECT_FALSE(d.status->authMCapable());
  EXPECT_EQ(d.sm->requestDirSmCount(), 0u);
  EXPECT_EQ(d.sm->pendingCallsCount(), 0u);
  EXPECT_EQ(d.sm->pendingCallsDictCount(), 0u);
  EXPECT_EQ(d.status->cmdInvalid(), 1u);
  EXPECT_EQ(d.status->totalChipResets(), 1u);
  EXPECT_TRUE(d.logs.records.empty());
  // The capability is now off in the status, so a directory arriving later meets the same refusal
  // as on a chip that never had it.
  ClientDirs later("dirC");
  d.place(later);
  EXPECT_EQ(d.sm->requestDirSmCount(), 0u) << "later mount points are refused";
}

// The request and answer bytes reach the chip and the client, and no trace
// or buffer of the driver keeps them.
TEST(KelSmRequests, RequestAndAnswerBytesAreNeitherTracedNorKept) {
  Serving d;
  d.place();
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), Vex::TraceFacility::allLevels);
  TestSupport::CaptureTrace trace;
  d.client.post("R", {0xC5, 0xD6}, 1);
  ASSERT_TRUE(d.settle());
  // Shows first that the bytes did travel to the chip and back; without that, finding none in the
  // trace would prove nothing.
  ASSERT_TRUE(d.answered(d.client, "R", 1, {0xC5, 0xD6}));
  std::vector<std::string> withheld;
  for (const auto& t : trace.texts())
    if (t.find("m[ ") == 0 || t.find("responseBytes[ ") == 0 || t.find("addr: 0x8 ") != std::string::npos ||
        t.find("addr: 0x9 ") != std::string::npos)
      withheld.push_back(t);
  // The two request bytes account for both twos and the 32 answer bytes for the rest. The fixed
  // count keeps the loop below from passing on an empty or short list.
  ASSERT_EQ(withheld.size(), 2u + 2u + 32u);
  for (const auto& t : withheld) EXPECT_THAT(t, testing::AnyOf(testing::EndsWith("data: (withheld)"), HasSubstr("= (withheld)")));
  EXPECT_TRUE(d.buffersWiped());
}

// However a client's command ends, neither buffer keeps its bytes.
class KelSmWipes : public testing::TestWithParam<Sim::Fault> {};

TEST_P(KelSmWipes, BothBuffersWhenAClientsCommandFails) {
  Serving d;
  d.place();
  // Appended after the driver is up, so the fault strikes the client's command and not the
  // start-up.
  d.chip().faultAppend(GetParam());
  d.client.post("R", bytesFrom(0xA0, 16), 1);
  ASSERT_TRUE(d.settle());
  // An empty script proves that the fault was really used; otherwise the wiped buffers could come
  // from a command that succeeded.
  EXPECT_TRUE(d.chip().faultScriptEmpty());
  EXPECT_FALSE(d.client.responses->response("R"));
  EXPECT_TRUE(d.buffersWiped());
}

INSTANTIATE_TEST_SUITE_P(Faults, KelSmWipes,
                         testing::Values(Sim::Fault::statusFailure(Sim::ChipCmd::authM),
                                         Sim::Fault::wrongEchoedId(Sim::ChipCmd::authM),
                                         Sim::Fault::transactionHangs(Sim::ChipReg::status)));

// ---- The driver's cascades and clean-up ----

TEST(KelSmRequests, TheNotificationSwitchReachesTheWatchersButTheZombieMarkDoesNot) {
  Serving d;
  d.place();
  Vex::Ptr<Kel::RequestDirSm> w = d.sm->requestDirSm("dirA");
  Kel::SsoSm* standby = d.sm->ssoSm();
  ASSERT_TRUE(standby);
  d.sm->hasNotificationActiveIs(false);
  EXPECT_FALSE(w->hasNotificationActive());
  // The watcher's own switch is not enough: the inner reactor must also have left its notifier's
  // list, or changes would still reach it.
  EXPECT_FALSE(TestSupport::inNotifierList(w->requestDirWatcher()));
  EXPECT_FALSE(standby->hasNotificationActive());
  EXPECT_FALSE(TestSupport::inNotifierList(standby->redundancyStatusWatcher()));
  d.sm->hasNotificationActiveIs(true);
  EXPECT_TRUE(TestSupport::inNotifierList(w->requestDirWatcher()));
  EXPECT_TRUE(TestSupport::inNotifierList(standby->redundancyStatusWatcher()));
  // Unlike the switch, this mark stays with the driver's own reactors. The directory watcher and
  // the standby watcher must remain unmarked, and so must the reactor inside the former.
  d.sm->vexDoZombieReactors(true);
  EXPECT_FALSE(w->vexMarkedForDeletion());
  EXPECT_FALSE(w->requestDirWatcher()->vexMarkedForDeletion());
  EXPECT_FALSE(standby->vexMarkedForDeletion());
  d.sm->vexDoZombieReactors(false);
}

TEST(KelSmRequests, ADriverDestroyedInTheMiddleOfAClientCommandWritesNothing) {
  Serving d;
  d.place();
  Vex::Ptr<Kel::RequestDirSm> w = d.sm->requestDirSm("dirA");
  d.client.post("R", {1}, 1);
  ASSERT_EQ(d.sm->agentState(), KelSm::call_);
  d.sm = nullptr;
  // Simulated time runs on past the destruction, giving anything still scheduled for the command
  // the chance to fire and write an answer.
  d.advance(1.0);
  EXPECT_FALSE(d.client.responses->response("R"));
  // w keeps the watcher alive beyond the driver, so it must have been switched off and taken from
  // its list and not merely released.
  EXPECT_FALSE(w->hasNotificationActive());
  EXPECT_FALSE(TestSupport::inNotifierList(w->requestDirWatcher()));
}

}  // namespace
