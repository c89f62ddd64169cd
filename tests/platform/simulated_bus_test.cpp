/*
 * Checks the simulated bus through the request interface a driver uses: how long an outcome takes,
 * how often it is reported and what the bus holds meanwhile. Each test builds a Fixture, which
 * allocates a bus, takes one request from it and hooks a StatusLog to that request. start() lays
 * out an operation and starts it, but nothing is reported until Vex::activityManager() is
 * advanced, as run() does. The tests then compare the logged statuses with the bus counters, the
 * chip's log and the request's reference count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "sim/simulated_bus.h"
#include "manual_time.h"
#include "vex/activity.h"

namespace {

using Hardware::IlexOp::read_;
using Hardware::IlexOp::write_;
using Sim::Fault;
using Sim::SimulatedBus;
using Vex::U32;
using Vex::U8;

using TestSupport::ManualTime;

// Records every status the request reports.
class StatusLog : public Hardware::IlexRequest::NotifieeConst {
 public:
  std::vector<U32> seen;
  // Must be set before the log is registered, because onStatus follows it without a check.
  Hardware::IlexRequest* request = nullptr;
  void onStatus() override { seen.push_back(request->status()); }
};

struct Fixture {
  ManualTime time;
  Vex::Ptr<SimulatedBus> bus;
  Vex::Ptr<Hardware::IlexRequest> request;
  Vex::Ptr<StatusLog> log;
  // Handed to every operation start() makes: a write sends its byte from here and a read leaves
  // its bytes here.
  U8 data[64] = {};

  explicit Fixture(Sim::BusSettings settings = {}) {
    bus = Vex::VFPtrInterface::allocate<SimulatedBus>("bus", Sim::ChipSettings{}, settings);
    request = bus->newRequest();
    log = Vex::VFPtrInterface::allocate<StatusLog>();
    log->request = request.ptr();
    log->notifierIs(request);
    log->isRegisteredNotifieeIs(true);
  }
  // This body runs while the request and the log are both alive, so the observer is detached
  // before either is released.
  ~Fixture() { log->isRegisteredNotifieeIs(false); }

  // Builds one operation and starts it, as a driver does.
  void start(Hardware::IlexOp::Opcode op, U32 reg, U8 value = 0, U32 count = 1) {
    // Going back to idle_ first lets one request carry many operations, even while an earlier
    // outcome is still pending.
    request->stateIs(Vex::Request::idle_);
    if (op == write_) data[0] = value;
    request->doMakeOp(op, Smbus::IlexAddress(reg), data, count, 1, 1, 0);
    request->stateIs(Vex::Request::start_);
  }
  // Starts an operation and lets the loop run until its bus time is over.
  U32 run(Hardware::IlexOp::Opcode op, U32 reg, U8 value = 0, U32 count = 1) {
    start(op, reg, value, count);
    // At 100 kHz even a 64-byte read, the most data can hold, is 30 + 9 * 64 = 606 bits or about
    // 6.1 ms, so 10 ms covers it.
    Vex::activityManager()->advanceBy(0.01);
    return request->status();
  }
};

TEST(SimulatedBus, ReadsAndWritesCompleteThroughTheLoopAfterTheirBusTime) {
  Fixture f;
  // A version command: id, command, then status, echoed id and result.
  f.start(write_, Sim::ChipReg::xid, 0x2A);
  EXPECT_EQ(f.request->status(), Vex::Request::statusRunning_);
  const double busTime = f.bus->chip().busTime(Sim::Direction::write_, 1);
  Vex::activityManager()->advanceBy(busTime / 2);
  EXPECT_TRUE(f.log->seen.empty()) << "reported before its bus time";
  EXPECT_TRUE(f.bus->pending(*f.request));
  Vex::activityManager()->advanceBy(busTime);
  EXPECT_THAT(f.log->seen, ::testing::ElementsAre(Vex::Request::statusCompleted_));
  EXPECT_FALSE(f.bus->pending(*f.request));

  EXPECT_EQ(f.run(write_, Sim::ChipReg::command, Sim::ChipCmd::versionInfo), Vex::Request::statusCompleted_);
  Vex::activityManager()->advanceBy(f.bus->chip().executionTime(Sim::ChipCmd::versionInfo));
  EXPECT_EQ(f.run(read_, Sim::ChipReg::status), Vex::Request::statusCompleted_);
  EXPECT_EQ(f.data[0], Sim::ChipStatus::ok);
  EXPECT_EQ(f.run(read_, Sim::ChipReg::echoedXid), Vex::Request::statusCompleted_);
  EXPECT_EQ(f.data[0], 0x2A);

  const auto answer = f.bus->chip().versionAnswer();
  // A longer answer would run past the end of the fixture's buffer.
  ASSERT_LE(answer.size(), sizeof f.data);
  EXPECT_EQ(f.run(read_, Sim::ChipReg::data, 0, static_cast<U32>(answer.size())), Vex::Request::statusCompleted_);
  EXPECT_EQ(std::vector<U8>(f.data, f.data + answer.size()), answer);
  // One report each for the id, the command, the status, the echoed id and the answer.
  EXPECT_EQ(f.log->seen.size(), 5u);
  EXPECT_EQ(f.bus->counters().started, 5u);
  EXPECT_EQ(f.bus->counters().completed, 5u);
}

TEST(SimulatedBus, ReportAtOnceStillWaitsForTheLoop) {
  Fixture f(Sim::BusSettings{true, 0});
  f.start(write_, Sim::ChipReg::xid, 7);
  EXPECT_EQ(f.request->status(), Vex::Request::statusRunning_);
  EXPECT_TRUE(f.log->seen.empty()) << "reported inside stateIs";
  Vex::activityManager()->runUntilIdle();  // no time passes
  EXPECT_THAT(f.log->seen, ::testing::ElementsAre(Vex::Request::statusCompleted_));
}

// The bus wakes through one timer of its own, made with it: a transaction
// re-arms it rather than adding a timer to the clock, and outcomes of
// several requests still come in the order their bus time ends.
TEST(SimulatedBus, OneTimerCarriesEveryOutcomeInBusTimeOrder) {
  Fixture f;
  const Vex::NotifierList* timers = Vex::activityManager()->clock()->vexNotifierList();
  // Counts changes, not timers: one that joined and left again would leave the length as it was
  // but not this number.
  const U32 changes = timers->changeCount();
  auto second = f.bus->newRequest();
  std::vector<const Hardware::IlexRequest*> order;
  struct Order : Hardware::IlexRequest::NotifieeConst {
    std::vector<const Hardware::IlexRequest*>* order = nullptr;
    void onStatus() override { order->push_back(notifier()); }
  };
  std::vector<Vex::Ptr<Order>> watchers;
  for (auto* r : {f.request.ptr(), second.ptr()}) {
    auto w = Vex::VFPtrInterface::allocate<Order>();
    w->order = &order;
    w->notifierIs(Vex::Ptr<Hardware::IlexRequest>(r));
    w->isRegisteredNotifieeIs(true);
    watchers.push_back(w);
  }
  f.start(read_, Sim::ChipReg::data, 0, 32);  // the longer transaction, started first
  second->stateIs(Vex::Request::idle_);
  second->doMakeOp(write_, Smbus::IlexAddress(Sim::ChipReg::xid), f.data, 1, 1, 1, 0);
  second->stateIs(Vex::Request::start_);
  Vex::activityManager()->advanceBy(0.1);
  // The read takes 30 + 9 * 32 = 318 bits and the write 29, so the second request ends first.
  EXPECT_EQ(order, (std::vector<const Hardware::IlexRequest*>{second.ptr(), f.request.ptr()}));
  for (int i = 0; i < 3; ++i) f.run(write_, Sim::ChipReg::xid, static_cast<U8>(i));
  EXPECT_EQ(timers->changeCount(), changes) << "a timer joined or left the clock";
  EXPECT_EQ(Vex::activityManager()->clock()->nextWakeUp(), Vex::infinity) << "armed with nothing on its way";
  // The watchers write through a pointer to the local vector, so they are detached while it still
  // exists.
  for (auto& w : watchers) w->isRegisteredNotifieeIs(false);
}

TEST(SimulatedBus, HoldsTheRequestOnlyWhileAnOutcomeIsOnItsWay) {
  Fixture f;
  const U32 held = f.request->references();  // the test's and its observer's
  f.start(write_, Sim::ChipReg::xid, 1);
  // The extra reference keeps the request alive until its outcome has been delivered.
  EXPECT_EQ(f.request->references(), held + 1);
  Vex::activityManager()->advanceBy(0.01);
  EXPECT_EQ(f.request->references(), held);
}

struct FaultCase {
  const char* name;
  Fault fault;
  U32 status;  // what the request reports; running: nothing is reported
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SimulatedBusFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimulatedBusFault, ReportsWhatTheChipWasToldToDo) {
  Fixture f;
  const U32 held = f.request->references();
  f.bus->chip().faultAppend(GetParam().fault);
  f.start(write_, Sim::ChipReg::xid, 3);
  EXPECT_TRUE(f.log->seen.empty());
  // Far longer than any bus time here, so a request still running afterwards has hung and is not
  // just slow.
  Vex::activityManager()->advanceBy(100.0);
  EXPECT_EQ(f.request->status(), GetParam().status);
  if (GetParam().status == Vex::Request::statusRunning_) {
    EXPECT_TRUE(f.log->seen.empty());
    EXPECT_EQ(f.bus->counters().hung, 1u);
    EXPECT_EQ(f.request->references(), held) << "a hung transaction needs no reference";
  } else {
    EXPECT_THAT(f.log->seen, ::testing::ElementsAre(GetParam().status));
  }
  // The bus is usable again once the user stops and restarts.
  f.request->stateIs(Vex::Request::stop_);
  EXPECT_EQ(f.run(write_, Sim::ChipReg::xid, 4), Vex::Request::statusCompleted_);
}

// std::nullopt names no register, so the fault hits the first transaction, here the id write. The
// names become part of the test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatedBusFault,
    ::testing::Values(FaultCase{"fails", Fault::transactionFails(std::nullopt), Vex::Request::statusFailed_},
                      FaultCase{"aborts", Fault::transactionAborts(std::nullopt), Vex::Request::statusAborted_},
                      FaultCase{"hangs", Fault::transactionHangs(std::nullopt), Vex::Request::statusRunning_}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatedBus, AChipInResetFailsEveryTransaction) {
  Fixture f;
  f.bus->chip().resetAsserted(true);
  EXPECT_EQ(f.run(read_, Sim::ChipReg::status), Vex::Request::statusFailed_);
  f.bus->chip().resetAsserted(false);
  EXPECT_EQ(f.run(read_, Sim::ChipReg::status), Vex::Request::statusCompleted_);
}

TEST(SimulatedBus, StopDropsALateCompletion) {
  // A posted outcome waits in the loop and a timed one waits for its bus time; stopping has to
  // drop both.
  for (bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce ? "posted" : "timed");
    Fixture f(Sim::BusSettings{atOnce, 0});
    const U32 held = f.request->references();
    f.start(write_, Sim::ChipReg::xid, 9);
    f.request->stateIs(Vex::Request::stop_);
    EXPECT_FALSE(f.bus->pending(*f.request));
    EXPECT_EQ(f.request->references(), held);
    Vex::activityManager()->advanceBy(1.0);
    EXPECT_TRUE(f.log->seen.empty());
    EXPECT_EQ(f.bus->counters().stopped, 1u);
    EXPECT_EQ(f.bus->counters().completed, 0u);
  }
}

TEST(SimulatedBus, ARestartReplacesTheOutcomeOnItsWay) {
  Fixture f;
  f.start(read_, Sim::ChipReg::status);
  f.start(write_, Sim::ChipReg::xid, 5);  // idle, then start again before the first outcome
  EXPECT_EQ(f.bus->pendingCount(), 1u);
  Vex::activityManager()->advanceBy(1.0);
  EXPECT_THAT(f.log->seen, ::testing::ElementsAre(Vex::Request::statusCompleted_));
  EXPECT_EQ(f.bus->counters().completed, 1u);
}

TEST(SimulatedBus, TransactionsNoChipCanTakeFailInsteadOfReachingIt) {
  struct Case {
    Hardware::IlexOp::Opcode op;
    U32 reg;
    U32 count;
  };
  // Chip registers and counts are U8, so unchecked these would wrap: register 256 to 0, 0x1FF to
  // 0xFF and count 256 to 0. The remaining case asks for no bytes at all.
  for (const Case c : {Case{read_, 256, 1}, Case{write_, 0x1FF, 1}, Case{read_, 2, 0}, Case{read_, 8, 256}}) {
    SCOPED_TRACE(testing::Message() << "reg " << c.reg << " count " << c.count);
    Fixture f;
    EXPECT_EQ(f.run(c.op, c.reg, 0, c.count), Vex::Request::statusFailed_);
    // A chip fault also reports statusFailed_; the counter and the empty log show that the bus
    // itself refused.
    EXPECT_EQ(f.bus->counters().rejected, 1u);
    EXPECT_TRUE(f.bus->chip().log().empty());
  }
}

TEST(SimulatedBus, TrimsTheWireLogAtItsLimit) {
  Fixture f(Sim::BusSettings{false, 3});
  for (int i = 0; i < 4; ++i) f.run(write_, Sim::ChipReg::xid, static_cast<U8>(i));
  // The fourth write goes past the limit of three and empties the whole log, so the fifth stands
  // alone.
  EXPECT_EQ(f.bus->chip().log().size(), 0u);
  f.run(write_, Sim::ChipReg::xid, 9);
  EXPECT_EQ(f.bus->chip().log().size(), 1u);
}

}  // namespace
