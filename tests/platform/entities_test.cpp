// The platform's entity types and the bus request.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "hardware/ilex.h"
#include "hardware/kel.h"
#include "kel_api/request.h"
#include "mgmt/security.h"
#include "redundancy/redundancy.h"
#include "vex/activity.h"
#include "watch.h"

namespace {

using Hardware::Kel::AllConfigDir;
using Hardware::Kel::AllStatusDir;
using Hardware::Kel::KelConfig;
using Hardware::Kel::KelStatus;
using Log = std::vector<std::string>;

// Checks entities through their public setters and getters: a test allocates an entity, attaches
// an observer with watch, changes a field, then compares the observer's log, the stored value and
// the type node's attribute ids. The bus tests drive one request through doMakeOp and start_
// against a bus double that records what was started and answers through completeWith. An answer
// reaches the caller's bytes and the observer only when the activity manager runs, so a test must
// pump the loop before it looks for either. That manager is shared by the whole process, which is
// why the fixture drains it around each test.
class StatusLog : public KelStatus::NotifieeConst {
 public:
// KEL_STATUS_ATTRS expands this for each field in its list, so cmdInvalid yields an onCmdInvalid
// that logs "cmdInvalid". A field added to that list is logged here without further work.
#define STATUS_LOG_ON(type, name, Cap) \
  void on##Cap() override { log.push_back(#name); }
  KEL_STATUS_ATTRS(STATUS_LOG_ON)
#undef STATUS_LOG_ON
  Log log;
};

using TestSupport::watch;

// One row of the table below. The std::function members hide whether a field is a flag or a
// counter, so a single test body can serve both.
struct FieldCase {
  const char* name;
  std::function<void(KelStatus&)> change;
  // Reads the field widened to U32, which turns a flag into 0 or 1.
  std::function<Vex::U32(const KelStatus&)> value;
  // The value expected after one call of change on a fresh entity.
  Vex::U32 after;
};

// The stringified name is used twice: as the expected log entry and as the key for the attribute
// id lookup. One increment takes the counter from 0 to 1.
#define COUNT_CASE(name) \
  FieldCase { #name, [](KelStatus& s) { s.name##Inc(); }, [](const KelStatus& s) { return Vex::U32(s.name()); }, 1 }
// Setting true reads back as 1 after widening, so flags share the expected value of the counters.
#define FLAG_CASE(name) \
  FieldCase { #name, [](KelStatus& s) { s.name##Is(true); }, [](const KelStatus& s) { return Vex::U32(s.name()); }, 1 }

// A field without a row here still compiles but goes unchecked by the parameterised test, so a new
// KelStatus field needs a row as well as a place in the name list further down.
const FieldCase kFields[] = {
    FLAG_CASE(checksComplete),      FLAG_CASE(rngCapable),          FLAG_CASE(authMCapable),
    FLAG_CASE(dedicatedSmbus),      FLAG_CASE(chipIssueLogged),     COUNT_CASE(totalChipResets),
    COUNT_CASE(currentChipResets),  COUNT_CASE(chipSmbusAborted),   COUNT_CASE(chipSmbusFails),
    COUNT_CASE(cmdSuccess),         COUNT_CASE(cmdFails),           COUNT_CASE(cmdInvalid),
    COUNT_CASE(xidMismatchErrors),  COUNT_CASE(totalRngVerifyFails), COUNT_CASE(currentRngVerifyFails),
};

class KelStatusField : public testing::TestWithParam<FieldCase> {};

// The log is compared as a whole, so a second notice, or a notice to another field's method, fails
// as surely as a missing one.
TEST_P(KelStatusField, NotifiesOncePerChangeAndOnlyItsOwnObserverMethod) {
  const FieldCase& f = GetParam();
  auto status = Vex::VFPtrInterface::allocate<KelStatus>("chip0");
  auto w = watch<StatusLog>(status);
  EXPECT_EQ(f.value(*status), 0u);
  f.change(*status);
  EXPECT_EQ(f.value(*status), f.after);
  EXPECT_EQ(w->log, (Log{f.name}));
  // Only a non-negative id is asked for here; the exact position is checked in
  // AttributeIdsFollowDeclarationOrder.
  EXPECT_GE(KelStatus::_fwkType.attributeId(f.name), 0);
}

// The field name becomes the test's suffix, so names must be unique and made of letters, digits or
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(EachField, KelStatusField, testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KelStatus, SetterWithTheStoredValueNotifiesNobody) {
  auto status = Vex::VFPtrInterface::allocate<KelStatus>("chip0");
  auto w = watch<StatusLog>(status);
  // Zero and false are what a new entity already holds, so neither call is a change.
  status->cmdFailsIs(0);
  status->rngCapableIs(false);
  EXPECT_TRUE(w->log.empty());
  // The counter goes 0 to 4, stays at 4, then rises to 5 and 6. That is three changes and so three
  // entries, while the flag set twice adds one.
  status->currentChipResetsIs(4);
  status->currentChipResetsIs(4);
  status->currentChipResetsInc();
  status->currentChipResetsInc();
  status->chipIssueLoggedIs(true);
  status->chipIssueLoggedIs(true);
  EXPECT_EQ(status->currentChipResets(), 6u);
  EXPECT_EQ(w->log, (Log{"currentChipResets", "currentChipResets", "currentChipResets", "chipIssueLogged"}));
}

TEST(KelStatus, AttributeIdsFollowDeclarationOrder) {
  const char* names[] = {"checksComplete",   "rngCapable",        "authMCapable",        "dedicatedSmbus",
                         "chipIssueLogged",  "totalChipResets",   "currentChipResets",   "chipSmbusAborted",
                         "chipSmbusFails",   "cmdSuccess",        "cmdFails",            "cmdInvalid",
                         "xidMismatchErrors", "totalRngVerifyFails", "currentRngVerifyFails"};
  // An assertion rather than an expectation, since comparing ids one by one tells little once the
  // counts differ.
  ASSERT_EQ(KelStatus::_fwkType.attributeCount(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(KelStatus::_fwkType.attributeId(names[i]), static_cast<Vex::AttributeId>(i)) << names[i];
  // The generated constants and the lookup by name are two routes to the same number, and
  // observers may be handed either. With 15 fields, attrCount_ is 15, one past the last id.
  EXPECT_EQ(KelStatus::cmdFails_id, KelStatus::_fwkType.attributeId("cmdFails"));
  EXPECT_EQ(KelStatus::attrCount_, static_cast<Vex::AttributeId>(std::size(names)));
}

TEST(KelStatus, ObserverFailureCarriesTheFieldId) {
  struct Failing : StatusLog {
    // Thrown from inside the notification that cmdInvalidInc sets off. The exception must not come
    // out of the setter, or the test itself would fail.
    void onCmdInvalid() override { throw std::runtime_error("x"); }
    // Receives the id of the field whose observer method threw, which is how an observer can tell
    // which notice was lost.
    void onNotificationException(Vex::AttributeId id) override { ids.push_back(id); }
    std::vector<Vex::AttributeId> ids;
  };
  auto status = Vex::VFPtrInterface::allocate<KelStatus>("chip0");
  auto w = watch<Failing>(status);
  status->cmdInvalidInc();
  EXPECT_EQ(w->ids, (std::vector<Vex::AttributeId>{KelStatus::cmdInvalid_id}));
}

TEST(KelConfig, AttributeIdsFollowDeclarationOrder) {
  const char* names[] = {"ilexDesc",
                         "reset",
                         "resetPinConfig",
                         "hasBoardMac",
                         "rngBytes",
                         "m2InfoBytes",
                         "authMBytes",
                         "maxResponseSize",
                         "defaultMaxRngVerifyFail",
                         "maxRngVerifyFail",
                         "defaultMaxConsecutiveResets",
                         "maxConsecutiveResets",
                         "defaultMaxInitialConsecutiveResets",
                         "maxInitialConsecutiveResets",
                         "resetWait",
                         "cmdCompletionPoll",
                         "cmdTimeout"};
  ASSERT_EQ(KelConfig::_fwkType.attributeCount(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(KelConfig::_fwkType.attributeId(names[i]), static_cast<Vex::AttributeId>(i)) << names[i];
  // With 17 names counted from 0, rngBytes sits at 4 and cmdTimeout at 16. Inserting a field
  // earlier in the list shifts both the constants and the lookup.
  EXPECT_EQ(KelConfig::cmdTimeout_id, KelConfig::_fwkType.attributeId("cmdTimeout"));
  EXPECT_EQ(KelConfig::rngBytes_id, KelConfig::_fwkType.attributeId("rngBytes"));
}

TEST(KelConfig, SettersStoreAndNotify) {
  // Overrides just the two methods under test; notices for other fields would go to the base class
  // and leave no trace in this log.
  struct ConfigLog : KelConfig::NotifieeConst {
    void onResetWait() override { log.push_back("resetWait"); }
    void onRngBytes() override { log.push_back("rngBytes"); }
    Log log;
  };
  auto config = Vex::VFPtrInterface::allocate<KelConfig>("chip0");
  auto w = watch<ConfigLog>(config);
  // The second call stores the same number and must stay silent. 0.25 is exact in binary, so
  // comparing it with equality is sound.
  config->resetWaitIs(0.25);
  config->resetWaitIs(0.25);
  config->rngBytesIs(32);
  EXPECT_EQ(config->resetWait(), 0.25);
  EXPECT_EQ(config->rngBytes(), 32u);
  EXPECT_EQ(w->log, (Log{"resetWait", "rngBytes"}));
}

class StatusDirLog : public AllStatusDir::NotifieeConst {
 public:
  void onKelStatus(const Vex::Name& n) override { log.push_back(n.str()); }
  // Logs a marker that no expected log contains, so a keyless notice where a keyed one is due
  // makes the comparison fail.
  void onKelStatus() override { log.push_back("<all>"); }
  Log log;
};

TEST(AllStatusDir, TellsOfEntriesAddedAndRemovedOnly) {
  auto dir = Vex::VFPtrInterface::allocate<AllStatusDir>("all");
  auto w = watch<StatusDirLog>(dir);
  // Creates the entry when the name is new and returns the existing one otherwise; only creation
  // is told to observers.
  auto chip0 = dir->kelStatusIs("chip0");
  ASSERT_TRUE(chip0);
  EXPECT_EQ(chip0->name(), Vex::Name("chip0"));
  EXPECT_EQ(chip0->parent(), dir.ptr());
  EXPECT_EQ(dir->kelStatusIs("chip0"), chip0);  // there already: nothing
  auto chip1 = dir->kelStatusIs("chip1");
  EXPECT_EQ(w->log, (Log{"chip0", "chip1"}));

  // Changes inside an entry stay with the entry's own observers.
  chip0->cmdSuccessInc();
  chip0->checksCompleteIs(true);
  chip1->rngCapableIs(true);
  EXPECT_EQ(w->log, (Log{"chip0", "chip1"}));

  EXPECT_EQ(dir->kelStatus("chip1"), chip1);
  // Removal hands back the removed entry, which lives on through the returned pointer but no
  // longer has a parent. A second removal of the same name yields null and tells nobody.
  EXPECT_EQ(dir->kelStatusDel("chip1"), chip1);
  EXPECT_EQ(chip1->parent(), nullptr);
  EXPECT_FALSE(dir->kelStatusDel("chip1"));
  EXPECT_FALSE(dir->kelStatus("chip1"));
  // Adding and removing are told through the same method with the same key, so chip1 appears
  // twice. An observer has to look the name up to learn which of the two happened.
  EXPECT_EQ(w->log, (Log{"chip0", "chip1", "chip1"}));
  EXPECT_EQ(dir->kelStatuses().size(), 1u);
}

TEST(AllConfigDir, TellsOfEntriesAddedAndRemoved) {
  struct ConfigDirLog : AllConfigDir::NotifieeConst {
    void onKelConfig(const Vex::Name& n) override { log.push_back(n.str()); }
    Log log;
  };
  auto dir = Vex::VFPtrInterface::allocate<AllConfigDir>("all");
  auto w = watch<ConfigDirLog>(dir);
  auto c = dir->kelConfigIs("chip0");
  dir->kelConfigIs("chip0");
  c->rngBytesIs(8);
  EXPECT_EQ(dir->kelConfig("chip0"), c);
  EXPECT_EQ(dir->kelConfigDel("chip0"), c);
  // One entry for the creation and one for the removal. The repeated kelConfigIs and the change of
  // rngBytes inside the entry add nothing.
  EXPECT_EQ(w->log, (Log{"chip0", "chip0"}));
}

TEST(EntityTypes, MountableByTheirNames) {
  struct Case {
    const char* name;
    const Vex::VexType* type;
  };
  // The names are written out as text on purpose: lookup by name is what mounting relies on, so
  // renaming a type breaks this list instead of passing unnoticed.
  for (const Case& c : {Case{"Hardware::Kel::KelConfig", &KelConfig::_fwkType},
                        Case{"Hardware::Kel::KelStatus", &KelStatus::_fwkType},
                        Case{"Hardware::Kel::AllConfigDir", &AllConfigDir::_fwkType},
                        Case{"Hardware::Kel::AllStatusDir", &AllStatusDir::_fwkType},
                        Case{"Hardware::PciDeviceStatusDir", &Hardware::PciDeviceStatusDir::_fwkType},
                        Case{"Mgmt::Security::Config", &Mgmt::Security::Config::_fwkType},
                        Case{"Mgmt::Security::Status", &Mgmt::Security::Status::_fwkType},
                        Case{"Redundancy::RedundancyStatus", &Redundancy::RedundancyStatus::_fwkType},
                        Case{"Kel::Request", &Kel::Request::_fwkType},
                        Case{"Kel::Response", &Kel::Response::_fwkType},
                        Case{"Kel::RequestDir", &Kel::RequestDir::_fwkType},
                        Case{"Kel::ResponseDir", &Kel::ResponseDir::_fwkType},
                        Case{"Vex::Dir", &Vex::Dir::_fwkType},
                        Case{"Vex::FileDescriptor", &Vex::FileDescriptor::_fwkType}}) {
    // Compares addresses: the lookup must return the very type node the class uses, not an equal
    // one.
    EXPECT_EQ(Vex::VexType::type(c.name), c.type) << c.name;
    // Stops the test before newEntity is called on a type that has no way to make one.
    ASSERT_TRUE(c.type->mountable()) << c.name;
    auto e = c.type->newEntity("made");
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->fwkType(), c.type) << c.name;
    EXPECT_EQ(e->name(), Vex::Name("made"));
  }
  // Requests come from a bus through newRequest, so their type offers no creation by name alone.
  EXPECT_FALSE(Hardware::IlexRequest::_fwkType.mountable());
}

// The least an entity can be: a name and nothing else, enough for the factory below to return
// something.
class Lonely : public Vex::Entity {
 public:
  explicit Lonely(Vex::Name name) : Entity(std::move(name)) {}
};

// Singletons live for the process: each run of the test takes a type of a
// name of its own, kept to the end of the process like any type node.
const Vex::VexType& freshType(bool mountable) {
  // A deque keeps its elements in place when it grows at the end, so references handed out earlier
  // stay valid. A vector would move them and leave the returned references dangling.
  static std::deque<Vex::VexType> types;
  // Counts across repeated runs in one process: the first run of the test uses Lonely1 and
  // Lonely2, the next Lonely3 and Lonely4.
  static int made = 0;
  const std::string name = Vex::format("EntitiesTest::Lonely%d", ++made).str();
  // Stays empty when mountable is false, and such a type cannot produce a singleton.
  Vex::VexType::Factory factory;
  if (mountable)
    factory = [](const Vex::Name& n) -> Vex::Ptr<Vex::Entity> { return Vex::VFPtrInterface::allocate<Lonely>(n); };
  return types.emplace_back(name.c_str(), std::vector<const char*>{}, factory);
}

TEST(EntityTypes, SingletonsAreMadeOnceAndFoundByTypeName) {
  const Vex::VexType& type = freshType(true);
  // Asking must not create: both lookups come up empty until singletonIs is called.
  EXPECT_FALSE(Vex::Entity::singletonExists(type.name()));
  EXPECT_FALSE(Vex::Entity::singleton(type.name()));
  auto one = Vex::Entity::singletonIs(type);
  ASSERT_TRUE(one);
  // The singleton bears its type's name, which is what the factory was given to construct it with.
  EXPECT_EQ(one->name(), type.name());
  EXPECT_EQ(Vex::Entity::singletonIs(type), one);
  EXPECT_TRUE(Vex::Entity::singletonExists(type.name()));
  EXPECT_EQ(Vex::Entity::singleton(type.name()), one);

  // A type that cannot make an entity has no singleton.
  const Vex::VexType& barren = freshType(false);
  EXPECT_FALSE(Vex::Entity::singletonIs(barren));
  EXPECT_FALSE(Vex::Entity::singletonExists(barren.name()));
}

TEST(EntityTypes, CommandStatusTexts) {
  // Pins the numbers themselves, so reordering the enumerators is caught.
  EXPECT_EQ(Hardware::Kel::kelCmdOk_, 1u);
  EXPECT_EQ(Hardware::Kel::kelCmdBusy_, 2u);
  EXPECT_EQ(Hardware::Kel::kelCmdInvalid_, 3u);
  EXPECT_STREQ(Hardware::Kel::text(Hardware::Kel::kelCmdOk_), "ok");
  EXPECT_STREQ(Hardware::Kel::text(Hardware::Kel::kelCmdBusy_), "busy");
  EXPECT_STREQ(Hardware::Kel::text(Hardware::Kel::kelCmdInvalid_), "invalidCmd");
  // 9 matches none of the three checked values; text answers with a fallback word rather than a
  // null pointer.
  EXPECT_STREQ(Hardware::Kel::text(static_cast<Hardware::Kel::KelCmdStatus>(9)), "unknown");
}

// ---- the bus request ----

using Hardware::IlexRequest;
namespace IlexOp = Hardware::IlexOp;

// A bus that remembers what was started and answers when the test says so,
// from the loop.
class TestBus : public Hardware::Ilex {
 public:
  // A copy of the request's values at the moment of starting. The same request object is reused
  // for later transactions, so reading it afterwards would show the newer ones.
  struct Started {
    // Marks which transaction this was. Passed back to completeWith, it lets the request tell a
    // current answer from an outdated one.
    Vex::U64 generation;
    IlexOp::Opcode op;
    Vex::U64 address;
    Vex::U32 count;
    Vex::U8 writeByte;
  };
  explicit TestBus(Vex::Name name) : Ilex(std::move(name)) {}

  void startTransaction(IlexRequest& r) override {
    started.push_back({r.generation(), r.opcode(), r.address().value(), r.count(), r.writeByte()});
    // Completes from within the caller's own stateIs(start_) call, the hardest case for the rule
    // that outcomes are heard from the loop.
    if (answerAtOnce) r.completeWith(r.generation(), answerStatus, answerBytes.data(), answerBytes.size());
  }
  // Only counts; it reports no outcome to the request.
  void stopTransaction(IlexRequest&) override { ++stops; }

  // Posts the answer to the last started transaction.
  void answer(const Vex::Ptr<IlexRequest>& r, Vex::U32 status, std::vector<Vex::U8> bytes = {}) {
    // Taken now rather than when the activity runs, so a transaction started in between does not
    // change which one is answered. At least one must have been started, since back() on an empty
    // vector is undefined.
    Vex::U64 generation = started.back().generation;
    // The closure owns a reference to the request and a copy of the bytes, so both are still there
    // when the loop gets to it. An empty answer is passed as a null pointer with size 0.
    Vex::activityManager()->post([r, generation, status, bytes] {
      r->completeWith(generation, status, bytes.empty() ? nullptr : bytes.data(), bytes.size());
    });
  }

  std::vector<Started> started;
  int stops = 0;
  bool answerAtOnce = false;
  Vex::U32 answerStatus = IlexRequest::statusCompleted_;
  std::vector<Vex::U8> answerBytes;
};

class RequestLog : public IlexRequest::NotifieeConst {
 public:
  // Reads the status at the time of the notice, so the vector keeps the outcomes in the order they
  // were heard.
  void onStatus() override { statuses.push_back(notifier()->status()); }
  std::vector<Vex::U32> statuses;
};

class BusRequest : public testing::Test {
 protected:
  void SetUp() override {
    // Runs whatever earlier tests left posted, before this test's request and observer exist.
    Vex::activityManager()->runUntilIdle();
    request_ = bus_->newRequest();
    log_ = watch<RequestLog>(request_);
  }
  // Runs before the fixture's members are destroyed, so leftover activities still find the bus
  // alive.
  void TearDown() override { Vex::activityManager()->runUntilIdle(); }

  Smbus::IlexAddress reg(Vex::U32 r) { return Smbus::IlexAddress(r); }
  // The order matters: the operation must be made before start_, because starting without one
  // starts nothing. The request keeps the pointer and fills it on completion, so the buffer has to
  // outlive the transaction or its stop.
  void read(Vex::U32 r, Vex::U8* into, Vex::U32 count) {
    request_->stateIs(IlexRequest::idle_);
    request_->doMakeOp(IlexOp::read_, reg(r), into, count, 1, 1, 0);
    request_->stateIs(IlexRequest::start_);
  }

  Vex::Ptr<TestBus> bus_ = Vex::VFPtrInterface::allocate<TestBus>("bus");
  Vex::Ptr<IlexRequest> request_;
  Vex::Ptr<RequestLog> log_;
};

TEST_F(BusRequest, ReadCompletesFromTheLoopIntoTheCallersBytes) {
  Vex::U8 buffer[6];
  // A filler absent from the answer, so untouched bytes can be recognised afterwards.
  std::memset(buffer, 0xEE, sizeof buffer);
  read(3, buffer, 4);
  ASSERT_EQ(bus_->started.size(), 1u);
  EXPECT_EQ(bus_->started[0].op, IlexOp::read_);
  EXPECT_EQ(bus_->started[0].address, 3u);
  EXPECT_EQ(bus_->started[0].count, 4u);
  // The status has moved to running, yet the observer hears nothing of it: only outcomes are told.
  EXPECT_EQ(request_->status(), IlexRequest::statusRunning_);
  EXPECT_TRUE(log_->statuses.empty());

  // Six bytes answer a request for four: 1 to 4 are stored, while 5 and 6 are dropped and the last
  // two buffer bytes keep 0xEE.
  bus_->answer(request_, IlexRequest::statusCompleted_, {1, 2, 3, 4, 5, 6});  // more than asked for
  EXPECT_TRUE(log_->statuses.empty());
  Vex::activityManager()->runReady();
  EXPECT_EQ(log_->statuses, (std::vector<Vex::U32>{IlexRequest::statusCompleted_}));
  const Vex::U8 expected[6] = {1, 2, 3, 4, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
  // The operation is used up by its completion; another must be made before the next start.
  EXPECT_FALSE(request_->hasOp());
}

TEST_F(BusRequest, ShortAnswerFillsOnlyWhatCame) {
  Vex::U8 buffer[4] = {9, 9, 9, 9};
  read(2, buffer, 4);
  bus_->answer(request_, IlexRequest::statusCompleted_, {7});
  Vex::activityManager()->runReady();
  // One byte came for a count of four, so only the first is overwritten and the rest keep their 9.
  const Vex::U8 expected[4] = {7, 9, 9, 9};
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
}

TEST_F(BusRequest, ABusAnsweringAtOnceIsStillHeardFromTheLoop) {
  bus_->answerAtOnce = true;
  bus_->answerBytes = {0x42};
  Vex::U8 byte = 0;
  read(2, &byte, 1);
  // The bus has already answered by now, but neither the notice nor the byte may show before the
  // loop runs. A caller can thus finish its own work after starting.
  EXPECT_TRUE(log_->statuses.empty());
  EXPECT_EQ(byte, 0);
  Vex::activityManager()->runReady();
  EXPECT_EQ(log_->statuses, (std::vector<Vex::U32>{IlexRequest::statusCompleted_}));
  EXPECT_EQ(byte, 0x42);
}

TEST_F(BusRequest, WriteTakesItsByteWhenTheOperationIsMade) {
  Vex::U8 byte = 0x5A;
  request_->doMakeOp(IlexOp::write_, reg(0), &byte, 1, 1, 1, 0);
  // Overwritten between making and starting the operation: the bus must still see 0x5A, which
  // proves the byte was copied in doMakeOp.
  byte = 0;
  request_->stateIs(IlexRequest::start_);
  ASSERT_EQ(bus_->started.size(), 1u);
  EXPECT_EQ(bus_->started[0].op, IlexOp::write_);
  EXPECT_EQ(bus_->started[0].writeByte, 0x5A);
  EXPECT_EQ(request_->writeByte(), 0x5A);
  bus_->answer(request_, IlexRequest::statusCompleted_);
  Vex::activityManager()->runReady();
  EXPECT_EQ(log_->statuses, (std::vector<Vex::U32>{IlexRequest::statusCompleted_}));
  EXPECT_EQ(byte, 0);  // a write delivers nothing
}

TEST_F(BusRequest, FailureOutcomesLeaveTheBytesAlone) {
  for (Vex::U32 outcome : {IlexRequest::statusFailed_, IlexRequest::statusAborted_}) {
    SCOPED_TRACE(outcome);
    // The observer is shared by both rounds, so the first outcome is cleared to compare the second
    // alone.
    log_->statuses.clear();
    Vex::U8 byte = 0x11;
    read(2, &byte, 1);
    // The answer carries a byte even though it failed; it must not reach the caller.
    bus_->answer(request_, outcome, {0x99});
    Vex::activityManager()->runReady();
    EXPECT_EQ(log_->statuses, (std::vector<Vex::U32>{outcome}));
    EXPECT_EQ(byte, 0x11);
  }
}

TEST_F(BusRequest, EachTransactionReportsItsOutcomeEvenWhenItRepeats) {
  Vex::U8 byte = 0;
  for (int i = 0; i < 3; ++i) {
    read(2, &byte, 1);
    bus_->answer(request_, IlexRequest::statusCompleted_, {Vex::U8(i)});
    Vex::activityManager()->runReady();
  }
  // Three identical outcomes give three notices, unlike a plain field, where storing the same
  // value again is silent.
  EXPECT_EQ(log_->statuses.size(), 3u);
  EXPECT_EQ(bus_->started.size(), 3u);
  EXPECT_EQ(byte, 2);
}

TEST_F(BusRequest, StopDropsALateCompletion) {
  Vex::U8 byte = 0x11;
  read(2, &byte, 1);
  bus_->answer(request_, IlexRequest::statusCompleted_, {0x99});
  // The answer is already queued at this point. Stopping cannot take it back, so it has to be
  // recognised as outdated when it runs.
  request_->stateIs(IlexRequest::stop_);
  EXPECT_EQ(bus_->stops, 1);
  Vex::activityManager()->runReady();
  EXPECT_TRUE(log_->statuses.empty());
  EXPECT_EQ(byte, 0x11);

  // The next transaction is heard as usual.
  read(2, &byte, 1);
  bus_->answer(request_, IlexRequest::statusCompleted_, {0x22});
  Vex::activityManager()->runReady();
  EXPECT_EQ(log_->statuses, (std::vector<Vex::U32>{IlexRequest::statusCompleted_}));
  EXPECT_EQ(byte, 0x22);
}

TEST_F(BusRequest, AnAnswerToAnEarlierTransactionIsDropped) {
  Vex::U8 first = 0, second = 0;
  read(2, &first, 1);
  bus_->answer(request_, IlexRequest::statusCompleted_, {0x01});  // on its way
  // The queued answer still carries the first transaction's generation, so it must neither
  // complete the second read nor write 0x01 into either buffer.
  read(3, &second, 1);                                           // a new one starts meanwhile
  Vex::activityManager()->runReady();
  EXPECT_TRUE(log_->statuses.empty());
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  bus_->answer(request_, IlexRequest::statusCompleted_, {0x02});
  Vex::activityManager()->runReady();
  EXPECT_EQ(log_->statuses.size(), 1u);
  EXPECT_EQ(second, 0x02);
}

TEST_F(BusRequest, StartWithoutAnOperationStartsNothing) {
  // No doMakeOp came first, so the bus is never called, though the request does keep the state it
  // was given.
  request_->stateIs(IlexRequest::start_);
  EXPECT_TRUE(bus_->started.empty());
  EXPECT_EQ(request_->state(), IlexRequest::start_);
}

TEST_F(BusRequest, ReleasingAStartedRequestStopsItsTransaction) {
  Vex::U8 byte = 0;
  read(2, &byte, 1);
  log_ = nullptr;
  // This drops the last reference: the bus double recorded only values, and no answer was posted
  // that would hold the request. Its destruction has to stop the running transaction.
  request_ = nullptr;
  EXPECT_EQ(bus_->stops, 1);
}

TEST_F(BusRequest, RequestsAreNamedAfterTheirBus) {
  EXPECT_EQ(request_->name(), Vex::Name("bus.request1"));
  // SetUp already took number 1 from this test's own bus, so the next request is number 2.
  EXPECT_EQ(bus_->newRequest()->name(), Vex::Name("bus.request2"));
  EXPECT_EQ(request_->fwkType(), &IlexRequest::_fwkType);
  EXPECT_EQ(IlexRequest::_fwkType.attributeId("status"), IlexRequest::status_id);
}

TEST(IlexAddress, OptionsSitAboveTheRegister) {
  Smbus::IlexAddress a(0x2A);
  EXPECT_EQ(a.reg(), 0x2Au);
  // Without options the upper 32 bits are zero, so the value equals the bare register.
  EXPECT_EQ(a.value() >> 32, 0u);
  a.writeDelayIs(Hardware::SmbusDelay{1000});
  a.busTimeoutIs(Hardware::SmbusTimeout{35});
  EXPECT_EQ(a.reg(), 0x2Au);
  EXPECT_EQ(a.writeDelay(), 1000u);
  EXPECT_EQ(a.busTimeout(), 35u);
  a.writeDelayIs(Hardware::SmbusDelay{0x12345});  // only 16 bits fit
  // 0x12345 keeps its low 16 bits, 0x2345. The lost top digit must not spill into the neighbouring
  // timeout, which stays at 35.
  EXPECT_EQ(a.writeDelay(), 0x2345u);
  EXPECT_EQ(a.busTimeout(), 35u);
  EXPECT_STREQ(IlexOp::text(IlexOp::read_), "read");
  EXPECT_STREQ(IlexOp::text(IlexOp::write_), "write");
}

}  // namespace
