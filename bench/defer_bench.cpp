// Deferred delivery: an observer bound to an activity other than the current
// one records the change, and the next loop turn delivers it; the observer
// then replays its on-method, which now runs at once.
#include <benchmark/benchmark.h>

#include <vector>

#include "vex/activity.h"
#include "vex/attributes.h"

namespace {

#define PROBE_ATTRS(X) X(Vex::U32, level, Level)

class Probe : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<Probe> {
   public:
    VEX_ATTR_ON_METHODS(PROBE_ATTRS)
  };
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit Probe(Vex::Name name) : Entity(std::move(name)) {}
  VEX_ATTR_IDS(PROBE_ATTRS)
  VEX_ATTR_MEMBERS(PROBE_ATTRS)
};

Vex::VexType Probe::_fwkType("DeferBench::Probe", VEX_ATTR_NAMES(PROBE_ATTRS));

class Reactor : public Probe::NotifieeConst {
 public:
  explicit Reactor(Vex::ActivitySm* sm) : sm_(sm) {}
  Vex::ActivitySm* actsm() const override { return sm_; }

  void onLevel() override {
    if (vexOnAttribute(Probe::level_id)) return;
    ++reactions;
  }
  void handleNotification(Vex::ActivityConfig*) override {
    const Vex::AttributeId id = vexPendingAttribute();
    vexPendingAttributeIs(Vex::noAttribute_);
    if (id == Probe::level_id) onLevel();
  }

  Vex::U64 reactions = 0;

 private:
  Vex::ActivitySm* sm_;
};

// One machine for the whole run: the manager keeps every machine it made.
Vex::ActivitySm* benchActivity() {
  static Vex::ActivitySm* sm =
      Vex::PtrInterface::vexActivitySmFor(Vex::VFPtrInterface::allocate<Vex::ActivityConfig>("bench").ptr());
  return sm;
}

void BM_DeferAndReplay(benchmark::State& state) {
  const auto observers = static_cast<std::size_t>(state.range(0));
  Vex::ActivitySm* sm = benchActivity();
  auto probe = Vex::VFPtrInterface::allocate<Probe>("probe");
  std::vector<Vex::Ptr<Reactor>> reactors;
  for (std::size_t i = 0; i < observers; ++i) {
    auto r = Vex::VFPtrInterface::allocate<Reactor>(sm);
    r->notifierIs(probe);
    r->isRegisteredNotifieeIs(true);
    reactors.push_back(r);
  }
  Vex::activityManager()->runUntilIdle();
  Vex::U32 level = 0;
  for (auto _ : state) {
    probe->levelIs(++level);
    Vex::activityManager()->runReady();
  }
  Vex::U64 reactions = 0;
  for (const auto& r : reactors) reactions += r->reactions;
  if (reactions != observers * static_cast<Vex::U64>(state.iterations()) || sm->pendingCount() != 0)
    state.SkipWithError("a deferred notification was not delivered");
  state.SetItemsProcessed(static_cast<std::int64_t>(reactions));
}
BENCHMARK(BM_DeferAndReplay)->Arg(1)->Arg(8)->Arg(64);

}  // namespace
