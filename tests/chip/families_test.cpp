// The generated-style families on small owners that count what reaches them:
// the keyed watcher's replay, the input slot, the owned collection. The
// driver and the discovery machine are their owners in the other tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"
#include "kel/input_slot.h"
#include "kel/keyed_watcher.h"
#include "kel/owned_collection.h"
#include "kel/reacting_watcher.h"

namespace {

using TestSupport::asNotifier;
using TestSupport::inNotifierList;
using TestSupport::make;

// Records each handler call as text, so that a test compares both which handlers ran and in what
// order. It is not reference counted: watchers are given its plain address, so it has to outlive
// them.
struct Owner {
  std::vector<std::string> calls;
  void key(const Vex::Name& name) { calls.push_back("key " + name.str()); }
  void all() { calls.push_back("all"); }
  void repointed() { calls.push_back("repointed"); }
  void reacted() { calls.push_back("reacted"); }
  bool vexMarkedForDeletion() const { return false; }
};
using Link = Kel::OwnerLink<Owner>;

class DirWatcher : public Kel::KeyedWatcher<Link, Vex::Dir::NotifieeConst, Vex::Dir::NotifieeConst::entityPtr_id,
                                            &Owner::key, &Owner::all, &Owner::repointed> {
 public:
  using KeyedWatcher::KeyedWatcher;
  // The keyed overload reports one entry, the bare one the collection as a whole. Both go through
  // the base class, which decides whether the owner hears of it; a zombie watcher, for one, stays
  // silent.
  void onEntityPtr(const Vex::Name& name) override { keyChanged(name); }
  void onEntityPtr() override { allChanged(); }
};

class ClockWatcher
    : public Kel::ReactingWatcher<Link, Vex::Clock::NotifieeConst, Vex::Clock::time_, &Owner::reacted> {
 public:
  using ReactingWatcher::ReactingWatcher;
  void onTime() override { react(); }
};

class Families : public TestSupport::ManualTimeTest {
 protected:
  Owner owner;
  Vex::Ptr<Vex::Dir> dir = make<Vex::Dir>("dir");
  Vex::ActivitySm* activity = Vex::activityManager()->defaultActivitySm();
};

// ---- Keyed watcher ----

struct ReplayCase {
  // Doubles as the name of the generated test case, so it must be unique and hold only characters
  // that are valid in a test name.
  const char* what;
  int keys;                // entries added while delivery is deferred
  Vex::AttributeId id;     // the pending id delivery then finds
  std::vector<std::string> calls;
  int defaults;            // default handlings
  bool wholeObject;        // the last one's flag
};

std::ostream& operator<<(std::ostream& os, const ReplayCase& c) { return os << c.what; }

class KeyedReplay : public Families, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(KeyedReplay, DeferredKeysReplayAsOneKeyOrAsTheWholeCollection) {
  const auto& c = GetParam();
  auto w = make<DirWatcher>(nullptr, asNotifier(dir.ptr()), &owner);
  // Counting from here leaves out any default handling done while the watcher was being built.
  const Vex::U32 before = w->defaultHandled();
  // Entries added while delivery is deferred only collect as pending keys. The reaction comes from
  // runReady() below, after the pending id has been set for the case.
  activity->deferDeliveryIs(true);
  for (int i = 0; i < c.keys; ++i) dir->entityPtrIs(make<Vex::Entity>("e" + std::to_string(i)));
  activity->deferDeliveryIs(false);
  // Replaces the id that the additions left behind, so that each row chooses the path delivery
  // takes independently of how many keys are waiting.
  w->vexPendingAttributeIs(c.id);
  // Without an added entry nothing has queued the watcher, and runReady() would have nothing to
  // deliver. Queueing it by hand makes the NoKey row test a real delivery that finds no key.
  if (c.keys == 0) Vex::activityManager()->defaultActivitySm()->enqueue(w.ptr());
  Vex::activityManager()->runReady();
  EXPECT_EQ(owner.calls, c.calls);
  EXPECT_EQ(w->defaultHandled() - before, static_cast<Vex::U32>(c.defaults));
  // The flag describes the last default handling, so it says something about this delivery only if
  // there was one.
  if (c.defaults) {
    EXPECT_EQ(w->lastDefaultWholeObject(), c.wholeObject);
  }
  EXPECT_EQ(w->vexPendingKeyCount(), 0) << "the keys belong to this delivery";
}

// One pending key replays as itself under the collection's own id and under wholeEntity_, while
// severalAttributes_ turns even a single key into a call for the whole collection. The two general
// ids also run the default handling, with the flag off. Id 7 is none of these: the owner hears
// nothing and the default handling sees the whole object.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyedReplay,
    ::testing::Values(
        ReplayCase{"OneKey", 1, Vex::Dir::NotifieeConst::entityPtr_id, {"key e0"}, 0, false},
        ReplayCase{"TwoKeys", 2, Vex::Dir::NotifieeConst::entityPtr_id, {"all"}, 0, false},
        ReplayCase{"NoKey", 0, Vex::Dir::NotifieeConst::entityPtr_id, {}, 0, false},
        ReplayCase{"WholeWithOneKey", 1, Vex::wholeEntity_, {"key e0"}, 1, false},
        ReplayCase{"WholeWithTwoKeys", 2, Vex::wholeEntity_, {"all"}, 1, false},
        ReplayCase{"SeveralWithOneKey", 1, Vex::severalAttributes_, {"all"}, 1, false},
        ReplayCase{"OtherAttribute", 1, 7, {}, 1, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Families, AKeyedWatcherReactsAtOnceWhenNothingDefers) {
  auto w = make<DirWatcher>(nullptr, asNotifier(dir.ptr()), &owner);
  dir->entityPtrIs(make<Vex::Entity>("a"));
  w->onEntityPtr();
  // From here on the watcher counts as being deleted, so the direct call for "b" must not reach
  // the owner.
  w->vexDoZombieReactors(true);
  w->onEntityPtr("b");
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"key a", "all"})) << "a zombie calls nothing";
}

// Re-pointing runs the owner's re-point handler (none for a watcher that
// names none) and registers with the new entity even while switched off.
TEST_F(Families, RePointingRegistersWithTheNewEntityEvenWhileSwitchedOff) {
  auto w = make<DirWatcher>(nullptr, asNotifier(dir.ptr()), &owner);
  auto other = make<Vex::Dir>("other");
  w->hasNotificationActiveIs(false);
  w->notifierIs(asNotifier(other.ptr()));
  EXPECT_EQ(owner.calls, std::vector<std::string>{"repointed"});
  EXPECT_TRUE(inNotifierList(w.ptr()));
  // Re-pointing also has to leave the old entity's list; otherwise changes to the first directory
  // would still reach the watcher.
  EXPECT_EQ(dir->vexNotifierList()->count(), 0u);

  auto clock = make<Vex::Clock>(1.0);
  auto c = make<ClockWatcher>(nullptr, asNotifier(clock.ptr()), &owner);
  auto clock2 = make<Vex::Clock>(2.0);
  c->hasNotificationActiveIs(false);
  c->notifierIs(asNotifier(clock2.ptr()));
  EXPECT_TRUE(inNotifierList(c.ptr())) << "a reacting watcher likewise";
}

// ---- Input slot ----

using Slot = Kel::InputSlot<Vex::Clock, ClockWatcher>;

// The second callback counts the changes the slot reports, separately from the reactions that its
// watcher records in calls.
struct SlotOwner : Owner {
  Slot slot;
  int told = 0;
  void set(const Vex::Ptr<Vex::Clock>& c) {
    slot.set(
        this, c, [this](const auto& n) { return Slot::create(this, nullptr, n); }, [this] { ++told; });
  }
};

TEST_F(Families, AnInputSlotBuildsRePointsAndDropsItsWatcherTellingEachChange) {
  SlotOwner o;
  auto c1 = make<Vex::Clock>(1.0);
  auto c2 = make<Vex::Clock>(2.0);
  // An empty slot set to null is no change, so neither a watcher nor a notice results.
  o.set(nullptr);
  EXPECT_EQ(o.told, 0) << "nothing to nothing";
  o.set(c1);
  ClockWatcher* w = o.slot.watcher();
  ASSERT_TRUE(w);
  EXPECT_EQ(o.slot.entity(), c1.ptr());
  // Setting the same entity again is no change either. Of the three calls with a clock only the
  // first c1 and c2 count, which gives two reactions and told == 2.
  o.set(c1);
  o.set(c2);
  EXPECT_EQ(o.slot.watcher(), w) << "re-pointing keeps the watcher";
  EXPECT_EQ(o.calls, (std::vector<std::string>{"reacted", "reacted"})) << "a reaction per new entity";
  EXPECT_EQ(o.told, 2);
  // This extra reference keeps the watcher alive past its removal, so that its final state can
  // still be read.
  Vex::Ptr<ClockWatcher> kept(w);
  EXPECT_EQ(o.slot.del([&o] { ++o.told; }).ptr(), c2.ptr());
  EXPECT_TRUE(kept->vexMarkedForDeletion());
  EXPECT_FALSE(kept->owner()) << "detached";
  EXPECT_FALSE(kept->hasNotificationActive());
  EXPECT_EQ(o.told, 3);
  EXPECT_FALSE(o.slot.del([&o] { ++o.told; })) << "nothing left to remove";
  EXPECT_EQ(o.told, 3);
}

// ---- Owned collection ----

struct Item : Vex::PtrInterface {
  explicit Item(std::string n) : name(std::move(n)) {}
  std::string name;
  bool removed = false;
};

// An entry either makes its item from a name or takes one made elsewhere. The removal sits in the
// destructor, so an item is marked removed when the last holder of its entry lets go, which can be
// later than the moment the entry leaves the collection.
struct Entry : Kel::OwnedEntry<Item> {
  explicit Entry(const std::string& name) { elementIs(make<Item>(name)); }
  explicit Entry(const Vex::Ptr<Item>& item) { elementIs(item); }
  ~Entry() override {
    elementDel([](Item& i) { i.removed = true; });
  }
  std::string key() const { return element()->name; }
};

using Items = Kel::OwnedCollection<std::string, Item, Entry, Vex::HashMap<std::string, Vex::Ptr<Entry>>>;

struct ItemsOwner : Vex::PtrInterface {
  Items items;
  std::vector<std::string> told;
  Vex::Ptr<Item> is(const std::string& name) {
    return items.is(
        name, [&] { return make<Entry>(name); }, [this](const std::string& k) { told.push_back(k); });
  }
  // The returned callback captures this, so it must not be used after the owner is gone.
  auto notify() {
    return [this](const std::string& k) { told.push_back(k); };
  }
};

TEST(OwnedCollection, TheInstantiatingSetterMakesOnceAndTheRemoverRunsTheRemoval) {
  auto o = make<ItemsOwner>();
  auto a = o->is("a");
  EXPECT_EQ(o->is("a").ptr(), a.ptr()) << "an entry of that key is returned as it is";
  EXPECT_EQ(o->told, std::vector<std::string>{"a"});
  // Nothing but the collection holds this entry, so it is destroyed within the call and the item
  // is marked at once. The caller's references keep the item itself readable afterwards.
  EXPECT_EQ(o->items.del("a", o->notify()).ptr(), a.ptr());
  EXPECT_TRUE(a->removed);
  EXPECT_FALSE(o->items.element("a"));
  EXPECT_FALSE(o->items.del("a", o->notify())) << "a key without entry";
  EXPECT_EQ(o->told, (std::vector<std::string>{"a", "a"}));
}

// An iterator holds its entry: removed under it, the entry is out of the
// collection at once, and its removal runs when the iterator moves on.
TEST(OwnedCollection, AnIteratorKeepsARemovedEntryUntilItMovesOn) {
  auto o = make<ItemsOwner>();
  for (const char* n : {"a", "b", "c"}) o->is(n);
  std::vector<std::string> seen;
  // The iterator is given the owner as well and holds a reference to it: the count is 2 inside the
  // loop, with o, and 1 after it.
  for (Items::Iterator it(o->items, o.ptr()); it.valid(); ++it) {
    seen.push_back(it.key());
    Vex::Ptr<Item> item = o->items.del(it, o->notify());
    EXPECT_FALSE(o->items.isMember(seen.back()));
    EXPECT_FALSE(item->removed) << "the iterator still holds the entry";
    EXPECT_EQ(o->references(), 2u) << "and the owner";
  }
  // Only the number of keys is checked, since a hash map promises no order.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(o->items.empty());
  EXPECT_EQ(o->references(), 1u);
}

// A collection of values made elsewhere (a queue's calls): the entry of a
// key takes a new value in place, and the same value again changes nothing.
TEST(OwnedCollection, TheValueSetterReplacesInPlaceAndTellsOnlyAChange) {
  auto o = make<ItemsOwner>();
  auto first = make<Item>("k");
  auto second = make<Item>("k");
  o->items.set("k", first, [&] { return make<Entry>(first); }, o->notify());
  o->items.set("k", first, [&] { return make<Entry>(first); }, o->notify());
  EXPECT_EQ(o->told, std::vector<std::string>{"k"}) << "the same value again is no change";
  // Kept as a bare pointer for comparing identity only; the collection's own reference keeps the
  // entry alive.
  Entry* entry = o->items.entry("k").ptr();
  o->items.set("k", second, [&] { return make<Entry>(second); }, o->notify());
  EXPECT_EQ(o->items.entry("k").ptr(), entry) << "the entry stays, its value changes";
  EXPECT_EQ(o->items.element("k").ptr(), second.ptr());
  EXPECT_EQ(o->told, (std::vector<std::string>{"k", "k"}));
}

// The owner's observers hear of a removal before the element's removal runs.
TEST(OwnedCollection, ARemovalIsToldBeforeTheElementIsRemoved) {
  auto o = make<ItemsOwner>();
  auto a = o->is("a");
  // Starts as true, so the test also fails if the callback is never called.
  bool removedWhenTold = true;
  o->items.del("a", [&](const std::string&) { removedWhenTold = a->removed; });
  EXPECT_FALSE(removedWhenTold);
  EXPECT_TRUE(a->removed);
}

TEST(OwnedCollection, RemoveAllEmptiesTheCollectionTellingEachKey) {
  auto o = make<ItemsOwner>();
  auto a = o->is("a");
  auto b = o->is("b");
  // Forgets the notices of the two insertions, so that the count below covers removals only.
  o->told.clear();
  o->items.delAll(o.ptr(), o->notify());
  EXPECT_TRUE(o->items.empty());
  EXPECT_TRUE(a->removed && b->removed);
  EXPECT_EQ(o->told.size(), 2u);
}

}  // namespace
