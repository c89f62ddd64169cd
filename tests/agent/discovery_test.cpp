/*
 * Checks which chip drivers the agent's machine builds out of its status and configuration
 * directories, and how the agent mounts, starts, traces and replaces that machine. The Discovery
 * tests mostly get a machine from build(), change directory entries and then ask it for kelSm and
 * kernelEntropyFd; the AgentStart tests go through doInit(), start() or doMountsComplete() and
 * reach the machine by kelAgentSm(). The cell id, the activity manager, the ring trace and the
 * environment belong to the whole process, so a test has to set them before the step that reads
 * them and, where work waits for the loop, run the loop before it looks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "capture.h"
#include "temp_dir.h"
#include "watch.h"
#include "kel/kel_agent.h"
#include "kel/kel_agent_trace.h"
#include "ringlog/ringlog.h"
#include "smbus/smbus_dir.h"

namespace {

using AgentTest::AgentStart;
using AgentTest::Discovery;

// One discovery case: the cell to run in, the chips that are added and the drivers that must come
// of them. A name in entries but not in drivers is a chip that has to be refused.
struct AcceptCase {
  Vex::U32 cell;
  std::vector<const char*> entries;
  std::vector<const char*> drivers;
};

class DiscoveryAccept : public Discovery, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(DiscoveryAccept, BuildsDriversOnlyForThisSupervisorsChips) {
  const auto& c = GetParam();
  // Set before build(), because the drivers are expected as soon as build() returns: in cell 2
  // Supervisor1 must already have been passed over and Supervisor2 taken.
  Cell::cellIdIs(c.cell);
  for (const char* e : c.entries) addChip(e);
  auto sm = build();
  // The counts catch a driver or descriptor too many, which the loop over the expected names can't
  // see. With an empty drivers list they are the whole check.
  EXPECT_EQ(sm->kelSmCount(), c.drivers.size());
  EXPECT_EQ(sm->kernelEntropyFdCount(), c.drivers.size());
  for (const char* d : c.drivers) {
    ASSERT_TRUE(sm->kelSm(d)) << d;
    EXPECT_EQ(sm->kelSm(d)->name(), Vex::Name(d));
    // The descriptor goes by the chip's name behind a fixed prefix: FixedSystem has
    // kernelEntropy_FixedSystem.
    auto fd = sm->kernelEntropyFd(Vex::String8("kernelEntropy_") + d);
    ASSERT_TRUE(fd) << d;
    EXPECT_EQ(fd->name(), Vex::Name(Vex::String8("kernelEntropy_") + d));
    // Initialized tells that the driver has started, not that its chip has passed: checksComplete
    // in the chip's status is still false right after build().
    EXPECT_TRUE(sm->kelSm(d)->initialized());
    EXPECT_FALSE(statusDir->kelStatus(d)->checksComplete());
  }
}

// In order: no chip, the fixed chip, the other supervisor's chip beside our own, both kinds
// together, and names that are near misses. The last case shows that the match minds upper and
// lower case and that Supervisor without its number is no chip of cell 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryAccept,
    ::testing::Values(AcceptCase{1, {}, {}}, AcceptCase{1, {"FixedSystem"}, {"FixedSystem"}},
                      AcceptCase{2, {"Supervisor1", "Supervisor2"}, {"Supervisor2"}},
                      AcceptCase{2, {"FixedSystem", "Supervisor2"}, {"FixedSystem", "Supervisor2"}},
                      AcceptCase{1, {"fixedsystem", "FIXEDSYSTEM", "Supervisor"}, {}}));

// The driver follows the status entry, the descriptor doesn't: a chip that comes back gets a new
// driver with a new bus request, but the descriptor it had before.
TEST_F(Discovery, RemovalKeepsTheDescriptorAndReAddingReusesIt) {
  addChip("FixedSystem");
  auto sm = build();
  Vex::Ptr<Kel::KelSm> first = sm->kelSm("FixedSystem");
  auto fd = sm->kernelEntropyFd("kernelEntropy_FixedSystem");
  // Keeps the first request alive after its driver has gone. Were it freed, the second request
  // could land at the same address and the comparison at the end would fail by chance.
  Vex::Ptr<Hardware::IlexRequest> firstRequest(first->smbusRequest());

  statusDir->kelStatusDel("FixedSystem");
  EXPECT_FALSE(sm->kelSm("FixedSystem"));
  EXPECT_FALSE(first->hasNotificationActive());
  EXPECT_EQ(sm->kernelEntropyFd("kernelEntropy_FixedSystem"), fd);
  // Lets go of the test's own reference, so that it doesn't keep the old driver alive while the
  // second one is built.
  first = nullptr;

  statusDir->kelStatusIs("FixedSystem");
  auto second = sm->kelSm("FixedSystem");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kernelEntropyFd(), fd.ptr());
  EXPECT_NE(second->smbusRequest(), firstRequest.ptr());
}

// Reports the chip again by name and then by a full scan, the call without an argument. The
// request is compared as well as the driver, so a driver that stayed but set up its bus access
// anew would be noticed too.
TEST_F(Discovery, ARepeatedReportLeavesTheDriverAlone) {
  addChip("FixedSystem");
  auto sm = build();
  auto driver = sm->kelSm("FixedSystem");
  auto* request = driver->smbusRequest();
  sm->handleStatusDirChange("FixedSystem");
  sm->handleStatusDirChange();
  EXPECT_EQ(sm->kelSm("FixedSystem"), driver);
  EXPECT_EQ(driver->smbusRequest(), request);
}

TEST_F(Discovery, AChipWithoutConfigurationGetsADriverOnceItHasOne) {
  // Only the status entry is made here, so build() meets a chip that it has no configuration for.
  statusDir->kelStatusIs("FixedSystem");
  auto sm = build();
  EXPECT_FALSE(sm->kelSm("FixedSystem"));
  addConfig("FixedSystem");
  EXPECT_FALSE(sm->kelSm("FixedSystem")) << "configuration changes trigger nothing";
  statusDir->kelStatusIs("Other");
  EXPECT_FALSE(sm->kelSm("FixedSystem")) << "a per-chip notice looks at that chip only";
  sm->handleStatusDirChange();
  EXPECT_TRUE(sm->kelSm("FixedSystem")) << "the next full scan builds it";
}

TEST_F(Discovery, AMissingWatchedInputBuildsNoDriver) {
  addChip("FixedSystem");
  auto sm = Vex::VFPtrInterface::allocate<Kel::KelAgentSm>(nullptr, configDir, statusDir, nullptr, securityStatus,
                                                           Vex::Ptr<const Vex::Dir>(requestDir.ptr()), responseDir,
                                                           nullptr, nullptr);
  // The descriptor shows that the chip was found and accepted; only the driver is withheld while
  // an input is null. The two are made in separate steps, and the descriptor doesn't wait for the
  // driver.
  EXPECT_EQ(sm->kelSmCount(), 0u);
  EXPECT_EQ(sm->kernelEntropyFdCount(), 1u);
}

TEST_F(Discovery, KeysDeferredTogetherFoldIntoOneFullScan) {
  auto sm = build();
  addConfig("FixedSystem");
  addConfig("Supervisor1");
  Vex::ActivitySm* activity = Vex::activityManager()->defaultActivitySm();
  // Deferred after the configurations are in and before the status entries are made, so the two
  // status keys are what the watcher has to hold back.
  activity->deferDeliveryIs(true);
  statusDir->kelStatusIs("FixedSystem");
  statusDir->kelStatusIs("Supervisor1");
  EXPECT_EQ(sm->kelSmCount(), 0u) << "nothing runs while delivery is deferred";
  EXPECT_EQ(sm->statusDirWatcher()->vexPendingKeyCount(), 2);
  activity->deferDeliveryIs(false);
  // Gives the held notices their turn before the counts are read. The pending count must be back
  // at 0 afterwards, or the same keys would still be waiting for a later turn.
  Vex::activityManager()->runReady();
  EXPECT_EQ(sm->kelSmCount(), 2u);
  EXPECT_EQ(sm->statusDirWatcher()->vexPendingKeyCount(), 0);
}

// The counterpart with a single pending key: there is nothing to fold, and the chip must have its
// driver once the held notice has run.
TEST_F(Discovery, OneDeferredKeyIsOnePerChipCall) {
  auto sm = build();
  addConfig("FixedSystem");
  Vex::ActivitySm* activity = Vex::activityManager()->defaultActivitySm();
  activity->deferDeliveryIs(true);
  statusDir->kelStatusIs("FixedSystem");
  activity->deferDeliveryIs(false);
  Vex::activityManager()->runReady();
  EXPECT_TRUE(sm->kelSm("FixedSystem"));
}

TEST_F(Discovery, RePointingTheStatusWatcherScansTheNewDirectory) {
  auto sm = build();
  auto other = Vex::VFPtrInterface::allocate<Hardware::Kel::AllStatusDir>("other");
  addConfig("FixedSystem");
  // The entry is made before statusDirIs(), while the machine doesn't know this directory yet. Its
  // driver can therefore only come from a scan made at the re-pointing, not from a notice.
  other->kelStatusIs("FixedSystem");
  sm->statusDirIs(other);
  EXPECT_EQ(sm->statusDir(), other.ptr());
  EXPECT_TRUE(sm->kelSm("FixedSystem"));
  statusDir->kelStatusIs("Supervisor1");
  EXPECT_FALSE(sm->kelSm("Supervisor1")) << "the old directory is no longer heard";
}

TEST_F(Discovery, TheStatusWatcherRePointedWhileSwitchedOffHearsTheNewDirectory) {
  auto sm = build();
  auto other = Vex::VFPtrInterface::allocate<Hardware::Kel::AllStatusDir>("other");
  addConfig("FixedSystem");
  // The machine is never switched on again here, and the status entry is added after the
  // re-pointing. So the driver has to come from a notice of the new directory that arrives in
  // spite of the switch.
  sm->hasNotificationActiveIs(false);
  sm->statusDirIs(other);
  other->kelStatusIs("FixedSystem");
  EXPECT_TRUE(sm->kelSm("FixedSystem"));
}

// The drivers sit in their collection through entry holders: a holder that
// goes switches its driver off; the descriptor stays across the removal.
TEST_F(Discovery, ADriverRemovedByIteratorIsSwitchedOffWhenTheIteratorMovesOn) {
  addChip("FixedSystem");
  auto sm = build();
  Vex::Ptr<Kel::KelSm> driver = sm->kelSm("FixedSystem");
  {
    // The braces bound the iterator's life. Lookup by name fails right after kelSmDel(), while the
    // driver goes on being notified until the iterator is destroyed at the closing brace.
    Kel::KelAgentSm::KelSmIterator it = sm->kelSmIterator();
    ASSERT_TRUE(it.valid());
    EXPECT_EQ(sm->kelSmDel(it).ptr(), driver.ptr());
    EXPECT_FALSE(sm->kelSm("FixedSystem"));
    EXPECT_TRUE(driver->hasNotificationActive()) << "the iterator still holds the entry";
  }
  EXPECT_FALSE(driver->hasNotificationActive());
  EXPECT_TRUE(sm->kernelEntropyFd("kernelEntropy_FixedSystem"));
}

TEST_F(Discovery, ADescriptorLeavesItsParentWithItsEntry) {
  auto sm = build();
  addConfig("FixedSystem");
  statusDir->kelStatusIs("FixedSystem");
  EXPECT_EQ(sm->kelSmCount(), 1u);
  auto fd = sm->kernelEntropyFd("kernelEntropy_FixedSystem");
  ASSERT_TRUE(fd);
  auto holder = Vex::VFPtrInterface::allocate<Vex::Dir>("holder");
  // Gives the descriptor a parent outside the machine, so that the test can see the deletion reach
  // beyond the machine's own collection: parent() goes from holder to null.
  holder->entityPtrIs(fd);
  EXPECT_EQ(fd->parent(), holder.ptr());
  EXPECT_EQ(sm->kernelEntropyFdDel("kernelEntropy_FixedSystem").ptr(), fd.ptr());
  EXPECT_FALSE(fd->parent());
  // Deleting a name that is already gone is allowed and returns null.
  EXPECT_FALSE(sm->kernelEntropyFdDel("kernelEntropy_FixedSystem"));
}

TEST_F(Discovery, DestroyingTheMachineRemovesEveryDriverAndLateNoticesDoNothing) {
  addChip("FixedSystem");
  auto sm = build();
  Vex::Ptr<Kel::KelSm> driver = sm->kelSm("FixedSystem");
  // Drops the machine while the status directory lives on, so a watcher left behind on that
  // directory would still get the notice sent in the last line.
  sm = nullptr;
  EXPECT_FALSE(driver->hasNotificationActive()) << "the machine let the driver go";
  EXPECT_EQ(driver->references(), 1u) << "only this test still holds it";
  statusDir->kelStatusIs("Supervisor1");  // nobody listens any more
}

// ---- The agent ----

TEST_F(AgentStart, MountsCompleteFromTheLoopAndBuildTheMachine) {
  addChip("FixedSystem");
  agent->doInit();
  // The loop hasn't run since doInit(), so a machine at this point would mean that the completion
  // had been called from inside doInit() itself.
  EXPECT_FALSE(agent->kelAgentSm()) << "completion is delivered from the loop";
  Vex::activityManager()->runUntilIdle();
  EXPECT_EQ(agent->lastMountStatus(), Ledger::mountSuccess_);
  ASSERT_TRUE(agent->kelAgentSm());
  EXPECT_TRUE(agent->kelAgentSm()->kelSm("FixedSystem"));
  EXPECT_TRUE(em->getEntity(Cell::path("hardware/kel/status", 0))) << "write mounts create their entity";
  auto smbus = Vex::ptr_cast<SmbusClient::SmbusDir>(Vex::Entity::singleton("SmbusClient::SmbusDir"));
  ASSERT_TRUE(smbus);
  EXPECT_EQ(smbus->sysname(), Vex::String8("test"));
  EXPECT_EQ(smbus->clientBaseName(), Vex::String8("Kel"));
}

// Completion may come more than once. With the same entities the machine and its driver stay as
// they are; a changed entity makes the agent build a new machine.
TEST_F(AgentStart, ARepeatedCompletionKeepsOrReplacesTheMachine) {
  addChip("FixedSystem");
  start();
  auto first = agent->kelAgentSm();
  auto firstDriver = first->kelSm("FixedSystem");
  agent->doMountsComplete(Ledger::mountSuccess_, em);
  EXPECT_EQ(agent->kelAgentSm(), first);
  EXPECT_EQ(first->kelSm("FixedSystem"), firstDriver);

  // Puts another entity at one of the mounted paths. This single changed input is enough to have
  // the whole machine replaced at the next completion.
  em->entityIs("hardware/kel/response", Vex::VFPtrInterface::allocate<Vex::Dir>("response2"));
  agent->doMountsComplete(Ledger::mountSuccess_, em);
  EXPECT_NE(agent->kelAgentSm(), first);
  EXPECT_TRUE(agent->kelAgentSm()->kelSm("FixedSystem"));
  // The test itself still holds the old machine. Only when that reference goes can the old
  // driver's count drop to 1, which is firstDriver.
  first = nullptr;
  EXPECT_EQ(firstDriver->references(), 1u) << "the old machine's driver went with it";
}

TEST_F(AgentStart, AnAbsentEntityLeavesItsInputWithoutAWatcher) {
  // Deleted before start(), as the agent looks up its inputs when the mounts complete. The missing
  // one stays null, and the machine is built all the same.
  em->entityDel("mgmt/security/config");
  start();
  ASSERT_TRUE(agent->kelAgentSm());
  EXPECT_EQ(agent->mgmtSecurityStatus(), securityStatus) << "the other entities are there";
  EXPECT_FALSE(agent->mgmtSecurityConfig());
  EXPECT_FALSE(agent->kelAgentSm()->mgmtSecurityConfigWatcher());
}

TEST_F(AgentStart, ACompletionWithoutTheMountsReachesNoEntity) {
  addChip("FixedSystem");
  // Calling the completion directly leaves out doInit() and with it the mounts. The agent reaches
  // entities through its mounts and not straight through the database, so every input below is
  // null and the machine has no driver for the chip.
  agent->doMountsComplete(Ledger::mountSuccess_, em);  // the database holds them all, but nothing is mounted
  ASSERT_TRUE(agent->kelAgentSm());
  EXPECT_FALSE(agent->kelConfigDir());
  EXPECT_FALSE(agent->kelStatusDir());
  EXPECT_FALSE(agent->mgmtSecurityConfig());
  EXPECT_FALSE(agent->mgmtSecurityStatus());
  EXPECT_FALSE(agent->requestParentDir());
  EXPECT_FALSE(agent->responseParentDir());
  EXPECT_FALSE(agent->kelAgentSm()->kelSm("FixedSystem"));
}

TEST_F(AgentStart, AFailedMountBuildsNothing) {
  // Every level is switched on for the agent's facility, so the message is caught at whatever
  // level it comes.
  TestSupport::TraceLevels levels{Kel::KelAgent::kelTraceHandle().facility(), Vex::TraceFacility::allLevels};
  TestSupport::CaptureTrace trace;
  agent->doMountsComplete(Ledger::mountInvalidType_, em);
  EXPECT_FALSE(agent->kelAgentSm());
  EXPECT_EQ(agent->lastMountStatus(), Ledger::mountInvalidType_);
  // Collects the level of each record with exactly this text. One comparison with {2} then covers
  // both how often it was traced and at which level.
  std::vector<int> told;
  for (const auto& r : trace.records)
    if (r.text == Vex::String8("doMountsComplete: mounts failed: mountInvalidType")) told.push_back(r.level);
  EXPECT_EQ(told, std::vector<int>{2}) << "traced once, not at the level kept for standby";
}

// Where the ring trace file lands: nowhere, in $RINGLOGDIR, in the current
// folder (RINGLOGDIR set but empty), or in /tmp with the process id.
enum class RingPlace { none, ringlogDir, currentFolder, tmpWithPid };

struct RinglogCase {
  const char* what;
  // Null leaves RINGLOG_DISABLE unset. The empty string sets it, and that alone already turns the
  // ring trace off.
  const char* disable;
  const char* dir;  // "" sets RINGLOGDIR to the empty string, anything else to a fresh folder
  // What ringlogFileName() returns, which is the pattern and not the finished name: Kel-%d.rl
  // stays as it is here, while the file of process 1234 is Kel-1234.rl.
  const char* expected;
  RingPlace place;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case by its name
// instead of as raw bytes.
void PrintTo(const RinglogCase& c, std::ostream* os) { *os << c.what; }

class AgentRinglog : public AgentStart, public ::testing::WithParamInterface<RinglogCase> {};

TEST_P(AgentRinglog, FileNameFollowsTheEnvironment) {
  namespace fs = std::filesystem;
  unsetenv("RINGLOG_DISABLE");
  // The trace file is global. Closing one that is still open makes sure that theTraceFile, read
  // below, is the result of this case's doInit().
  Ringlog::shutdown();
  const auto& c = GetParam();
  if (c.disable) setenv("RINGLOG_DISABLE", c.disable, 1);
  const TestSupport::TempDir tmp("kel-ringlog");
  const fs::path folder(tmp.path());
  if (c.dir) setenv("RINGLOGDIR", *c.dir ? tmp.path().c_str() : "", 1);
  // Started from a folder of its own, so that "the current folder" is one the
  // test clears afterwards.
  const fs::path was = fs::current_path();
  fs::current_path(folder);
  agent->doInit();
  // Changed back before the first check, so a failed ASSERT can't leave the process in a folder
  // that is about to be removed. It also means that the file must have been created within
  // doInit().
  fs::current_path(was);

  EXPECT_EQ(agent->ringlogFileName(), Vex::String8(c.expected));
  const std::string pidName = "Kel-" + std::to_string(getpid()) + ".rl";
  // openPath is what the ring file says of itself, onDisk is where the file really lies. They
  // differ only for currentFolder, where a relative Kel.rl is opened from inside the temporary
  // folder.
  std::string openPath, onDisk;
  switch (c.place) {
    case RingPlace::none: break;
    case RingPlace::ringlogDir: openPath = onDisk = (folder / "Kel.rl").string(); break;
    case RingPlace::currentFolder: openPath = "Kel.rl"; onDisk = (folder / "Kel.rl").string(); break;
    case RingPlace::tmpWithPid: openPath = onDisk = "/tmp/" + pidName; break;
  }
  if (c.place == RingPlace::none) {
    EXPECT_EQ(Ringlog::theTraceFile, nullptr);
  } else {
    ASSERT_NE(Ringlog::theTraceFile, nullptr);
    EXPECT_EQ(Ringlog::theTraceFile->path(), openPath);
    EXPECT_TRUE(fs::is_regular_file(onDisk)) << onDisk;
  }
  Ringlog::shutdown();
  // This file lies in /tmp itself, outside the test's own folder, and has to be removed by hand.
  if (c.place == RingPlace::tmpWithPid) fs::remove(onDisk);
  unsetenv("RINGLOGDIR");
  // The mount completion that doInit() asked for is still waiting; it is delivered here, before
  // the fixture goes.
  Vex::activityManager()->runUntilIdle();
}

// The first three set RINGLOG_DISABLE and expect no file whatever RINGLOGDIR holds. The last three
// leave it unset and vary RINGLOGDIR alone: a folder, the empty string, not set.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRinglog,
    ::testing::Values(RinglogCase{"DisabledEmpty", "", nullptr, "", RingPlace::none},
                      RinglogCase{"DisabledWithDir", "1", "x", "", RingPlace::none},
                      RinglogCase{"DisabledWithEmptyDir", "", "", "", RingPlace::none},
                      RinglogCase{"InRinglogDir", nullptr, "x", "Kel.rl", RingPlace::ringlogDir},
                      RinglogCase{"EmptyRinglogDir", nullptr, "", "Kel.rl", RingPlace::currentFolder},
                      RinglogCase{"NoRinglogDir", nullptr, nullptr, "Kel-%d.rl", RingPlace::tmpWithPid}),
    [](const auto& info) { return std::string(info.param.what); });

// The ids are those of the registered handles, so the registry and the agent
// name every attribute alike.
TEST_F(AgentStart, AttributeStringNamesTheAgentsRegisteredAttributes) {
  for (const char* name : {"kelConfigDir", "kelStatusDir", "mgmtSecurityConfig", "mgmtSecurityStatus",
                           "requestParentDir", "responseParentDir", "kelAgentSm"}) {
    const Vex::AttributeId id = Kel::Agent::_fwkType.attributeId(name);
    ASSERT_GE(id, 0) << name;
    EXPECT_EQ(agent->attributeString(id), Vex::String8(name));
  }
  EXPECT_EQ(Kel::Agent::_fwkType.attributeId("kelAgentSm"), Kel::Agent::kelAgentSm_id);
  // The functions have ids too, none of them one of the base's.
  for (const char* name : {"doMountsComplete", "doInit"}) {
    const Vex::AttributeId id = Kel::Agent::_fwkType.attributeId(name);
    EXPECT_GE(id, AgentBase::CAgent::attrCount_) << name;
    // The qualified call skips virtual dispatch and asks the base class directly. For its
    // functions the agent must give the same answer as the base, unlike for the attributes above.
    EXPECT_EQ(agent->attributeString(id), agent->CAgent::attributeString(id)) << name;
  }
  EXPECT_EQ(agent->attributeString(AgentBase::CAgent::entityManager_id), Vex::String8("entityManager"));
  EXPECT_EQ(agent->attributeString(AgentBase::CAgent::redundancyStatus_id), Vex::String8("redundancyStatus"));
}

// RINGLOGDIR pointing where no ring trace can be made, from inside a fresh folder.
struct UnopenableRinglog {
  const char* what;
  // Puts the obstacle into the fresh folder before the agent starts; it does nothing where the
  // missing folder is itself the obstacle.
  void (*prepare)(const std::filesystem::path& folder);
  const char* ringlogDir;  // inside the folder
  const char* reason;      // how the reason starts, after the folder
};

void PrintTo(const UnopenableRinglog& c, std::ostream* os) { *os << c.what; }

class AgentRinglogUnopenable : public AgentStart, public ::testing::WithParamInterface<UnopenableRinglog> {};

TEST_P(AgentRinglogUnopenable, IsTracedOnceAndNotAtTheStandbyLevel) {
  namespace fs = std::filesystem;
  const auto& c = GetParam();
  unsetenv("RINGLOG_DISABLE");
  Ringlog::shutdown();
  const TestSupport::TempDir tmp("kel-ringlog");
  const fs::path folder(tmp.path());
  c.prepare(folder);
  setenv("RINGLOGDIR", (folder / c.ringlogDir).c_str(), 1);

  // 0x3ff & ~1u is 0x3fe: the lowest level is off and the next nine are on. The message must still
  // come through.
  TestSupport::TraceLevels levels{Kel::KelAgent::kelTraceHandle().facility(), static_cast<Vex::U16>(0x3ff & ~1u)};
  TestSupport::CaptureTrace trace;
  start();
  EXPECT_EQ(Ringlog::theTraceFile, nullptr);
  unsetenv("RINGLOGDIR");

  // Gathers every record that mentions the ring trace, not just those with the expected text, so a
  // second message in other words would break the count of one.
  std::vector<Vex::TraceRecord> said;
  for (const auto& r : trace.records)
    if (r.text.str().find("ring trace") != std::string::npos) said.push_back(r);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_THAT(said[0].text.str(),
              ::testing::StartsWith("doInit: ring trace not opened: cannot create " + folder.string() + c.reason));
  EXPECT_EQ(said[0].level, 2);
  EXPECT_EQ(said[0].unit, Vex::String8("KelAgent"));
}

// The third case is a link to a file that doesn't exist: a plain create would follow it and make
// elsewhere, but the agent must refuse Kel.rl as not regular. Its empty ringlogDir also makes
// RINGLOGDIR end in a slash, and the message still has a single slash before Kel.rl.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRinglogUnopenable,
    ::testing::Values(
        UnopenableRinglog{"MissingFolder", [](const std::filesystem::path&) {}, "missing",
                          "/missing/Kel.rl: No such file or directory"},
        UnopenableRinglog{"AFileInTheFoldersPlace",
                          [](const std::filesystem::path& f) { std::ofstream(f / "plain") << "x"; }, "plain",
                          "/plain/Kel.rl: Not a directory"},
        UnopenableRinglog{"ALinkInTheFilesPlace",
                          [](const std::filesystem::path& f) { std::filesystem::create_symlink(f / "elsewhere", f / "Kel.rl"); },
                          "", "/Kel.rl: not a regular file"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(AgentStart, AnObserverOfTheAgentIsRegisteredInItsList) {
  // The watcher is made from a pointer to the base class and still has to land in the agent's own
  // list. Releasing it takes it out again, from 1 back to 0.
  auto watcher = TestSupport::watch<Kel::Agent::Notifiee>(Vex::Ptr<AgentBase::CAgent>(agent.ptr()));
  EXPECT_EQ(watcher->notifier(), agent.ptr());
  EXPECT_EQ(agent->vexNotifierList()->count(), 1u);
  watcher = nullptr;
  EXPECT_EQ(agent->vexNotifierList()->count(), 0u);
}

// The attribute counts are exact, 20 and 2 + 9 = 11, so registering or dropping an attribute of
// either type means changing the number here.
TEST(AgentModule, BothTypesOfTheAgentUnitHaveTheirSchemaAndHandles) {
  for (const auto& [name, attributes] :
       {std::pair<const char*, std::size_t>{"Kel::KelAgentSm", 20}, {"Kel::Agent", 2 + 9}}) {
    const Vex::VexType* type = Vex::VexType::type(name);
    ASSERT_TRUE(type) << name;
    EXPECT_EQ(type->attributeCount(), attributes) << name;
    EXPECT_TRUE(Vex::IntrospectionReactor::hasSchema(name)) << name;
  }
  EXPECT_TRUE(Vex::IntrospectionReactor::hasSchema("Kel::KelSm")) << "the chip unit registered first";
}

}  // namespace
