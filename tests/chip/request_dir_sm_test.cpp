// The request directory watcher on its own: which requests it queues, the
// reactors it keeps in step with the directory, the answers it writes and its
// generated members. Its driver's start-up checks are not complete, so every
// queued call waits in the queue, where the test can see it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "client_dirs.h"
#include "driver_fixture.h"
#include "kel/kel_sm.h"
#include "kel/kel_trace.h"
#include "sim_driver.h"
#include "watch.h"

namespace {

using Kel::RequestDirSm;
using TestSupport::ClientDirs;
using TestSupport::SimDriver;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// A driver with one client's pair of directories and the watcher between them. The watcher is not
// made with the rest, so a test can first post requests and answers for its construction scan to
// find.
struct Watched : SimDriver {
  ClientDirs client{"dirA"};
  Vex::Ptr<RequestDirSm> watcher;

  Watched() { build(); }
  // Drops the watcher while the directories and the driver it was given still exist.
  ~Watched() { watcher = nullptr; }

  // Building the watcher scans the directory, so what is posted before this call is judged by the
  // scan and what comes later by the reactors. The reference holds as long as watcher keeps the
  // object.
  RequestDirSm& watch() {
    watcher = Kel::requestDirSmFactory(client.requests, client.responses, sm.ptr());
    return *watcher;
  }
  // The keys of the queued calls, and the directory each names.
  std::vector<std::string> queued() const {
    std::vector<std::string> out;
    for (auto it = sm->pendingCallsIteratorConst(); it.valid(); ++it)
      out.push_back(it.element()->callbackArg().str() + "@" + it.element()->requestDirName().str());
    return out;
  }
  // An answer is a response of the same name that carries the request's id; a response with
  // another id leaves the request open.
  void answered(const Vex::Name& name, Vex::U32 id) const { client.responses->responseIs(name)->responseIdIs(id); }
};

TEST(RequestDirSm, TheConstructionScanQueuesExactlyTheUnansweredRequests) {
  // A has id 5 and an answer 5, so it is done. B has id 0 and is not taken as a request yet. C has
  // id 7 and no answer, and D has id 9 but an answer to 8, so these two are queued.
  Watched d;
  d.client.post("A", {1}, 5);
  d.answered("A", 5);
  d.client.post("B", {2}, 0);
  d.client.post("C", {3}, 7);
  d.client.post("D", {4}, 9);
  d.answered("D", 8);
  RequestDirSm& w = d.watch();
  EXPECT_THAT(d.queued(), UnorderedElementsAre("4:dirA/C@dirA", "4:dirA/D@dirA"));
  EXPECT_EQ(w.kelRequestCount(), 4u) << "every request is watched";
  EXPECT_TRUE(w.initialized());
  EXPECT_TRUE(w.hasNotificationActive());
  EXPECT_EQ(w.name(), Vex::Name("dirA"));
}

// Clients name their requests as they like: the same name in two
// directories is two requests, each with its call.
TEST(RequestDirSm, RequestsOfTheSameNameInTwoDirectoriesQueueACallEach) {
  Watched d;
  ClientDirs other("dirB");
  d.client.post("R", {1}, 5);
  other.post("R", {2}, 5);
  d.watch();
  // Both watchers feed the same driver. This one is declared after d, so it is destroyed before
  // the driver it points to.
  Vex::Ptr<RequestDirSm> second = Kel::requestDirSmFactory(other.requests, other.responses, d.sm.ptr());
  EXPECT_THAT(d.queued(), ElementsAre("4:dirA/R@dirA", "4:dirB/R@dirB"));
  EXPECT_EQ(RequestDirSm::requestNameOf("4:dirB/R", "dirB"), Vex::Name("R"));
  EXPECT_EQ(RequestDirSm::requestNameOf("R", "dirB"), Vex::Name("R")) << "a key without the directory is the name";
  // Joined by a slash alone, both pairs would give a/b/c and two different requests would share
  // one call. The part in front of the directory keeps the keys apart.
  EXPECT_NE(RequestDirSm::callKey("a", "b/c"), RequestDirSm::callKey("a/b", "c")) << "names may hold a slash";
}

TEST(RequestDirSm, ANewRequestIsWatchedWithoutBeingQueuedUntilItsIdIsWritten) {
  Watched d;
  RequestDirSm& w = d.watch();
  // The directory's change makes the reactor at once, but the request is still empty. The id is
  // the client's last write and the signal that the bytes are complete, so nothing may be queued
  // before it.
  Vex::Ptr<Kel::Request> e = d.client.requests->requestIs("E");
  ASSERT_EQ(w.kelRequest("E").ptr(), e.ptr());
  ClientDirs::fill(*e, {9, 9});
  EXPECT_THAT(d.queued(), IsEmpty()) << "a new reactor runs no handler";
  e->requestIdIs(3);
  EXPECT_THAT(d.queued(), ElementsAre("4:dirA/E@dirA"));
}

// What a client's writes of requestId queue, counting the calls that wait.
struct IdWrite {
  const char* name;
  std::vector<Vex::U32> ids;  // written one after the other
  bool takeBetween;           // the first call is taken before the second write
  std::size_t calls;          // calls queued for the request in all
};

class RequestDirSmIds : public testing::TestWithParam<IdWrite> {};

TEST_P(RequestDirSmIds, QueueAsTheyChange) {
  Watched d;
  d.watch();
  Vex::Ptr<Kel::Request> r = d.client.requests->requestIs("R");
  ClientDirs::fill(*r, {1});
  std::size_t calls = 0;
  for (std::size_t i = 0; i < GetParam().ids.size(); ++i) {
    r->requestIdIs(GetParam().ids[i]);
    // A hit under the key proves that a call was waiting. It is counted here and the queue is
    // emptied, so the count after the loop does not add it a second time.
    if (GetParam().takeBetween && d.sm->pendingCallsDictDel("4:dirA/R")) {
      d.sm->pendingCallsDelAll();
      ++calls;
    }
  }
  calls += d.sm->pendingCallsCount();
  EXPECT_EQ(calls, GetParam().calls);
}

// Ids 4 and 5 give one call while the first still waits, as both share a key, but two if it was
// taken in between. Writing 0 after 4 is a change and queues as well, although the scan skips a
// request with id 0. Writing 4 twice is no change, so it stays at one.
INSTANTIATE_TEST_SUITE_P(Cases, RequestDirSmIds,
                         testing::Values(IdWrite{"NewValue", {4}, false, 1}, IdWrite{"AgainWhileWaiting", {4, 5}, false, 1},
                                         IdWrite{"AgainAfterTheCallWasTaken", {4, 5}, true, 2},
                                         IdWrite{"Zero", {4, 0}, true, 2}, IdWrite{"SameValue", {4, 4}, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new name waits for its id, but a different object under a known name is queued as soon as it
// is put in. The reactor then has to follow the new object, and the count stays at 1 because
// nothing is added.
TEST(RequestDirSm, AnotherRequestUnderAKnownNameIsQueuedAtOnce) {
  Watched d;
  d.client.post("R", {1}, 5);
  d.answered("R", 5);
  RequestDirSm& w = d.watch();
  ASSERT_THAT(d.queued(), IsEmpty());
  auto other = TestSupport::make<Kel::Request>("R");
  ClientDirs::fill(*other, {2});
  d.client.requests->requestIs(other);  // no id at all, and an answered one before: queued all the same
  EXPECT_THAT(d.queued(), ElementsAre("4:dirA/R@dirA"));
  EXPECT_EQ(w.kelRequest("R").ptr(), other.ptr());
  EXPECT_EQ(w.kelRequestCount(), 1u);
}

TEST(RequestDirSm, ARemovedRequestLosesItsReactorButNotItsQueuedCall) {
  Watched d;
  d.client.post("R", {1}, 5);
  RequestDirSm& w = d.watch();
  RequestDirSm::VexKelRequest* reactor = w.kelRequestWatcher("R");
  // Keeps the reactor alive after the watcher lets it go, so the test can see that it was marked,
  // detached and taken out of the request's list.
  Vex::Ptr<RequestDirSm::VexKelRequest> held(reactor);
  Vex::Ptr<Kel::Request> r = d.client.requests->requestDel("R");
  EXPECT_EQ(w.kelRequestCount(), 0u);
  EXPECT_TRUE(held->vexMarkedForDeletion());
  EXPECT_EQ(held->owner(), nullptr);
  EXPECT_FALSE(TestSupport::inNotifierList(held.ptr()));
  r->requestIdIs(6);
  EXPECT_THAT(d.queued(), ElementsAre("4:dirA/R@dirA")) << "the earlier call waits; the later write reaches nobody";
}

TEST(RequestDirSm, TheWholeCollectionChangingReconcilesTheReactors) {
  Watched d;
  d.client.post("R", {1}, 5);
  d.client.post("S", {1}, 5);
  RequestDirSm& w = d.watch();
  // Empties the directory in one step instead of name by name. The reactors are matched against
  // what is left, so the count goes from two to none.
  d.client.requests->requestDelAll();
  EXPECT_EQ(w.kelRequestCount(), 0u);
}

// ---- Answers ----

struct Answer {
  const char* name;
  std::vector<Vex::U8> before;  // an earlier answer under the same name, if any
  std::vector<Vex::U8> bytes;
};

class RequestDirSmAnswers : public testing::TestWithParam<Answer> {};

TEST_P(RequestDirSmAnswers, FillTheResponseIdLast) {
  Watched d;
  d.client.post("R", {1}, 7);
  RequestDirSm& w = d.watch();
  // doWriteResponse() gets no name or id; it takes both from the driver's current request, so they
  // have to be set before each answer.
  d.sm->currentRequestNameIs("R");
  std::vector<Vex::U8> before = GetParam().before;
  if (!before.empty()) {
    d.sm->currentRequestIdIs(6);
    w.doWriteResponse(before.data(), static_cast<Vex::U8>(before.size()));
  }
  d.sm->currentRequestIdIs(7);
  std::vector<Vex::U8> bytes = GetParam().bytes;
  EXPECT_EQ(w.doWriteResponse(bytes.data(), static_cast<Vex::U8>(bytes.size())), 0);
  Vex::Ptr<Kel::Response> r = d.client.responses->response("R");
  ASSERT_TRUE(r) << "made on demand";
  EXPECT_EQ(r->responseId(), 7u);
  EXPECT_EQ(r->responseBytesLen(), bytes.size());
  std::vector<Vex::U8> expected = bytes;
  // Shorter answers do not clear the tail. After ten bytes 10 to 19, the answer 4, 3, 2, 1 leaves
  // 4, 3, 2, 1, 14, 15 and so on up to 19, and just the length of 4 tells the client where its
  // answer ends.
  for (std::size_t i = bytes.size(); i < before.size(); ++i) expected.push_back(before[i]);  // the rest stays
  EXPECT_EQ(d.client.answer("R", expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestDirSmAnswers,
                         testing::Values(Answer{"OnDemand", {}, {1, 2, 3}}, Answer{"Empty", {}, {}},
                                         Answer{"FourAfterTen", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, {4, 3, 2, 1}},
                                         Answer{"Full", {}, std::vector<Vex::U8>(64, 0x5A)}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a client finds in its response when the id changes.
class AtTheId : public Kel::Response::NotifieeConst {
 public:
  std::vector<Vex::U8> bytes;
  Vex::U8 length = 0;
  // Copies the response during the notification, because afterwards the test could not tell in
  // which order the fields were written. A client that wakes up on the id must already find the
  // length and all the bytes.
  void onResponseId() override {
    length = notifier()->responseBytesLen();
    bytes.assign(notifier()->responseBytes().begin(), notifier()->responseBytes().begin() + length);
  }
};

TEST(RequestDirSm, TheIdIsWrittenAfterTheBytesAndTheLength) {
  Watched d;
  d.client.post("R", {1}, 7);
  RequestDirSm& w = d.watch();
  auto seen = TestSupport::watch<AtTheId>(d.client.responses->responseIs("R"));
  d.sm->currentRequestNameIs("R");
  d.sm->currentRequestIdIs(7);
  std::vector<Vex::U8> bytes{9, 8, 7};
  w.doWriteResponse(bytes.data(), 3);
  EXPECT_EQ(seen->length, 3u);
  EXPECT_EQ(seen->bytes, bytes);
}

TEST(RequestDirSm, AnAnswerLongerThanAResponseWritesNoLengthAndNoId) {
  Watched d;
  d.client.post("R", {1}, 7);
  RequestDirSm& w = d.watch();
  d.sm->currentRequestNameIs("R");
  d.sm->currentRequestIdIs(7);
  // One byte more than a response holds. Indexes 0 to 63 are written and index 64 throws, which
  // happens before the length and the id are set. Both stay 0, so the client does not take the
  // partial bytes for an answer.
  std::vector<Vex::U8> bytes(65, 0x33);
  try {
    w.doWriteResponse(bytes.data(), 65);
    FAIL() << "index 64 is no index";
  } catch (const Vex::RangeException& e) {
    EXPECT_STREQ(e.what(), "RequestIndex::value < RequestIndex::min or > RequestIndex::max not allowed");
  }
  Vex::Ptr<Kel::Response> r = d.client.responses->response("R");
  EXPECT_EQ(d.client.answer("R", 64), std::vector<Vex::U8>(64, 0x33));
  EXPECT_EQ(r->responseBytesLen(), 0u);
  EXPECT_EQ(r->responseId(), 0u);
}

TEST(RequestDirSm, AnAnswerForARemovedRequestWritesNothing) {
  Watched d;
  d.client.post("R", {1}, 7);
  RequestDirSm& w = d.watch();
  d.client.requests->requestDel("R");
  d.sm->currentRequestNameIs("R");
  Vex::U8 byte = 1;
  // The result is 0 just as for a written answer, so a caller cannot tell from it that the request
  // had gone. No response is made for the name either.
  EXPECT_EQ(w.doWriteResponse(&byte, 1), 0);
  EXPECT_FALSE(d.client.responses->response("R"));
}

TEST(RequestDirSm, AnswerBytesAreNotTraced) {
  Watched d;
  d.client.post("R", {1}, 7);
  RequestDirSm& w = d.watch();
  d.sm->currentRequestNameIs("R");
  // Every level is on, so the bytes are not missing merely because their level was off. The full
  // list of texts is compared: the indexes may appear, the values may not.
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), Vex::TraceFacility::allLevels);
  TestSupport::CaptureTrace trace;
  std::vector<Vex::U8> bytes{0xC5, 0xD6};
  w.doWriteResponse(bytes.data(), 2);
  EXPECT_THAT(trace.texts(), ElementsAre("int Kel::RequestDirSm::doWriteResponse(void*, U8)",
                                         "responseBytes[ 0 ] = (withheld) ", "responseBytes[ 1 ] = (withheld) "));
}

// ---- Generated members ----

TEST(RequestDirSm, KelRequestMembers) {
  Watched d;
  RequestDirSm& w = d.watch();
  try {
    w.kelRequestIs(nullptr);
    FAIL() << "a null request is refused";
  } catch (const Vex::RangeException& e) {
    EXPECT_EQ(std::string(e.what()),
              "null _kelRequest parameter to mutator for Kel::RequestDirSm::kelRequest not allowed\"");
    EXPECT_EQ(std::string(e.what()).size(), 84u);
  }
  // The member works on the request alone and does not ask whether the directory holds it. It is
  // stored under its own name, and removing it returns it once and then nothing.
  auto loose = TestSupport::make<Kel::Request>("L");  // in no directory
  w.kelRequestIs(loose);
  EXPECT_EQ(w.kelRequest("L").ptr(), loose.ptr());
  EXPECT_EQ(w.kelRequestDel("L").ptr(), loose.ptr());
  EXPECT_FALSE(w.kelRequestDel("L"));
  EXPECT_FALSE(w.kelRequest("L"));
}

// The notification switch reaches both directory reactors and every request
// reactor; the mark for deletion too, and a marked reactor queues nothing.
TEST(RequestDirSm, CascadesReachEveryReactor) {
  Watched d;
  d.client.post("R", {1}, 5);
  d.client.post("S", {1}, 5);
  // Both requests are answered before the scan, so the queue starts empty and a call found later
  // comes from the id writes below.
  d.answered("R", 5);
  d.answered("S", 5);
  RequestDirSm& w = d.watch();
  std::vector<Vex::PtrInterface::NotifieeConst*> reactors{w.requestDirWatcher(), w.responseDirWatcher(),
                                                          w.kelRequestWatcher("R"), w.kelRequestWatcher("S")};
  w.hasNotificationActiveIs(false);
  for (auto* r : reactors) EXPECT_FALSE(TestSupport::inNotifierList(r));
  w.hasNotificationActiveIs(true);
  for (auto* r : reactors) EXPECT_TRUE(TestSupport::inNotifierList(r));
  w.vexDoZombieReactors(true);
  for (auto* r : reactors) EXPECT_TRUE(r->vexMarkedForDeletion());
  // The id changes while the reactors are marked, so no call may be queued. After the mark is
  // lifted, the next change, to 7, is heard again.
  d.client.requests->requestIs("R")->requestIdIs(6);
  EXPECT_THAT(d.queued(), IsEmpty());
  w.vexDoZombieReactors(false);
  d.client.requests->requestIs("R")->requestIdIs(7);
  EXPECT_THAT(d.queued(), ElementsAre("4:dirA/R@dirA"));
}

TEST(RequestDirSm, DestructionMarksAndDetachesEveryReactor) {
  Watched d;
  d.client.post("R", {1}, 5);
  d.answered("R", 5);
  RequestDirSm& w = d.watch();
  // Counted references to one directory reactor and one request reactor let them outlive the
  // watcher, so their state after its destruction can be read.
  Vex::Ptr<Vex::PtrInterface::NotifieeConst> dir(w.requestDirWatcher());
  Vex::Ptr<RequestDirSm::VexKelRequest> reactor(w.kelRequestWatcher("R"));
  // Destroys the watcher, so w must not be used from here on. The reactors kept above must be out
  // of their lists by now, or the id written below would reach one without an owner.
  d.watcher = nullptr;
  EXPECT_TRUE(dir->vexMarkedForDeletion());
  EXPECT_FALSE(TestSupport::inNotifierList(dir.ptr()));
  EXPECT_EQ(reactor->owner(), nullptr);
  EXPECT_FALSE(TestSupport::inNotifierList(reactor.ptr()));
  d.client.requests->requestIs("R")->requestIdIs(6);
  EXPECT_THAT(d.queued(), IsEmpty());
}

TEST(RequestDirSm, DirectorySettersRePointReconcileAndDrop) {
  Watched d;
  d.client.post("R", {1}, 5);
  RequestDirSm& w = d.watch();
  RequestDirSm::VexRequestDir* reactor = w.requestDirWatcher();
  w.requestDirIs(d.client.requests);
  EXPECT_EQ(w.requestDirWatcher(), reactor) << "the same directory changes nothing";
  ClientDirs other("dirB");
  other.post("T", {1}, 0);
  // A different directory keeps the reactor but brings the set of watched requests into line: R is
  // not in the new directory and goes, T is and comes in.
  w.requestDirIs(other.requests);
  EXPECT_EQ(w.requestDirWatcher(), reactor) << "re-pointed, not replaced";
  EXPECT_EQ(w.requestDir(), other.requests.ptr());
  EXPECT_FALSE(w.kelRequest("R"));
  EXPECT_TRUE(w.kelRequest("T"));
  EXPECT_EQ(w.responseDirDel().ptr(), d.client.responses.ptr());
  EXPECT_FALSE(w.responseDir());
  EXPECT_FALSE(w.responseDirDel());
  w.responseDirIs(other.responses);
  EXPECT_EQ(w.responseDir(), other.responses.ptr());
  w.requestDirIs(nullptr);
  EXPECT_FALSE(w.requestDir());
  EXPECT_EQ(w.name(), Vex::Name(""));
}

// The registry's node is the class's own type.
TEST(RequestDirSm, TheRegisteredTypeIsTheClasssOwn) {
  // The addresses are compared, not the names: the registry must lead to the class's own static
  // type, and an object must report that same one.
  EXPECT_EQ(Vex::VexType::type("Kel::RequestDirSm"), &RequestDirSm::_fwkType);
  Watched d;
  EXPECT_EQ(d.watch().fwkType(), &RequestDirSm::_fwkType);
}

}  // namespace
