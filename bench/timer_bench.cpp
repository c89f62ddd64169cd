// The loop in virtual time firing K timers, each at its own time, armed in
// an order that is not their time order; and the loop carrying many chips
// busy at once, where one wake-up must not cost in proportion to the chips.
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/simulated_bus.h"
#include "vex/activity.h"

namespace {

class Alarm : public Vex::Clock::NotifieeConst {
 public:
  explicit Alarm(Vex::U64* fired) : fired_(fired) {}
  void onTime() override { ++*fired_; }

 private:
  Vex::U64* fired_;
};

void BM_FireTimers(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  constexpr double kStep = 0.001;
  Vex::U64 fired = 0;
  std::vector<Vex::Ptr<Alarm>> alarms;
  for (std::size_t i = 0; i < k; ++i) {
    auto a = Vex::VFPtrInterface::allocate<Alarm>(&fired);
    a->timeMinIs(Vex::infinity);  // registered disarmed: armed in each round
    a->notifierIs(Vex::activityManager()->clock());
    a->isRegisteredNotifieeIs(true);
    alarms.push_back(a);
  }
  // 7919 is prime, so for any K below it this visits every slot once, out of
  // order.
  auto slot = [k](std::size_t i) { return (i * 7919) % k; };
  for (auto _ : state) {
    const double base = Vex::now();
    for (std::size_t i = 0; i < k; ++i) alarms[i]->timeMinIs(base + kStep * static_cast<double>(slot(i) + 1));
    Vex::activityManager()->advanceTo(base + kStep * static_cast<double>(k));
  }
  if (fired != k * static_cast<Vex::U64>(state.iterations())) state.SkipWithError("a timer did not fire");
  state.SetItemsProcessed(static_cast<std::int64_t>(fired));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FireTimers)->RangeMultiplier(8)->Range(1, 512)->Complexity();

// N chips busy at once, each on its own simulated bus: each starts its next
// transaction from the completion of the one before, and holds a command
// time-out armed a second ahead, re-armed per transaction, as a driver does.
// One iteration is one bus transaction time, in which every chip does one;
// perTransaction is what one chip's transaction costs the loop, which should
// grow with the logarithm of N at most.
class BusyChip : public Hardware::IlexRequest::NotifieeConst {
 public:
  BusyChip(const Vex::Name& name, Vex::U64* done)
      : bus_(Vex::VFPtrInterface::allocate<Sim::SimulatedBus>(name, Sim::ChipSettings{}, Sim::BusSettings{false, 64})),
        request_(bus_->newRequest()),
        timeout_(Vex::VFPtrInterface::allocate<Alarm>(&timeouts_)),
        done_(done) {
    notifierIs(request_);
    isRegisteredNotifieeIs(true);
    timeout_->timeMinIs(Vex::infinity);
    timeout_->notifierIs(Vex::activityManager()->clock());
    timeout_->isRegisteredNotifieeIs(true);
  }
  ~BusyChip() override {
    isRegisteredNotifieeIs(false);
    timeout_->isRegisteredNotifieeIs(false);
  }
  void start() {
    timeout_->timeMinIs(Vex::now() + 1.0);
    request_->stateIs(Vex::Request::idle_);
    request_->doMakeOp(Hardware::IlexOp::write_, Smbus::IlexAddress(Sim::ChipReg::xid), &byte_, 1, 1, 1, 0);
    request_->stateIs(Vex::Request::start_);
  }
  void onStatus() override {
    if (request_->status() != Vex::Request::statusCompleted_) return;
    ++*done_;
    if (running) start();
  }
  Vex::U64 timeouts() const { return timeouts_; }
  bool running = true;

 private:
  Vex::Ptr<Sim::SimulatedBus> bus_;
  Vex::Ptr<Hardware::IlexRequest> request_;
  Vex::U64 timeouts_ = 0;
  Vex::Ptr<Alarm> timeout_;
  Vex::U64* done_;
  Vex::U8 byte_ = 1;
};

void BM_BusyChips(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Vex::U64 done = 0;
  std::vector<Vex::Ptr<BusyChip>> chips;
  for (std::size_t i = 0; i < n; ++i) {
    chips.push_back(Vex::VFPtrInterface::allocate<BusyChip>(Vex::format("bus%zu", i), &done));
    chips.back()->start();
  }
  // One bus transaction of one byte lasts this long.
  Sim::SimulatedChip model;
  const double step = model.busTime(Sim::Direction::write_, 1);
  for (auto _ : state) Vex::activityManager()->advanceBy(step);
  const Vex::U64 transactions = done;
  for (auto& c : chips) c->running = false;
  Vex::activityManager()->advanceBy(step);
  if (transactions < n * static_cast<Vex::U64>(state.iterations()) / 2) state.SkipWithError("the chips fell behind");
  for (auto& c : chips)
    if (c->timeouts() != 0) state.SkipWithError("a command timed out");
  state.counters["perTransaction"] =
      benchmark::Counter(static_cast<double>(transactions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BusyChips)->RangeMultiplier(4)->Range(1, 1024)->Complexity();

}  // namespace
