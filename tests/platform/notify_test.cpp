// Counted objects, observer lists and the notification walk.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vex/attributes.h"
#include "vex/entity.h"

namespace {

// Each entry gives a type, a lower-case name for the getter, setter and id, and a capitalised name
// for the on-method. Order matters: ids follow it, so level is 0, armed 1 and label 2. The type
// registry test at the end relies on that order and on there being three entries.
#define GAUGE_ATTRS(X) X(Vex::U32, level, Level) X(bool, armed, Armed) X(Vex::Name, label, Label)

// A small notifying entity with three scalar attributes.
class Gauge : public Vex::Entity {
 public:
  // The callbacks come from the same list as the gauge's setters, so a new entry in GAUGE_ATTRS
  // gets its on-method here without a second edit.
  class NotifieeConst : public Vex::NotifieeConstOf<Gauge> {
   public:
    VEX_ATTR_ON_METHODS(GAUGE_ATTRS)
  };

  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }

  explicit Gauge(Vex::Name name) : Entity(std::move(name)) {}
  VEX_ATTR_IDS(GAUGE_ATTRS)
  VEX_ATTR_MEMBERS(GAUGE_ATTRS)
};

// The text is the key by which VexType::type finds this object. The names come from the same list
// as the ids, so a lookup by name and a constant such as level_id agree.
Vex::VexType Gauge::_fwkType("NotifyTest::Gauge", VEX_ATTR_NAMES(GAUGE_ATTRS));

using Log = std::vector<std::string>;

// Writes "tag.attribute" for each call; an action may run inside the call.
class Watcher : public Gauge::NotifieeConst {
 public:
  // The log is borrowed and must outlive the watcher. The tests declare their Log before the
  // watchers, and locals are destroyed in reverse order.
  Watcher(std::string tag, Log* log) : tag_(std::move(tag)), log_(log) {}
  // Reports through a flag outside the object, because a test has no pointer left to ask once the
  // last count is gone.
  ~Watcher() override {
    if (destroyed) *destroyed = true;
  }

  void onLevel() override { called("level"); }
  void onArmed() override { called("armed"); }
  void onLabel() override { called("label"); }
  // The id is stored before the optional throw, so it is on record even when the exception goes on
  // out of the setter.
  void onNotificationException(Vex::AttributeId id) override {
    exceptions.push_back(id);
    if (rethrow) throw std::logic_error("from onNotificationException");
  }

  std::function<void()> action;  // runs inside every call
  bool throwInCall = false;
  bool rethrow = false;
  bool* destroyed = nullptr;
  std::vector<Vex::AttributeId> exceptions;
  // -1 means that no call has run yet, which differs from the depth of 0 found outside a walk.
  int expectDepthInCall = -1;

 private:
  // The log entry comes first, so a call that goes on to throw still shows up in the log. The
  // action runs next, so whatever a nested walk writes follows this entry. The throw comes last,
  // so one watcher can both act and fail in the same call.
  void called(const char* attr) {
    log_->push_back(tag_ + "." + attr);
    expectDepthInCall = Vex::Expect::depth();
    if (action) action();
    if (throwInCall) throw std::runtime_error("observer failed");
  }
  std::string tag_;
  Log* log_;
};

Vex::Ptr<Gauge> newGauge(const char* name = "gauge") { return Vex::VFPtrInterface::allocate<Gauge>(name); }

// The returned pointer holds the observer's one count, since being listed adds none. A caller that
// drops the result destroys the observer and takes it off the list again.
Vex::Ptr<Watcher> watch(const Vex::Ptr<Gauge>& g, const std::string& tag, Log* log) {
  auto w = Vex::VFPtrInterface::allocate<Watcher>(tag, log);
  w->notifierIs(g);
  w->isRegisteredNotifieeIs(true);
  return w;
}

// The observers in a notifier's list, head to tail.
std::vector<const Vex::PtrInterface::NotifieeConst*> listOf(const Vex::PtrInterface& notifier) {
  std::vector<const Vex::PtrInterface::NotifieeConst*> out;
  const Vex::NotifierList* list = notifier.vexNotifierList();
  // The links live inside the observers, so the step to the next one goes through
  // NotifierList::next. A null pointer ends the list, and an empty list gives an empty vector.
  for (auto* n = list->head(); n; n = Vex::NotifierList::next(n)) out.push_back(n);
  return out;
}

// ---- counted objects ----

class Hooked : public Vex::PtrInterface {
 public:
  explicit Hooked(int* hooks, bool* gone) : hooks_(hooks), gone_(gone) {}
  ~Hooked() override { *gone_ = true; }
  // Runs when the count has fallen to zero. The local Ptr raises it to one and drops it to zero
  // again, and that second fall must neither run the hook again nor destroy the object twice. A
  // hook count of 1 in the tests shows this.
  void zeroReferencesIs(bool) override {
    ++*hooks_;
    // Someone told of the last release counts and releases it once more.
    Vex::Ptr<Hooked> again(this);
  }

 private:
  // Both results live outside the object, as they are read after it has been destroyed.
  int* hooks_;
  bool* gone_;
};

TEST(CountedObject, LastReleaseRunsTheHookOnceThenDestroys) {
  int hooks = 0;
  bool gone = false;
  {
    auto p = Vex::VFPtrInterface::allocate<Hooked>(&hooks, &gone);
    // A new object comes back with one count, held by p. The inner copy makes it two and its scope
    // end brings it back to one, so the hook has not run until p itself goes.
    EXPECT_EQ(p->references(), 1u);
    {
      Vex::Ptr<Hooked> copy = p;
      EXPECT_EQ(p->references(), 2u);
    }
    EXPECT_EQ(p->references(), 1u);
    EXPECT_EQ(hooks, 0);
  }
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(gone);
}

TEST(CountedObject, ThreadSafeCountingCountsAlike) {
  // The switch is global. It is set before the object exists and put back after the block has
  // released its three pointers, so one object is counted in one mode for its whole life and later
  // tests find plain counting.
  Vex::VFPtrInterface::enableThreadSafePointers = true;
  int hooks = 0;
  bool gone = false;
  {
    auto p = Vex::VFPtrInterface::allocate<Hooked>(&hooks, &gone);
    Vex::Ptr<Hooked> a = p, b = p;
    EXPECT_EQ(p->references(), 3u);
  }
  Vex::VFPtrInterface::enableThreadSafePointers = false;
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(gone);
}

TEST(CountedObject, PlainObjectStartsQuietObserverStartsActive) {
  auto g = newGauge();
  Log log;
  auto w = Vex::VFPtrInterface::allocate<Watcher>("w", &log);
  EXPECT_FALSE(g->hasNotificationActive());
  // An observer starts with notification active, so registering is enough to be told. A plain
  // entity such as the gauge starts with it off.
  EXPECT_TRUE(w->hasNotificationActive());
  EXPECT_EQ(g->references(), 1u);
  EXPECT_EQ(w->references(), 1u);
  EXPECT_FALSE(g->vexMarkedForDeletion());
  g->vexMarkedForDeletionIs(true);
  EXPECT_TRUE(g->vexMarkedForDeletion());
}

TEST(CountedObject, ValidPtrRaisesOnNull) {
  Vex::Ptr<Gauge> none;
  // A try block is used because the message is checked as well as the type. FAIL returns from the
  // test, so a missing exception cannot pass unseen.
  try {
    Vex::validPtr(none);
    FAIL() << "no exception";
  } catch (const Vex::RangeException& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
  auto g = newGauge();
  EXPECT_EQ(Vex::validPtr(g).ptr(), g.ptr());
}

// ---- the walk ----

TEST(NotificationWalk, CallsObserversInRegistrationOrder) {
  auto g = newGauge();
  Log log;
  auto a = watch(g, "A", &log);
  auto b = watch(g, "B", &log);
  auto c = watch(g, "C", &log);
  g->levelIs(1);
  EXPECT_EQ(log, (Log{"A.level", "B.level", "C.level"}));

  // Registering again puts an observer at the tail.
  b->isRegisteredNotifieeIs(false);
  b->isRegisteredNotifieeIs(true);
  log.clear();
  g->levelIs(2);
  EXPECT_EQ(log, (Log{"A.level", "C.level", "B.level"}));
  EXPECT_EQ(g->level(), 2u);
}

TEST(NotificationWalk, UnchangedValueNotifiesNobody) {
  auto g = newGauge();
  Log log;
  auto a = watch(g, "A", &log);
  // These are the values a new gauge already holds, so each setter finds no change and starts no
  // walk.
  g->levelIs(0);
  g->armedIs(false);
  g->labelIs(Vex::Name());
  EXPECT_TRUE(log.empty());

  g->labelIs(Vex::Name(std::string("left")));
  g->labelIs(Vex::Name("left"));  // another object, the same text
  g->armedIs(true);
  g->armedIs(true);
  // Of the four calls above, the first label and the first armed change something. The second
  // label compares equal by text although it is another Name object.
  EXPECT_EQ(log, (Log{"A.label", "A.armed"}));
}

TEST(NotificationWalk, ObserverRegisteredDuringWalkWaitsForTheNextOne) {
  auto g = newGauge();
  Log log;
  Vex::Ptr<Watcher> late;
  auto a = watch(g, "A", &log);
  a->action = [&] {
    // The check on late matters in the second walk, when this action runs again. Without it a new
    // watcher would replace the first late one, which would then have lost its last outside holder
    // and be skipped, and L.level would be missing from the log.
    if (!late) late = watch(g, "L", &log);
  };
  auto b = watch(g, "B", &log);
  g->levelIs(1);
  EXPECT_EQ(log, (Log{"A.level", "B.level"}));
  log.clear();
  g->levelIs(2);
  EXPECT_EQ(log, (Log{"A.level", "B.level", "L.level"}));
}

TEST(NotificationWalk, ObserverUnregisteredDuringWalkIsStillToldFromTheSnapshot) {
  auto g = newGauge();
  Log log;
  auto a = watch(g, "A", &log);
  auto b = watch(g, "B", &log);
  // Taking B off the list does not stop the walk already under way, which goes by its snapshot.
  // The second change finds a list without B and tells A alone.
  a->action = [&] { b->isRegisteredNotifieeIs(false); };
  g->levelIs(1);
  EXPECT_EQ(log, (Log{"A.level", "B.level"}));
  log.clear();
  g->levelIs(2);
  EXPECT_EQ(log, (Log{"A.level"}));
}

TEST(NotificationWalk, ObserverReleasedByAllItsOtherHoldersIsSkipped) {
  auto g = newGauge();
  Log log;
  bool bGone = false;
  auto a = watch(g, "A", &log);
  auto b = watch(g, "B", &log);
  auto c = watch(g, "C", &log);
  b->destroyed = &bGone;
  // A second holder makes sure that both pointers must go before B counts as released. The test
  // below keeps one of the two and expects B to be told.
  Vex::Ptr<Watcher> otherHolderOfB = b;
  a->action = [&] {
    b = nullptr;
    otherHolderOfB = nullptr;
  };
  // Once A's action has run, B is kept alive by the snapshot's count alone. The walk passes over
  // it, and giving up that count destroys B and takes it off the list, which goes from three
  // entries to two.
  g->levelIs(1);
  EXPECT_EQ(log, (Log{"A.level", "C.level"}));
  EXPECT_TRUE(bGone);
  EXPECT_EQ(g->vexNotifierList()->count(), 2u);
  EXPECT_EQ(listOf(*g), (std::vector<const Vex::PtrInterface::NotifieeConst*>{a.ptr(), c.ptr()}));
}

TEST(NotificationWalk, ObserverStillHeldElsewhereIsTold) {
  auto g = newGauge();
  Log log;
  auto a = watch(g, "A", &log);
  auto b = watch(g, "B", &log);
  Vex::Ptr<Watcher> otherHolderOfB = b;
  a->action = [&] { b = nullptr; };  // one holder of two goes
  g->levelIs(1);
  EXPECT_EQ(log, (Log{"A.level", "B.level"}));
}

// The attribute text does three jobs: it looks up the id, forms the log entry and names the test,
// so it must be a valid test name too. The change must set a value other than the gauge's starting
// one, or no walk would start.
struct ThrowCase {
  const char* attribute;
  std::function<void(Gauge&)> change;
};

class ThrowingObserver : public testing::TestWithParam<ThrowCase> {};

TEST_P(ThrowingObserver, HearsItsExceptionWithTheAttributeIdAndTheWalkGoesOn) {
  auto g = newGauge();
  Log log;
  auto a = watch(g, "A", &log);
  auto b = watch(g, "B", &log);
  a->throwInCall = true;
  const Vex::AttributeId id = Gauge::_fwkType.attributeId(GetParam().attribute);
  ASSERT_GE(id, 0);
  EXPECT_NO_THROW(GetParam().change(*g));
  EXPECT_EQ(a->exceptions, (std::vector<Vex::AttributeId>{id}));
  EXPECT_TRUE(b->exceptions.empty());
  // For the level case this is ".level", which gives the expected entries A.level and B.level. B
  // is told although A, ahead of it in the list, threw.
  const std::string what = std::string(".") + GetParam().attribute;
  EXPECT_EQ(log, (Log{"A" + what, "B" + what}));
}

INSTANTIATE_TEST_SUITE_P(EachAttribute, ThrowingObserver,
                         testing::Values(ThrowCase{"level", [](Gauge& g) { g.levelIs(7); }},
                                         ThrowCase{"armed", [](Gauge& g) { g.armedIs(true); }},
                                         ThrowCase{"label", [](Gauge& g) { g.labelIs("x"); }}),
                         [](const auto& info) { return std::string(info.param.attribute); });

TEST(NotificationWalk, AnythingThrownIsCaught) {
  auto g = newGauge();
  Log log;
  auto a = watch(g, "A", &log);
  auto b = watch(g, "B", &log);
  // An int has no std::exception base, so a handler for std::exception would let it through. The
  // walk has to catch by catch-all.
  a->action = [] { throw 42; };
  EXPECT_NO_THROW(g->levelIs(1));
  EXPECT_EQ(a->exceptions, (std::vector<Vex::AttributeId>{Gauge::level_id}));
  EXPECT_EQ(log, (Log{"A.level", "B.level"}));
}

TEST(NotificationWalk, ExceptionFromOnNotificationExceptionLeavesTheSetter) {
  auto g = newGauge();
  Log log;
  auto a = watch(g, "A", &log);
  auto b = watch(g, "B", &log);
  a->throwInCall = true;
  a->rethrow = true;
  // The value is stored before the walk, so it is 3 even though the setter throws. The exception
  // also ends the walk, so B is not told.
  EXPECT_THROW(g->levelIs(3), std::logic_error);
  EXPECT_EQ(g->level(), 3u);  // the value stays changed
  EXPECT_EQ(log, (Log{"A.level"}));
  // The snapshot is gone: nobody holds an extra count.
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(b->references(), 1u);
  EXPECT_EQ(g->vexNotifierList()->count(), 2u);
}

TEST(NotificationWalk, NestedWalksTakeTheirOwnSnapshots) {
  auto g = newGauge();
  Log log;
  auto a = watch(g, "A", &log);
  auto b = watch(g, "B", &log);
  // A's action runs for A.armed as well, but armed is true by then, so the inner setter finds no
  // change and the recursion stops there. The inner walk tells A and B of armed before the outer
  // one gets to B.level.
  a->action = [&] { g->armedIs(true); };
  g->levelIs(1);
  EXPECT_EQ(log, (Log{"A.level", "A.armed", "B.armed", "B.level"}));
}

// A short list's snapshot is kept on the stack, a long one's on the heap:
// both keep the rules. The first observer lets the second go (it is skipped)
// and registers a late one (it waits for the next walk); an exception out of
// the last one's handler leaves the setter and no count behind.
class ListOfLength : public testing::TestWithParam<int> {};

// The length must be at least 3: the first observer acts, the second is released, and the last has
// to be another one that still exists when it is made to throw.
TEST_P(ListOfLength, WalkKeepsItsRules) {
  const int n = GetParam();
  auto g = newGauge();
  Log log;
  std::vector<Vex::Ptr<Watcher>> ws;
  for (int i = 0; i < n; ++i) ws.push_back(watch(g, std::to_string(i), &log));
  bool secondGone = false;
  ws[1]->destroyed = &secondGone;
  Vex::Ptr<Watcher> late;
  ws[0]->action = [&] {
    ws[1] = nullptr;
    if (!late) late = watch(g, "L", &log);
  };
  g->levelIs(1);
  Log want{"0.level"};
  // Starts at 2 because observer 1 is released during the first call. For a length of 4 the
  // expected log is 0.level, 2.level, 3.level.
  for (int i = 2; i < n; ++i) want.push_back(std::to_string(i) + ".level");
  EXPECT_EQ(log, want);
  EXPECT_TRUE(secondGone);

  ws.back()->throwInCall = true;
  ws.back()->rethrow = true;
  EXPECT_THROW(g->levelIs(2), std::logic_error);
  // The slot of the second observer is null by now, hence the check. A count above one on the
  // others would be a snapshot count that the exception left behind.
  for (const auto& w : ws) {
    if (w) {
      EXPECT_EQ(w->references(), 1u);
    }
  }
  EXPECT_EQ(late->references(), 1u);
  // One observer left and the late one joined, so the length is back to n.
  EXPECT_EQ(g->vexNotifierList()->count(), static_cast<Vex::U32>(n));
}

INSTANTIATE_TEST_SUITE_P(ShortAndLong, ListOfLength, testing::Values(3, 4, 5, 9));

TEST(NotificationWalk, EachCallRunsInsideAnExpectGuard) {
  auto g = newGauge();
  Log log;
  auto a = watch(g, "A", &log);
  EXPECT_EQ(Vex::Expect::depth(), 0);
  g->levelIs(1);
  // The depth was read inside the call, the one moment when the guard is in place. Before and
  // after the walk it is 0.
  EXPECT_EQ(a->expectDepthInCall, 1);
  EXPECT_EQ(Vex::Expect::depth(), 0);
}

// An observer whose destructor still changes what it watches is at no
// references by then: the walk must neither tell it nor count it back to life.
TEST(NotificationWalk, ObserverChangingItsNotifierWhileDestroyedGoesOnce) {
  class Leaving : public Gauge::NotifieeConst {
   public:
    Leaving(Gauge* gauge, int* destroyed, int* called) : gauge_(gauge), destroyed_(destroyed), called_(called) {}
    // The body runs while the object is still a Leaving, so a walk that wrongly told it would
    // reach onLevel below and be counted.
    ~Leaving() override {
      // Only the first destruction changes the gauge, so a repeated one
      // shows up as a count rather than as endless recursion.
      if (++*destroyed_ == 1) gauge_->levelIs(gauge_->level() + 1);
    }
    void onLevel() override { ++*called_; }

   private:
    Gauge* gauge_;
    int* destroyed_;
    int* called_;
  };
  auto g = newGauge();
  Log log;
  int destroyed = 0, called = 0;
  auto a = watch(g, "A", &log);
  auto leaving = Vex::VFPtrInterface::allocate<Leaving>(g.ptr(), &destroyed, &called);
  leaving->notifierIs(g);
  leaving->isRegisteredNotifieeIs(true);
  auto b = watch(g, "B", &log);
  // Dropping the last count runs the destructor, which sets the level from 0 to 1. That walk tells
  // A and B before this statement ends, and the log holds its two entries.
  leaving = nullptr;
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(called, 0);
  EXPECT_EQ(log, (Log{"A.level", "B.level"}));
  EXPECT_EQ(listOf(*g), (std::vector<const Vex::PtrInterface::NotifieeConst*>{a.ptr(), b.ptr()}));
  g->levelIs(9);
  EXPECT_EQ(log, (Log{"A.level", "B.level", "A.level", "B.level"}));
}

// ---- observer lists ----

TEST(ObserverList, DestroyedObserverLeavesNoEntry) {
  // The deletion mark must make no difference: either way the destroyed observer leaves the list
  // in exactly one change.
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked for deletion" : "not marked");
    auto g = newGauge();
    Log log;
    auto a = watch(g, "A", &log);
    auto b = watch(g, "B", &log);
    auto c = watch(g, "C", &log);
    const Vex::NotifierList* list = g->vexNotifierList();
    const Vex::U32 changes = list->changeCount();
    b->vexMarkedForDeletionIs(marked);
    b = nullptr;
    EXPECT_EQ(list->count(), 2u);
    EXPECT_EQ(list->changeCount(), changes + 1);
    EXPECT_EQ(listOf(*g), (std::vector<const Vex::PtrInterface::NotifieeConst*>{a.ptr(), c.ptr()}));
    c = nullptr;  // the tail goes: a later registration must still link
    auto d = watch(g, "D", &log);
    g->levelIs(1);
    EXPECT_EQ(log, (Log{"A.level", "D.level"}));
  }
}

TEST(ObserverList, RegistrationCountsAndIgnoresRepeats) {
  auto g = newGauge();
  Log log;
  auto a = Vex::VFPtrInterface::allocate<Watcher>("A", &log);
  const Vex::NotifierList* list = g->vexNotifierList();
  a->notifierIs(g);
  // Naming a notifier does not list the observer. Count and change count move when the flag turns
  // on, and a repeated value moves neither.
  EXPECT_EQ(list->count(), 0u);
  EXPECT_EQ(list->changeCount(), 0u);
  a->isRegisteredNotifieeIs(true);
  a->isRegisteredNotifieeIs(true);
  EXPECT_EQ(list->count(), 1u);
  EXPECT_EQ(list->changeCount(), 1u);
  a->isRegisteredNotifieeIs(false);
  a->isRegisteredNotifieeIs(false);
  EXPECT_EQ(list->count(), 0u);
  EXPECT_EQ(list->changeCount(), 2u);
  EXPECT_EQ(list->head(), nullptr);
}

TEST(ObserverList, RegisteringWithoutNotifierOnlySetsTheFlag) {
  auto g = newGauge();
  Log log;
  auto a = Vex::VFPtrInterface::allocate<Watcher>("A", &log);
  // With no notifier there is no list to join, so the flag is kept as a wish. The later notifierIs
  // call acts on it and lists the observer.
  a->isRegisteredNotifieeIs(true);
  EXPECT_TRUE(a->isRegisteredNotifiee());
  EXPECT_EQ(g->vexNotifierList()->count(), 0u);
  a->notifierIs(g);
  EXPECT_EQ(g->vexNotifierList()->count(), 1u);
  g->levelIs(1);
  EXPECT_EQ(log, (Log{"A.level"}));
}

TEST(ObserverList, NotifierIsCarriesARegisteredObserverAcross) {
  auto g1 = newGauge("g1");
  auto g2 = newGauge("g2");
  Log log;
  auto other = watch(g2, "O", &log);
  auto a = watch(g1, "A", &log);
  const Vex::NotifierList* l1 = g1->vexNotifierList();
  const Vex::NotifierList* l2 = g2->vexNotifierList();
  const Vex::U32 c1 = l1->changeCount(), c2 = l2->changeCount();
  EXPECT_EQ(g1->references(), 2u);  // the observer counts its notifier

  a->notifierIs(g2);
  EXPECT_EQ(a->notifier(), g2.ptr());
  EXPECT_EQ(l1->count(), 0u);
  EXPECT_EQ(l1->changeCount(), c1 + 1);
  EXPECT_EQ(l2->count(), 2u);
  EXPECT_EQ(l2->changeCount(), c2 + 1);
  EXPECT_EQ(listOf(*g2), (std::vector<const Vex::PtrInterface::NotifieeConst*>{other.ptr(), a.ptr()}));
  EXPECT_EQ(g1->references(), 1u);
  // Three counts: the local g2, the observer O and the observer A that has just moved over. The
  // old notifier is back to its one local pointer.
  EXPECT_EQ(g2->references(), 3u);

  // The same notifier again changes nothing.
  a->notifierIs(g2);
  EXPECT_EQ(l2->changeCount(), c2 + 1);

  g1->levelIs(1);
  g2->levelIs(1);
  EXPECT_EQ(log, (Log{"O.level", "A.level"}));
}

TEST(ObserverList, NotifierIsMovesNothingForAnUnregisteredObserver) {
  auto g1 = newGauge("g1");
  auto g2 = newGauge("g2");
  Log log;
  auto a = Vex::VFPtrInterface::allocate<Watcher>("A", &log);
  a->notifierIs(g1);
  a->notifierIs(g2);
  // A change count of 0 on both sides shows that the observer was not listed and taken off in
  // passing, which a plain count of 0 would hide.
  EXPECT_EQ(g1->vexNotifierList()->changeCount(), 0u);
  EXPECT_EQ(g2->vexNotifierList()->changeCount(), 0u);
  EXPECT_EQ(a->notifier(), g2.ptr());
}

TEST(ObserverList, NotifierOfAnotherTypeLeavesTheObserverInNoList) {
  auto g = newGauge();
  auto dir = Vex::VFPtrInterface::allocate<Vex::Dir>("dir");
  Log log;
  auto a = watch(g, "A", &log);
  // The pointer type is the common base, so the mismatch can be found at run time alone. A
  // directory is no Gauge, so notifier() gives null, and the gauge loses the count the observer
  // held on it.
  a->notifierIs(Vex::Ptr<const Vex::PtrInterface>(dir.ptr()));
  EXPECT_EQ(a->notifier(), nullptr);
  EXPECT_TRUE(a->isRegisteredNotifiee());
  EXPECT_EQ(g->vexNotifierList()->count(), 0u);
  EXPECT_EQ(dir->vexNotifierList()->count(), 0u);
  EXPECT_EQ(g->references(), 1u);
  // Pointed back, it is listed again: the flag kept the wish.
  a->notifierIs(g);
  EXPECT_EQ(g->vexNotifierList()->count(), 1u);
}

TEST(ObserverList, SwitchingNotificationOffAndOnKeepsTheRegistration) {
  auto g = newGauge();
  Log log;
  auto a = watch(g, "A", &log);
  auto b = watch(g, "B", &log);
  // Switching off takes the observer off the list and remembers that it was on it. Switching on
  // registers it afresh, so it comes back at the tail, behind B.
  a->hasNotificationActiveIs(false);
  EXPECT_FALSE(a->hasNotificationActive());
  EXPECT_TRUE(a->registeredWhenSwitchedOff());
  EXPECT_FALSE(a->isRegisteredNotifiee());
  g->levelIs(1);
  EXPECT_EQ(log, (Log{"B.level"}));
  a->hasNotificationActiveIs(true);
  EXPECT_TRUE(a->isRegisteredNotifiee());
  log.clear();
  g->levelIs(2);
  EXPECT_EQ(log, (Log{"B.level", "A.level"}));

  // Unregistered when switched off: switching on leaves it out.
  a->isRegisteredNotifieeIs(false);
  a->hasNotificationActiveIs(false);
  EXPECT_FALSE(a->registeredWhenSwitchedOff());
  a->hasNotificationActiveIs(true);
  EXPECT_FALSE(a->isRegisteredNotifiee());
  EXPECT_EQ(g->vexNotifierList()->count(), 1u);
}

TEST(ObserverList, NoObserversMeansNoCalls) {
  auto g = newGauge();
  g->levelIs(5);
  g->labelIs("x");
  EXPECT_EQ(g->level(), 5u);
  EXPECT_EQ(g->label(), Vex::Name("x"));
  EXPECT_EQ(g->vexNotifierList()->count(), 0u);
}

// ---- directories ----

class DirWatcher : public Vex::Dir::NotifieeConst {
 public:
  explicit DirWatcher(Log* log) : log_(log) {}
  // Logs the entry's name and nothing about the kind of change, so adding, replacing and removing
  // x each add the same "x".
  void onEntityPtr(const Vex::Name& n) override { log_->push_back(n.str()); }

 private:
  Log* log_;
};

TEST(Dir, TellsOfEntriesAddedReplacedAndRemoved) {
  auto dir = Vex::VFPtrInterface::allocate<Vex::Dir>("dir");
  Log log;
  auto w = Vex::VFPtrInterface::allocate<DirWatcher>(&log);
  w->notifierIs(dir);
  w->isRegisteredNotifieeIs(true);

  auto x = Vex::VFPtrInterface::allocate<Vex::Entity>("x");
  dir->entityPtrIs(x);
  dir->entityPtrIs(x);  // the same entry: nothing
  EXPECT_EQ(log, (Log{"x"}));
  EXPECT_EQ(x->parent(), dir.ptr());
  EXPECT_EQ(dir->entityPtr("x"), x);

  auto x2 = Vex::VFPtrInterface::allocate<Vex::Entity>("x");
  // A different entity under the same name replaces the entry with one notification, not a removal
  // followed by an addition. The count stays 1 and the old entity loses its parent.
  dir->entityPtrIs(x2);
  EXPECT_EQ(log, (Log{"x", "x"}));
  EXPECT_EQ(dir->entityPtr("x"), x2);
  EXPECT_EQ(x->parent(), nullptr);  // no longer in the directory
  EXPECT_EQ(dir->entityPtrCount(), 1u);

  EXPECT_EQ(dir->entityPtrDel("x"), x2);
  EXPECT_EQ(x2->parent(), nullptr);
  // The name is gone already, so the second removal returns null and tells nobody. The log ends
  // with three entries, for one addition, one replacement and one removal.
  EXPECT_EQ(dir->entityPtrDel("x"), nullptr);
  EXPECT_EQ(log, (Log{"x", "x", "x"}));
  EXPECT_EQ(dir->entityPtrCount(), 0u);
}

TEST(Dir, DestroyedDirectoryLeavesNoParentBehind) {
  auto x = Vex::VFPtrInterface::allocate<Vex::Entity>("x");
  {
    auto dir = Vex::VFPtrInterface::allocate<Vex::Dir>("dir");
    dir->entityPtrIs(x);
    EXPECT_EQ(x->parent(), dir.ptr());
  }
  // x outlives its directory, so the directory has to clear the parent as it goes. Otherwise x
  // would point at freed memory.
  EXPECT_EQ(x->parent(), nullptr);
}

TEST(TypeRegistry, AttributesAreNumberedInDeclarationOrder) {
  EXPECT_EQ(Vex::VexType::type("NotifyTest::Gauge"), &Gauge::_fwkType);
  EXPECT_EQ(Gauge::_fwkType.attributeCount(), 3u);
  EXPECT_EQ(Gauge::_fwkType.attributeId("level"), Gauge::level_id);
  EXPECT_EQ(Gauge::_fwkType.attributeId("armed"), Gauge::armed_id);
  EXPECT_EQ(Gauge::_fwkType.attributeId("label"), Gauge::label_id);
  // An unknown name gives noAttribute_, and an index outside 0 to 2 gives null, on the negative
  // side too.
  EXPECT_EQ(Gauge::_fwkType.attributeId("nothing"), Vex::noAttribute_);
  ASSERT_NE(Gauge::_fwkType.attributeName(1), nullptr);
  EXPECT_EQ(*Gauge::_fwkType.attributeName(1), Vex::Name("armed"));
  EXPECT_EQ(Gauge::_fwkType.attributeName(3), nullptr);
  EXPECT_EQ(Gauge::_fwkType.attributeName(-1), nullptr);
  EXPECT_FALSE(Gauge::_fwkType.mountable());
  EXPECT_EQ(Vex::VexType::type("NotifyTest::NoSuchType"), nullptr);
}

}  // namespace
