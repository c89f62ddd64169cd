// The agent's start-up (the SMBus client directory, the mounts, release and
// replacement of the discovery machine), the traces that say why a chip got
// no driver, and the status watcher's deferred delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "capture.h"
#include "kel/kel_agent.h"
#include "kel/kel_agent_trace.h"
#include "smbus/smbus_dir.h"

namespace {

using AgentTest::AgentStart;
using AgentTest::Discovery;
using TestSupport::CaptureTrace;
using TestSupport::TraceLevels;

// Turns a level number into a mask with one bit set: level(5) is 32. Tests use it to switch on
// that level alone.
constexpr Vex::U16 level(int l) { return static_cast<Vex::U16>(1u << l); }

// Counts whole-text matches, so a trace that merely contains the text is not counted.
std::size_t countOf(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// Index of the first record with that text at or after `from`; npos when none.
std::size_t indexOf(const std::vector<std::string>& texts, const std::string& text, std::size_t from = 0) {
  // A start beyond the last record skips the loop and gives npos.
  for (std::size_t i = from; i < texts.size(); ++i)
    if (texts[i] == text) return i;
  return std::string::npos;
}

// ---- The SMBus client directory ----

class AgentSmbus : public AgentStart, public ::testing::WithParamInterface<bool> {};

// Runs with and without a directory already in place. The existing one starts with different
// names, so the last two checks show that doInit sets the names on a directory it found as well as
// on one it made.
TEST_P(AgentSmbus, IsFoundOrMadeAndNamedEveryTime) {
  const bool existsBefore = GetParam();
  const Vex::Name type = Vex::typeName(SmbusClient::SmbusDir::_fwkType);
  // Singletons outlive a single test, so one left by an earlier test would turn the Missing case
  // into the Existing one.
  Vex::Entity::singletonDelAll();
  Vex::Ptr<SmbusClient::SmbusDir> before;
  if (existsBefore) {
    before = Vex::ptr_cast<SmbusClient::SmbusDir>(Vex::Entity::singletonIs(SmbusClient::SmbusDir::_fwkType));
    ASSERT_TRUE(before);
    before->sysnameIs("earlier");
    before->clientBaseNameIs("Earlier");
  }
  agent->doInit();
  ASSERT_TRUE(Vex::Entity::singletonExists(type));
  auto after = Vex::ptr_cast<SmbusClient::SmbusDir>(Vex::Entity::singleton(type));
  ASSERT_TRUE(after);
  if (existsBefore) {
    EXPECT_EQ(after, before) << "the directory already there is the one used";
  }
  EXPECT_EQ(after->sysname(), Vex::String8("test"));
  EXPECT_EQ(after->clientBaseName(), Vex::String8("Kel"));
  // Lets the mount completion that doInit queued run here, while the agent and its database still
  // exist.
  Vex::activityManager()->runUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentSmbus, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Existing" : "Missing"; });

// ---- The mounts ----

// One mount the agent asks for, in the order it asks.
struct MountRow {
  const char* path;
  // True when the path the agent mounts is the one Cell::path gives for cell 0; fullPath does that
  // conversion.
  bool cellPath;
  const char* typeName;
  const char* mode;
  Vex::String8 fullPath() const { return cellPath ? Cell::path(path, 0) : Vex::String8(path); }
  // Looks at the first letter only, so both "wf" and "wi" count as writing.
  bool writes() const { return mode[0] == 'w'; }
};

// A row's index stands for its place in the agent's mount order. The tests below compare indexes
// to decide which mounts ran, so a change to the agent's sequence needs the same change here.
const MountRow mountRows[] = {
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
// An int, to match the test parameter and the loop counters it is compared with.
constexpr int mountCount = static_cast<int>(std::size(mountRows));

// The state database keeps its groups to itself, so the mounts are read off
// what they do: the group is mounted row by row and stops at the first
// failure, a write mount makes its entity where there is none and a read
// mount leaves an empty path empty. A foreign entity at one row's path then
// shows that row's path and type name, and which write mounts ran before it.
class AgentMounts : public AgentStart, public ::testing::WithParamInterface<int> {
 protected:
  // Runs doInit of a fresh agent against a database holding only `placed`
  // at the row's path, and the group's completion.
  Ledger::MountStatus mountWith(const MountRow& row, const char* placedType) {
    // A new database for each call, so entities made by the first mounting in a test cannot
    // satisfy the second.
    db = Vex::VFPtrInterface::allocate<Ledger::EntityManager>("test");
    // Looked up by name in the type registry, so a type has to be registered in the test program
    // before a row can name it.
    const Vex::VexType* type = Vex::VexType::type(placedType);
    if (!type) {
      ADD_FAILURE() << "no type " << placedType;
      // Neither result the test expects, so the caller's check fails as well instead of passing by
      // accident.
      return Ledger::mountPending_;
    }
    db->entityIs(row.fullPath(), type->newEntity("placed"));
    // A separate agent, because the fixture's own agent is tied to the fixture's database.
    auto mounter = Kel::agentFactory("Kel");
    mounter->entityManagerIs(db);
    mounter->doInit();
    EXPECT_EQ(mounter->lastMountStatus(), Ledger::mountPending_) << "the group completes from the loop";
    Vex::activityManager()->runUntilIdle();
    return mounter->lastMountStatus();
  }
  Vex::Ptr<Ledger::EntityManager> db;
};

// Mounts twice for row k. First an entity of the wrong type stops the group at k, which shows the
// row's place: for k = 6, rows 1 and 5 have been made and row 7 has not. Then an entity of the
// right type lets the whole group through, and every write row must exist with its own type.
TEST_P(AgentMounts, EachRowIsMountedInItsPlaceWithItsTypeAndMode) {
  const int k = GetParam();
  const MountRow& row = mountRows[k];
  // Has to differ from the row's type: Vex::Dir rows get a PciDeviceStatusDir and the others get a
  // Vex::Dir.
  const char* foreign = Vex::String8(row.typeName) == Vex::String8("Vex::Dir") ? "Hardware::PciDeviceStatusDir"
                                                                                : "Vex::Dir";

  EXPECT_EQ(mountWith(row, foreign), Ledger::mountTypeMismatch_) << row.path << " is mounted as " << row.typeName;
  for (int i = 0; i < mountCount; ++i) {
    // Row k holds the entity placed by the test, so its presence says nothing about mounting.
    if (i == k) continue;
    const bool made = static_cast<bool>(db->getEntity(mountRows[i].fullPath()));
    EXPECT_EQ(made, mountRows[i].writes() && i < k)
        << mountRows[i].path << ": only the write mounts before " << row.path << " ran";
  }

  EXPECT_EQ(mountWith(row, row.typeName), Ledger::mountSuccess_) << row.path;
  // Starts at one for the placed entity. The table has three write rows, so a read row ends at 4
  // and a write row, already counted as placed, at 3.
  std::size_t expected = 1;
  for (int i = 0; i < mountCount; ++i) {
    if (i == k) continue;
    auto e = db->getEntity(mountRows[i].fullPath());
    EXPECT_EQ(static_cast<bool>(e), mountRows[i].writes()) << mountRows[i].path << " mode " << mountRows[i].mode;
    if (!e) continue;
    ++expected;
    EXPECT_EQ(Vex::typeName(*e->fwkType()), Vex::Name(mountRows[i].typeName)) << mountRows[i].path;
  }
  EXPECT_EQ(db->entities().size(), expected) << "no mount outside the table writes anything";
}

// Range leaves out its upper end, so k runs from 0 to mountCount - 1.
INSTANTIATE_TEST_SUITE_P(Rows, AgentMounts, ::testing::Range(0, mountCount));

// Reads the requests from the group itself, where AgentMounts infers them from their effects. The
// group must be inspected before the loop runs.
TEST_F(AgentStart, AsksForTheNineMountsInOrderAndClosesTheGroupWithoutWaiting) {
  agent->doInit();
  ASSERT_EQ(em->mountGroups().size(), 1u) << "one group, still open to inspection until the loop completes it";
  const Ledger::MountGroup& group = *em->mountGroups().front();
  std::vector<std::string> asked;
  // Path, type and mode are joined into one string per mount, so a single vector comparison covers
  // content, order and number, and a failure prints the whole row.
  for (const auto& m : group.mounts()) asked.push_back(m.path.str() + " " + m.typeName.str() + " " + m.mode.str());
  std::vector<std::string> expected;
  for (const auto& row : mountRows) expected.push_back(row.fullPath().str() + " " + row.typeName + " " + row.mode);
  EXPECT_EQ(asked, expected);
  EXPECT_TRUE(group.closed());
  EXPECT_FALSE(group.closeWait());
  EXPECT_EQ(group.closeReason(), Vex::String8(""));
  EXPECT_EQ(group.closeTimeout(), 0.0);
  Vex::activityManager()->runUntilIdle();
}

// ---- Release and replacement of the discovery machine ----

TEST_F(AgentStart, ReleaseBeforeMountsCompleteBuildsNothingAndHearsNothing) {
  // A chip with configuration and status, so that a machine built by mistake would have something
  // to find.
  addChip("FixedSystem");
  EXPECT_FALSE(agent->kelAgentSmDel()) << "a fresh agent holds no machine";
  agent->doInit();
  EXPECT_FALSE(agent->kelAgentSm());
  EXPECT_FALSE(agent->kelAgentSmDel());

  // The function-entry texts counted below are traced at level 5. With that level off, the counts
  // of zero would prove nothing.
  TraceLevels levels{Kel::KelAgent::kelTraceHandle().facility(), level(5)};
  CaptureTrace trace;
  // Drops the fixture's reference while the completion is still queued; running the loop
  // afterwards gives that completion its chance to arrive.
  agent = nullptr;
  Vex::activityManager()->runUntilIdle();
  const auto texts = trace.texts();
  EXPECT_EQ(countOf(texts, "virtual void Kel::Agent::doMountsComplete(Ledger::MountStatus, const "
                           "Ledger::EntityManager::Ptr&)"),
            0u)
      << "the completion reaches nobody";
  EXPECT_EQ(countOf(texts, "void Kel::KelAgentSm::handleInitialized()"), 0u) << "no machine was built";
  EXPECT_EQ(statusDir->vexNotifierList()->count(), 0u) << "nobody watches the status directory";
}

// Changes one input, repeats the completion and reads the order of events from the trace. The
// later checks confirm that the surviving machine uses the new directory and has a live driver.
TEST_F(AgentStart, AReplacementBuildsTheNewMachineBeforeTheOldOneGoes) {
  addChip("FixedSystem");
  start();
  ASSERT_TRUE(agent->kelAgentSm());
  ASSERT_TRUE(agent->kelAgentSm()->kelSm("FixedSystem"));

  // A different object at the same path, which makes the response directory the one input that has
  // changed.
  em->entityIs("hardware/kel/response", Vex::VFPtrInterface::allocate<Vex::Dir>("response2"));
  TraceLevels levels{Kel::KelAgent::kelTraceHandle().facility(), level(5)};
  CaptureTrace trace;
  // Called directly instead of through the loop, so everything in the trace happened within this
  // call.
  agent->doMountsComplete(Ledger::mountSuccess_, em);
  const auto texts = trace.texts();

  // New machine, its driver, then the old machine's clean-up and its driver's.
  const std::vector<std::string> order{
      "void Kel::KelAgentSm::handleInitialized()",
      "void Kel::KelSm::handleInitialized()",
      "void Kel::KelAgentSm::doCleanup()",
      "void Kel::KelSm::doCleanup()",
  };
  std::size_t at = 0;
  for (const auto& text : order) {
    // Each search begins where the last one matched. The four texts differ, so the same record
    // cannot match twice, and unrelated records in between are allowed.
    at = indexOf(texts, text, at);
    ASSERT_NE(at, std::string::npos) << text << " missing or out of order";
  }
  // The search above stops at the first match; the counts rule out a second build or clean-up.
  EXPECT_EQ(countOf(texts, "void Kel::KelAgentSm::handleInitialized()"), 1u);
  EXPECT_EQ(countOf(texts, "void Kel::KelAgentSm::doCleanup()"), 1u) << "the old machine went in this call";
  ASSERT_TRUE(agent->kelAgentSm());
  EXPECT_EQ(agent->kelAgentSm()->responseParentDir(), em->getEntity("hardware/kel/response").ptr());
  auto driver = agent->kelAgentSm()->kelSm("FixedSystem");
  ASSERT_TRUE(driver);
  EXPECT_TRUE(driver->hasNotificationActive());
}

struct ReplaceCase {
  const char* what;
  std::function<void(Kel::Agent&, Ledger::EntityManager&)> change;  // between the two completions
};

// GoogleTest finds this overload by argument type and prints the case's name in place of the
// object's raw bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.what; }

// A change that puts a new entity of type T at the path (a cell path when `cell`).
template <class T>
std::function<void(Kel::Agent&, Ledger::EntityManager&)> newAt(const char* path, bool cell = false) {
  // Captures by value because the returned function outlives this call. Only the path pointer is
  // copied, not its characters, so callers must pass a string literal or something that lives as
  // long.
  return [=](Kel::Agent&, Ledger::EntityManager& em) {
    em.entityIs(cell ? Cell::path(path, 0) : Vex::String8(path), Vex::VFPtrInterface::allocate<T>("new"));
  };
}

class AgentReplace : public AgentStart, public ::testing::WithParamInterface<ReplaceCase> {};

// Any one of the machine's eight inputs that differs at the next completion
// brings a new machine (keeping it, and a new response directory:
// ARepeatedCompletionKeepsOrReplacesTheMachine).
TEST_P(AgentReplace, ACompletionWithOneNewInputReplacesTheMachine) {
  addChip("FixedSystem");
  start();
  // Keeps the old machine alive across the replacement. Its address therefore cannot be reused by
  // the new one, which makes the inequality below meaningful.
  Vex::Ptr<Kel::KelAgentSm> first = agent->kelAgentSm();
  ASSERT_TRUE(first);
  GetParam().change(*agent, *em);
  agent->doMountsComplete(Ledger::mountSuccess_, em);
  ASSERT_TRUE(agent->kelAgentSm());
  EXPECT_NE(agent->kelAgentSm(), first);
  // The one remaining reference is the test's own `first`.
  EXPECT_EQ(first->references(), 1u) << "the agent let the old machine go";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentReplace,
    ::testing::Values(
        ReplaceCase{"RedundancyStatus",
                    [](Kel::Agent& agent, Ledger::EntityManager&) {
                      // An input set on the agent itself, not found in the database, so the entity
                      // manager stays as it was.
                      agent.redundancyStatusIs(Vex::VFPtrInterface::allocate<Redundancy::RedundancyStatus>("r2"));
                    }},
        ReplaceCase{"EntityManager",
                    [](Kel::Agent& agent, Ledger::EntityManager&) {
                      // The completion that follows still passes the fixture's em; what differs is
                      // the manager the agent holds.
                      agent.entityManagerIs(Vex::VFPtrInterface::allocate<Ledger::EntityManager>("test2"));
                    }},
        ReplaceCase{"ConfigDir", newAt<Hardware::Kel::AllConfigDir>("hardware/kel/config/all")},
        ReplaceCase{"StatusDir", newAt<Hardware::Kel::AllStatusDir>("hardware/kel/status/all", true)},
        ReplaceCase{"SecurityConfig", newAt<Mgmt::Security::Config>("mgmt/security/config")},
        ReplaceCase{"SecurityStatus", newAt<Mgmt::Security::Status>("mgmt/security/status", true)},
        ReplaceCase{"RequestParentGone",
                    [](Kel::Agent&, Ledger::EntityManager& em) { em.entityDel("hardware/kel/request"); }}),
    [](const auto& info) { return std::string(info.param.what); });

// Released, but still held: neither a notice queued before the release nor
// one after it reaches the machine.
TEST_F(AgentStart, AMachineReleasedWhileHeldElsewhereReactsToNothing) {
  // FixedSystem is complete and gets its driver at start-up. Supervisor1 has only a configuration,
  // so its status entry can arrive later as the queued notice.
  addChip("FixedSystem");
  addConfig("Supervisor1");
  start();
  Vex::ActivitySm* activity = Vex::activityManager()->defaultActivitySm();
  // Holds notices back, so that the status entry added next is still undelivered when the machine
  // is released.
  activity->deferDeliveryIs(true);
  statusDir->kelStatusIs("Supervisor1");
  // The returned pointer keeps the released machine alive, so its lack of reaction can be
  // observed.
  Vex::Ptr<Kel::KelAgentSm> held = agent->kelAgentSmDel();
  ASSERT_TRUE(held);
  EXPECT_FALSE(agent->kelAgentSm());
  // Delivery resumes only after the release; a machine still listening would now build the
  // Supervisor1 driver.
  activity->deferDeliveryIs(false);
  Vex::activityManager()->runUntilIdle();
  EXPECT_FALSE(held->kelSm("Supervisor1")) << "queued before the release";
  // Made with delivery no longer deferred, so this covers a notice raised after the release. The
  // driver staying in place shows that it was not heard.
  statusDir->kelStatusDel("FixedSystem");
  EXPECT_TRUE(held->kelSm("FixedSystem")) << "a removal after the release";
}

// ---- Why a chip gets no driver ----

struct WhyCase {
  const char* what;
  // Receives the fixture, whose public members it can fill or set to null before build reads them.
  std::function<void(Discovery&)> prepare;  // runs before the machine is built
  const char* chip;
  // The level number itself, compared with the record's level, not a mask such as level() returns.
  // Unused when text is null.
  int level;
  const char* text;  // null: a driver is built and nothing says why not
  // False: the chip has no status entry, so no scan finds it; it is asked
  // for by name once the machine is built.
  bool statusEntry = true;
};

void PrintTo(const WhyCase& c, std::ostream* os) { *os << c.what; }

class DiscoveryWhy : public Discovery, public ::testing::WithParamInterface<WhyCase> {};

// Builds a machine from the inputs the case prepared and collects its doChipAddition messages. A
// case that expects no driver must give exactly one, with the right text, level and origin; the
// case that expects a driver must give none.
TEST_P(DiscoveryWhy, AChipWithoutADriverSaysWhy) {
  const auto& c = GetParam();
  // Done here for every case that wants it, so the prepare functions only add a configuration or
  // take an input away.
  if (c.statusEntry) statusDir->kelStatusIs(c.chip);
  c.prepare(*this);
  // All levels are on because the reasons are given at different ones, 2 and 9; a message at an
  // unexpected level is still captured and then fails the level check.
  TraceLevels levels{Kel::KelAgent::kelTraceHandle().facility(), Vex::TraceFacility::allLevels};
  CaptureTrace trace;
  auto sm = build();
  // Without a status entry the scan has nothing to find, so the chip is handed over by name to
  // reach the missing status message.
  if (!c.statusEntry) sm->doChipAddition(c.chip);

  std::vector<Vex::TraceRecord> said;
  // Searching backwards from position 0 can match only at the start of the text, which makes this
  // a prefix test.
  for (const auto& r : trace.records)
    if (r.text.str().rfind("doChipAddition: ", 0) == 0) said.push_back(r);
  EXPECT_EQ(static_cast<bool>(sm->kelSm(c.chip)), c.text == nullptr);
  if (!c.text) {
    EXPECT_EQ(said.size(), 0u);
    return;
  }
  // Stops the test here on a mismatch, because said[0] below needs an element.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, Vex::String8(c.text));
  EXPECT_EQ(said[0].level, c.level);
  EXPECT_EQ(said[0].facility, Vex::String8("Kel"));
  EXPECT_EQ(said[0].object, Vex::String8("<unknown>"));
  EXPECT_EQ(said[0].unit, Vex::String8("KelAgent"));
}

// Complete is the control: configuration and status give a driver and no message. The cases about
// a missing input leave out one each. NoConfigurationDirectory must call addConfig before clearing
// configDir, since addConfig goes through that pointer. OtherSupervisor lacks nothing and is still
// refused, at level 9 instead of 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryWhy,
    ::testing::Values(
        WhyCase{"Complete", [](Discovery& d) { d.addConfig("FixedSystem"); }, "FixedSystem", 0, nullptr},
        WhyCase{"NoConfigurationEntry", [](Discovery&) {}, "FixedSystem", 2,
                "doChipAddition: no driver for FixedSystem: missing configuration"},
        WhyCase{"NoConfigurationDirectory", [](Discovery& d) { d.addConfig("FixedSystem"); d.configDir = nullptr; },
                "FixedSystem", 2, "doChipAddition: no driver for FixedSystem: missing configuration"},
        WhyCase{"NoHardwareAccessDescriptor", [](Discovery& d) { d.configDir->kelConfigIs("FixedSystem"); },
                "FixedSystem", 2, "doChipAddition: no driver for FixedSystem: missing hardware access descriptor"},
        WhyCase{"NoSecurityConfig", [](Discovery& d) { d.addConfig("FixedSystem"); d.securityConfig = nullptr; },
                "FixedSystem", 2,
                "doChipAddition: no driver for FixedSystem: missing management security configuration"},
        WhyCase{"NoSecurityStatus", [](Discovery& d) { d.addConfig("FixedSystem"); d.securityStatus = nullptr; },
                "FixedSystem", 2, "doChipAddition: no driver for FixedSystem: missing management security status"},
        WhyCase{"NoRequestParent", [](Discovery& d) { d.addConfig("FixedSystem"); d.requestDir = nullptr; },
                "FixedSystem", 2, "doChipAddition: no driver for FixedSystem: missing request parent directory"},
        WhyCase{"NoResponseParent", [](Discovery& d) { d.addConfig("FixedSystem"); d.responseDir = nullptr; },
                "FixedSystem", 2, "doChipAddition: no driver for FixedSystem: missing response parent directory"},
        WhyCase{"NoRedundancyStatus", [](Discovery& d) { d.addConfig("FixedSystem"); d.redundancy = nullptr; },
                "FixedSystem", 2, "doChipAddition: no driver for FixedSystem: missing redundancy status"},
        WhyCase{"NoStatusEntry", [](Discovery& d) { d.addConfig("FixedSystem"); }, "FixedSystem", 2,
                "doChipAddition: no driver for FixedSystem: missing status", false},
        WhyCase{"OtherSupervisor", [](Discovery& d) { d.addConfig("Supervisor2"); }, "Supervisor2", 9,
                "doChipAddition: chip not supported on FRU: Supervisor2"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Deferred delivery to the status watcher ----

enum class Scan { none, perChip, full };

// The status directory's one attribute, its chip collection.
constexpr Vex::AttributeId kelStatusId = 0;

// One pending state of the watcher and the reaction it should cause. The id and the number of keys
// are set independently, so a case can pair any id with any number of chips.
struct DeliveryCase {
  const char* what;
  Vex::AttributeId id;  // the pending notification handed to the watcher
  int keys;             // chips added while delivery was deferred
  Scan scan;
  bool defaultHandling;
  // Checked only when defaultHandling is true; in the other cases its value has no effect.
  bool wholeObject;  // the flag of the default handling
};

void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.what; }

class DiscoveryDelivery : public Discovery, public ::testing::WithParamInterface<DeliveryCase> {};

// Defers delivery, builds up a pending notification, overwrites its attribute id and then lets it
// through. The trace tells a full scan from a per-chip one, and the watcher's counter shows
// whether the default handling ran.
TEST_P(DiscoveryDelivery, ThePendingNotificationChoosesTheReaction) {
  const auto& c = GetParam();
  // Ties the constant to the type's own numbering; if the attribute moved, the cases would test
  // the wrong id.
  ASSERT_EQ(Hardware::Kel::AllStatusDir::_fwkType.attributeId("kelStatus"), kelStatusId);
  // Both chips get a configuration but no status yet, so the machine starts without drivers and
  // any driver counted later comes from the delivery.
  addConfig("FixedSystem");
  addConfig("Supervisor1");
  auto sm = build();
  auto* watcher = sm->statusDirWatcher();
  ASSERT_TRUE(watcher);
  // Compared as a difference below, so default handling that ran while the machine was built does
  // not count.
  const Vex::U32 defaultsBefore = watcher->defaultHandled();

  Vex::ActivitySm* activity = Vex::activityManager()->defaultActivitySm();
  activity->deferDeliveryIs(true);
  const char* chips[] = {"FixedSystem", "Supervisor1"};
  // The array holds two chips, so a case may ask for at most two keys.
  for (int i = 0; i < c.keys; ++i) statusDir->kelStatusIs(chips[i]);
  // With no chip added nothing has been recorded, so the notification is entered by hand;
  // otherwise there would be nothing to deliver.
  if (c.keys == 0) {
    ASSERT_TRUE(watcher->vexOnAttribute(kelStatusId)) << "recorded and queued without a key";
  }
  ASSERT_EQ(watcher->vexPendingKeyCount(), c.keys);
  // Replaces the id that the additions recorded and leaves the keys alone. This is how the
  // whole-entity, several-attributes and unknown-attribute cases come about.
  watcher->vexPendingAttributeIs(c.id);
  EXPECT_EQ(sm->kelSmCount(), 0u);

  // Capture starts after the build, so scans made while building the machine are not counted.
  TraceLevels levels{Kel::KelAgent::kelTraceHandle().facility(), level(5)};
  CaptureTrace trace;
  activity->deferDeliveryIs(false);
  Vex::activityManager()->runUntilIdle();
  const auto texts = trace.texts();

  const std::size_t full = countOf(texts, "void Kel::KelAgentSm::handleStatusDirChange()");
  // The trace text ends with the chip's name. A per-chip case adds a single key, which is
  // chips[0], so FixedSystem is the name to look for.
  const std::size_t perChip = countOf(texts, "void Kel::KelAgentSm::handleStatusDirChange(Vex::Name)FixedSystem");
  EXPECT_EQ(full, c.scan == Scan::full ? 1u : 0u);
  EXPECT_EQ(perChip, c.scan == Scan::perChip ? 1u : 0u);
  // A scan yields one driver per added chip: two for CollectionTwoKeys, none for SeveralNoKey
  // although it scans. OtherAttribute has a key but no scan, so its chip stays without a driver.
  EXPECT_EQ(sm->kelSmCount(), c.scan == Scan::none ? 0u : static_cast<std::size_t>(c.keys));
  EXPECT_EQ(watcher->defaultHandled() - defaultsBefore, c.defaultHandling ? 1u : 0u);
  if (c.defaultHandling) {
    EXPECT_EQ(watcher->lastDefaultWholeObject(), c.wholeObject);
  }
  // Delivery must leave nothing pending, or the next notification would be merged with stale keys.
  EXPECT_EQ(watcher->vexPendingAttribute(), Vex::noAttribute_);
  EXPECT_EQ(watcher->vexPendingKeyCount(), 0);
}

// For the collection and the whole entity the number of keys decides: none gives no scan, one a
// per-chip scan, two a full scan. Several attributes give a full scan whatever the keys, and an
// unknown id gives none. The default handling runs in every case except the three for the
// collection.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryDelivery,
    ::testing::Values(DeliveryCase{"CollectionNoKey", kelStatusId, 0, Scan::none, false, false},
                      DeliveryCase{"CollectionOneKey", kelStatusId, 1, Scan::perChip, false, false},
                      DeliveryCase{"CollectionTwoKeys", kelStatusId, 2, Scan::full, false, false},
                      DeliveryCase{"WholeEntityNoKey", Vex::wholeEntity_, 0, Scan::none, true, false},
                      DeliveryCase{"WholeEntityOneKey", Vex::wholeEntity_, 1, Scan::perChip, true, false},
                      DeliveryCase{"WholeEntityTwoKeys", Vex::wholeEntity_, 2, Scan::full, true, false},
                      DeliveryCase{"SeveralNoKey", Vex::severalAttributes_, 0, Scan::full, true, false},
                      DeliveryCase{"SeveralOneKey", Vex::severalAttributes_, 1, Scan::full, true, false},
                      DeliveryCase{"OtherAttribute", 7, 1, Scan::none, true, true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
