// The driver's input watchers: the watcher families on an owner that counts
// its handler calls, and the driver's input setters, removers and cascades.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "kel/kel_trace.h"
#include "driver_fixture.h"

namespace {

using TestSupport::asNotifier;
using TestSupport::DriverInputs;
using TestSupport::inNotifierList;
using TestSupport::inputNames;
using TestSupport::inputWatchers;
using Log = std::vector<std::string>;

// ---- The watcher families, on an owner that counts ----

struct CountingOwner {
  // Counts the runs of the handler. The tests compare exact totals, so a reaction that runs twice
  // fails them just as a missing one does.
  int handled = 0;
  std::function<void()> onHandle;
  // Counts before it calls the hook, so a hook that reads handled during the first run finds 1,
  // not 0. An empty onHandle is skipped.
  void handle() {
    ++handled;
    if (onHandle) onHandle();
  }
  // Constant false: this owner is not a zombie at any time, so a mark found on a watcher comes
  // from the test's own call or from the watcher's destruction, not from the owner.
  bool vexMarkedForDeletion() const { return false; }
};

// A reacting watcher bound to one attribute, time_, and one handler. onTime() hands straight over
// to react(), and react() holds the check that keeps a marked or detached watcher from reaching
// the owner; the tests call onTime() directly to show that.
class TimeWatcher
    : public Kel::ReactingWatcher<Kel::OwnerLink<CountingOwner>, Vex::Clock::NotifieeConst, Vex::Clock::time_, &CountingOwner::handle> {
 public:
  using ReactingWatcher::ReactingWatcher;
  void onTime() override { react(); }
};

using HoldingWatcher = Kel::InputWatcher<Kel::OwnerLink<CountingOwner>, Vex::Dir::Notifiee>;

// Watchers are locals of the tests and get the address of owner, so they are gone before the
// fixture destroys it. Two clocks are there so that a watcher can be moved from one to the other
// and both notifier lists counted.
class Watchers : public TestSupport::ManualTimeTest {
 protected:
  Vex::Ptr<TimeWatcher> timeWatcher(const Vex::Ptr<Vex::Clock>& c) {
    auto w = Vex::VFPtrInterface::allocate<TimeWatcher>(nullptr, asNotifier(c.ptr()), &owner);
    // An infinite threshold keeps the clock itself from starting a reaction. A run counted in a
    // test therefore comes from re-pointing, a direct call or a recorded id, unless the test
    // lowers the threshold first.
    w->timeMinIs(Vex::infinity);
    return w;
  }
  CountingOwner owner;
  Vex::Ptr<Vex::Clock> clock1 = Vex::VFPtrInterface::allocate<Vex::Clock>(10.0);
  Vex::Ptr<Vex::Clock> clock2 = Vex::VFPtrInterface::allocate<Vex::Clock>(20.0);
};

TEST_F(Watchers, ABuiltWatcherIsActiveRegisteredBoundAndHasRunNothing) {
  auto w = timeWatcher(clock1);
  EXPECT_EQ(owner.handled, 0) << "construction runs no reaction";
  EXPECT_TRUE(w->hasNotificationActive());
  EXPECT_TRUE(w->isRegisteredNotifiee());
  EXPECT_TRUE(inNotifierList(w.ptr()));
  EXPECT_FALSE(w->vexMarkedForDeletion());
  EXPECT_EQ(w->owner(), &owner);
  // Nothing in the test binds the watcher to an activity, so these three checks show that
  // construction does: the default state machine, the same one through the const accessor, and
  // that machine's configuration.
  EXPECT_EQ(w->actsm(), Vex::activityManager()->defaultActivitySm());
  EXPECT_EQ(w->vexactsmConst(), w->actsm());
  EXPECT_EQ(w->vexFwkActivity().ptr(), Vex::activityManager()->defaultActivitySm()->activity()->config());
}

TEST_F(Watchers, RePointingAReactingWatcherRunsItsHandlerOnceAndMovesItsRegistration) {
  auto w = timeWatcher(clock1);
  w->notifierIs(asNotifier(clock2.ptr()));
  // The threshold is still infinite and neither clock has moved, so this run comes from
  // notifierIs() itself: a new entity counts as a change the owner has to look at.
  EXPECT_EQ(owner.handled, 1);
  EXPECT_EQ(w->notifier(), clock2.ptr());
  // The lists are checked on both sides. An entry left at clock1 would let the old entity go on
  // calling the watcher, and a second one at clock2 would call it twice.
  EXPECT_EQ(clock1->vexNotifierList()->count(), 0u);
  EXPECT_EQ(clock2->vexNotifierList()->count(), 1u);
  w->notifierIs(asNotifier(clock2.ptr()));
  EXPECT_EQ(owner.handled, 1) << "the same entity again";
  w->notifierIs(asNotifier(nullptr));
  EXPECT_EQ(owner.handled, 1) << "pointing at nothing runs nothing";
  EXPECT_EQ(clock2->vexNotifierList()->count(), 0u);
}

TEST_F(Watchers, AMarkedOrDetachedWatcherRunsNoHandler) {
  auto marked = timeWatcher(clock1);
  // The mark is set before the move, so both ways to the handler are tried on a zombie: the run
  // that re-pointing causes and the direct call of onTime().
  marked->vexDoZombieReactors(true);
  marked->notifierIs(asNotifier(clock2.ptr()));
  marked->onTime();
  EXPECT_EQ(owner.handled, 0);

  auto detached = timeWatcher(clock1);
  // Without an owner there is no object to run the handler on. The watcher stays unmarked here, so
  // it is the missing owner alone that has to stop both the move and the direct call.
  detached->ownerIs(nullptr);
  detached->notifierIs(asNotifier(clock2.ptr()));
  detached->onTime();
  EXPECT_EQ(owner.handled, 0);
}

TEST_F(Watchers, TheWatchedAttributeRunsTheHandlerUntilTheWatcherIsAZombie) {
  auto w = timeWatcher(clock1);
  // The threshold is inclusive: the clock moves from 10.0 to exactly 11.0 and the handler runs.
  w->timeMinIs(11.0);
  clock1->timeIs(11.0);
  EXPECT_EQ(owner.handled, 1);
  w->vexDoZombieReactors(true);
  EXPECT_FALSE(inNotifierList(w.ptr())) << "a zombie stops hearing its entity";
  // The new threshold is set while the watcher is a zombie and still holds after the mark is
  // lifted. 12.0 reaches it but goes unheard, so the count stays at 1; 13.0 lies above it and
  // brings the count to 2.
  w->timeMinIs(12.0);
  clock1->timeIs(12.0);
  EXPECT_EQ(owner.handled, 1);
  w->vexDoZombieReactors(false);
  EXPECT_TRUE(inNotifierList(w.ptr())) << "brought back, it hears again";
  clock1->timeIs(13.0);
  EXPECT_EQ(owner.handled, 2);
}

TEST_F(Watchers, SwitchingOffRemembersTheRegistrationForSwitchingOn) {
  auto w = timeWatcher(clock1);
  // Switching off takes the registration away as well, so the watcher has to note that it had one.
  // registeredWhenSwitchedOff() is that note, and switching on goes by it.
  w->hasNotificationActiveIs(false);
  EXPECT_FALSE(w->hasNotificationActive());
  EXPECT_FALSE(w->isRegisteredNotifiee());
  EXPECT_TRUE(w->registeredWhenSwitchedOff());
  w->hasNotificationActiveIs(true);
  EXPECT_TRUE(w->isRegisteredNotifiee());

  // The opposite case: the registration is given up by hand before the switch goes off. Switching
  // on must restore the earlier state and not simply register, or it would undo the caller's
  // choice.
  auto quiet = timeWatcher(clock1);
  quiet->isRegisteredNotifieeIs(false);
  quiet->hasNotificationActiveIs(false);
  quiet->hasNotificationActiveIs(true);
  EXPECT_FALSE(quiet->isRegisteredNotifiee()) << "not registered when switched off, not registered after";
}

// Marking a watcher that has an entity also switches its notification off, as the driver's zombie
// cascade shows. Without an entity there is no list to leave, so the switch and the registration
// wish stay as they were and nothing is noted for a later switching on.
TEST_F(Watchers, AZombieWithoutEntityOnlyChangesItsMark) {
  auto w = Vex::VFPtrInterface::allocate<HoldingWatcher>(nullptr, asNotifier(nullptr), &owner);
  EXPECT_TRUE(w->isRegisteredNotifiee()) << "the registration wish is kept";
  w->vexDoZombieReactors(true);
  EXPECT_TRUE(w->vexMarkedForDeletion());
  EXPECT_TRUE(w->hasNotificationActive());
  EXPECT_TRUE(w->isRegisteredNotifiee());
  EXPECT_FALSE(w->registeredWhenSwitchedOff());
}

// What one deferred notification with the given id must leave behind: the number of handler runs,
// the number of calls to the default, and the whole-object flag of the last default call. The flag
// is compared just where a default call is expected.
struct DeferredCase {
  Vex::AttributeId id;
  int handled;
  bool wholeObject;
  Vex::U32 defaults;
};

class ReactingDeferred : public Watchers, public ::testing::WithParamInterface<DeferredCase> {};

TEST_P(ReactingDeferred, TheRecordedIdDecidesBetweenReactionAndDefault) {
  const auto& c = GetParam();
  auto w = timeWatcher(clock1);
  // Recording the id and calling handleNotification() by hand plays the part of the activity that
  // delivers a deferred notification, so no queue is involved.
  w->vexPendingAttributeIs(c.id);
  w->handleNotification(nullptr);
  EXPECT_EQ(w->vexPendingAttribute(), Vex::noAttribute_);
  EXPECT_EQ(owner.handled, c.handled);
  EXPECT_EQ(w->defaultHandled(), c.defaults);
  if (c.defaults) {
    EXPECT_EQ(w->lastDefaultWholeObject(), c.wholeObject);
  }
}

// The watcher's own id runs the reaction and nothing else. The two collective ids run it too, then
// go to the default with the flag false, since part of the object is already handled. Id 7 is
// foreign to the watcher: no reaction, and the default gets the whole object.
INSTANTIATE_TEST_SUITE_P(Ids, ReactingDeferred,
                         ::testing::Values(DeferredCase{Vex::Clock::time_, 1, false, 0},
                                           DeferredCase{Vex::wholeEntity_, 1, false, 1},
                                           DeferredCase{Vex::severalAttributes_, 1, false, 1},
                                           DeferredCase{7, 0, true, 1}));

TEST_F(Watchers, ANotificationRecordedDuringADeferredOneIsRedispatched) {
  auto w = timeWatcher(clock1);
  Vex::ActivitySm* sm = Vex::activityManager()->defaultActivitySm();
  // With delivery deferred, the reaction that handleNotification() starts is recorded and queued
  // instead of run. The pending id thus changes from severalAttributes_ to time_, and it must
  // survive the end of handleNotification(), or the reaction would be lost.
  sm->deferDeliveryIs(true);
  w->vexPendingAttributeIs(Vex::severalAttributes_);
  w->handleNotification(nullptr);
  EXPECT_EQ(owner.handled, 0) << "the reaction itself was deferred";
  EXPECT_EQ(w->vexPendingAttribute(), Vex::Clock::time_);
  EXPECT_EQ(sm->pendingCount(), 1u);
  // Deferral goes off before the queue is run, so the queued time_ now reaches the handler. The
  // run leaves neither a recorded id nor a queue entry behind.
  sm->deferDeliveryIs(false);
  Vex::activityManager()->runReady();
  EXPECT_EQ(owner.handled, 1);
  EXPECT_EQ(w->vexPendingAttribute(), Vex::noAttribute_);
  EXPECT_EQ(sm->pendingCount(), 0u);
}

TEST_F(Watchers, WhatTheReactionLeavesRecordedGoesToTheNotedActivity) {
  auto w = timeWatcher(clock1);
  Vex::ActivitySm* sm = Vex::activityManager()->defaultActivitySm();
  // The reaction leaves a notification recorded that nobody queued.
  owner.onHandle = [&] {
    // Limited to the first run. The second run is the delivery of what is recorded here, and it
    // must not record another, so that the queue is empty at the end.
    if (owner.handled == 1) w->vexPendingAttributeIs(Vex::Clock::time_);
  };
  w->vexPendingAttributeIs(Vex::wholeEntity_);
  w->handleNotification(nullptr);
  EXPECT_EQ(owner.handled, 1);
  // The handler wrote the id without queuing it, so this entry was made by handleNotification(),
  // which looks for a recorded id after the reaction. Without that step the notification would
  // stay recorded and not be delivered.
  EXPECT_EQ(sm->pendingCount(), 1u) << "redispatched";
  EXPECT_EQ(w->defaultHandled(), 1u);
  Vex::activityManager()->runReady();
  EXPECT_EQ(owner.handled, 2);
  EXPECT_EQ(sm->pendingCount(), 0u);
}

class HoldingDeferred : public Watchers, public ::testing::WithParamInterface<Vex::AttributeId> {};

// This watcher has no attribute of its own, so the handler plays no part and each id goes to the
// default once. Unlike in the reacting family, where foreign id 7 counts as the whole object, a
// plain id such as 3 does not here.
TEST_P(HoldingDeferred, OnlyTheWholeEntityIdIsHandledAsTheWholeObject) {
  Vex::AttributeId id = GetParam();
  auto dir = Vex::VFPtrInterface::allocate<Vex::Dir>("d");
  auto w = Vex::VFPtrInterface::allocate<HoldingWatcher>(nullptr, asNotifier(dir.ptr()), &owner);
  w->vexPendingAttributeIs(id);
  w->handleNotification(nullptr);
  EXPECT_EQ(w->vexPendingAttribute(), Vex::noAttribute_);
  EXPECT_EQ(w->defaultHandled(), 1u);
  EXPECT_EQ(w->lastDefaultWholeObject(), id == Vex::wholeEntity_);
}

INSTANTIATE_TEST_SUITE_P(Ids, HoldingDeferred, ::testing::Values(Vex::wholeEntity_, Vex::severalAttributes_, 0, 3));

// The watcher's own destructor must switch notification off before the
// observer base goes: the base sees what the watcher left.
class DestructionProbe : public Vex::Dir::Notifiee {
 public:
  // The starting values are the opposite of what the test expects, so a probe whose destructor did
  // not run fails all three checks.
  struct Seen {
    bool active = true;
    bool registered = true;
    bool marked = false;
  };
  // Static because the probe is already destroyed when the test reads what it saw.
  static Seen seen;
  // Base destructors run after the derived one, so this reads the state that the watcher's own
  // destructor left: switched off, unregistered and marked.
  ~DestructionProbe() override { seen = {hasNotificationActive(), isRegisteredNotifiee(), vexMarkedForDeletion()}; }
};
DestructionProbe::Seen DestructionProbe::seen;

TEST_F(Watchers, ADestroyedWatcherThatIsOnSwitchesOffBeforeItsBaseGoes) {
  auto dir = Vex::VFPtrInterface::allocate<Vex::Dir>("d");
  // The probe takes the place of the usual observer base, which puts its destructor right beneath
  // the watcher's.
  auto w = Vex::VFPtrInterface::allocate<Kel::InputWatcher<Kel::OwnerLink<CountingOwner>, DestructionProbe>>(
      nullptr, asNotifier(dir.ptr()), &owner);
  ASSERT_TRUE(w->hasNotificationActive());
  Vex::U32 changes = dir->vexNotifierList()->changeCount();
  // Drops the reference the test holds, and the watcher is destroyed here. The change count is
  // read just before, so exactly one more change means one removal from the list, not one by the
  // watcher and another by its base.
  w = nullptr;
  EXPECT_FALSE(DestructionProbe::seen.active);
  EXPECT_FALSE(DestructionProbe::seen.registered);
  EXPECT_TRUE(DestructionProbe::seen.marked);
  EXPECT_EQ(dir->vexNotifierList()->count(), 0u);
  EXPECT_EQ(dir->vexNotifierList()->changeCount(), changes + 1) << "taken out once";
}

// ---- The driver's inputs ----

class Recorder : public Kel::KelSm::NotifieeConst {
 public:
  // The log is not owned and has to outlive the recorder.
  explicit Recorder(Log* log) : log_(log) {}
  // Optional hook that runs inside the notification, which lets a test look at the driver halfway
  // through a setter or remover. Tests that capture locals in it clear it again before they go on
  // changing inputs.
  std::function<void(const std::string&)> onEvent;
  // Written by hand because the activity is not in the input list; if it were, the expansion below
  // would define this method a second time.
  void onVexFwkActivity() override { hear("vexFwkActivity"); }
#define KEL_WATCHERS_TEST_ON(attr, Cap, T, Base) \
  void on##Cap() override { hear(#attr); }
  // Each entry of the input list becomes one override that records the input's name, so the entry
  // for clock makes a method that logs "clock". An input added to the list is then recorded
  // without a change here.
  KEL_SM_INPUTS(KEL_WATCHERS_TEST_ON)
#undef KEL_WATCHERS_TEST_ON

 private:
  // Logs before it calls the hook, so a hook that reads the log finds its own event there.
  void hear(const std::string& what) {
    log_->push_back(what);
    if (onEvent) onEvent(what);
  }
  Log* log_;
};

class DriverInputsTest : public TestSupport::ManualTimeTest {
 protected:
  // The recorder registers after build(), so the inputs the driver is built with leave no events
  // and each test starts with an empty log.
  void SetUp() override {
    sm = in.build();
    rec = Vex::VFPtrInterface::allocate<Recorder>(&log);
    rec->notifierIs(Vex::Ptr<const Vex::PtrInterface>(sm.ptr()));
    rec->isRegisteredNotifieeIs(true);
  }
  // The recorder goes before the driver it observes. It also points to log, which is declared
  // after rec and would therefore be destroyed before it if this were left to the members' own
  // order.
  void TearDown() override {
    rec = nullptr;
    sm = nullptr;
  }
  // How many handler entries the driver traced since the capture began.
  int handlerRuns(const std::string& handler) const {
    int n = 0;
    // rfind() with position 0 is a test for a prefix. The "()" belongs to the prefix, so a handler
    // whose name merely starts the same way is not counted.
    for (const auto& t : trace.texts())
      if (t.rfind("void Kel::KelSm::" + handler + "()", 0) == 0) ++n;
    return n;
  }
  // Counts by the common start of the handlers' names, which lets a test state that no handler ran
  // at all without listing them.
  int anyHandlerRuns() const {
    int n = 0;
    for (const auto& t : trace.texts())
      if (t.rfind("void Kel::KelSm::handle", 0) == 0) ++n;
    return n;
  }

  DriverInputs in;
  Vex::Ptr<Kel::KelSm> sm;
  Vex::Ptr<Recorder> rec;
  Log log;
  // The handler counts are read from the trace, so the levels are set before the capture is made;
  // members are built in this order. Both exist before SetUp() builds the driver, so tests clear
  // the records before the step they count.
  TestSupport::TraceLevels levels{Kel::kelTraceHandle().facility(), 1u << 5};
  TestSupport::CaptureTrace trace;
};

TEST_F(DriverInputsTest, EveryInputHasAnActiveRegisteredWatcherOwnedByTheDriver) {
  // The watchers come in a fixed order that matches inputNames(). Later tests rely on the
  // positions: 0 is the configuration, 6 the clock and 8 the response directory.
  auto ws = inputWatchers(*sm);
  for (std::size_t i = 0; i < ws.size(); ++i) {
    SCOPED_TRACE(inputNames()[i]);
    ASSERT_NE(ws[i], nullptr);
    EXPECT_TRUE(ws[i]->hasNotificationActive());
    EXPECT_TRUE(inNotifierList(ws[i]));
    EXPECT_FALSE(ws[i]->vexMarkedForDeletion());
  }
  EXPECT_EQ(sm->configWatcher()->owner(), sm.ptr());
  EXPECT_EQ(sm->redundancyStatusWatcher()->owner(), sm.ptr());
}

TEST_F(DriverInputsTest, TheWatchedClockAgainChangesNothingAndTellsNobody) {
  auto* w = sm->clockWatcher();
  // The change count is compared and not the list's length: taking the watcher out and putting it
  // back would leave the length the same but raise this count.
  Vex::U32 changes = Vex::activityManager()->clock()->vexNotifierList()->changeCount();
  sm->clockIs(Vex::Ptr<const Vex::Clock>(Vex::activityManager()->clock().ptr()));
  EXPECT_EQ(sm->clockWatcher(), w);
  EXPECT_EQ(Vex::activityManager()->clock()->vexNotifierList()->changeCount(), changes);
  EXPECT_TRUE(log.empty());
}

TEST_F(DriverInputsTest, NothingForAnInputWithoutWatcherDoesNothing) {
  Vex::Ptr<const Vex::Clock> c(Vex::activityManager()->clock().ptr());
  // Removing the clock takes its watcher along and tells the observers, hence the cleared log.
  // From here on neither setting null nor removing again finds a watcher, and both must stay
  // silent.
  EXPECT_EQ(sm->clockDel(), c);
  log.clear();
  sm->clockIs(nullptr);
  EXPECT_EQ(sm->clockWatcher(), nullptr);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(sm->clockDel(), nullptr);
  EXPECT_TRUE(log.empty());
}

TEST_F(DriverInputsTest, AClockForADriverWithoutOneGetsANewWatcherAndIsTold) {
  sm->clockDel();
  log.clear();
  auto own = Vex::VFPtrInterface::allocate<Vex::Clock>(Vex::now());
  trace.records.clear();
  // -1 is no possible count, so the later comparison with 1 also fails if the observers were not
  // told at all.
  int runsWhenTold = -1;
  rec->onEvent = [&](const std::string&) { runsWhenTold = handlerRuns("handleTimeout"); };
  sm->clockIs(Vex::Ptr<const Vex::Clock>(own.ptr()));
  EXPECT_EQ(handlerRuns("handleTimeout"), 1);
  EXPECT_EQ(runsWhenTold, 1) << "the reaction runs before the observers hear of the new clock";
  // The hook refers to a local of this test, so it is taken out before the clockIs() at the end
  // notifies again.
  rec->onEvent = nullptr;
  ASSERT_NE(sm->clockWatcher(), nullptr);
  EXPECT_EQ(sm->clock(), own.ptr());
  EXPECT_TRUE(inNotifierList(sm->clockWatcher()));
  EXPECT_EQ(sm->clockWatcher()->owner(), sm.ptr());
  EXPECT_FALSE(sm->clockWatcher()->vexMarkedForDeletion());
  EXPECT_EQ(sm->clockWatcher()->actsm(), Vex::activityManager()->defaultActivitySm());
  EXPECT_EQ(log, (Log{"clock"}));
  sm->clockIs(Vex::Ptr<const Vex::Clock>(Vex::activityManager()->clock().ptr()));
}

TEST_F(DriverInputsTest, AResponseDirectoryForADriverWithoutOneIsOnlyHeld) {
  sm->responseParentDirDel();
  log.clear();
  auto d = Vex::VFPtrInterface::allocate<Vex::Dir>("response2");
  // Clears what building the driver and removing the directory traced, so the zero below speaks
  // for the setter alone.
  trace.records.clear();
  sm->responseParentDirIs(d);
  EXPECT_EQ(anyHandlerRuns(), 0) << "a watcher that reacts to nothing runs no handler";
  ASSERT_NE(sm->responseParentDirWatcher(), nullptr);
  EXPECT_EQ(sm->responseParentDir(), d.ptr());
  EXPECT_TRUE(inNotifierList(sm->responseParentDirWatcher()));
  EXPECT_EQ(log, (Log{"responseParentDir"}));
  EXPECT_EQ(d->entityPtrCount(), 0u) << "holding the directory writes nothing into it";
}

TEST_F(DriverInputsTest, ANewBusRequestKeepsTheWatcherAndMovesItsRegistration) {
  // A counted reference keeps the first watcher alive. If the driver replaced it, the new one
  // could not get the same address, so the pointer comparison below is reliable.
  Vex::Ptr<Kel::KelSm::VexSmbusRequest> w(sm->smbusRequestWatcher());
  auto r2 = in.bus->newRequest();
  trace.records.clear();
  int runsWhenTold = -1;
  rec->onEvent = [&](const std::string&) { runsWhenTold = handlerRuns("handleSmbusStatusChange"); };
  sm->smbusRequestIs(r2);
  rec->onEvent = nullptr;
  EXPECT_EQ(handlerRuns("handleSmbusStatusChange"), 1);
  EXPECT_EQ(runsWhenTold, 1);
  EXPECT_EQ(sm->smbusRequestWatcher(), w.ptr());
  EXPECT_EQ(sm->smbusRequest(), r2.ptr());
  EXPECT_EQ(in.request->vexNotifierList()->count(), 0u);
  EXPECT_EQ(r2->vexNotifierList()->count(), 1u);
  EXPECT_TRUE(inNotifierList(w.ptr()));
  EXPECT_EQ(w->owner(), sm.ptr());
  EXPECT_FALSE(w->vexMarkedForDeletion());
  EXPECT_EQ(log, (Log{"smbusRequest"}));
  // Going back to the first request moves the same registration again: its list, empty a moment
  // ago, holds one entry.
  sm->smbusRequestIs(in.request);
  EXPECT_EQ(in.request->vexNotifierList()->count(), 1u);
}

// A reacting watcher re-pointed through its own notifierIs registers with the
// new entity, whatever its notification switch said; a watcher that only
// holds its entity keeps what the switch decided.
TEST_F(DriverInputsTest, InputsRePointedWhileTheDriverIsSwitchedOff) {
  auto clock2 = Vex::VFPtrInterface::allocate<Vex::Clock>(0.0);
  auto responses2 = Vex::VFPtrInterface::allocate<Vex::Dir>("response2");
  sm->hasNotificationActiveIs(false);
  sm->clockIs(Vex::Ptr<const Vex::Clock>(clock2.ptr()));
  sm->responseParentDirIs(responses2);
  EXPECT_TRUE(inNotifierList(sm->clockWatcher()));
  EXPECT_EQ(clock2->vexNotifierList()->count(), 1u);
  EXPECT_FALSE(inNotifierList(sm->responseParentDirWatcher()));
  // Switching on meets a clock watcher that is already registered with clock2 and a directory
  // watcher that is not. It has to add the second without entering the first again.
  sm->hasNotificationActiveIs(true);
  EXPECT_TRUE(inNotifierList(sm->responseParentDirWatcher())) << "back on, it registers again";
  EXPECT_TRUE(inNotifierList(sm->clockWatcher()));
  EXPECT_EQ(clock2->vexNotifierList()->count(), 1u) << "in the list once";
}

TEST_F(DriverInputsTest, DroppingTheConfigurationZombiesBeforeTellingAndDetachesAfter) {
  // Keeps the watcher alive after the driver drops it, so its final state can be read.
  Vex::Ptr<Kel::KelSm::VexConfig> w(sm->configWatcher());
  // Each starting value differs from the expected one, so a hook that is not called for "config"
  // fails the checks.
  struct Seen {
    bool attributeCleared = false;
    bool marked = false;
    bool listening = true;
    const Kel::KelSm* owner = nullptr;
  } seen;
  rec->onEvent = [&](const std::string& what) {
    if (what != "config") return;
    seen = {sm->config() == nullptr, w->vexMarkedForDeletion(), inNotifierList(w.ptr()), w->owner()};
  };
  // Null for an input that has a watcher removes it, in this order: clear the attribute and mark
  // the watcher, tell the observers, then detach it. An observer therefore reads no configuration,
  // while the dying watcher still knows its owner.
  sm->configIs(nullptr);
  EXPECT_EQ(log, (Log{"config"}));
  EXPECT_TRUE(seen.attributeCleared);
  EXPECT_TRUE(seen.marked);
  EXPECT_FALSE(seen.listening);
  EXPECT_EQ(seen.owner, sm.ptr()) << "still attached while the observers are told";
  EXPECT_EQ(w->owner(), nullptr);
  EXPECT_EQ(sm->configWatcher(), nullptr);
  EXPECT_EQ(w->references(), 1u) << "the driver let it go: it dies with this last reference";
  EXPECT_EQ(in.config->vexNotifierList()->count(), 0u);

  // The hook writes to a local and would run again for the next configIs(), so it goes first.
  rec->onEvent = nullptr;
  sm->configIs(in.config);
  ASSERT_NE(sm->configWatcher(), nullptr);
  EXPECT_NE(sm->configWatcher(), w.ptr()) << "a dropped watcher is not reused";
  EXPECT_TRUE(inNotifierList(sm->configWatcher()));
}

TEST_F(DriverInputsTest, RemovingTheStatusReturnsItOnceAndThenNothing) {
  Vex::Ptr<Kel::KelSm::VexStatus> w(sm->statusWatcher());
  // The remover hands back the entity the watcher pointed at. Afterwards the watcher is marked,
  // switched off and ownerless, and the single reference left is the one this test holds.
  auto removed = sm->statusDel();
  EXPECT_EQ(removed, in.status);
  EXPECT_EQ(sm->status(), nullptr);
  EXPECT_EQ(log, (Log{"status"}));
  EXPECT_TRUE(w->vexMarkedForDeletion());
  EXPECT_FALSE(w->hasNotificationActive());
  EXPECT_EQ(w->owner(), nullptr);
  EXPECT_EQ(w->references(), 1u);
  EXPECT_EQ(in.status->vexNotifierList()->count(), 0u);

  EXPECT_EQ(sm->statusDel(), nullptr);
  EXPECT_EQ(log.size(), 1u) << "the second removal tells nobody";
  sm->statusIs(in.status);
}

TEST_F(DriverInputsTest, RemovingAWatcherOfNothingReturnsNothingAndSwitchesItOff) {
  Vex::Ptr<Kel::KelSm::VexStatus> w(sm->statusWatcher());
  // Points the watcher at nothing behind the driver's back. The result of statusDel() follows the
  // entity, which is null, but the notification follows the watcher, which exists; with no watcher
  // at all there would be no event either.
  w->notifierIs(Vex::Ptr<const Vex::PtrInterface>());
  ASSERT_TRUE(w->hasNotificationActive());
  EXPECT_EQ(sm->statusDel(), nullptr);
  EXPECT_TRUE(w->vexMarkedForDeletion());
  EXPECT_FALSE(w->hasNotificationActive());
  EXPECT_EQ(w->owner(), nullptr);
  EXPECT_EQ(log, (Log{"status"})) << "a watcher was there, so the observers hear of it";
  sm->statusIs(in.status);
}

TEST_F(DriverInputsTest, SwitchingOffReachesEveryInputWatcherOnce) {
  auto ws = inputWatchers(*sm);
  sm->hasNotificationActiveIs(false);
  EXPECT_FALSE(sm->hasNotificationActive());
  for (std::size_t i = 0; i < ws.size(); ++i) {
    SCOPED_TRACE(inputNames()[i]);
    EXPECT_FALSE(ws[i]->hasNotificationActive());
    EXPECT_FALSE(inNotifierList(ws[i]));
    EXPECT_FALSE(ws[i]->vexMarkedForDeletion());
  }
  // A second off must not cascade: a watcher switched back on by hand stays on.
  ws[0]->hasNotificationActiveIs(true);
  // The driver is already off, so this call must stop before the cascade. The configuration
  // watcher, on again by hand, shows whether it did.
  sm->hasNotificationActiveIs(false);
  EXPECT_TRUE(ws[0]->hasNotificationActive());
  EXPECT_TRUE(log.empty()) << "the switch tells the driver's observers nothing";
}

TEST_F(DriverInputsTest, SwitchingOnAgainReRegistersWhatWasRegistered) {
  auto ws = inputWatchers(*sm);
  // Given up before the switch goes off, so this watcher notes that it had no registration and
  // becomes active again without one. The others return to their lists.
  ws[8]->isRegisteredNotifieeIs(false);  // the response directory watcher
  sm->hasNotificationActiveIs(false);
  sm->hasNotificationActiveIs(true);
  for (std::size_t i = 0; i < ws.size(); ++i) {
    SCOPED_TRACE(inputNames()[i]);
    EXPECT_TRUE(ws[i]->hasNotificationActive());
    EXPECT_EQ(inNotifierList(ws[i]), i != 8);
  }
}

TEST_F(DriverInputsTest, SwitchingOnWhileOnReachesNoWatcher) {
  auto ws = inputWatchers(*sm);
  // The clock watcher is switched off alone while the driver stays on. A switch to the state the
  // driver already has must not cascade, so this watcher is still off afterwards.
  ws[6]->hasNotificationActiveIs(false);
  sm->hasNotificationActiveIs(true);
  EXPECT_FALSE(ws[6]->hasNotificationActive());
  ws[6]->hasNotificationActiveIs(true);
}

TEST_F(DriverInputsTest, TheZombieCascadeMarksEveryInputWatcherAndTheDriver) {
  auto ws = inputWatchers(*sm);
  sm->vexDoZombieReactors(true);
  EXPECT_TRUE(sm->vexMarkedForDeletion());
  for (std::size_t i = 0; i < ws.size(); ++i) {
    SCOPED_TRACE(inputNames()[i]);
    EXPECT_TRUE(ws[i]->vexMarkedForDeletion());
    EXPECT_FALSE(ws[i]->hasNotificationActive());
    EXPECT_FALSE(inNotifierList(ws[i]));
  }
  EXPECT_EQ(sm->configWatcher()->owner(), sm.ptr()) << "marking does not detach";
  // Marked again: no cascade.
  sm->configWatcher()->vexDoZombieReactors(false);
  // One watcher was unmarked by hand while the driver kept its mark. Marking the driver again
  // changes nothing for it, so the call must end before the cascade and leave that watcher
  // unmarked.
  sm->vexDoZombieReactors(true);
  EXPECT_FALSE(ws[0]->vexMarkedForDeletion());
  EXPECT_TRUE(log.empty());
}

TEST_F(DriverInputsTest, AMarkedBusRequestWatcherIsRePointedWithoutItsReaction) {
  sm->smbusRequestWatcher()->vexDoZombieReactors(true);
  auto r2 = in.bus->newRequest();
  trace.records.clear();
  // The order inside the setter shows here: the watcher is pointed at the new request while still
  // marked, which holds back the reaction, and then takes over the driver's own state, which is
  // unmarked. The other way round the handler would run once.
  sm->smbusRequestIs(r2);
  EXPECT_EQ(handlerRuns("handleSmbusStatusChange"), 0);
  EXPECT_EQ(sm->smbusRequest(), r2.ptr());
  EXPECT_FALSE(sm->smbusRequestWatcher()->vexMarkedForDeletion()) << "the live driver's mark is handed on";
  EXPECT_EQ(log, (Log{"smbusRequest"}));
}

TEST_F(DriverInputsTest, AWatcherBuiltForAZombieDriverIsMarkedToo) {
  sm->responseParentDirDel();
  sm->vexDoZombieReactors(true);
  log.clear();
  auto d = Vex::VFPtrInterface::allocate<Vex::Dir>("response2");
  // The new watcher takes over the driver's mark and stays out of the directory's list, yet the
  // attribute is set and the observers are told as usual.
  sm->responseParentDirIs(d);
  ASSERT_NE(sm->responseParentDirWatcher(), nullptr);
  EXPECT_TRUE(sm->responseParentDirWatcher()->vexMarkedForDeletion());
  EXPECT_FALSE(inNotifierList(sm->responseParentDirWatcher()));
  EXPECT_EQ(log, (Log{"responseParentDir"}));
}

TEST_F(DriverInputsTest, ANewActivityRebindsTheInputWatchersAndIsTold) {
  auto config = Vex::VFPtrInterface::allocate<Vex::ActivityConfig>("kel-test");
  // The state machine that belongs to the new configuration. Every input watcher has to end up
  // bound to it, or some reactions would still be queued with the old activity.
  Vex::ActivitySm* target = Vex::PtrInterface::vexActivitySmFor(config.ptr());
  sm->vexFwkActivityIs(config);
  EXPECT_EQ(sm->vexFwkActivity(), config);
  auto ws = inputWatchers(*sm);
  for (std::size_t i = 0; i < ws.size(); ++i) {
    SCOPED_TRACE(inputNames()[i]);
    EXPECT_EQ(ws[i]->actsm(), target);
  }
  EXPECT_EQ(sm->configWatcher()->vexFwkActivity(), config);
  EXPECT_EQ(log, (Log{"vexFwkActivity"}));

  // The same activity again: nothing is re-bound and nobody is told.
  sm->statusWatcher()->actsmIs(Vex::activityManager()->defaultActivitySm());
  sm->vexFwkActivityIs(config);
  EXPECT_EQ(sm->statusWatcher()->actsm(), Vex::activityManager()->defaultActivitySm());
  EXPECT_EQ(log.size(), 1u);
  sm->vexFwkActivityIs(nullptr);
}

TEST_F(DriverInputsTest, ANewActivitySkipsAbsentInputs) {
  // Two inputs without a watcher. The walk over the watchers has to step over them, still reach
  // the others and not create watchers for them.
  sm->kernelEntropyFdDel();
  sm->redundancyStatusDel();
  log.clear();
  auto config = Vex::VFPtrInterface::allocate<Vex::ActivityConfig>("kel-test-2");
  sm->vexFwkActivityIs(config);
  EXPECT_EQ(sm->clockWatcher()->vexFwkActivity(), config);
  EXPECT_EQ(sm->kernelEntropyFdWatcher(), nullptr);
  EXPECT_EQ(log, (Log{"vexFwkActivity"}));
  sm->vexFwkActivityIs(nullptr);
  sm->kernelEntropyFdIs(in.fd);
  sm->redundancyStatusIs(Vex::Ptr<const Redundancy::RedundancyStatus>(in.redundancy.ptr()));
}

// Deferred delivery into the driver's own watchers. Only the clock watcher is
// made to react here; the others get ids they do not react to.
struct DriverDeferredCase {
  // Names the case in the output and plays no part in the choice of the watcher, which goes by
  // index; the two have to agree with the order of inputWatchers().
  const char* input;
  std::size_t index;
  Vex::AttributeId id;
  bool wholeObject;
};

// Lets the test framework print a failing case by its name and id instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const DriverDeferredCase& c) { return os << c.input << " " << c.id; }

class DriverDeferred : public DriverInputsTest, public ::testing::WithParamInterface<DriverDeferredCase> {};

TEST_P(DriverDeferred, AWatcherHandsWhatItDoesNotTakeToTheDefault) {
  const auto& c = GetParam();
  auto* w = inputWatchers(*sm)[c.index];
  // The call is measured as a difference, so the check does not depend on what the watcher handled
  // earlier.
  Vex::U32 before = w->defaultHandled();
  w->vexPendingAttributeIs(c.id);
  w->handleNotification(nullptr);
  EXPECT_EQ(w->vexPendingAttribute(), Vex::noAttribute_);
  EXPECT_EQ(w->defaultHandled(), before + 1);
  EXPECT_EQ(w->lastDefaultWholeObject(), c.wholeObject);
  EXPECT_TRUE(log.empty());
}

// The flag depends on the watcher as well as the id. wholeEntity_ counts as the whole object for
// config but not for clock or requestParentDir, and plain id 2 gives false on config while id 9
// gives true on mgmtSecurityConfig.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverDeferred,
    ::testing::Values(DriverDeferredCase{"config", 0, Vex::wholeEntity_, true},
                      DriverDeferredCase{"config", 0, 2, false},
                      DriverDeferredCase{"status", 1, Vex::severalAttributes_, false},
                      DriverDeferredCase{"mgmtSecurityConfig", 2, 9, true},
                      DriverDeferredCase{"mgmtSecurityStatus", 3, Vex::wholeEntity_, true},
                      DriverDeferredCase{"smbusRequest", 4, 0, true},
                      DriverDeferredCase{"kernelEntropyFd", 5, Vex::FileDescriptor::readableCount_, true},
                      DriverDeferredCase{"clock", 6, Vex::severalAttributes_, false},
                      DriverDeferredCase{"clock", 6, Vex::wholeEntity_, false},
                      DriverDeferredCase{"clock", 6, 4, true},
                      DriverDeferredCase{"requestParentDir", 7, Vex::wholeEntity_, false},
                      DriverDeferredCase{"requestParentDir", 7, 5, true},
                      DriverDeferredCase{"responseParentDir", 8, Vex::severalAttributes_, false},
                      DriverDeferredCase{"redundancyStatus", 9, Vex::wholeEntity_, true}));

TEST_F(DriverInputsTest, TheClockWatchersOwnIdReactsWithoutTheDefault) {
  auto* w = sm->clockWatcher();
  trace.records.clear();
  w->vexPendingAttributeIs(Vex::Clock::time_);
  // time_ is the id this watcher reacts to, so the timeout handler runs once and the default stays
  // unused.
  w->handleNotification(nullptr);
  EXPECT_EQ(w->vexPendingAttribute(), Vex::noAttribute_);
  EXPECT_EQ(w->defaultHandled(), 0u);
  EXPECT_EQ(handlerRuns("handleTimeout"), 1);
}

struct ClockDeferredCase {
  Vex::AttributeId id;
  int runs;
};

class ClockDeferred : public DriverInputsTest, public ::testing::WithParamInterface<ClockDeferredCase> {};

TEST_P(ClockDeferred, TheWholeEntityRunsTheTimeoutOnceAnOtherIdNever) {
  auto* w = sm->clockWatcher();
  trace.records.clear();
  w->vexPendingAttributeIs(GetParam().id);
  w->handleNotification(nullptr);
  EXPECT_EQ(handlerRuns("handleTimeout"), GetParam().runs);
}

// Both collective ids include the time, so each runs the timeout once; id 4 is not the clock
// watcher's attribute and runs nothing.
INSTANTIATE_TEST_SUITE_P(Ids, ClockDeferred,
                         ::testing::Values(ClockDeferredCase{Vex::severalAttributes_, 1},
                                           ClockDeferredCase{Vex::wholeEntity_, 1}, ClockDeferredCase{4, 0}));

// ---- The reset timer, the one owned watcher beyond the inputs built so far ----

TEST_F(DriverInputsTest, TheSwitchAndTheZombieCascadeReachTheResetTimer) {
  auto pulseClock = Vex::VFPtrInterface::allocate<Vex::Clock>(0.0);
  sm->doReset_TimerIs(pulseClock);
  auto* t = sm->doReset_TimerWatcher();
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(inNotifierList(t));
  // The timer's watcher is not among those inputWatchers() returns, so the loops in the earlier
  // tests say nothing about it. The switch and the mark must reach it as well, or it would go on
  // listening for a driver that is off or dying.
  sm->hasNotificationActiveIs(false);
  EXPECT_FALSE(t->hasNotificationActive());
  EXPECT_FALSE(inNotifierList(t));
  sm->hasNotificationActiveIs(true);
  EXPECT_TRUE(t->hasNotificationActive());
  EXPECT_TRUE(inNotifierList(t));
  sm->vexDoZombieReactors(true);
  EXPECT_TRUE(t->vexMarkedForDeletion());
  EXPECT_FALSE(inNotifierList(t));
}

TEST_F(DriverInputsTest, ANewActivityLeavesTheResetTimersBinding) {
  auto pulseClock = Vex::VFPtrInterface::allocate<Vex::Clock>(0.0);
  sm->doReset_TimerIs(pulseClock);
  Vex::ActivitySm* before = sm->doReset_TimerWatcher()->actsm();
  auto config = Vex::VFPtrInterface::allocate<Vex::ActivityConfig>("kel-test-timer");
  sm->vexFwkActivityIs(config);
  EXPECT_EQ(sm->doReset_TimerWatcher()->actsm(), before);
  // The clock watcher did move to the new activity. That rules out a setter that did nothing as
  // the reason why the timer's binding is unchanged.
  EXPECT_NE(sm->clockWatcher()->actsm(), before);
  sm->vexFwkActivityIs(nullptr);
}

}  // namespace
