// The loop in virtual time firing K timers, each at its own time, armed in
// an order that is not their time order.
#include <benchmark/benchmark.h>

#include <vector>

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

}  // namespace
