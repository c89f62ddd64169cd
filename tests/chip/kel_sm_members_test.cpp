// The driver's attribute members: compare-and-store mutators, the xid
// counter, the request buffer, and the walk over the driver's own observers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver_fixture.h"

// Counts allocations on this thread while a test asks for it: a mutator of a
// driver nobody observes must not build a snapshot.
namespace {
// The replaced operators below serve the whole test program, so the flag limits the count to the
// stretch a test brackets with true and false. Being thread_local, flag and count ignore what
// other threads allocate.
thread_local bool countAllocations = false;
thread_local std::size_t allocations = 0;
}  // namespace

// Every plain (not over-aligned) form is replaced, so that whatever one form
// allocates another form may free.
namespace {
// Returns null on failure and leaves it to the caller to throw or to pass the null on. A request
// for 0 bytes asks malloc for 1, because malloc(0) may return null, which the throwing forms would
// take for exhausted memory.
void* countedAllocation(std::size_t n) noexcept {
  if (countAllocations) ++allocations;
  return std::malloc(n ? n : 1);
}
}  // namespace

// The compiler cannot see that every form below allocates with malloc, and
// warns at each free once it has inlined a pairing of new and delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (void* p = countedAllocation(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = countedAllocation(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return countedAllocation(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return countedAllocation(n); }
// Freeing a null pointer does nothing, as delete requires, so none of these forms needs a test for
// null.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using TestSupport::DriverInputs;
using Log = std::vector<std::string>;

// Writes what it hears, tagged with its own name, into a log it may share
// with other observers, so the order across observers shows.
class Observer : public Kel::KelSm::NotifieeConst {
 public:
  // The log is borrowed and must outlive every call the observer may still receive.
  Observer(std::string tag, Log* log) : tag_(std::move(tag)), log_(log) {}

  // Points the observer at the driver first and registers it second. The observer then holds a
  // counted reference to the driver, while the driver's list holds the observer without counting
  // it.
  void watch(Kel::KelSm* sm) {
    notifierIs(Vex::Ptr<const Vex::PtrInterface>(sm));
    isRegisteredNotifieeIs(true);
  }

  // Runs inside the notification, so a test can use it to change the driver, register observers or
  // drop them in the middle of a walk.
  std::function<void(const std::string&)> onEvent;
  bool throwInHandler = false;
  bool throwInException = false;
  std::vector<Vex::AttributeId> exceptions;

  // The driver calls this when a handler of this observer has thrown. The id is recorded before
  // the optional second throw, so it is kept in both cases.
  void onNotificationException(Vex::AttributeId id) override {
    exceptions.push_back(id);
    if (throwInException) throw std::logic_error("observer failed twice");
  }

// Expands to one override for each attribute in KEL_SM_SCALARS, so the observer follows that list
// without edits here. The logged word is the attribute's own spelling, which lets tests compare it
// with ScalarCase::attr.
#define KEL_MEMBERS_TEST_ON(type, attr, Cap) \
  void on##Cap() override { hear(#attr); }
  KEL_SM_SCALARS(KEL_MEMBERS_TEST_ON)
#undef KEL_MEMBERS_TEST_ON
  void onRequestBuffer(Kel::KelSm::RequestIndex i) override { hear("requestBuffer(" + std::to_string(i.value()) + ")"); }

 private:
  // The order matters: the entry is written before the hook and the throw, so a failing observer
  // still shows in the log, and events caused by the hook come after the entry that caused them.
  void hear(const std::string& what) {
    log_->push_back(tag_ + ":" + what);
    if (onEvent) onEvent(what);
    if (throwInHandler) throw std::runtime_error("observer failed");
  }
  std::string tag_;
  Log* log_;
};

// The members are built in the order they stand, so the inputs exist before the driver is built
// from them. The log is declared last and would be destroyed first, which is why TearDown lets the
// driver go while the log is still there.
class KelSmMembers : public TestSupport::ManualTimeTest {
 protected:
  // The caller must keep the returned pointer. The driver's list does not count its observers, so
  // a dropped result destroys the observer at once and takes it out of the list.
  Vex::Ptr<Observer> observe(const std::string& tag) {
    auto o = Vex::VFPtrInterface::allocate<Observer>(tag, &log);
    o->watch(sm.ptr());
    return o;
  }
  void TearDown() override { sm = nullptr; }

  DriverInputs in;
  Vex::Ptr<Kel::KelSm> sm = in.build();
  Log log;
};

// ---- Scalar mutators ----

// One scalar: a value other than the stored one, a check that it is stored,
// and the way back (the driver's clean-up releases what some of them hold).
struct ScalarCase {
  const char* attr;
  std::function<void(Kel::KelSm&)> set;
  std::function<bool(const Kel::KelSm&)> stored;
  // May be null, in which case the test relies on withBufferKept to restore the value.
  std::function<void(Kel::KelSm&)> undo;
};

// Lets GoogleTest print a case by its attribute name in failure messages instead of dumping the
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ScalarCase& c) { return os << c.attr; }

// Only the addresses are used, as non-null pointers that differ from each other.
int scratch[2];

// The rows must stand in the order of KEL_SM_SCALARS, because the coverage test compares the two
// lists element by element. Each value set must differ from what a freshly built driver holds, or
// the first call would tell nobody; that is why initialized is set to false. The set functions
// also run while allocations are counted, so they must not allocate on their own account.
const std::vector<ScalarCase>& scalarCases() {
  using S = Kel::KelSm;
  static const std::vector<ScalarCase> cases{
      {"xid", [](S& s) { s.xidIs(9); }, [](const S& s) { return s.xid() == 9; }, [](S& s) { s.xidIs(0); }},
      {"requestCmd", [](S& s) { s.requestCmdIs(Kel::authM_); }, [](const S& s) { return s.requestCmd() == Kel::authM_; },
       [](S& s) { s.requestCmdIs(Kel::m2Information_); }},
      {"requestCmdXid", [](S& s) { s.requestCmdXidIs(3); }, [](const S& s) { return s.requestCmdXid() == 3; },
       [](S& s) { s.requestCmdXidIs(0); }},
      {"requestArg", [](S& s) { s.requestArgIs(200); }, [](const S& s) { return s.requestArg() == 200; },
       [](S& s) { s.requestArgIs(0); }},
      {"sendRequestArg", [](S& s) { s.sendRequestArgIs(true); }, [](const S& s) { return s.sendRequestArg(); },
       [](S& s) { s.sendRequestArgIs(false); }},
      {"curBufferIndex", [](S& s) { s.curBufferIndexIs(17); }, [](const S& s) { return s.curBufferIndex() == 17; },
       [](S& s) { s.curBufferIndexIs(0); }},
      {"requestBufferLen", [](S& s) { s.requestBufferLenIs(64); },
       [](const S& s) { return s.requestBufferLen() == 64; }, [](S& s) { s.requestBufferLenIs(0); }},
      {"responseByteCnt", [](S& s) { s.responseByteCntIs(1); }, [](const S& s) { return s.responseByteCnt() == 1; },
       [](S& s) { s.responseByteCntIs(0); }},
      {"responseBuffer", [](S& s) { s.responseBufferIs(&scratch[0]); },
       [](const S& s) { return s.responseBuffer() == &scratch[0]; }, nullptr /* set back from the saved value */},
      {"responseStatusXid", [](S& s) { s.responseStatusXidIs(255); },
       [](const S& s) { return s.responseStatusXid() == 255; }, [](S& s) { s.responseStatusXidIs(0); }},
      {"responseCmdStatus", [](S& s) { s.responseCmdStatusIs(Hardware::Kel::kelCmdBusy_); },
       [](const S& s) { return s.responseCmdStatus() == Hardware::Kel::kelCmdBusy_; },
       [](S& s) { s.responseCmdStatusIs(Hardware::Kel::kelCmdOk_); }},
      {"responseCallback", [](S& s) { s.responseCallbackIs(Kel::KelSm::rng_); },
       [](const S& s) { return s.responseCallback() == Kel::KelSm::rng_; },
       [](S& s) { s.responseCallbackIs(Kel::KelSm::m2Information_); }},
      {"currentRequestDirName", [](S& s) { s.currentRequestDirNameIs(Vex::Name("client")); },
       [](const S& s) { return s.currentRequestDirName() == Vex::Name("client"); },
       [](S& s) { s.currentRequestDirNameIs(Vex::Name()); }},
      {"currentRequestName", [](S& s) { s.currentRequestNameIs(Vex::Name("r1")); },
       [](const S& s) { return s.currentRequestName() == Vex::Name("r1"); },
       [](S& s) { s.currentRequestNameIs(Vex::Name()); }},
      {"currentRequestId", [](S& s) { s.currentRequestIdIs(0xdeadbeef); },
       [](const S& s) { return s.currentRequestId() == 0xdeadbeef; }, [](S& s) { s.currentRequestIdIs(0); }},
      {"poolInfo", [](S& s) { s.poolInfoIs(&scratch[1]); }, [](const S& s) { return s.poolInfo() == &scratch[1]; },
       [](S& s) { s.poolInfoIs(nullptr); }},
      {"kernelEntropyDeviceEnableNotify", [](S& s) { s.kernelEntropyDeviceEnableNotifyIs(true); },
       [](const S& s) { return s.kernelEntropyDeviceEnableNotify(); },
       [](S& s) { s.kernelEntropyDeviceEnableNotifyIs(false); }},
      {"initialized", [](S& s) { s.initializedIs(false); }, [](const S& s) { return !s.initialized(); },
       [](S& s) { s.initializedIs(true); }},
  };
  return cases;
}

class KelSmScalar : public KelSmMembers, public ::testing::WithParamInterface<ScalarCase> {
 protected:
  // Runs f with the driver's response buffer set aside and put back after.
  void withBufferKept(const std::function<void()>& f) {
    void* buffer = sm->responseBuffer();
    f();
    // An observer may still be registered here and would log this store, so callers make their
    // checks inside f.
    if (sm->responseBuffer() != buffer) sm->responseBufferIs(buffer);
  }
};

TEST_P(KelSmScalar, ANewValueIsStoredAndToldOnceTheSameValueTellsNobody) {
  const auto& c = GetParam();
  auto a = observe("A");
  withBufferKept([&] {
    // The first call has to log exactly one entry. The log is then emptied, so anything the second
    // call with the same value might tell would stand out.
    c.set(*sm);
    EXPECT_TRUE(c.stored(*sm));
    EXPECT_EQ(log, (Log{std::string("A:") + c.attr}));
    log.clear();
    c.set(*sm);
    EXPECT_TRUE(c.stored(*sm));
    EXPECT_TRUE(log.empty()) << "the stored value again";
    if (c.undo) c.undo(*sm);
  });
}

TEST_P(KelSmScalar, WithoutObserversAMutatorOnlyStores) {
  const auto& c = GetParam();
  // A registered observer would make the walk build its snapshot, and the count below would no
  // longer be 0.
  ASSERT_EQ(sm->notifieeCount(), 0u);
  withBufferKept([&] {
    allocations = 0;
    countAllocations = true;
    c.set(*sm);
    // Counting stops before the checks, since the assertions and the stored function may allocate
    // themselves.
    countAllocations = false;
    EXPECT_TRUE(c.stored(*sm));
    EXPECT_EQ(allocations, 0u) << "no snapshot without observers";
    if (c.undo) c.undo(*sm);
  });
}

// The attribute name becomes the suffix of the test name. GoogleTest wants such suffixes unique
// and made of letters, digits and underscores, which attribute names satisfy.
INSTANTIATE_TEST_SUITE_P(Each, KelSmScalar, ::testing::ValuesIn(scalarCases()),
                         [](const auto& info) { return std::string(info.param.attr); });

// Adding, removing or reordering an attribute in KEL_SM_SCALARS fails this test until
// scalarCases() has a matching row in the same place.
TEST_F(KelSmMembers, TheScalarTableCoversEveryPlainScalar) {
  std::vector<std::string> declared;
#define KEL_MEMBERS_TEST_NAME(type, attr, Cap) declared.push_back(#attr);
  KEL_SM_SCALARS(KEL_MEMBERS_TEST_NAME)
#undef KEL_MEMBERS_TEST_NAME
  std::vector<std::string> tested;
  for (const auto& c : scalarCases()) tested.push_back(c.attr);
  EXPECT_EQ(tested, declared);
}

TEST_F(KelSmMembers, ANameIsComparedByItsText) {
  auto a = observe("A");
  std::string text = "client";
  sm->currentRequestDirNameIs(Vex::Name(text));
  ASSERT_EQ(log.size(), 1u);
  // The text is joined at run time so that it lies in different storage from the first name's
  // source. A comparison of source addresses could not pass for a comparison of text.
  Vex::Name sameText(std::string("cli") + "ent");
  sm->currentRequestDirNameIs(sameText);
  EXPECT_EQ(log.size(), 1u) << "another name object with the same text is the same value";
  // One letter in another case is a different text, so this counts as a change and brings the
  // second entry.
  sm->currentRequestDirNameIs(Vex::Name("Client"));
  EXPECT_EQ(log.size(), 2u);
  sm->currentRequestDirNameIs(Vex::Name());
}

TEST_F(KelSmMembers, WithAnObserverTheWalkTakesASnapshot) {
  // The counterpart of the no-allocation case: the counter does see a walk.
  auto a = observe("A");
  // Without this case, a counter that never counted would let the no-allocation test pass for the
  // wrong reason.
  allocations = 0;
  countAllocations = true;
  sm->requestArgIs(5);
  countAllocations = false;
  EXPECT_GT(allocations, 0u);
  EXPECT_EQ(log, (Log{"A:requestArg"}));
}

// ---- The walk ----

TEST_F(KelSmMembers, ObserversAreToldInTheOrderTheyRegistered) {
  auto a = observe("A");
  auto b = observe("B");
  auto c = observe("C");
  sm->xidIs(4);
  EXPECT_EQ(log, (Log{"A:xid", "B:xid", "C:xid"}));
}

// A logs its entry and throws, the driver catches that and hands A the attribute's id, and the
// walk goes on to B. The caller of the mutator sees no exception.
TEST_F(KelSmMembers, AThrowingObserverGetsItsExceptionAndTheNextIsStillTold) {
  auto a = observe("A");
  auto b = observe("B");
  a->throwInHandler = true;
  EXPECT_NO_THROW(sm->requestCmdXidIs(8));
  EXPECT_EQ(log, (Log{"A:requestCmdXid", "B:requestCmdXid"}));
  EXPECT_EQ(a->exceptions, (std::vector<Vex::AttributeId>{Kel::KelSm::requestCmdXid_id}));
  EXPECT_TRUE(b->exceptions.empty());
  EXPECT_EQ(sm->requestCmdXid(), 8) << "the stored value stays changed";
}

// Here the handler's runtime_error is caught, but the logic_error thrown by
// onNotificationException is not. It ends the walk before B and comes out of xidIs, although the
// value was stored before the walk began.
TEST_F(KelSmMembers, AnExceptionOutOfTheExceptionHandlerLeavesTheMutator) {
  auto a = observe("A");
  auto b = observe("B");
  a->throwInHandler = true;
  a->throwInException = true;
  EXPECT_THROW(sm->xidIs(6), std::logic_error);
  EXPECT_EQ(log, (Log{"A:xid"})) << "B comes after the failure";
  EXPECT_EQ(sm->xid(), 6);
  // The one reference left is the test's own pointer, since the driver's list does not count.
  EXPECT_EQ(a->references(), 1u) << "the snapshot let A go on the way out";
  EXPECT_EQ(b->references(), 1u) << "and B";
  EXPECT_EQ(sm->notifieeCount(), 2u);
}

TEST_F(KelSmMembers, AnObserverReleasedDuringTheWalkIsNotTold) {
  auto a = observe("A");
  auto b = observe("B");
  auto c = observe("C");
  // Copying the pointer before clearing b leaves exactly one counted reference outside the driver,
  // which A's hook drops before B's turn comes.
  Vex::Ptr<Observer> keptOnlyByA = b;
  b = nullptr;  // from here only A (and the driver's list, uncounted) knows B
  a->onEvent = [&](const std::string&) { keptOnlyByA = nullptr; };
  sm->xidIs(1);
  EXPECT_EQ(log, (Log{"A:xid", "C:xid"}));
  // Three were registered and one was destroyed, which leaves A and C.
  EXPECT_EQ(sm->notifieeCount(), 2u) << "B went out of the list when it was destroyed";
}

TEST_F(KelSmMembers, AnObserverThatRegistersDuringAWalkHearsOnlyTheNextOne) {
  auto a = observe("A");
  Vex::Ptr<Observer> late;
  a->onEvent = [&](const std::string&) {
    // The hook runs at every event A hears, and the test on late makes it register L only the
    // first time.
    if (!late) late = observe("L");
  };
  sm->xidIs(1);
  EXPECT_EQ(log, (Log{"A:xid"}));
  log.clear();
  sm->xidIs(2);
  EXPECT_EQ(log, (Log{"A:xid", "L:xid"}));
}

TEST_F(KelSmMembers, AHandlerMayChangeTheDriverAgainEachWalkOnItsOwnSnapshot) {
  auto a = observe("A");
  auto b = observe("B");
  // The inner walk runs to its end inside A's handler. B therefore hears requestArg, the later
  // change, before the outer walk reaches it with xid.
  a->onEvent = [&](const std::string& what) {
    if (what == "xid") sm->requestArgIs(33);
  };
  sm->xidIs(3);
  EXPECT_EQ(log, (Log{"A:xid", "A:requestArg", "B:requestArg", "B:xid"}));
}

// ---- xid ----

struct XidCase {
  Vex::U8 start;
  Vex::U8 delta;
  Vex::U8 result;
  bool told;
};

class KelSmXid : public KelSmMembers, public ::testing::WithParamInterface<XidCase> {};

TEST_P(KelSmXid, IncrementWrapsInEightBitsAndTellsOnlyAChange) {
  const auto& c = GetParam();
  // The start value is set before the observer registers, so the log holds only what xidInc tells.
  sm->xidIs(c.start);
  auto a = observe("A");
  EXPECT_EQ(sm->xidInc(c.delta), c.result);
  EXPECT_EQ(sm->xid(), c.result);
  EXPECT_EQ(log, c.told ? Log{"A:xid"} : Log{});
}

// For example, 200 + 100 is 300, which leaves 44 after subtracting 256, and 1 + 255 is 256, which
// leaves 0. The two rows with delta 0 keep their value and must stay silent.
INSTANTIATE_TEST_SUITE_P(Cases, KelSmXid,
                         ::testing::Values(XidCase{0, 0, 0, false}, XidCase{77, 0, 77, false},
                                           XidCase{255, 1, 0, true}, XidCase{3, 1, 4, true},
                                           XidCase{200, 100, 44, true}, XidCase{1, 255, 0, true}));

// ---- requestBuffer ----

TEST_F(KelSmMembers, StoringIntoASlotCountsAndTellsOnlyAChange) {
  auto a = observe("A");
  // Counts are compared with this starting value, so the test does not depend on what building the
  // driver did to the buffer.
  Vex::U32 before = sm->requestBufferArray().changeCount();
  sm->requestBufferIs(5, 7);
  EXPECT_EQ(sm->requestBuffer(5), 7);
  EXPECT_EQ(sm->requestBufferArray().changeCount(), before + 1);
  EXPECT_EQ(log, (Log{"A:requestBuffer(5)"}));

  sm->requestBufferIs(5, 7);
  EXPECT_EQ(sm->requestBufferArray().changeCount(), before + 1);
  EXPECT_EQ(log.size(), 1u);

  // Going from 7 to 0 is a change like any other, so it counts and is told; 0 is also what an
  // empty slot reads as.
  sm->requestBufferIs(5, 0);
  EXPECT_EQ(sm->requestBuffer(5), 0) << "storing 0 empties the slot";
  EXPECT_EQ(sm->requestBufferArray().changeCount(), before + 2);
  EXPECT_EQ(log, (Log{"A:requestBuffer(5)", "A:requestBuffer(5)"}));
}

TEST_F(KelSmMembers, DeletingASlotReturnsItsValueAndAnEmptySlotStaysQuiet) {
  auto a = observe("A");
  Vex::U32 before = sm->requestBufferArray().changeCount();
  // The 0 returned means there was nothing to delete, so neither the count nor the observer moves.
  EXPECT_EQ(sm->requestBufferDel(9), 0);
  EXPECT_EQ(sm->requestBufferArray().changeCount(), before);
  EXPECT_TRUE(log.empty());

  sm->requestBufferIs(63, 0xa5);
  log.clear();
  EXPECT_EQ(sm->requestBufferDel(63), 0xa5);
  EXPECT_EQ(sm->requestBuffer(63), 0);
  // One change is the store of 0xa5 and the other is its deletion.
  EXPECT_EQ(sm->requestBufferArray().changeCount(), before + 2);
  EXPECT_EQ(log, (Log{"A:requestBuffer(63)"}));
}

TEST_F(KelSmMembers, DeletingThroughAnIteratorEmptiesItsSlotAndLeavesItThere) {
  // Filled before the observer registers, so that only the deletion is logged.
  sm->requestBufferIs(12, 4);
  auto a = observe("A");
  Kel::KelSm::RequestBufferIterator it(sm.ptr(), 12);
  EXPECT_EQ(sm->requestBufferDel(it), 4);
  EXPECT_EQ(it.slot(), 12u);
  EXPECT_EQ(sm->requestBuffer(12), 0);
  EXPECT_EQ(log, (Log{"A:requestBuffer(12)"}));

  // Slot 63 is the last one, so an iterator built at 64 stands on no slot.
  Kel::KelSm::RequestBufferIterator past(sm.ptr(), 64);
  Vex::U32 before = sm->requestBufferArray().changeCount();
  EXPECT_EQ(sm->requestBufferDel(past), 0) << "an iterator on no slot deletes nothing";
  EXPECT_EQ(sm->requestBufferArray().changeCount(), before);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(KelSmMembers, DeletingEverySlotTellsTheFullOnesInAscendingOrder) {
  // The higher slot is filled first, so the order in the log can only come from the slot numbers
  // and not from the order of storing.
  sm->requestBufferIs(40, 1);
  sm->requestBufferIs(3, 2);
  auto a = observe("A");
  Vex::U32 refsDuring = 0;
  a->onEvent = [&](const std::string&) { refsDuring = sm->references(); };
  // Read after observe(), because the observer itself holds a reference to the driver that must be
  // part of the starting number.
  Vex::U32 refsBefore = sm->references();
  Vex::U32 before = sm->requestBufferArray().changeCount();
  sm->requestBufferDelAll();
  EXPECT_EQ(log, (Log{"A:requestBuffer(3)", "A:requestBuffer(40)"}));
  EXPECT_EQ(sm->requestBufferArray().changeCount(), before + 2);
  EXPECT_EQ(sm->requestBuffer(3), 0);
  EXPECT_EQ(sm->requestBuffer(40), 0);
  EXPECT_EQ(refsDuring, refsBefore + 1) << "the walk's iterator holds the driver";
  EXPECT_EQ(sm->references(), refsBefore);
}

// The slot is told although its value and the change count stay as they were, so an observer
// cannot take a notification as proof of a new value.
TEST_F(KelSmMembers, NotifyingASlotTellsWithoutChangingIt) {
  auto a = observe("A");
  Vex::U32 before = sm->requestBufferArray().changeCount();
  sm->requestBufferNotify(31);
  EXPECT_EQ(log, (Log{"A:requestBuffer(31)"}));
  EXPECT_EQ(sm->requestBufferArray().changeCount(), before);
}

// ---- The observer interface ----

TEST_F(KelSmMembers, ARegistrationWithoutADriverTakesEffectWhenOneIsGiven) {
  // Built without observe(), which would give the observer its driver before registering it. Here
  // the wish to be registered comes first and is only remembered.
  auto o = Vex::VFPtrInterface::allocate<Observer>("O", &log);
  o->isRegisteredNotifieeIs(true);
  EXPECT_TRUE(o->isRegisteredNotifiee());
  EXPECT_EQ(sm->notifieeCount(), 0u);
  Vex::U32 changes = sm->notifieeChangeCount();
  o->notifierIs(Vex::Ptr<const Vex::PtrInterface>(sm.ptr()));
  EXPECT_EQ(sm->notifieeCount(), 1u);
  // Giving the driver puts the observer in the list, and that single entry is the one change
  // counted.
  EXPECT_EQ(sm->notifieeChangeCount(), changes + 1);
  EXPECT_EQ(o->notifier(), sm.ptr());
  o->notifierIs(Vex::Ptr<const Vex::PtrInterface>(sm.ptr()));
  EXPECT_EQ(sm->notifieeChangeCount(), changes + 1) << "the same driver again changes nothing";
  sm->xidIs(2);
  EXPECT_EQ(log, (Log{"O:xid"}));
}

TEST_F(KelSmMembers, PointingAtSomethingThatIsNotADriverLeavesTheObserverInNoList) {
  auto o = observe("O");
  // A Vex::Dir can be passed as a PtrInterface but is not a KelSm, so the observer ends up with no
  // notifier. It still leaves the old driver's list, which accounts for the one change counted
  // there.
  auto notADriver = Vex::VFPtrInterface::allocate<Vex::Dir>("d");
  Vex::U32 changes = sm->notifieeChangeCount();
  o->notifierIs(Vex::Ptr<const Vex::PtrInterface>(notADriver.ptr()));
  EXPECT_EQ(o->notifier(), nullptr);
  EXPECT_TRUE(o->isRegisteredNotifiee()) << "the wish stays";
  EXPECT_EQ(sm->notifieeCount(), 0u);
  EXPECT_EQ(sm->notifieeChangeCount(), changes + 1);
  EXPECT_EQ(notADriver->vexNotifierList()->count(), 0u);

  // Declared before sm2 so that the inputs outlive the driver built from them.
  DriverInputs other;
  auto sm2 = other.build();
  o->notifierIs(Vex::Ptr<const Vex::PtrInterface>(sm2.ptr()));
  EXPECT_EQ(sm2->notifieeCount(), 1u) << "a registered observer follows its new driver";
  sm->xidIs(1);
  sm2->xidIs(1);
  // Both drivers changed their xid, but only one entry appears: the observer no longer hears the
  // first driver.
  EXPECT_EQ(log, (Log{"O:xid"}));
  // An empty pointer takes the observer out of the second driver's list too, without unregistering
  // it first.
  o->notifierIs(Vex::Ptr<const Vex::PtrInterface>());
  EXPECT_EQ(sm2->notifieeCount(), 0u);
}

TEST_F(KelSmMembers, UnregisteringTakesTheObserverOutAndTwiceDoesNothing) {
  auto a = observe("A");
  auto b = observe("B");
  auto c = observe("C");
  Vex::U32 changes = sm->notifieeChangeCount();
  b->isRegisteredNotifieeIs(false);
  EXPECT_EQ(sm->notifieeCount(), 2u);
  EXPECT_EQ(sm->notifieeChangeCount(), changes + 1);
  // The observer is already out of the list, so the change count must not move again.
  b->isRegisteredNotifieeIs(false);
  EXPECT_EQ(sm->notifieeChangeCount(), changes + 1);
  sm->xidIs(8);
  EXPECT_EQ(log, (Log{"A:xid", "C:xid"}));
  log.clear();
  b->isRegisteredNotifieeIs(true);
  // The value must differ from the 8 stored above, or the mutator would tell nobody and the order
  // could not be seen.
  sm->xidIs(9);
  EXPECT_EQ(log, (Log{"A:xid", "C:xid", "B:xid"})) << "registering again goes to the tail";
}

TEST_F(KelSmMembers, DestroyingARegisteredObserverTakesItOutOfTheList) {
  auto a = observe("A");
  auto b = observe("B");
  Vex::U32 changes = sm->notifieeChangeCount();
  // Taken while both observers hold the driver, so destroying B must lower it by exactly one.
  Vex::U32 driverRefs = sm->references();
  // This pointer is B's only counted reference, so clearing it destroys B. No unregistering call
  // is needed first.
  b = nullptr;
  EXPECT_EQ(sm->notifieeCount(), 1u);
  EXPECT_EQ(sm->notifieeChangeCount(), changes + 1);
  EXPECT_EQ(sm->references(), driverRefs - 1) << "the observer let its driver go";
  sm->xidIs(3);
  EXPECT_EQ(log, (Log{"A:xid"}));
}

}  // namespace
