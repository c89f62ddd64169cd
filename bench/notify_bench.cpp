// The notification walk: one attribute change told to every observer of an
// entity, over the walk's snapshot.
#include <benchmark/benchmark.h>

#include <vector>

#include "vex/attributes.h"
#include "vex/entity.h"
#include "watch.h"

namespace {

#define METER_ATTRS(X) X(Vex::U32, level, Level)

class Meter : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<Meter> {
   public:
    VEX_ATTR_ON_METHODS(METER_ATTRS)
  };
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit Meter(Vex::Name name) : Entity(std::move(name)) {}
  VEX_ATTR_IDS(METER_ATTRS)
  VEX_ATTR_MEMBERS(METER_ATTRS)
};

Vex::VexType Meter::_fwkType("NotifyBench::Meter", VEX_ATTR_NAMES(METER_ATTRS));

// Does as little as an observer can, so that the walk itself is measured.
class Counter : public Meter::NotifieeConst {
 public:
  void onLevel() override { ++calls; }
  Vex::U64 calls = 0;
};

// A meter and that many counters registered with it, in order.
struct Observed {
  explicit Observed(std::size_t observers) : meter(Vex::VFPtrInterface::allocate<Meter>("meter")) {
    for (std::size_t i = 0; i < observers; ++i) counters.push_back(TestSupport::watch<Counter>(meter));
  }
  Vex::Ptr<Meter> meter;
  std::vector<Vex::Ptr<Counter>> counters;
};

void BM_NotifyObservers(benchmark::State& state) {
  const auto observers = static_cast<std::size_t>(state.range(0));
  Observed observed(observers);
  auto& meter = observed.meter;
  auto& counters = observed.counters;
  Vex::U32 level = 0;
  for (auto _ : state) {
    meter->levelIs(++level);  // a new value each time: an unchanged one tells nobody
    benchmark::ClobberMemory();
  }
  Vex::U64 told = 0;
  for (const auto& c : counters) told += c->calls;
  if (told != observers * static_cast<Vex::U64>(state.iterations())) state.SkipWithError("an observer was not told");
  state.SetItemsProcessed(static_cast<std::int64_t>(told));
}
BENCHMARK(BM_NotifyObservers)->Arg(1)->Arg(8)->Arg(64);

// One observer of a long list leaves it and comes back (a watcher switched
// off and on). It rejoins at the tail, where a search from the head would
// find it last: the cost must not grow with the list.
void BM_LeaveAndRejoinALongList(benchmark::State& state) {
  const auto observers = static_cast<std::size_t>(state.range(0));
  Observed observed(observers);
  Counter* mover = observed.counters.front().ptr();
  for (auto _ : state) {
    mover->isRegisteredNotifieeIs(false);
    mover->isRegisteredNotifieeIs(true);
    benchmark::ClobberMemory();
  }
  if (observed.meter->vexNotifierList()->count() != observers) state.SkipWithError("the list lost an observer");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LeaveAndRejoinALongList)->RangeMultiplier(8)->Range(8, 4096)->Complexity();

}  // namespace
