/*
 * Checks that a simulated platform places the entities an agent mounts, lets them be reached once
 * they are mounted with the right type, and reports its state as text and as JSON. mountTable
 * plays the agent: it turns the rows of kMounts into one mount group, runs the activity loop and
 * returns the outcome. The row fixtures repeat this with one row left out, given another type or
 * made read-only. The other tests build a platform from settings and look at its chips, reset
 * lines, faults and reports. A platform switches the process-wide cell id and kernel interface
 * while it lives, so cell paths have to be worked out during its lifetime.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cell/cell.h"
#include "kernel/kernel.h"
#include "sim/simulated_platform.h"
#include "manual_time.h"
#include "vex/activity.h"

namespace {

using Sim::PlatformSettings;
using Sim::SimulatedPlatform;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

using TestSupport::ManualTime;

// Mounts what an agent mounts and keeps the outcome.
class Mounter : public Ledger::Mounter {
 public:
  // A list and not a single value, so that a group which reports twice shows up as a size of 2 in
  // mountTable.
  std::vector<Ledger::MountStatus> outcomes;
  void doMountsComplete(Ledger::MountStatus status, const Vex::Ptr<Ledger::EntityManager>&) override {
    outcomes.push_back(status);
  }
};

// One mount of the agent. With cellPath set, `path` is relative to the cell and fullPath adds the
// prefix; the first letter of `mode` tells reading from writing.
struct MountRow {
  const char* path;
  bool cellPath;
  const char* type;
  const char* mode;
};

// The index of a row is also the test parameter of the row suites, so a new row gets its tests by
// itself. A row's type must be the exact type name of the entity the platform places there, since
// the first test compares the two.
const MountRow kMounts[] = {
    {"hardware/kel/config", false, "Vex::Dir", "r"},
    {"hardware/kel/status", true, "Vex::Dir", "wf"},
    {"hardware/kel/config/all", false, "Hardware::Kel::AllConfigDir", "r"},
    {"hardware/kel/status/all", true, "Hardware::Kel::AllStatusDir", "ri"},
    {"mgmt/security/config", false, "Mgmt::Security::Config", "r"},
    {"mgmt/security/status", true, "Mgmt::Security::Status", "wf"},
    {"hardware/kel/request", false, "Vex::Dir", "ri"},
    {"hardware/kel/response", false, "Vex::Dir", "wi"},
    {"hardware/pciDeviceStatusDir", true, "Hardware::PciDeviceStatusDir", "r"},
};

// The 0 stands for the current cell, so the result changes with the platform that is alive: under
// cell 2, "hardware/kel/status" becomes "cell/2/hardware/kel/status". Don't keep the result from
// one platform to the next.
Vex::String8 fullPath(const MountRow& m) { return m.cellPath ? Cell::path(m.path, 0) : Vex::String8(m.path); }

// Mounts the agent's table through `change`, which may alter a row (its
// index given) or return false to leave it out, and lets the group complete.
template <class Change>
Ledger::MountStatus mountTable(SimulatedPlatform& platform, Change change) {
  // Declared before the group that holds its address, so it is destroyed after the group.
  Mounter mounter;
  auto group = platform.entityManager()->getMountGroup(&mounter);
  for (std::size_t i = 0; i < std::size(kMounts); ++i) {
    // A fresh Mount for each row, so `change` can alter it without touching the shared table.
    Ledger::Mount m{fullPath(kMounts[i]), kMounts[i].type, kMounts[i].mode};
    if (change(i, m)) group->doMount(m);
  }
  group->doClose(false, "", 0.0);
  // The outcome reaches the mounter from the activity loop, so the loop has to run dry before the
  // outcomes are read.
  Vex::activityManager()->runUntilIdle();
  EXPECT_EQ(mounter.outcomes.size(), 1u);
  // The check above does not stop the function when it fails. The pending status stands in for a
  // missing outcome, as front() on an empty vector is undefined, and the caller's own comparison
  // with success or mismatch then fails too.
  return mounter.outcomes.empty() ? Ledger::mountPending_ : mounter.outcomes.front();
}

const auto kAsTheAgentMounts = [](std::size_t, Ledger::Mount&) { return true; };

TEST(SimulatedPlatform, HoldsAnEntityOfTheMountedTypeAtEveryMountPath) {
  // Two cells, so that a path with a fixed cell number in it could not pass both rounds.
  for (Vex::U32 cell : {1u, 2u}) {
    SCOPED_TRACE(cell);
    ManualTime time;
    PlatformSettings settings;
    settings.cellId = cell;
    SimulatedPlatform platform(settings);
    EXPECT_EQ(Cell::cellId(), cell);
    EXPECT_EQ(platform.entityManager()->sysname(), Vex::String8("sim"));

    // The store shows what has been placed, while getEntity gives an entity only after its path is
    // mounted. Looking at both tells an entity that was never placed from one that is merely not
    // mounted yet.
    const auto& store = platform.entityManager()->entities();
    for (const auto& m : kMounts) {
      const auto placed = store.find(fullPath(m));
      ASSERT_NE(placed, store.end()) << fullPath(m);
      EXPECT_EQ(placed->second->fwkType()->name(), Vex::Name(m.type)) << fullPath(m);
      EXPECT_FALSE(platform.entityManager()->getEntity(fullPath(m))) << fullPath(m) << " reached before its mount";
    }
    EXPECT_EQ(platform.notMounted().size(), std::size(kMounts));

    EXPECT_EQ(mountTable(platform, kAsTheAgentMounts), Ledger::mountSuccess_);
    for (const auto& m : kMounts)
      EXPECT_EQ(platform.entityManager()->getEntity(fullPath(m)), store.at(fullPath(m))) << fullPath(m);
    EXPECT_EQ(platform.entityManager()->getEntity("hardware/kel/config/all").ptr(), platform.configDir().ptr());
    EXPECT_EQ(platform.entityManager()->getEntity(Cell::path("hardware/kel/status/all", 0)).ptr(),
              platform.statusDir().ptr());
    // The path is spelled out with the cell number here, which checks the form of the path itself
    // and not just that both sides call Cell::path.
    EXPECT_EQ(platform.entityManager()->getEntity(Vex::format("cell/%u/mgmt/security/status", cell)).ptr(),
              platform.securityStatus().ptr());
    EXPECT_TRUE(platform.notMounted().empty());
    EXPECT_TRUE(platform.notMountedForWrite().empty());
    EXPECT_THAT(platform.summary().str(), Not(HasSubstr("not mounted")));
  }
}

// Runs a test once for each row index. The helpers look the row up again through GetParam(), and
// expectOthersReached makes sure that a change to one mount leaves the other eight alone.
class SimulatedPlatformRow : public ::testing::TestWithParam<std::size_t> {
 protected:
  const MountRow& row() const { return kMounts[GetParam()]; }
  Vex::String8 path() const { return fullPath(row()); }
  // Every path but this row's reaches its entity.
  void expectOthersReached(const SimulatedPlatform& platform) const {
    for (std::size_t i = 0; i < std::size(kMounts); ++i) {
      if (i != GetParam()) {
        EXPECT_TRUE(platform.entityManager()->getEntity(fullPath(kMounts[i]))) << fullPath(kMounts[i]);
      }
    }
  }
  // A fixture member, so the manual clock is in place before a test body builds its platform and
  // is removed after the platform has gone.
  ManualTime time_;
};

TEST_P(SimulatedPlatformRow, AnAgentThatLeavesOutAMountDoesNotGetItsEntity) {
  SimulatedPlatform platform;
  // Leaving a mount out is no error for the group: it still completes with success. The gap shows
  // only in getEntity and in the platform's list of paths not mounted, which names this one path
  // and nothing else.
  EXPECT_EQ(mountTable(platform, [&](std::size_t i, Ledger::Mount&) { return i != GetParam(); }),
            Ledger::mountSuccess_);
  EXPECT_FALSE(platform.entityManager()->getEntity(path()));
  expectOthersReached(platform);
  EXPECT_THAT(platform.notMounted(), ::testing::ElementsAre(path()));
  EXPECT_THAT(platform.summary().str(), HasSubstr("not mounted: " + path().str() + "\n"));
  EXPECT_THAT(platform.json().str(), HasSubstr("\"notMounted\":[\"" + path().str() + "\"]"));
}

TEST_P(SimulatedPlatformRow, AnAgentThatMountsTheWrongTypeDoesNotGetTheEntity) {
  SimulatedPlatform platform;
  // Picks a type that differs from the row's own: a Vex::Dir row gets the PCI directory type, and
  // the other rows get Vex::Dir. The String8 wrapping compares the text, where two bare const
  // char* would compare addresses.
  const char* wrong = Vex::String8(row().type) == Vex::String8("Vex::Dir") ? "Hardware::PciDeviceStatusDir" : "Vex::Dir";
  EXPECT_EQ(mountTable(platform,
                       [&](std::size_t i, Ledger::Mount& m) {
                         if (i == GetParam()) m.typeName = wrong;
                         return true;
                       }),
            Ledger::mountTypeMismatch_);
  EXPECT_FALSE(platform.entityManager()->getEntity(path()));
  EXPECT_FALSE(platform.entityManager()->mounted(path()));
  // A mount refused for its type counts as not mounted, just like one that was left out. Contains
  // is enough here, as the test makes no claim about the other rows.
  EXPECT_THAT(platform.notMounted(), ::testing::Contains(path()));
}

// A type of its own, so that it can be instantiated with the written rows alone while it keeps the
// helpers of the base fixture.
class SimulatedPlatformWrittenRow : public SimulatedPlatformRow {};

TEST_P(SimulatedPlatformWrittenRow, AReadMountOfWhatTheAgentWritesIsNamed) {
  SimulatedPlatform platform;
  EXPECT_EQ(mountTable(platform,
                       [&](std::size_t i, Ledger::Mount& m) {
                         // Replaces the first letter and keeps the rest, so "wf" becomes "rf" and
                         // "wi" becomes "ri". The way of mounting stays the same and only the
                         // direction changes.
                         if (i == GetParam()) m.mode = "r" + m.mode.str().substr(1);
                         return true;
                       }),
            Ledger::mountSuccess_);
  EXPECT_TRUE(platform.entityManager()->getEntity(path())) << "a read mount still reaches it";
  EXPECT_FALSE(platform.entityManager()->writable(path()));
  // The path counts as mounted, so the group succeeds and the entity is reached. What is missing
  // is the right to write, and that has a list of its own in the summary and the JSON.
  EXPECT_THAT(platform.notMountedForWrite(), ::testing::Contains(path()));
  EXPECT_THAT(platform.summary().str(), HasSubstr("not mounted for write: " + path().str() + "\n"));
  EXPECT_THAT(platform.json().str(), HasSubstr("\"notMountedForWrite\":[\"" + path().str()));
}

// The end of Range is exclusive, so the nine rows give the parameters 0 to 8.
INSTANTIATE_TEST_SUITE_P(Rows, SimulatedPlatformRow, ::testing::Range<std::size_t>(0, std::size(kMounts)));

// The rows the agent mounts for write.
std::vector<std::size_t> writtenRows() {
  // With the present table this gives 1, 5 and 7: the status directory, the security status and
  // the response directory.
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < std::size(kMounts); ++i)
    if (kMounts[i].mode[0] == 'w') rows.push_back(i);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, SimulatedPlatformWrittenRow, ::testing::ValuesIn(writtenRows()));

TEST(SimulatedPlatform, PutsBackTheCellAndTheKernelItReplaced) {
  // Sets a known cell that differs from the platform's 2, so that the check after the block can
  // tell a restored id from one left behind.
  Cell::cellIdIs(1);
  Kernel::Interface* before = &Kernel::interface();
  {
    PlatformSettings settings;
    settings.cellId = 2;
    SimulatedPlatform platform(settings);
    ASSERT_NE(platform.kernel(), nullptr);
    EXPECT_EQ(&Kernel::interface(), platform.kernel());
    EXPECT_EQ(Cell::cellId(), 2u);
  }
  EXPECT_EQ(&Kernel::interface(), before);
  EXPECT_EQ(Cell::cellId(), 1u);

  PlatformSettings noKernel;
  // Without a simulated kernel the platform has no kernel object to offer and leaves the
  // process-wide interface as it was.
  noKernel.simulatedKernel = false;
  SimulatedPlatform platform(noKernel);
  EXPECT_EQ(platform.kernel(), nullptr);
  EXPECT_EQ(&Kernel::interface(), before);
}

TEST(SimulatedPlatform, ConfiguresEachChipFromItsSettings) {
  PlatformSettings settings;
  settings.chips = {"FixedSystem", "Supervisor1"};
  Sim::ChipConfig special;
  special.rngBytes = 16;
  special.resetWait = 0.25;
  special.cmdTimeout = 2.5;
  special.cmdCompletionPoll = 250;
  special.maxConsecutiveResets = 7;
  special.chip.versionText = "other";
  special.authMCapable = false;
  // Settings under a chip's name take the place of the common ones for that chip alone.
  // FixedSystem has no such entry, so the values checked first are the defaults.
  settings.chipConfigs["Supervisor1"] = special;
  SimulatedPlatform platform(settings);

  auto fixed = platform.chipConfig("FixedSystem");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->rngBytes(), 32u);
  EXPECT_EQ(fixed->m2InfoBytes(), 32u);
  EXPECT_EQ(fixed->authMBytes(), 32u);
  EXPECT_EQ(fixed->maxResponseSize(), 64u);
  EXPECT_EQ(fixed->maxRngVerifyFail(), 3u);
  EXPECT_EQ(fixed->maxConsecutiveResets(), 3u);
  EXPECT_EQ(fixed->maxInitialConsecutiveResets(), 3u);
  EXPECT_EQ(fixed->resetWait(), 0.5);
  EXPECT_EQ(fixed->cmdCompletionPoll(), 1000u);
  EXPECT_EQ(fixed->cmdTimeout(), 1.0);
  ASSERT_TRUE(fixed->ilexDesc());
  // The configuration leads to the very bus object that bus() returns, so traffic through the
  // configuration is seen by the simulated chip's bus.
  EXPECT_EQ(fixed->ilexDesc()->ilex(), platform.bus("FixedSystem"));
  ASSERT_TRUE(fixed->reset());
  EXPECT_TRUE(fixed->reset()->impl()->present());
  EXPECT_TRUE(platform.chipStatus("FixedSystem")->dedicatedSmbus());
  EXPECT_TRUE(platform.chipStatus("FixedSystem")->authMCapable());
  EXPECT_FALSE(platform.chipStatus("Supervisor1")->authMCapable());
  // The secret joins a common text, a colon and the chip's name, so two chips with the same
  // settings still compute different answers to one request.
  EXPECT_EQ(platform.chip("FixedSystem")->settings().secret, Vex::String8("simulated-chip-secret:FixedSystem"))
      << "no two chips answer alike";

  auto other = platform.chipConfig("Supervisor1");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->rngBytes(), 16u);
  EXPECT_EQ(other->resetWait(), 0.25);
  EXPECT_EQ(other->cmdTimeout(), 2.5);
  EXPECT_EQ(other->cmdCompletionPoll(), 250u);
  EXPECT_EQ(other->maxConsecutiveResets(), 7u);
  EXPECT_EQ(platform.chip("Supervisor1")->settings().versionText, Vex::String8("other"));
  EXPECT_NE(platform.bus("Supervisor1"), platform.bus("FixedSystem"));
  EXPECT_EQ(platform.bus("Nowhere"), nullptr);
  EXPECT_THAT(platform.chipNames(), ::testing::ElementsAre(Vex::Name("FixedSystem"), Vex::Name("Supervisor1")));
}

TEST(SimulatedPlatform, TheResetLineReachesTheChip) {
  struct Case {
    Sim::ResetLine line;
    bool hasGpo;
    bool present;
  };
  // The three ways to wire the line: a GPO that reports itself present, a GPO object that reports
  // itself absent, and no GPO object at all.
  for (const Case c : {Case{Sim::ResetLine::gpo_, true, true}, Case{Sim::ResetLine::absentGpo_, true, false},
                       Case{Sim::ResetLine::pinOnly_, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.line));
    PlatformSettings settings;
    settings.chipConfig.resetLine = c.line;
    SimulatedPlatform platform(settings);
    auto config = platform.chipConfig("FixedSystem");
    Sim::SimulatedChip* chip = platform.chip("FixedSystem");
    ASSERT_TRUE(chip);
    ASSERT_EQ(config->reset() != nullptr, c.hasGpo);
    if (c.hasGpo) {
      EXPECT_EQ(config->reset()->impl()->present(), c.present);
      // Done for the absent GPO as well: present() returns false there, yet driving the output
      // still puts the chip in reset.
      config->reset()->impl()->setOutput();
      EXPECT_TRUE(chip->inReset());
      config->reset()->impl()->clearOutput();
      EXPECT_FALSE(chip->inReset());
    }
    // The pin configuration exists in all three cases and works without the GPO. Writing 1 holds
    // the chip in reset and 0 lets it go.
    ASSERT_TRUE(config->resetPinConfig());
    config->resetPinConfig()->valueIs(1);
    EXPECT_TRUE(chip->inReset());
    config->resetPinConfig()->valueIs(0);
    EXPECT_FALSE(chip->inReset());
  }
}

TEST(SimulatedPlatform, HandsTheFaultsToTheChip) {
  PlatformSettings settings;
  settings.chipConfig.faults = {Sim::Fault::transactionFails(std::nullopt), Sim::Fault::statusBusy(2)};
  settings.chipConfig.invalidCommands = {Sim::ChipCmd::authM};
  settings.chipConfig.chipAbsent = true;
  SimulatedPlatform platform(settings);
  Sim::SimulatedChip* chip = platform.chip("FixedSystem");
  EXPECT_EQ(chip->faultScriptSize(), 2u);
  EXPECT_TRUE(chip->chipAbsent());
  // The command below has to reach the chip, so the absence and the two scripted faults are taken
  // away first. The list of invalid commands stays in force, and it is what the rest of the test
  // is about.
  chip->chipAbsentIs(false);
  chip->faultScriptClear();
  // The chip answers the keyed command with "invalid command".
  EXPECT_EQ(chip->write(Sim::ChipReg::command, Sim::ChipCmd::authM, 0).outcome, Sim::Outcome::completed_);
  // Writing the refused command completes like any other bus transaction. The refusal shows only
  // when the status register is read afterwards.
  auto status = chip->read(Sim::ChipReg::status, 1, 1.0);
  ASSERT_EQ(status.bytes.size(), 1u);
  EXPECT_EQ(status.bytes[0], Sim::ChipStatus::invalidCmd);
}

TEST(SimulatedPlatform, SetsTheManagementAndRedundancyEntities) {
  PlatformSettings settings;
  settings.entropySourceHardware = true;
  settings.securityChipVersion = "preset";
  settings.redundancyProtocol = Redundancy::protocolSso_;
  settings.redundancyMode = Redundancy::modeStandbyWarm_;
  SimulatedPlatform platform(settings);
  EXPECT_TRUE(platform.securityConfig()->entropySourceHardware());
  EXPECT_EQ(platform.securityStatus()->securityChipVersion(), Vex::String8("preset"));
  // The status entity holds plain numbers, so this pins the values behind the enumerators:
  // protocolSso_ reads back as 3 and modeStandbyWarm_ as 4.
  EXPECT_EQ(platform.redundancyStatus()->protocol(), 3u);
  EXPECT_EQ(platform.redundancyStatus()->mode(), 4u);
  EXPECT_TRUE(platform.requestParentDir());
  EXPECT_TRUE(platform.responseParentDir());
}

// Hears status entries through deferred delivery whenever the loop defers.
class DeferringWatch : public Hardware::Kel::AllStatusDir::NotifieeConst {
 public:
  std::vector<std::string> heard;
  // Names the activity that deferred notifications are queued on. It is the default one, which the
  // tests drive with runUntilIdle().
  Vex::ActivitySm* actsm() const override { return Vex::activityManager()->defaultActivitySm(); }
  void onKelStatus(const Vex::Name& name) override {
    // True means the notification has been queued and handleNotification will deliver it.
    // Otherwise it is reported here, at once.
    if (vexOnAttribute(0, name)) return;
    report(name);
  }
  void handleNotification(Vex::ActivityConfig*) override {
    // A copy, because the pending key is cleared before the report is made. Attribute and key are
    // both reset first, so the watch is ready for the next notification.
    const Vex::Name key = vexPendingKey();
    vexPendingAttributeIs(Vex::noAttribute_);
    vexPendingKeyClear();
    report(key);
  }

 private:
  void report(const Vex::Name& name) {
    // Looks the entry up at the time of delivery, so the text tells the state of that moment and
    // not of the change. A null entry is one that has been removed.
    auto s = notifier()->kelStatus(name);
    heard.push_back(name.str() + (s ? (s->dedicatedSmbus() ? " dedicated" : " shared") : " gone"));
  }
};

TEST(SimulatedPlatform, AddedChipsAreWholeWhenTheirObserversHearOfThem) {
  ManualTime time;
  SimulatedPlatform platform;
  auto watch = Vex::VFPtrInterface::allocate<DeferringWatch>();
  watch->notifierIs(platform.statusDir());
  watch->isRegisteredNotifieeIs(true);

  EXPECT_FALSE(platform.addChip("FixedSystem")) << "already there";
  EXPECT_TRUE(platform.addChip("Supervisor1"));
  EXPECT_TRUE(platform.hasChip("Supervisor1"));
  // The entry exists by now, but its notification waits in the loop. When it is delivered, the
  // entry already has its settings and reads "dedicated"; heard too early, it could have read
  // "shared".
  EXPECT_TRUE(watch->heard.empty()) << "heard before the entry was whole";
  Vex::activityManager()->runUntilIdle();
  EXPECT_THAT(watch->heard, ::testing::ElementsAre("Supervisor1 dedicated"));

  Sim::SimulatedBus* bus = platform.bus("Supervisor1");
  EXPECT_TRUE(platform.removeChip("Supervisor1"));
  EXPECT_FALSE(platform.removeChip("Supervisor1"));
  EXPECT_FALSE(platform.hasChip("Supervisor1"));
  EXPECT_EQ(platform.bus("Supervisor1"), bus) << "the chip stays when its entry goes";
  EXPECT_TRUE(platform.chipConfig("Supervisor1"));

  Sim::ChipConfig shared;
  shared.dedicatedSmbus = false;
  EXPECT_TRUE(platform.addChip("Supervisor2", shared));
  // Delivers what is pending before Supervisor1 is added again. The report looks the entry up on
  // delivery, so a removal heard after the new addition would no longer read as "gone".
  Vex::activityManager()->runUntilIdle();
  EXPECT_TRUE(platform.addChip("Supervisor1"));
  Vex::activityManager()->runUntilIdle();
  EXPECT_EQ(platform.bus("Supervisor1"), bus) << "the same chip comes back";
  EXPECT_THAT(watch->heard, ::testing::ElementsAre("Supervisor1 dedicated", "Supervisor1 gone", "Supervisor2 shared",
                                                   "Supervisor1 dedicated"));
  watch->isRegisteredNotifieeIs(false);
  // Once the watch has been unregistered, the default activity no longer defers, so this test
  // leaves no deferral behind on it.
  EXPECT_FALSE(Vex::activityManager()->defaultActivitySm()->deferDelivery());
}

TEST(SimulatedPlatform, SummaryListsEveryStatusFieldAndTheManagementStatus) {
  PlatformSettings settings;
  settings.chips = {"FixedSystem", "Supervisor1"};
  SimulatedPlatform platform(settings);
  platform.chipStatus("FixedSystem")->cmdSuccessIs(12);
  platform.chipStatus("FixedSystem")->rngCapableIs(true);
  // Quotes and a newline in the value, to show that the summary escapes them and keeps the field
  // on one line.
  platform.securityStatus()->securityChipVersionIs("SIM \"1\"\n");
  // The chip loses its status entry but is still listed, with a note in place of its fields.
  platform.removeChip("Supervisor1");

  const std::string s = platform.summary().str();
  EXPECT_THAT(s, HasSubstr("platform \"sim\", cell 1\n"));
  EXPECT_THAT(s, HasSubstr("chip FixedSystem:\n  checksComplete false\n  rngCapable true\n  authMCapable true\n"
                           "  dedicatedSmbus true\n  chipIssueLogged false\n  totalChipResets 0\n"
                           "  currentChipResets 0\n  chipSmbusAborted 0\n  chipSmbusFails 0\n  cmdSuccess 12\n"
                           "  cmdFails 0\n  cmdInvalid 0\n  xidMismatchErrors 0\n  totalRngVerifyFails 0\n"
                           "  currentRngVerifyFails 0\n  bus started=0 completed=0 failed=0 aborted=0 hung=0 "
                           "stopped=0 rejected=0\n"));
  EXPECT_THAT(s, HasSubstr("chip Supervisor1: (no status entry)\n"));
  EXPECT_THAT(s, HasSubstr("mgmt security status:\n  entropySourceHardwareSupported false\n"
                           "  entropySourceHardwareEnabled false\n  securityChipVersion \"SIM \\\"1\\\"\\n\"\n"));
  EXPECT_THAT(s, HasSubstr("mgmt security config:\n  entropySourceHardware false\n"));
  // One expected text runs across three sections, which fixes their order too: redundancy, kernel,
  // then the mounts. No agent has mounted anything, so the list of missing mounts begins with the
  // first path.
  EXPECT_THAT(s, HasSubstr("redundancy status: protocol 0, mode 5\nkernel:\n  entropyLink \"\"\n"
                           "  readWakeupThreshold 64\n  writeWakeupThreshold 896\n  poolSize 4096\n  poolLevel 0\n"
                           "  numbersAdded 0\n  bitsCredited 0\nnot mounted: hardware/kel/config\n"));

  // The figures of the end of a run come before those of now.
  auto atEnd = platform.kernelFigures();
  ASSERT_TRUE(atEnd);
  // Changes the returned figures only. The platform's kernel keeps its empty link and its count of
  // 0, which is how the two sections can be told apart below.
  atEnd->entropyLink = "/dev/random";
  atEnd->numbersAdded = 3;
  const std::string both = platform.summary(atEnd).str();
  EXPECT_THAT(both, HasSubstr("kernel at the end of the run:\n  entropyLink \"/dev/random\"\n"));
  EXPECT_THAT(both, HasSubstr("  numbersAdded 3\n  bitsCredited 0\nkernel now:\n  entropyLink \"\"\n"));
  EXPECT_THAT(platform.json(atEnd).str(),
              HasSubstr("\"kernel\":{\"atEndOfRun\":{\"entropyLink\":\"/dev/random\",\"readWakeupThreshold\":64,"));
}

TEST(SimulatedPlatform, JsonHoldsTheSameAsTheSummary) {
  PlatformSettings settings;
  settings.chips = {"FixedSystem"};
  settings.cellId = 2;
  SimulatedPlatform platform(settings);
  platform.chipStatus("FixedSystem")->xidMismatchErrorsIs(4);
  platform.securityStatus()->securityChipVersionIs(Vex::String8("v\"1\\\x01\xff", 6));
  platform.statusDir()->kelStatusIs("Supervisor2");  // an entry nobody configured

  // Parsed, in the order of its members: the stray byte 0xff comes back as U+00FF.
  const std::string json = platform.json().str();
  EXPECT_THAT(json, ::testing::EndsWith("}\n"));
  // Comparing parsed values leaves the escaping style open, while the ordered type still compares
  // the order of the members. Supervisor2 has a status entry but no chip behind it, so its bus is
  // null.
  EXPECT_EQ(Json::parse(json),
            Json::parse("{\"sysname\":\"sim\",\"cell\":2,\"chips\":["
            "{\"name\":\"FixedSystem\",\"present\":true,\"status\":{\"checksComplete\":false,\"rngCapable\":false,"
            "\"authMCapable\":true,\"dedicatedSmbus\":true,\"chipIssueLogged\":false,\"totalChipResets\":0,"
            "\"currentChipResets\":0,\"chipSmbusAborted\":0,\"chipSmbusFails\":0,\"cmdSuccess\":0,\"cmdFails\":0,"
            "\"cmdInvalid\":0,\"xidMismatchErrors\":4,\"totalRngVerifyFails\":0,\"currentRngVerifyFails\":0},"
            "\"bus\":{\"started\":0,\"completed\":0,\"failed\":0,\"aborted\":0,\"hung\":0,\"stopped\":0,"
            "\"rejected\":0}},"
            "{\"name\":\"Supervisor2\",\"present\":true,\"status\":{\"checksComplete\":false,\"rngCapable\":false,"
            "\"authMCapable\":false,\"dedicatedSmbus\":false,\"chipIssueLogged\":false,\"totalChipResets\":0,"
            "\"currentChipResets\":0,\"chipSmbusAborted\":0,\"chipSmbusFails\":0,\"cmdSuccess\":0,\"cmdFails\":0,"
            "\"cmdInvalid\":0,\"xidMismatchErrors\":0,\"totalRngVerifyFails\":0,\"currentRngVerifyFails\":0},"
            "\"bus\":null}],"
            "\"mgmtSecurityStatus\":{\"entropySourceHardwareSupported\":false,\"entropySourceHardwareEnabled\":false,"
            "\"securityChipVersion\":\"v\\\"1\\\\\\u0001\\u00ff\"},"
            "\"mgmtSecurityConfig\":{\"entropySourceHardware\":false},"
            "\"redundancyStatus\":{\"protocol\":0,\"mode\":5},"
            "\"kernel\":{\"now\":{\"entropyLink\":\"\",\"readWakeupThreshold\":64,\"writeWakeupThreshold\":896,"
            "\"poolSize\":4096,\"poolLevel\":0,\"numbersAdded\":0,\"bitsCredited\":0}},"
            "\"clients\":[],"
            "\"notMounted\":[\"hardware/kel/config\",\"cell/2/hardware/kel/status\",\"hardware/kel/config/all\","
            "\"cell/2/hardware/kel/status/all\",\"mgmt/security/config\",\"cell/2/mgmt/security/status\","
            "\"hardware/kel/request\",\"hardware/kel/response\",\"cell/2/hardware/pciDeviceStatusDir\"],"
            "\"notMountedForWrite\":[]}"));

  // The reverse case: the chip remains and its entry is gone, so status is null while the bus
  // counts are still given.
  platform.removeChip("FixedSystem");
  EXPECT_THAT(platform.json().str(),
              HasSubstr("{\"name\":\"FixedSystem\",\"present\":false,\"status\":null,\"bus\":{\"started\":0,"));
}

TEST(SimulatedPlatform, JsonStringsAreAlwaysValidJson) {
  struct Case {
    std::string in;
    const char* out;
  };
  // Well-formed UTF-8 passes through unchanged. In a malformed sequence each byte turns into the
  // code point of its own value, so 0xc3 followed by x gives U+00C3 and then a plain x.
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"", "\"\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e\""},  // two to four bytes
      {"\xff", "\"\\u00ff\""},                                     // never in UTF-8
      {"\xc3", "\"\\u00c3\""},                                     // cut short
      {"\xc3x", "\"\\u00c3x\""},                                   // not continued
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},                          // overlong
      {"\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},               // overlong, three bytes
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},               // a surrogate
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},    // above the last code point
      {"\x80", "\"\\u0080\""},                                     // a lone continuation byte
  };
  // jsonText returns the text without quotes or escapes, so the expected literal is parsed first.
  // For the byte 0xff both sides hold U+00FF as UTF-8, that is the two bytes 0xc3 0xbf.
  for (const auto& c : cases) EXPECT_EQ(Sim::jsonText(Vex::String8(c.in)), Json::parse(c.out).get<std::string>()) << c.in;
}

TEST(SimulatedPlatform, QuotedTextEscapesAllButPrintableAscii) {
  EXPECT_EQ(Sim::quotedText("SIM-KEL 1.0.0"), "\"SIM-KEL 1.0.0\"");
  // The explicit length of 10 is needed because the text has a zero byte in the middle. Unlike
  // jsonText, this works byte by byte, so even the well-formed pair 0xc3 0xa9 comes out as two \x
  // escapes.
  EXPECT_EQ(Sim::quotedText(Vex::String8("a\"\\\n\r\t\x00\x7f\xc3\xa9", 10)), "\"a\\\"\\\\\\n\\r\\t\\x00\\x7f\\xc3\\xa9\"");
}

}  // namespace
