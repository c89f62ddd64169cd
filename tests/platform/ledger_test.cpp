// The state database: mounts, their completion and the entity tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/kel.h"
#include "ledger/ledger.h"
#include "vex/activity.h"

namespace {

// Keeps the arguments of one doMountsComplete call. The manager is a bare pointer, used for
// comparison only; the fixture's em_ is what keeps the object alive.
struct Completion {
  Ledger::MountStatus status;
  const Ledger::EntityManager* manager;
};

// Stores calls instead of checking them on the spot, so a test can tell apart no call, one call
// and a repeated call by the size of the list.
class Recorder : public Ledger::Mounter {
 public:
  void doMountsComplete(Ledger::MountStatus status, const Vex::Ptr<Ledger::EntityManager>& em) override {
    calls.push_back({status, em.ptr()});
  }
  std::vector<Completion> calls;
};

class Mounts : public testing::Test {
 protected:
  // Work still queued by an earlier test is run off here, so that the later runUntilIdle calls
  // handle what this test queued.
  void SetUp() override { Vex::activityManager()->runUntilIdle(); }

  // Mounts one group and lets the loop complete it.
  Ledger::MountStatus mountAll(const std::vector<Ledger::Mount>& mounts) {
    // mounter_.calls must be empty on entry. A test that mounts a second time clears it first;
    // otherwise the old entry trips the check after doClose and the count afterwards comes to 2
    // instead of 1.
    auto group = em_->getMountGroup(&mounter_);
    for (const auto& m : mounts) group->doMount(m);
    group->doClose(true, "test", 10.0);
    // Completion has to arrive from the loop, not from within doClose, so a mounter is not called
    // back while it is still closing its group.
    EXPECT_TRUE(mounter_.calls.empty()) << "told inside doClose";
    Vex::activityManager()->runUntilIdle();
    EXPECT_EQ(mounter_.calls.size(), 1u);
    // EXPECT_EQ lets the function run on, and ASSERT_EQ cannot be used in a function that returns
    // a value, so this guards the indexing below. No test expects mountPending_ from mountAll, so
    // the caller's own check fails too.
    if (mounter_.calls.size() != 1) return Ledger::mountPending_;
    EXPECT_EQ(mounter_.calls[0].manager, em_.ptr());
    EXPECT_EQ(group->status(), mounter_.calls[0].status);
    return mounter_.calls[0].status;
  }

  Vex::Ptr<Ledger::EntityManager> em_ = Vex::VFPtrInterface::allocate<Ledger::EntityManager>("sys1");
  Recorder mounter_;
};

struct FailCase {
  // Becomes the last part of the test name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  Ledger::Mount mount;
  Ledger::MountStatus status;
};

// Rows with several faults fix the order of the checks: path, then type, then mode. "/x" with
// "No::Such" and "q" is wrong three ways and reports the path. The Nul row passes the length 4,
// because otherwise the string could end at "ab" and be a valid path. Hardware::IlexRequest is
// refused for "w" only; ReadMountOfAnEmptyPathLeavesItEmpty mounts it with "r".
const FailCase kFailCases[] = {
    {"EmptyPath", {"", "Vex::Dir", "r"}, Ledger::mountInvalidPath_},
    {"LeadingSlash", {"/hardware/kel", "Vex::Dir", "r"}, Ledger::mountInvalidPath_},
    {"TrailingSlash", {"hardware/kel/", "Vex::Dir", "r"}, Ledger::mountInvalidPath_},
    {"EmptyPart", {"hardware//kel", "Vex::Dir", "r"}, Ledger::mountInvalidPath_},
    {"DotDot", {"hardware/../kel", "Vex::Dir", "r"}, Ledger::mountInvalidPath_},
    {"Dot", {"./kel", "Vex::Dir", "r"}, Ledger::mountInvalidPath_},
    {"Space", {"hardware/k el", "Vex::Dir", "r"}, Ledger::mountInvalidPath_},
    {"Nul", {Vex::String8("ab\0c", 4), "Vex::Dir", "r"}, Ledger::mountInvalidPath_},
    {"BadPathBeforeBadType", {"/x", "No::Such", "q"}, Ledger::mountInvalidPath_},
    {"UnknownType", {"hardware/kel", "No::Such", "r"}, Ledger::mountInvalidType_},
    {"EmptyType", {"hardware/kel", "", "r"}, Ledger::mountInvalidType_},
    {"BadTypeBeforeBadMode", {"hardware/kel", "No::Such", "q"}, Ledger::mountInvalidType_},
    {"WriteOfUnmountableType", {"hardware/req", "Hardware::IlexRequest", "w"}, Ledger::mountInvalidType_},
    {"EmptyMode", {"hardware/kel", "Vex::Dir", ""}, Ledger::mountInvalidMode_},
    {"UnknownMode", {"hardware/kel", "Vex::Dir", "x"}, Ledger::mountInvalidMode_},
    {"ReadWrite", {"hardware/kel", "Vex::Dir", "rw"}, Ledger::mountInvalidMode_},
    {"FlagFirst", {"hardware/kel", "Vex::Dir", "fr"}, Ledger::mountInvalidMode_},
    {"FlagTwice", {"hardware/kel", "Vex::Dir", "rff"}, Ledger::mountInvalidMode_},
    {"FlagsSwapped", {"hardware/kel", "Vex::Dir", "wif"}, Ledger::mountInvalidMode_},
    {"UpperCase", {"hardware/kel", "Vex::Dir", "R"}, Ledger::mountInvalidMode_},
};

class FailingMount : public Mounts, public testing::WithParamInterface<FailCase> {};

TEST_P(FailingMount, FailsTheGroupAndCreatesNothing) {
  EXPECT_EQ(mountAll({GetParam().mount}), GetParam().status);
  // Each row gets a new fixture and so a new manager, which means that an entity found here could
  // only come from the failed mount.
  EXPECT_TRUE(em_->entities().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingMount, testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mounts, TypeMismatchWithWhatThePathHolds) {
  em_->entityIs("hardware/kel/status", Vex::VFPtrInterface::allocate<Vex::Dir>("status"));
  // Neither mode may get past the type check: a read mount does not settle for the Vex::Dir, and a
  // write mount does not replace it.
  for (const char* mode : {"r", "w"}) {
    mounter_.calls.clear();
    EXPECT_EQ(mountAll({{"hardware/kel/status", "Hardware::Kel::AllStatusDir", mode}}), Ledger::mountTypeMismatch_)
        << mode;
  }
  // entities() shows what is placed whether or not it is mounted, so it can prove that the old
  // entity survived while getEntity hides it.
  EXPECT_EQ(em_->entities().at("hardware/kel/status")->fwkType(), &Vex::Dir::_fwkType);
  EXPECT_FALSE(em_->getEntity("hardware/kel/status")) << "a mount of the wrong type reaches nothing";
  EXPECT_FALSE(em_->mounted("hardware/kel/status"));
}

TEST_F(Mounts, AnEntityIsReachableOnlyOnceItsPathIsMountedWithItsType) {
  auto config = Vex::VFPtrInterface::allocate<Vex::Dir>("config");
  auto status = Vex::VFPtrInterface::allocate<Vex::Dir>("status");
  em_->entityIs("a/config", config);
  em_->entityIs("a/status", status);
  EXPECT_FALSE(em_->getEntity("a/config")) << "placed, not mounted";

  // Done by hand rather than through mountAll, since the test has to look at the manager between
  // doClose and the loop.
  auto group = em_->getMountGroup(&mounter_);
  group->doMount({"a/config", "Vex::Dir", "r"});
  group->doClose(false, "", 0);
  EXPECT_FALSE(em_->getEntity("a/config")) << "the group has not completed";
  Vex::activityManager()->runUntilIdle();
  ASSERT_EQ(mounter_.calls.size(), 1u);
  EXPECT_EQ(mounter_.calls[0].status, Ledger::mountSuccess_);
  EXPECT_EQ(em_->getEntity("a/config"), config);
  EXPECT_TRUE(em_->mounted("a/config"));
  EXPECT_FALSE(em_->getEntity("a/status")) << "left out of the group";
  EXPECT_FALSE(em_->mounted("a/status"));

  // What the platform places at a mounted path later is reached, as long as
  // it is of the mounted type.
  auto again = Vex::VFPtrInterface::allocate<Vex::Dir>("config2");
  em_->entityIs("a/config", again);
  EXPECT_EQ(em_->getEntity("a/config"), again);
  // The path stays mounted as Vex::Dir, so placing an entity of another type succeeds but
  // getEntity then yields an empty handle. The type is checked at lookup, not just when the mount
  // completes.
  em_->entityIs("a/config", Vex::VFPtrInterface::allocate<Hardware::Kel::AllConfigDir>("all"));
  EXPECT_FALSE(em_->getEntity("a/config"));
}

TEST_F(Mounts, APathMountedAgainAsAnotherTypeFailsTheGroup) {
  // This read mount creates no entity but still ties the path to Vex::Dir. The mismatch below
  // therefore comes from the remembered mount type, as there is no entity to compare with.
  EXPECT_EQ(mountAll({{"a/empty", "Vex::Dir", "r"}}), Ledger::mountSuccess_);
  mounter_.calls.clear();
  EXPECT_EQ(mountAll({{"a/empty", "Hardware::Kel::AllConfigDir", "w"}}), Ledger::mountTypeMismatch_);
  EXPECT_TRUE(em_->entities().empty()) << "the failed write mount made nothing";
}

struct WritableCase {
  const char* name;
  // Mounted as one group in the listed order, which matters for the rows that mount the same path
  // twice.
  std::vector<Ledger::Mount> mounts;
  const char* path;
  bool writable;
};

// Write access passes down the tree and not up: "a" mounted "wf" makes "a/b" writable even though
// "a/b" itself is mounted "ri", while a write mount of "a/b" leaves "a" read-only. The match goes
// by whole path parts, so "a/bc" gains nothing from "a/b". When one path is mounted both ways,
// write wins in either order.
const WritableCase kWritableCases[] = {
    {"WriteMount", {{"a/b", "Vex::Dir", "wi"}}, "a/b", true},
    {"ReadMount", {{"a/b", "Vex::Dir", "ri"}}, "a/b", false},
    {"NotMounted", {{"a/c", "Vex::Dir", "w"}}, "a/b", false},
    {"UnderAWriteMount", {{"a", "Vex::Dir", "wf"}, {"a/b", "Vex::Dir", "ri"}}, "a/b", true},
    {"UnderAReadMount", {{"a", "Vex::Dir", "r"}, {"a/b", "Vex::Dir", "ri"}}, "a/b", false},
    {"AboveAWriteMount", {{"a/b", "Vex::Dir", "w"}, {"a", "Vex::Dir", "r"}}, "a", false},
    {"ANameThatOnlyStartsTheSame", {{"a/b", "Vex::Dir", "w"}, {"a/bc", "Vex::Dir", "r"}}, "a/bc", false},
    {"ReadThenWrite", {{"a/b", "Vex::Dir", "r"}, {"a/b", "Vex::Dir", "wf"}}, "a/b", true},
    {"WriteThenRead", {{"a/b", "Vex::Dir", "w"}, {"a/b", "Vex::Dir", "r"}}, "a/b", true},
};

class Writable : public Mounts, public testing::WithParamInterface<WritableCase> {};

TEST_P(Writable, OnlyAWriteMountOfThePathOrAFolderAboveLetsItBeWritten) {
  EXPECT_FALSE(em_->writable(GetParam().path)) << "nothing is writable before its mount";
  // Stops here on failure, because the answer for a group that did not mount would say nothing
  // about the rule.
  ASSERT_EQ(mountAll(GetParam().mounts), Ledger::mountSuccess_);
  EXPECT_EQ(em_->writable(GetParam().path), GetParam().writable);
}

INSTANTIATE_TEST_SUITE_P(Cases, Writable, testing::ValuesIn(kWritableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mounts, AcceptedModes) {
  // The full set: r or w, then an optional f, then an optional i, which gives 2 x 2 x 2 = 8 modes.
  // The order of the flags is fixed, as "wif" is refused in kFailCases.
  for (const char* mode : {"r", "rf", "ri", "rfi", "w", "wf", "wi", "wfi"}) {
    EXPECT_TRUE(Ledger::EntityManager::validMode(mode)) << mode;
  }
  // Digits, dashes, underscores and dots are fine within a part; kFailCases refuses a part that is
  // just "." or "..".
  EXPECT_TRUE(Ledger::EntityManager::validPath("cell/1/hardware/kel-status_all.x"));
}

TEST_F(Mounts, WriteMountCreatesTheEntity) {
  // Nothing has been placed at the folders above, so a write mount of a deep path does not depend
  // on them.
  EXPECT_EQ(mountAll({{"cell/1/hardware/kel/status/all", "Hardware::Kel::AllStatusDir", "wf"}}),
            Ledger::mountSuccess_);
  auto e = em_->getEntity("cell/1/hardware/kel/status/all");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fwkType(), &Hardware::Kel::AllStatusDir::_fwkType);
  // The new entity is named after the last part of its path.
  EXPECT_EQ(e->name(), Vex::Name("all"));
  // Checks the class of the object itself, besides the type it reports through fwkType.
  EXPECT_NE(dynamic_cast<Hardware::Kel::AllStatusDir*>(e.ptr()), nullptr);

  // Mounted again, the same entity stays.
  mounter_.calls.clear();
  // A write mount creates an entity only where the path is empty. Here it finds one of the right
  // type, so holders of e keep seeing the current entity.
  EXPECT_EQ(mountAll({{"cell/1/hardware/kel/status/all", "Hardware::Kel::AllStatusDir", "r"},
                      {"cell/1/hardware/kel/status/all", "Hardware::Kel::AllStatusDir", "wi"}}),
            Ledger::mountSuccess_);
  EXPECT_EQ(em_->getEntity("cell/1/hardware/kel/status/all"), e);
}

TEST_F(Mounts, ReadMountOfAnEmptyPathLeavesItEmpty) {
  EXPECT_EQ(mountAll({{"mgmt/security/config", "Mgmt::Security::Config", "r"},
                      {"hardware/pciDeviceStatusDir", "Hardware::PciDeviceStatusDir", "ri"},
                      {"hardware/req", "Hardware::IlexRequest", "r"}}),
            Ledger::mountSuccess_);
  // The path is mounted, so the empty handle means that nothing is there, not that access is
  // refused.
  EXPECT_FALSE(em_->getEntity("mgmt/security/config"));
  EXPECT_TRUE(em_->entities().empty());
}

TEST_F(Mounts, ReadMountFindsWhatThePlatformPlaced) {
  auto dir = Vex::VFPtrInterface::allocate<Vex::Dir>("request");
  em_->entityIs("hardware/kel/request", dir);
  EXPECT_EQ(mountAll({{"hardware/kel/request", "Vex::Dir", "ri"}}), Ledger::mountSuccess_);
  EXPECT_EQ(em_->getEntity("hardware/kel/request"), dir);
}

TEST_F(Mounts, TheFirstFailureEndsTheGroup) {
  // Mounts are handled in order with no rollback: "a/one" is created, mode "z" fails "a/two", and
  // "a/three" is not reached.
  EXPECT_EQ(mountAll({{"a/one", "Vex::Dir", "w"}, {"a/two", "Vex::Dir", "z"}, {"a/three", "Vex::Dir", "w"}}),
            Ledger::mountInvalidMode_);
  // getEntity needs a completed mount as well as an entity, so this shows that "a/one" stays
  // mounted although its group failed.
  EXPECT_TRUE(em_->getEntity("a/one"));
  EXPECT_FALSE(em_->getEntity("a/three"));
}

TEST_F(Mounts, EmptyGroupSucceeds) { EXPECT_EQ(mountAll({}), Ledger::mountSuccess_); }

TEST_F(Mounts, ClosedGroupTakesNoMoreMountsAndCompletesOnce) {
  auto group = em_->getMountGroup(&mounter_);
  group->doMount({"a/one", "Vex::Dir", "w"});
  group->doClose(false, "", 0);
  // Dropped without an error, since the group is already closed; mounts() still holds just
  // "a/one".
  group->doMount({"a/two", "Vex::Dir", "w"});
  group->doClose(false, "", 0);
  EXPECT_TRUE(group->closed());
  EXPECT_EQ(group->mounts().size(), 1u);
  EXPECT_EQ(group->status(), Ledger::mountPending_);
  Vex::activityManager()->runUntilIdle();
  // The second doClose must not queue another completion, which would show up as a second call.
  ASSERT_EQ(mounter_.calls.size(), 1u);
  EXPECT_EQ(mounter_.calls[0].status, Ledger::mountSuccess_);
  EXPECT_FALSE(em_->getEntity("a/two"));
}

TEST_F(Mounts, GroupOutlivesItsHolder) {
  // The temporary handle is gone at the end of this statement, so the pending completion itself
  // has to keep the group alive until the loop runs.
  em_->getMountGroup(&mounter_)->doClose(false, "", 0);  // nobody keeps the group
  Vex::activityManager()->runUntilIdle();
  ASSERT_EQ(mounter_.calls.size(), 1u);
  EXPECT_EQ(mounter_.calls[0].status, Ledger::mountSuccess_);
}

TEST_F(Mounts, AMounterGoneBeforeCompletionHearsNothing) {
  auto group = em_->getMountGroup(&mounter_);
  group->doMount({"a/one", "Vex::Dir", "w"});
  group->doClose(false, "", 0);
  // Only the callback is cancelled. The group still does its mounts and reaches its final status,
  // as the check on group->status() shows.
  em_->mounterGone(&mounter_);
  Vex::activityManager()->runUntilIdle();
  EXPECT_TRUE(mounter_.calls.empty());
  EXPECT_EQ(group->status(), Ledger::mountSuccess_);

  // Asking for a new group is coming back.
  EXPECT_EQ(mountAll({}), Ledger::mountSuccess_);
}

TEST_F(Mounts, ANewMounterAtAGoneOnesAddressHearsOnlyItsOwnGroup) {
  auto old = em_->getMountGroup(&mounter_);
  // The bad mode gives the old group a different result from the new one, so a callback from the
  // wrong group would be recognisable by its status.
  old->doMount({"a/old", "Vex::Dir", "x"});
  old->doClose(false, "", 0);
  em_->mounterGone(&mounter_);
  // Before the loop turns, a mounter at the same address asks again.
  auto fresh = em_->getMountGroup(&mounter_);
  fresh->doClose(false, "", 0);
  Vex::activityManager()->runUntilIdle();
  ASSERT_EQ(mounter_.calls.size(), 1u);
  EXPECT_EQ(mounter_.calls[0].status, Ledger::mountSuccess_);
  EXPECT_EQ(old->status(), Ledger::mountInvalidMode_);
}

// Lives outside the agent because the test reads it after the agent has been released.
bool agentHeard = false;

class Agent : public AgentBase::CAgent {
 public:
  using CAgent::CAgent;
  void doMountsComplete(Ledger::MountStatus, const Vex::Ptr<Ledger::EntityManager>&) override { agentHeard = true; }
};

TEST_F(Mounts, AnAgentReleasedBeforeCompletionHearsNothing) {
  agentHeard = false;
  {
    auto agent = Vex::VFPtrInterface::allocate<Agent>("agent");
    agent->entityManagerIs(em_);
    // The test does not call mounterGone here: letting go of the agent at the end of the block has
    // to be enough to stop the callback.
    auto group = em_->getMountGroup(agent.ptr());
    group->doClose(false, "", 0);
  }
  Vex::activityManager()->runUntilIdle();
  EXPECT_FALSE(agentHeard);

  // The same steps with the agent kept alive, proving that the silence above came from its release
  // and not from agents never being told.
  auto agent = Vex::VFPtrInterface::allocate<Agent>("agent");
  agent->entityManagerIs(em_);
  em_->getMountGroup(agent.ptr())->doClose(false, "", 0);
  Vex::activityManager()->runUntilIdle();
  EXPECT_TRUE(agentHeard);
}

TEST_F(Mounts, EntitiesByPath) {
  auto e = Vex::VFPtrInterface::allocate<Vex::Dir>("x");
  EXPECT_EQ(em_->sysname(), Vex::String8("sys1"));
  em_->entityIs("a/x", e);
  // Both paths are mounted, so the empty result for "a/y" below means an empty path and not a
  // missing mount.
  EXPECT_EQ(mountAll({{"a/x", "Vex::Dir", "r"}, {"a/y", "Vex::Dir", "r"}}), Ledger::mountSuccess_);
  EXPECT_EQ(em_->getEntity("a/x"), e);
  EXPECT_FALSE(em_->getEntity("a/y"));
  // Hands back the entity it removed; a second removal of the same path gives an empty handle.
  EXPECT_EQ(em_->entityDel("a/x"), e);
  EXPECT_FALSE(em_->getEntity("a/x"));
  EXPECT_FALSE(em_->entityDel("a/x"));
  em_->entityIs("a/x", e);
  // Placing null removes the entry instead of storing an empty one, so entities() ends up with no
  // key for "a/x".
  em_->entityIs("a/x", nullptr);
  EXPECT_TRUE(em_->entities().empty());
}

TEST(MountStatus, TextsAndNumbers) {
  // Pins the number itself, so reordering or inserting enumerators ahead of this one fails the
  // test.
  EXPECT_EQ(Ledger::mountSuccess_, 4u);
  struct Case {
    Ledger::MountStatus s;
    const char* text;
  };
  // The last case casts 99, a value with no name of its own, to check that text() falls back to
  // "mountUnknown" instead of returning null.
  for (const Case& c : {Case{Ledger::mountPending_, "mountPending"}, Case{Ledger::mountInvalidPath_, "mountInvalidPath"},
                        Case{Ledger::mountInvalidType_, "mountInvalidType"},
                        Case{Ledger::mountInvalidMode_, "mountInvalidMode"}, Case{Ledger::mountSuccess_, "mountSuccess"},
                        Case{Ledger::mountTypeMismatch_, "mountTypeMismatch"},
                        Case{static_cast<Ledger::MountStatus>(99), "mountUnknown"}})
    EXPECT_STREQ(Ledger::text(c.s), c.text);
}

TEST(CAgentBase, AttributeNames) {
  auto agent = Vex::VFPtrInterface::allocate<AgentBase::CAgent>("agent");
  EXPECT_EQ(agent->attributeString(AgentBase::CAgent::entityManager_id), Vex::String8("entityManager"));
  EXPECT_EQ(agent->attributeString(AgentBase::CAgent::redundancyStatus_id), Vex::String8("redundancyStatus"));
  // An id without a name yields a text that contains the number, here "attribute(7)".
  EXPECT_EQ(agent->attributeString(7), Vex::String8("attribute(7)"));
}

}  // namespace
