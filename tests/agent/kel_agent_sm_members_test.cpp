// The discovery machine's seven input watchers: creators, setters, removers,
// and the three cascades to them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "agent_fixture.h"
#include "driver_fixture.h"
#include "kel/kel_agent.h"
#include "manual_time.h"

namespace {

using TestSupport::inNotifierList;
using Watcher = Vex::PtrInterface::NotifieeConst;

// One input of the machine, reached through its generated members.
struct InputCase {
  // The macro spells this from the attribute token. It doubles as the test name suffix and the
  // trace label, so it has to stay a plain identifier.
  std::string attr;
  // Borrowed from the machine, and null while the input has no watcher.
  std::function<Watcher*(const Kel::KelAgentSm&)> watcher;
  // Pass only a watcher of this same input: the macro downcasts with static_cast, so nothing
  // checks the type.
  std::function<const Kel::KelAgentSm*(Watcher*)> owner;
  std::function<const Vex::PtrInterface*(const Kel::KelAgentSm&)> value;
  std::function<Vex::Ptr<Vex::PtrInterface>()> make;  // a fresh entity of the input's type
  // The base pointer is dynamic_cast to the input's own type. An entity of another type would
  // arrive as null and drop the watcher instead of re-pointing it.
  std::function<void(Kel::KelAgentSm&, Vex::PtrInterface*)> set;
  // Null both when there is no watcher and when the watcher has no entity.
  std::function<Vex::Ptr<const Vex::PtrInterface>(Kel::KelAgentSm&)> del;
  // The caller alone owns the result, because the machine does not keep what its creator returns.
  std::function<Vex::Ptr<Watcher>(Kel::KelAgentSm&, Vex::PtrInterface*)> create;
};


// KEL_AGENT_SM_INPUTS applies the macro to each input in turn, so the vector keeps that list's
// order. Tests rely on it through literal indexes: 1 is statusDir, 3 is mgmtSecurityStatus and 6
// is redundancyStatus.
const std::vector<InputCase>& inputCases() {
  using Sm = Kel::KelAgentSm;
// Token pasting reaches the generated members: configDir with ConfigDir gives configDirWatcher(),
// configDirIs(), configDirDel() and newConfigDir(). T may be const, hence remove_const_t before
// allocating. The new entity is named after the attribute with a 2 added, such as configDir2. The
// trailing comma lets the expansions follow one another inside the braces.
#define KEL_AGENT_TEST_CASE(attr, Cap, T)                                                                    \
  InputCase{#attr,                                                                                           \
            [](const Sm& s) -> Watcher* { return s.attr##Watcher(); },                                       \
            [](Watcher* w) -> const Sm* { return static_cast<Sm::Vex##Cap*>(w)->owner(); },                  \
            [](const Sm& s) -> const Vex::PtrInterface* { return s.attr(); },                                \
            [] { return Vex::Ptr<Vex::PtrInterface>(Vex::VFPtrInterface::allocate<std::remove_const_t<T>>(#attr "2")); }, \
            [](Sm& s, Vex::PtrInterface* e) { s.attr##Is(Vex::Ptr<T>(dynamic_cast<T*>(e))); },               \
            [](Sm& s) { return Vex::Ptr<const Vex::PtrInterface>(s.attr##Del().ptr()); },                     \
            [](Sm& s, Vex::PtrInterface* e) {                                                                \
              return Vex::Ptr<Watcher>(s.new##Cap(Vex::Ptr<const Vex::PtrInterface>(e)).ptr());             \
            }},
  // Built on the first call, so the test name generators can use it without depending on the order
  // of static initialisation.
  static const std::vector<InputCase> cases{KEL_AGENT_SM_INPUTS(KEL_AGENT_TEST_CASE)};
#undef KEL_AGENT_TEST_CASE
  return cases;
}

// The discovery tests' entities; no chip unless a test adds one, so most
// machines here build no driver.
class AgentInputs : public AgentTest::Discovery {
 protected:
  // The entity the machine was built with for an input, in table order.
  Vex::PtrInterface* builtWith(std::size_t i) const {
    // Keep this in the order of inputCases(), since one index serves both. The fixture's names
    // differ from the machine's: index 4 is requestDir here and requestParentDir there.
    Vex::PtrInterface* e[] = {configDir.ptr(),   statusDir.ptr(),   securityConfig.ptr(), securityStatus.ptr(),
                              requestDir.ptr(), responseDir.ptr(), redundancy.ptr()};
    // There is no bounds check, so i must be 0 to 6.
    return e[i];
  }
  std::vector<Watcher*> watchers(const Kel::KelAgentSm& sm) const {
    // An input without a watcher leaves a null entry, which keeps positions in step with the
    // table. The pointers are borrowed and last only while somebody holds the watchers.
    std::vector<Watcher*> ws;
    for (const auto& c : inputCases()) ws.push_back(c.watcher(sm));
    return ws;
  }

 private:
  TestSupport::ManualTime time_;
};

// Pins the order that builtWith() and the literal indexes in the later tests depend on.
TEST_F(AgentInputs, TheTableHasTheSevenInputsInCascadeOrder) {
  std::vector<std::string> names;
  for (const auto& c : inputCases()) names.push_back(c.attr);
  EXPECT_EQ(names, (std::vector<std::string>{"configDir", "statusDir", "mgmtSecurityConfig", "mgmtSecurityStatus",
                                             "requestParentDir", "responseParentDir", "redundancyStatus"}));
}

class AgentInput : public AgentInputs, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // The test parameter is only an index, which lets input() and original() pick matching rows.
  const InputCase& input() const { return inputCases()[GetParam()]; }
  Vex::PtrInterface* original() const { return builtWith(GetParam()); }
};

TEST_P(AgentInput, TheBuiltWatcherWatchesTheInputForTheMachine) {
  auto sm = build();
  Watcher* w = input().watcher(*sm);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(input().value(*sm), original());
  EXPECT_EQ(w->notifier(), original());
  EXPECT_TRUE(inNotifierList(w));
  EXPECT_TRUE(w->hasNotificationActive());
  EXPECT_FALSE(w->vexMarkedForDeletion());
  EXPECT_EQ(input().owner(w), sm.ptr());
  // build() was given no activity, so the watcher is bound to the default one.
  EXPECT_EQ(w->actsm(), Vex::activityManager()->defaultActivitySm());
}

// Shows that setting the same entity is a true no-op. The watcher is taken off the list by hand
// first, because a setter that re-pointed it would register it again and so give itself away.
TEST_P(AgentInput, TheWatchedEntityAgainReachesNeitherWatcherNorFramework) {
  auto sm = build();
  Watcher* w = input().watcher(*sm);
  const Vex::NotifierList* list = original()->vexNotifierList();
  Vex::U32 refs = w->references();
  w->isRegisteredNotifieeIs(false);  // what a re-pointing would undo
  // Read after the manual deregistration, so any later difference can only come from the setter.
  Vex::U32 changes = list->changeCount();
  input().set(*sm, original());
  EXPECT_EQ(input().watcher(*sm), w);
  EXPECT_EQ(list->changeCount(), changes);
  EXPECT_FALSE(w->isRegisteredNotifiee()) << "nothing re-registered it";
  EXPECT_EQ(w->references(), refs);
  // Restores the registration the test took away, so the machine is torn down in its normal state.
  w->isRegisteredNotifieeIs(true);
}

TEST_P(AgentInput, AnotherEntityIsWatchedByTheSameWatcher) {
  auto sm = build();
  Watcher* w = input().watcher(*sm);
  auto other = input().make();
  input().set(*sm, other.ptr());
  EXPECT_EQ(input().watcher(*sm), w);
  EXPECT_EQ(input().value(*sm), other.ptr());
  EXPECT_TRUE(inNotifierList(w));
  // An empty list on the old entity shows that the watcher moved over and is not registered with
  // both.
  EXPECT_EQ(original()->vexNotifierList()->count(), 0u);
  EXPECT_EQ(input().owner(w), sm.ptr());
  EXPECT_FALSE(w->vexMarkedForDeletion());
}

TEST_P(AgentInput, SettingNothingDropsAndDestroysTheWatcher) {
  auto sm = build();
  // This reference keeps the watcher alive after the machine drops it, so its final state can be
  // read. It is also the single reference counted below.
  Vex::Ptr<Watcher> w(input().watcher(*sm));
  input().set(*sm, nullptr);
  EXPECT_EQ(input().watcher(*sm), nullptr);
  EXPECT_EQ(input().value(*sm), nullptr);
  EXPECT_TRUE(w->vexMarkedForDeletion());
  EXPECT_FALSE(w->hasNotificationActive());
  EXPECT_FALSE(inNotifierList(w.ptr()));
  EXPECT_EQ(original()->vexNotifierList()->count(), 0u);
  EXPECT_EQ(input().owner(w.ptr()), nullptr);
  EXPECT_EQ(w->references(), 1u) << "the machine let it go";
  input().set(*sm, nullptr);  // and nothing, again, does nothing
  EXPECT_EQ(input().watcher(*sm), nullptr);
}

TEST_P(AgentInput, TheRemoverReturnsTheWatchedEntityOnceThenNothing) {
  auto sm = build();
  Vex::Ptr<Watcher> w(input().watcher(*sm));
  // The result owns the entity, which is then compared with the one the machine was built with.
  auto removed = input().del(*sm);
  EXPECT_EQ(removed.ptr(), original());
  EXPECT_EQ(input().watcher(*sm), nullptr);
  EXPECT_TRUE(w->vexMarkedForDeletion());
  EXPECT_FALSE(w->hasNotificationActive());
  EXPECT_FALSE(inNotifierList(w.ptr()));
  EXPECT_EQ(input().owner(w.ptr()), nullptr);
  EXPECT_EQ(w->references(), 1u);
  // Taken after the first removal, so the check below shows that a removal with nothing to remove
  // leaves the machine's reference count unchanged.
  Vex::U32 refs = sm->references();
  EXPECT_EQ(input().del(*sm), nullptr);
  EXPECT_EQ(sm->references(), refs);
}

TEST_P(AgentInput, TheRemoverOfAWatcherOfNothingReturnsNothingAndSwitchesItOff) {
  auto sm = build();
  Vex::Ptr<Watcher> w(input().watcher(*sm));
  // The machine still stores the watcher, but it now watches nothing. The remover has no entity to
  // return and must still take the watcher down.
  w->notifierIs(Vex::Ptr<const Vex::PtrInterface>());
  // Losing its entity does not switch a watcher off, so the inactive state seen later is the
  // remover's work.
  ASSERT_TRUE(w->hasNotificationActive());
  EXPECT_EQ(input().del(*sm), nullptr);
  EXPECT_EQ(input().watcher(*sm), nullptr);
  EXPECT_TRUE(w->vexMarkedForDeletion());
  EXPECT_FALSE(w->hasNotificationActive());
  EXPECT_EQ(input().owner(w.ptr()), nullptr);
  EXPECT_EQ(w->references(), 1u);
}

TEST_P(AgentInput, AnEntityForAMachineWithoutTheWatcherGetsANewOne) {
  auto sm = build();
  // Holding the old watcher keeps its address from being reused. Without it the new watcher could
  // land at the same place and the inequality below would fail by chance.
  Vex::Ptr<Watcher> old(input().watcher(*sm));
  input().del(*sm);
  input().set(*sm, original());
  Watcher* w = input().watcher(*sm);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w, old.ptr());
  EXPECT_EQ(w->notifier(), original());
  EXPECT_TRUE(inNotifierList(w));
  EXPECT_TRUE(w->hasNotificationActive());
  EXPECT_FALSE(w->vexMarkedForDeletion());
  EXPECT_EQ(input().owner(w), sm.ptr());
}

TEST_P(AgentInput, AWatcherBuiltForAZombieMachineIsMarkedToo) {
  auto sm = build();
  // Removed before the machine is marked, so the zombie cascade cannot reach this input. The mark
  // seen on the new watcher must therefore come from the setter's path.
  input().del(*sm);
  sm->vexDoZombieReactors(true);
  input().set(*sm, original());
  Watcher* w = input().watcher(*sm);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->vexMarkedForDeletion());
  EXPECT_FALSE(inNotifierList(w));
}

TEST_P(AgentInput, ACreatorGivenNothingBuildsAWatcherOfNothing) {
  auto config = Vex::VFPtrInterface::allocate<Vex::ActivityConfig>("agent-test-creator");
  // A non-default activity is used so that the binding checked below differs from what a machine
  // without an activity would give.
  auto sm = build(config);
  // Null is passed for the entity only; the machine is still recorded as owner.
  auto w = input().create(*sm, nullptr);
  EXPECT_EQ(w->notifier(), nullptr);
  EXPECT_TRUE(w->isRegisteredNotifiee());
  EXPECT_TRUE(w->hasNotificationActive());
  EXPECT_EQ(input().owner(w.ptr()), sm.ptr());
  EXPECT_EQ(w->actsm(), Vex::PtrInterface::vexActivitySmFor(config.ptr())) << "bound to the machine's activity";
  EXPECT_NE(input().watcher(*sm), w.ptr()) << "the creator stores nothing";
}

// The upper bound is exclusive, so indexes 0 to 6 run. An eighth input needs this bound raised
// along with the table.
INSTANTIATE_TEST_SUITE_P(Each, AgentInput, ::testing::Range<std::size_t>(0, 7),
                         [](const auto& info) { return inputCases()[info.param].attr; });

// ---- The status directory watcher ----

TEST_F(AgentInputs, AnotherStatusDirectoryIsScannedByTheSameWatcher) {
  // Both chips get a config up front, so the status directories alone decide which drivers exist.
  addConfig("FixedSystem");
  addConfig("Supervisor1");
  statusDir->kelStatusIs("Supervisor1");
  auto sm = build();
  ASSERT_TRUE(sm->kelSm("Supervisor1"));
  auto* w = sm->statusDirWatcher();
  auto other = Vex::VFPtrInterface::allocate<Hardware::Kel::AllStatusDir>("other");
  // Listed before the switch, so the driver for FixedSystem can only come from scanning the new
  // directory, not from a notification.
  other->kelStatusIs("FixedSystem");
  sm->statusDirIs(other);
  EXPECT_EQ(sm->statusDirWatcher(), w);
  EXPECT_EQ(sm->statusDir(), other.ptr());
  EXPECT_TRUE(sm->kelSm("FixedSystem")) << "the new directory's chips are added";
  EXPECT_FALSE(sm->kelSm("Supervisor1")) << "chips it does not list are removed";
  EXPECT_EQ(statusDir->vexNotifierList()->count(), 0u);
  EXPECT_TRUE(inNotifierList(w));
  // This change comes after the switch and so tests notification. The drivers go from Supervisor1,
  // to FixedSystem, to both.
  other->kelStatusIs("Supervisor1");
  EXPECT_TRUE(sm->kelSm("Supervisor1")) << "the new directory is heard";
}

TEST_F(AgentInputs, AStatusDirectoryForAMachineBuiltWithoutOneIsScanned) {
  addConfig("FixedSystem");
  statusDir->kelStatusIs("FixedSystem");
  // The false leaves the status directory out, so no chip is found although one is listed.
  auto sm = build(nullptr, false);
  EXPECT_EQ(sm->statusDirWatcher(), nullptr);
  EXPECT_EQ(sm->kelSmCount(), 0u);
  // The machine has no watcher to re-point here, so the setter must create one and also scan what
  // the directory already lists.
  sm->statusDirIs(statusDir);
  ASSERT_NE(sm->statusDirWatcher(), nullptr);
  EXPECT_EQ(sm->statusDirWatcher()->owner(), sm.ptr());
  EXPECT_TRUE(inNotifierList(sm->statusDirWatcher()));
  EXPECT_TRUE(sm->kelSm("FixedSystem"));
  statusDir->kelStatusDel("FixedSystem");
  EXPECT_FALSE(sm->kelSm("FixedSystem")) << "and heard from then on";
}

TEST_F(AgentInputs, ADroppedStatusWatcherHearsNoMoreChips) {
  addConfig("FixedSystem");
  // The config is present, so the dropped watcher is the only thing that keeps a driver from being
  // made below.
  auto sm = build();
  sm->statusDirIs(nullptr);
  statusDir->kelStatusIs("FixedSystem");
  EXPECT_EQ(sm->kelSmCount(), 0u);
}

// ---- Cascades ----

TEST_F(AgentInputs, SwitchingOnWhileOnReachesNoWatcher) {
  auto sm = build();
  Watcher* w = sm->mgmtSecurityStatusWatcher();
  // Switched off directly on the watcher, so the machine itself still counts as on. If the setter
  // cascaded without comparing its own state first, this watcher would come back on.
  w->hasNotificationActiveIs(false);
  sm->hasNotificationActiveIs(true);
  EXPECT_FALSE(w->hasNotificationActive());
  w->hasNotificationActiveIs(true);
}

TEST_F(AgentInputs, SwitchingOffAndOnReachesEveryWatcherButNoDriver) {
  addConfig("FixedSystem");
  statusDir->kelStatusIs("FixedSystem");
  auto sm = build();
  auto driver = sm->kelSm("FixedSystem");
  ASSERT_TRUE(driver);
  // Switching does not replace watchers, so these pointers stay good through the whole test.
  auto ws = watchers(*sm);
  sm->hasNotificationActiveIs(false);
  for (std::size_t i = 0; i < ws.size(); ++i) {
    SCOPED_TRACE(inputCases()[i].attr);
    EXPECT_FALSE(ws[i]->hasNotificationActive());
    EXPECT_FALSE(inNotifierList(ws[i]));
  }
  EXPECT_TRUE(driver->hasNotificationActive()) << "the drivers keep their own switch";
  // With the machine off, one watcher is turned on by hand. A second switch-off that cascaded
  // would turn it off again.
  ws[3]->hasNotificationActiveIs(true);
  sm->hasNotificationActiveIs(false);
  EXPECT_TRUE(ws[3]->hasNotificationActive()) << "off again reaches nobody";
  // Back off, so that the loop below sees every watcher turned on by the cascade alone.
  ws[3]->hasNotificationActiveIs(false);

  sm->hasNotificationActiveIs(true);
  for (std::size_t i = 0; i < ws.size(); ++i) {
    SCOPED_TRACE(inputCases()[i].attr);
    EXPECT_TRUE(ws[i]->hasNotificationActive());
    EXPECT_TRUE(inNotifierList(ws[i]));
  }
}

TEST_F(AgentInputs, TheZombieCascadeMarksEveryWatcherButNoDriver) {
  addConfig("FixedSystem");
  statusDir->kelStatusIs("FixedSystem");
  // Config without status, so this chip has no driver yet. Its status is added at the end to see
  // whether the zombie machine still reacts.
  addConfig("Supervisor1");
  auto sm = build();
  auto driver = sm->kelSm("FixedSystem");
  ASSERT_TRUE(driver);
  // Leaves a gap at index 6, so the cascade has to cope with a missing watcher. The loop below
  // stops before it.
  sm->redundancyStatusDel();
  auto ws = watchers(*sm);
  ASSERT_EQ(ws[6], nullptr);
  sm->vexDoZombieReactors(true);
  EXPECT_TRUE(sm->vexMarkedForDeletion());
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(inputCases()[i].attr);
    EXPECT_TRUE(ws[i]->vexMarkedForDeletion());
    EXPECT_FALSE(ws[i]->hasNotificationActive());
    EXPECT_FALSE(inNotifierList(ws[i]));
  }
  EXPECT_EQ(sm->configDirWatcher()->owner(), sm.ptr()) << "marking does not detach";
  EXPECT_FALSE(driver->vexMarkedForDeletion());
  EXPECT_TRUE(driver->hasNotificationActive());
  // Clears one watcher's mark while the machine keeps its own. If marking the machine a second
  // time cascaded again, this mark would return.
  sm->configDirWatcher()->vexDoZombieReactors(false);
  sm->vexDoZombieReactors(true);
  EXPECT_FALSE(sm->configDirWatcher()->vexMarkedForDeletion()) << "marked again: no cascade";
  statusDir->kelStatusIs("Supervisor1");
  EXPECT_FALSE(sm->kelSm("Supervisor1")) << "a zombie machine hears no chips";
}

TEST_F(AgentInputs, ANewActivityRebindsThePresentWatchersOnly) {
  // The second argument keeps the status directory and the third leaves redundancy out, so index 6
  // has no watcher to bind.
  auto sm = build(nullptr, true, false);
  auto config = Vex::VFPtrInterface::allocate<Vex::ActivityConfig>("agent-test");
  // The same lookup by config that the watchers are expected to end up with after the cascade.
  Vex::ActivitySm* target = Vex::PtrInterface::vexActivitySmFor(config.ptr());
  sm->vexFwkActivityIs(config);
  EXPECT_EQ(sm->vexFwkActivity(), config);
  auto ws = watchers(*sm);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(inputCases()[i].attr);
    EXPECT_EQ(ws[i]->actsm(), target);
  }
  EXPECT_EQ(ws[6], nullptr);
  EXPECT_EQ(sm->configDirWatcher()->vexFwkActivity(), config);

  // Moves one watcher away by hand. Setting the activity the machine already holds would pull it
  // back to the target if the setter did not compare first.
  sm->statusDirWatcher()->actsmIs(Vex::activityManager()->defaultActivitySm());
  sm->vexFwkActivityIs(config);
  EXPECT_EQ(sm->statusDirWatcher()->actsm(), Vex::activityManager()->defaultActivitySm())
      << "the activity already held re-binds nothing";
  // A null activity means the default one. statusDirWatcher is already there by hand, so
  // configDirWatcher is the check that shows the cascade ran.
  sm->vexFwkActivityIs(nullptr);
  EXPECT_EQ(sm->statusDirWatcher()->actsm(), Vex::activityManager()->defaultActivitySm());
  EXPECT_EQ(sm->configDirWatcher()->actsm(), Vex::activityManager()->defaultActivitySm());
}

TEST_F(AgentInputs, ANewActivityLeavesTheDriversAlone) {
  addConfig("FixedSystem");
  statusDir->kelStatusIs("FixedSystem");
  auto sm = build();
  // Held before the activity changes, so the checks below look at a driver that existed when the
  // cascade ran.
  auto driver = sm->kelSm("FixedSystem");
  ASSERT_TRUE(driver);
  auto config = Vex::VFPtrInterface::allocate<Vex::ActivityConfig>("agent-test-drivers");
  sm->vexFwkActivityIs(config);
  EXPECT_EQ(driver->vexFwkActivity(), nullptr);
  EXPECT_EQ(driver->clockWatcher()->actsm(), Vex::activityManager()->defaultActivitySm());
  sm->vexFwkActivityIs(nullptr);
}

// ---- Deferred delivery to the watchers that react to nothing ----

struct DeferredCase {
  // An index into inputCases().
  std::size_t input;
  // The attribute id left pending when the notification is delivered.
  Vex::AttributeId id;
};

class AgentDeferred : public AgentInputs, public ::testing::WithParamInterface<DeferredCase> {};

TEST_P(AgentDeferred, TheDefaultGetsTheWholeObjectFlagOnlyForTheWholeEntity) {
  const auto& c = GetParam();
  auto sm = build();
  Watcher* w = inputCases()[c.input].watcher(*sm);
  // Compared as a difference, so notifications handled while the machine was built do not matter.
  Vex::U32 before = w->defaultHandled();
  // Sets the pending id by hand and then delivers directly, which takes the scheduler out of the
  // test. Delivery must use the id up, leaving noAttribute_ behind.
  w->vexPendingAttributeIs(c.id);
  w->handleNotification(nullptr);
  EXPECT_EQ(w->vexPendingAttribute(), Vex::noAttribute_);
  EXPECT_EQ(w->defaultHandled(), before + 1);
  EXPECT_EQ(w->lastDefaultWholeObject(), c.id == Vex::wholeEntity_);
}

std::vector<DeferredCase> deferredCases() {
  std::vector<DeferredCase> cases;
  // Index 1, the status directory, is left out because its watcher does react, by adding and
  // removing chips. Six inputs with four ids make 24 cases.
  for (std::size_t i : {0u, 2u, 3u, 4u, 5u, 6u})
    for (Vex::AttributeId id : {Vex::wholeEntity_, Vex::severalAttributes_, 0, 5}) cases.push_back({i, id});
  return cases;
}

// Test names may not contain a minus sign, so it is spelt out: with configDir, id 5 gives
// configDir_5 and id -1 would give configDir_minus1.
INSTANTIATE_TEST_SUITE_P(Cases, AgentDeferred, ::testing::ValuesIn(deferredCases()), [](const auto& info) {
  Vex::AttributeId id = info.param.id;
  return inputCases()[info.param.input].attr + "_" + (id < 0 ? "minus" + std::to_string(-id) : std::to_string(id));
});

// ---- Zombies and destruction ----

TEST_F(AgentInputs, AZombieWithoutEntityOnlyChangesItsMark) {
  auto sm = build();
  // Made by the creator, so the machine does not store it and no cascade touches it.
  auto w = sm->newConfigDir(nullptr);
  w->vexDoZombieReactors(true);
  EXPECT_TRUE(w->vexMarkedForDeletion());
  EXPECT_TRUE(w->hasNotificationActive());
  EXPECT_TRUE(w->isRegisteredNotifiee());

  // The same mark on a watcher with an entity, for contrast: only here is there something to stop
  // hearing.
  auto watching = sm->newConfigDir(Vex::Ptr<const Vex::PtrInterface>(configDir.ptr()));
  watching->vexDoZombieReactors(true);
  EXPECT_FALSE(watching->hasNotificationActive()) << "with an entity the zombie also stops hearing it";
}

// A base that notes what the watcher left when the base's destructor runs.
class DestructionProbe : public Vex::Dir::Notifiee {
 public:
  // Static, because the test reads these after the object is gone.
  static bool activeAtBase;
  static bool registeredAtBase;
  // Destructors run from derived to base, so InputWatcher's has finished by now while the Notifiee
  // part is still whole. The values read here are the state the watcher's destructor left.
  ~DestructionProbe() override {
    activeAtBase = hasNotificationActive();
    registeredAtBase = isRegisteredNotifiee();
  }
};
// Both start as true, so a false can only mean that the probe's destructor ran and saw the watcher
// off.
bool DestructionProbe::activeAtBase = true;
bool DestructionProbe::registeredAtBase = true;

TEST_F(AgentInputs, DestroyingAWatcherThatIsOnSwitchesItOffFirst) {
  auto sm = build();
  // InputWatcher takes its base as a template argument, which lets the probe sit beneath the real
  // watcher code.
  auto w = Vex::VFPtrInterface::allocate<Kel::InputWatcher<Kel::KelAgentSmLink, DestructionProbe>>(
      nullptr, Vex::Ptr<const Vex::PtrInterface>(requestDir.ptr()), sm.ptr());
  ASSERT_TRUE(w->hasNotificationActive());
  ASSERT_TRUE(inNotifierList(w.ptr()));
  // Drops the only reference, so the destructor runs here and not at the end of the test.
  w = nullptr;
  EXPECT_FALSE(DestructionProbe::activeAtBase);
  EXPECT_FALSE(DestructionProbe::registeredAtBase);
  EXPECT_EQ(requestDir->vexNotifierList()->count(), 1u) << "only the machine's own watcher is left";
}

TEST_F(AgentInputs, DestroyingTheMachineZombiesAndDetachesEveryWatcher) {
  auto sm = build();
  // These references let the watchers outlive the machine, so what its destructor did to them can
  // be checked.
  std::vector<Vex::Ptr<Watcher>> held;
  for (auto* w : watchers(*sm)) held.emplace_back(w);
  sm = nullptr;
  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(inputCases()[i].attr);
    EXPECT_TRUE(held[i]->vexMarkedForDeletion());
    EXPECT_FALSE(inNotifierList(held[i].ptr()));
    // The link back is cleared, so a watcher held elsewhere does not point at a destroyed machine.
    EXPECT_EQ(inputCases()[i].owner(held[i].ptr()), nullptr);
    EXPECT_EQ(held[i]->references(), 1u);
  }
}

}  // namespace
