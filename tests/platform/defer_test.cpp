// Deferred delivery of notifications through the activity loop.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vex/activity.h"
#include "vex/attributes.h"

namespace {

// One list of type, attribute name and capitalised name, from which the VEX_ATTR macros make the
// ids, members, on-methods and name table. Keeping them all on this list keeps them in step; a new
// attribute also needs an override in ProbeWatcher to be counted.
#define PROBE_ATTRS(X) X(Vex::U32, level, Level) X(bool, armed, Armed) X(Vex::U32, mode, Mode)

// The observed entity: its setters, such as levelIs(), are what set off the notifications in these
// tests.
class Probe : public Vex::Entity {
 public:
  // Receives onLevel(), onArmed() and onMode() from the list; ProbeWatcher overrides them.
  class NotifieeConst : public Vex::NotifieeConstOf<Probe> {
   public:
    VEX_ATTR_ON_METHODS(PROBE_ATTRS)
  };
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit Probe(Vex::Name name) : Entity(std::move(name)) {}
  VEX_ATTR_IDS(PROBE_ATTRS)
  VEX_ATTR_MEMBERS(PROBE_ATTRS)
};

Vex::VexType Probe::_fwkType("DeferTest::Probe", VEX_ATTR_NAMES(PROBE_ATTRS));

// What one delivery saw.
struct Delivery {
  // The id as it stood when delivery began, before the base handler reset it.
  Vex::AttributeId id;
  Vex::Name key;
  Vex::U8 keyCount;
  // The activity passed to the handler, while current is the machine the loop named as running at
  // that moment. The tests check that both belong to the machine the notification was queued on.
  Vex::ActivityConfig* activity;
  Vex::ActivitySm* current;
};

// Shared by the two observer kinds below.
template <class Base>
class Bound : public Base {
 public:
  // The machine this observer is bound to. Null leaves it unbound, and then its notifications are
  // told at once.
  Vex::Ptr<Vex::ActivitySm> sm;
  Vex::ActivitySm* actsm() const override { return sm.ptr(); }

  void handleNotification(Vex::ActivityConfig* activity) override {
    // This snapshot has to come before Base::handleNotification(), after which the pending
    // attribute reads noAttribute_.
    deliveries.push_back({this->vexPendingAttribute(), this->vexPendingKey(), this->vexPendingKeyCount(), activity,
                          Vex::activityManager()->current()});
    // Like a watcher's own delivery: the recorded id is taken first, then the
    // reaction runs (and may fail).
    Base::handleNotification(activity);
    // Thrown after the delivery has been noted and the default handling has run, so a failed
    // delivery still counts in deliveries. It skips afterDelivery.
    if (throwInDelivery) throw std::runtime_error("delivery failed");
    if (afterDelivery) afterDelivery();
  }
  // The id comes as an argument because the pending one has already been cleared when the reaction
  // throws.
  void onNotificationException(Vex::AttributeId id) override {
    exceptions.push_back(id);
    if (rethrow) throw std::logic_error("from onNotificationException");
  }

  std::vector<Delivery> deliveries;
  std::vector<Vex::AttributeId> exceptions;
  // Runs last in a delivery, when nothing is pending any more, so it can record something new and
  // redispatch it.
  std::function<void()> afterDelivery;
  bool throwInDelivery = false;
  bool rethrow = false;
  // Counts on-method calls that were put off, not deliveries: four changes before one loop turn
  // give 4 here and one entry in deliveries.
  int deferred = 0;
  int immediate = 0;

 protected:
  // A true result from vexOnAttribute() means the notification was recorded for the loop, and the
  // on-method must then leave without reacting. False means it is to be handled right now.
  void heard(Vex::AttributeId id) {
    if (this->vexOnAttribute(id)) {
      ++deferred;
      return;
    }
    ++immediate;
  }
  // The same for a collection, where the key that changed is recorded along with the id.
  void heard(Vex::AttributeId id, const Vex::Name& key) {
    if (this->vexOnAttribute(id, key)) {
      ++deferred;
      return;
    }
    ++immediate;
  }
};

class ProbeWatcher : public Bound<Probe::NotifieeConst> {
 public:
  void onLevel() override { heard(Probe::level_id); }
  void onArmed() override { heard(Probe::armed_id); }
  void onMode() override { heard(Probe::mode_id); }
};

// The directory's collection is its attribute 0.
constexpr Vex::AttributeId kEntityPtr = 0;

class DirWatcher : public Bound<Vex::Dir::NotifieeConst> {
 public:
  void onEntityPtr(const Vex::Name& key) override { heard(kEntityPtr, key); }
};

// Makes an observer and attaches it to the entity. The machine is set before registration, so that
// the first notification already finds it. The caller's Ptr matters: once it is dropped, a queued
// observer is held by the queue alone and is not told.
template <class W, class E>
Vex::Ptr<W> watch(const Vex::Ptr<E>& entity, Vex::ActivitySm* sm) {
  auto w = Vex::VFPtrInterface::allocate<W>();
  w->sm = sm;
  w->notifierIs(entity);
  w->isRegisteredNotifieeIs(true);
  return w;
}

// A machine for an activity of its own: never the current one outside its
// own delivery.
Vex::ActivitySm* otherActivity(const char* name) {
  // A new config on each call gives a separate machine each time, even for the same name.
  return Vex::PtrInterface::vexActivitySmFor(Vex::VFPtrInterface::allocate<Vex::ActivityConfig>(name).ptr());
}

// Leaves the process-wide loop as it was found.
class DeferredDelivery : public testing::Test {
 protected:
  // Deferral goes off first, because a deferring machine keeps its queue through loop turns and
  // runUntilIdle() could not empty it. The last check catches a test that left another machine
  // current.
  void TearDown() override {
    defaultSm()->deferDeliveryIs(false);
    Vex::activityManager()->runUntilIdle();
    EXPECT_EQ(Vex::activityManager()->current(), defaultSm());
  }
  static Vex::ActivitySm* defaultSm() { return Vex::activityManager()->defaultActivitySm(); }
};

// A null config stands for the default machine, and the same config gives the same machine on each
// lookup.
TEST_F(DeferredDelivery, ActivitySmOfNoActivityIsTheDefaultOne) {
  EXPECT_EQ(Vex::PtrInterface::vexActivitySmFor(nullptr), defaultSm());
  auto config = Vex::VFPtrInterface::allocate<Vex::ActivityConfig>("lookup");
  Vex::ActivitySm* sm = Vex::PtrInterface::vexActivitySmFor(config.ptr());
  ASSERT_NE(sm, nullptr);
  EXPECT_NE(sm, defaultSm());
  EXPECT_EQ(Vex::PtrInterface::vexActivitySmFor(config.ptr()), sm);
  EXPECT_EQ(sm->activity()->config(), config.ptr());
}

// Outside a delivery the default machine is the current one. An observer bound to it therefore
// needs no queue and is told directly, just like one bound to no machine.
TEST_F(DeferredDelivery, UnboundOrCurrentObserverIsToldAtOnce) {
  auto probe = Vex::VFPtrInterface::allocate<Probe>("probe");
  auto unbound = watch<ProbeWatcher>(probe, nullptr);
  auto onDefault = watch<ProbeWatcher>(probe, defaultSm());
  probe->levelIs(1);
  for (auto* w : {unbound.ptr(), onDefault.ptr()}) {
    EXPECT_EQ(w->immediate, 1);
    EXPECT_EQ(w->deferred, 0);
    EXPECT_EQ(w->vexPendingAttribute(), Vex::noAttribute_);
  }
  EXPECT_EQ(defaultSm()->pendingCount(), 0u);
}

// A list of changes, made in order with no loop turn between them, and the one id that must be
// pending afterwards.
struct RecordCase {
  const char* name;
  std::vector<std::function<void(Probe&)>> changes;
  Vex::AttributeId recorded;
};

// These helpers move an attribute to a value it did not have, by adding one or by flipping it, so
// a repeated helper is a real second change.
void level(Probe& p) { p.levelIs(p.level() + 1); }
void armed(Probe& p) { p.armedIs(!p.armed()); }
void mode(Probe& p) { p.modeIs(p.mode() + 1); }

// Repeating one id keeps that id. A second, different id turns the record into severalAttributes_,
// and coming back to level in the last case does not undo that.
const RecordCase kRecordCases[] = {
    {"OneAttribute", {armed}, Probe::armed_id},
    {"OneAttributeTwice", {mode, mode}, Probe::mode_id},
    {"TwoAttributes", {level, armed}, Vex::severalAttributes_},
    {"ThreeAttributes", {level, armed, mode, level}, Vex::severalAttributes_},
};

// Runs each case twice: the bool picks the default machine with deferral on, or the machine of
// another activity.
class RecordedAttribute : public DeferredDelivery, public testing::WithParamInterface<std::tuple<RecordCase, bool>> {};

TEST_P(RecordedAttribute, IsDeliveredOnceFromTheLoop) {
  const auto& [c, onDefaultSm] = GetParam();
  Vex::ActivitySm* sm = onDefaultSm ? defaultSm() : otherActivity("recording");
  // The default machine is current here, so without deferral its observer would be told at once.
  // Another activity's machine is not current and queues without help.
  if (onDefaultSm) sm->deferDeliveryIs(true);
  auto probe = Vex::VFPtrInterface::allocate<Probe>("probe");
  auto w = watch<ProbeWatcher>(probe, sm);

  for (const auto& change : c.changes) change(*probe);
  // For ThreeAttributes this is 4, one for each change, while the queue below holds a single
  // entry.
  EXPECT_EQ(w->deferred, static_cast<int>(c.changes.size()));
  EXPECT_EQ(w->immediate, 0);
  EXPECT_EQ(w->vexPendingAttribute(), c.recorded);
  EXPECT_EQ(sm->pendingCount(), 1u);  // queued once, however often recorded
  EXPECT_TRUE(w->deliveries.empty());

  if (onDefaultSm) {
    // A deferring machine keeps its queue through loop turns.
    Vex::activityManager()->runReady();
    EXPECT_TRUE(w->deliveries.empty());
    sm->deferDeliveryIs(false);
  }
  EXPECT_TRUE(Vex::activityManager()->runReady());
  ASSERT_EQ(w->deliveries.size(), 1u);
  EXPECT_EQ(w->deliveries[0].id, c.recorded);
  EXPECT_EQ(w->deliveries[0].activity, sm->activity()->config());
  // During delivery the loop makes the target machine current, which is what lets on-methods react
  // directly there.
  EXPECT_EQ(w->deliveries[0].current, sm);
  EXPECT_EQ(w->vexPendingAttribute(), Vex::noAttribute_);
  EXPECT_EQ(w->defaultHandled(), 1u);
  // Several attributes are still not the whole object; only wholeEntity_ sets this flag.
  EXPECT_FALSE(w->lastDefaultWholeObject());
  EXPECT_EQ(sm->pendingCount(), 0u);

  Vex::activityManager()->runUntilIdle();
  EXPECT_EQ(w->deliveries.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordedAttribute,
                         testing::Combine(testing::ValuesIn(kRecordCases), testing::Bool()), [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_DeferringDefault" : "_OtherActivity");
                         });

TEST_F(DeferredDelivery, OnMethodCalledDuringDeliveryIsImmediate) {
  Vex::ActivitySm* sm = otherActivity("replay");
  auto probe = Vex::VFPtrInterface::allocate<Probe>("probe");
  auto w = watch<ProbeWatcher>(probe, sm);
  // The delivery makes sm current, so this call is told at once and not queued again. The earlier
  // levelIs() came from outside and accounts for the single deferred count.
  w->afterDelivery = [&] { w->onLevel(); };
  probe->levelIs(1);
  Vex::activityManager()->runReady();
  EXPECT_EQ(w->deferred, 1);
  EXPECT_EQ(w->immediate, 1);
  EXPECT_EQ(sm->pendingCount(), 0u);
  w->afterDelivery = nullptr;
}

// The record has room for one key, the latest, and a count. A count above 1 tells the observer
// that the key does not stand for all that changed.
TEST_F(DeferredDelivery, CollectionKeysAndTheirCountAreRecorded) {
  Vex::ActivitySm* sm = otherActivity("keys");
  auto dir = Vex::VFPtrInterface::allocate<Vex::Dir>("dir");
  auto w = watch<DirWatcher>(dir, sm);
  auto entry = [](const char* n) { return Vex::VFPtrInterface::allocate<Vex::Entity>(n); };

  dir->entityPtrIs(entry("a"));
  EXPECT_EQ(w->vexPendingKey(), Vex::Name("a"));
  EXPECT_EQ(w->vexPendingKeyCount(), 1);
  // Removal notifies under the same attribute and key as the insertion did.
  dir->entityPtrDel("a");  // the same key again counts once
  EXPECT_EQ(w->vexPendingKeyCount(), 1);
  dir->entityPtrIs(entry("b"));
  // The later key takes the place of "a", which survives only in the count of 2.
  EXPECT_EQ(w->vexPendingKey(), Vex::Name("b"));
  EXPECT_EQ(w->vexPendingKeyCount(), 2);
  EXPECT_EQ(w->vexPendingAttribute(), kEntityPtr);

  Vex::activityManager()->runReady();
  ASSERT_EQ(w->deliveries.size(), 1u);
  EXPECT_EQ(w->deliveries[0].id, kEntityPtr);
  EXPECT_EQ(w->deliveries[0].key, Vex::Name("b"));
  EXPECT_EQ(w->deliveries[0].keyCount, 2);

  // The next delivery counts its own keys.
  dir->entityPtrIs(entry("c"));
  Vex::activityManager()->runReady();
  ASSERT_EQ(w->deliveries.size(), 2u);
  EXPECT_EQ(w->deliveries[1].key, Vex::Name("c"));
  // The count starts over after a delivery: "c" alone gives 1, not 3.
  EXPECT_EQ(w->deliveries[1].keyCount, 1);
}

TEST_F(DeferredDelivery, KeyCountStopsAtItsOneByteLimit) {
  Vex::ActivitySm* sm = otherActivity("many keys");
  auto dir = Vex::VFPtrInterface::allocate<Vex::Dir>("dir");
  auto w = watch<DirWatcher>(dir, sm);
  // 300 different keys go past what one byte can hold. The count stays at 255 instead of wrapping
  // round to 44, while the recorded key goes on being updated up to e299.
  for (int i = 0; i < 300; ++i) dir->entityPtrIs(Vex::VFPtrInterface::allocate<Vex::Entity>(Vex::format("e%d", i)));
  EXPECT_EQ(w->vexPendingKeyCount(), 255);
  EXPECT_EQ(w->vexPendingKey(), Vex::Name("e299"));
  EXPECT_EQ(sm->pendingCount(), 1u);
}

TEST_F(DeferredDelivery, ObserverReleasedWhileQueuedIsNotTold) {
  Vex::ActivitySm* sm = otherActivity("released");
  auto probe = Vex::VFPtrInterface::allocate<Probe>("probe");
  auto w = watch<ProbeWatcher>(probe, sm);
  auto keep = watch<ProbeWatcher>(probe, sm);
  probe->levelIs(1);
  // Both observers are queued, each with an entry of its own on the same machine.
  EXPECT_EQ(sm->pendingCount(), 2u);
  const ProbeWatcher* gone = w.ptr();
  int goneTold = 0;  // outside the observer, which is gone by the time anyone looks
  w->afterDelivery = [&goneTold] { ++goneTold; };
  w = nullptr;  // only the queue holds it now
  // The queue's reference keeps the observer alive, so it is still on the probe's list. It leaves
  // the list once the loop has dropped its entry, without a delivery.
  EXPECT_EQ(probe->vexNotifierList()->count(), 2u);
  Vex::activityManager()->runReady();
  EXPECT_EQ(goneTold, 0);
  EXPECT_EQ(keep->deliveries.size(), 1u);
  EXPECT_EQ(sm->pendingCount(), 0u);
  EXPECT_EQ(probe->vexNotifierList()->count(), 1u);
  EXPECT_EQ(probe->vexNotifierList()->head(), keep.ptr());
  (void)gone;
}

TEST_F(DeferredDelivery, RedispatchHandsARecordedNotificationToTheNextTurn) {
  Vex::ActivitySm* sm = otherActivity("redispatch");
  auto probe = Vex::VFPtrInterface::allocate<Probe>("probe");
  auto w = watch<ProbeWatcher>(probe, sm);
  int turns = 0;
  w->afterDelivery = [&] {
    // Only the first delivery redispatches. Without this guard each turn would queue another one,
    // and runUntilIdle() would have no end to reach.
    if (turns++ > 0) return;
    // The delivery has already cleared the pending id, and redispatch() does nothing when none is
    // recorded, so one has to be set first.
    w->vexPendingAttributeIs(Vex::wholeEntity_);
    w->redispatch(w->actsm());
  };
  probe->levelIs(1);
  Vex::activityManager()->runReady();
  ASSERT_EQ(w->deliveries.size(), 1u);
  EXPECT_EQ(sm->pendingCount(), 1u);  // not in the turn that queued it
  Vex::activityManager()->runReady();
  ASSERT_EQ(w->deliveries.size(), 2u);
  EXPECT_EQ(w->deliveries[1].id, Vex::wholeEntity_);
  EXPECT_EQ(w->deliveries[1].current, sm);
  EXPECT_EQ(w->defaultHandled(), 2u);
  // The flag follows the id set by hand, wholeEntity_, and not the level change that started the
  // first turn.
  EXPECT_TRUE(w->lastDefaultWholeObject());
  w->afterDelivery = nullptr;
}

TEST_F(DeferredDelivery, RedispatchTargetsTheGivenMachineOrTheDefaultOne) {
  Vex::ActivitySm* home = otherActivity("home");
  Vex::ActivitySm* away = otherActivity("away");
  auto probe = Vex::VFPtrInterface::allocate<Probe>("probe");
  auto w = watch<ProbeWatcher>(probe, home);

  // Nothing recorded: nothing to hand on.
  w->redispatch(away);
  // An empty record queues nothing, on whichever machine is named.
  EXPECT_EQ(away->pendingCount(), 0u);

  w->vexPendingAttributeIs(Probe::mode_id);
  // The machine given here wins over the one the observer is bound to: away gets the entry and
  // home stays empty.
  w->redispatch(away);
  EXPECT_EQ(away->pendingCount(), 1u);
  EXPECT_EQ(home->pendingCount(), 0u);
  Vex::activityManager()->runReady();
  ASSERT_EQ(w->deliveries.size(), 1u);
  EXPECT_EQ(w->deliveries[0].id, Probe::mode_id);
  EXPECT_EQ(w->deliveries[0].activity, away->activity()->config());

  // Deferral makes the default machine hold the entry, so that it can be counted before it is
  // delivered.
  defaultSm()->deferDeliveryIs(true);
  w->vexPendingAttributeIs(Probe::level_id);
  // A null machine means the default one, not the observer's own home.
  w->redispatch(nullptr);
  EXPECT_EQ(defaultSm()->pendingCount(), 1u);
  defaultSm()->deferDeliveryIs(false);
  Vex::activityManager()->runReady();
  ASSERT_EQ(w->deliveries.size(), 2u);
  EXPECT_EQ(w->deliveries[1].activity, defaultSm()->activity()->config());
  EXPECT_EQ(w->deliveries[1].current, defaultSm());
}

// Calls the handler directly, with no loop and no activity, to show how the recorded id alone
// decides the whole-object flag. Each call counts, even one with nothing recorded.
TEST_F(DeferredDelivery, HandleDefaultCountsAndTellsWholeObject) {
  struct Case {
    Vex::AttributeId id;
    bool whole;
  };
  auto probe = Vex::VFPtrInterface::allocate<Probe>("probe");
  auto w = watch<ProbeWatcher>(probe, nullptr);
  Vex::U32 expected = 0;
  for (const Case& c : {Case{Vex::wholeEntity_, true}, Case{Vex::severalAttributes_, false},
                        Case{Probe::armed_id, false}, Case{Vex::noAttribute_, false}}) {
    w->vexPendingAttributeIs(c.id);
    w->handleNotification(nullptr);
    EXPECT_EQ(w->defaultHandled(), ++expected);
    EXPECT_EQ(w->lastDefaultWholeObject(), c.whole) << c.id;
    EXPECT_EQ(w->vexPendingAttribute(), Vex::noAttribute_);
  }
  // Called directly, handleDefault() takes the flag from its argument: id 7 is not wholeEntity_,
  // yet the flag ends up true.
  w->handleDefault(nullptr, 7, true);
  EXPECT_EQ(w->defaultHandled(), expected + 1);
  EXPECT_TRUE(w->lastDefaultWholeObject());
}

TEST_F(DeferredDelivery, FailingDeliveryHearsItsIdAndOthersAreStillDelivered) {
  Vex::ActivitySm* sm = otherActivity("failing");
  auto probe = Vex::VFPtrInterface::allocate<Probe>("probe");
  auto a = watch<ProbeWatcher>(probe, sm);
  auto b = watch<ProbeWatcher>(probe, sm);
  a->throwInDelivery = true;
  probe->armedIs(true);
  // The loop catches what the delivery throws, passes the id to onNotificationException() and goes
  // on to the next observer in the same turn.
  EXPECT_NO_THROW(Vex::activityManager()->runReady());
  EXPECT_EQ(a->exceptions, (std::vector<Vex::AttributeId>{Probe::armed_id}));
  EXPECT_EQ(b->deliveries.size(), 1u);
  // The default machine has to be current again after a failure, or later changes would be told or
  // queued by the wrong rule.
  EXPECT_EQ(Vex::activityManager()->current(), defaultSm());
}

TEST_F(DeferredDelivery, ExceptionFromOnNotificationExceptionLeavesTheLoopIntact) {
  Vex::ActivitySm* sm = otherActivity("rethrowing");
  auto probe = Vex::VFPtrInterface::allocate<Probe>("probe");
  auto a = watch<ProbeWatcher>(probe, sm);
  auto b = watch<ProbeWatcher>(probe, sm);
  a->throwInDelivery = true;
  a->rethrow = true;
  probe->levelIs(1);
  // The second exception, from the handler itself, is not caught by the loop. It ends the turn
  // after a's entry and before b's.
  EXPECT_THROW(Vex::activityManager()->runReady(), std::logic_error);
  EXPECT_EQ(Vex::activityManager()->current(), defaultSm());
  EXPECT_TRUE(b->deliveries.empty());
  // The one entry left is b's. The failed entry of a has been taken off the queue and is not tried
  // again.
  EXPECT_EQ(sm->pendingCount(), 1u);
  // The next turn delivers what is left, and a change of ours is again
  // recorded for the loop rather than told at once.
  Vex::activityManager()->runReady();
  EXPECT_EQ(b->deliveries.size(), 1u);
  // With no throw in the delivery, a's rethrow flag has no effect.
  a->throwInDelivery = false;
  probe->levelIs(2);
  // One for each levelIs(). Had sm stayed current after the exception, the second change would
  // have raised immediate and left this at 1.
  EXPECT_EQ(b->deferred, 2);
}

}  // namespace
