// A chip driver's command round on the simulated bus: from doCall to the
// outcome, every transaction started from the completion of the one before,
// each completion reported from the loop once its bus time has passed (virtual
// time).
#include <benchmark/benchmark.h>

#include "driver_inputs.h"
#include "kel/kel_sm.h"
#include "vex/activity.h"

namespace {

struct Driver {
  TestSupport::DriverInputs in{TestSupport::promptChip(), Sim::BusSettings{false, 4096}};
  Vex::Ptr<Kel::KelSm> sm;

  Driver() {
    // The inputs' simulated kernel takes the pauses in virtual time, which
    // costs no real time; it keeps no records, so a long run stays small.
    in.kernel.recordLimitIs(0);
    in.wireResetLine();
    in.config->resetWaitIs(0.01);
    sm = in.build();
    // The reset pulse, then the start-up checks.
    for (int steps = 0; !ready() && steps < 1000; ++steps) Vex::activityManager()->advanceBy(0.001);
  }
  ~Driver() { sm = nullptr; }
  bool ready() const { return sm->agentState() == Kel::KelSm::idle_ && in.status->checksComplete(); }
};

void BM_DriverCommand(benchmark::State& state) {
  Driver d;
  if (!d.ready()) {
    state.SkipWithError("the driver did not come up");
    return;
  }
  const auto requestBytes = static_cast<Vex::U8>(state.range(0));
  for (Vex::U8 i = 0; i < requestBytes; ++i) d.sm->requestBufferIs(Kel::KelSm::RequestIndex(i), Vex::U8(i + 1));
  // A client's call names its directory; none is there, so no answer is written.
  d.sm->currentRequestDirNameIs("bench");
  const Vex::U64 completedBefore = d.in.bus->counters().completed;
  for (auto _ : state) {
    d.sm->doCall(Kel::authM_, 7, true, requestBytes, Kel::KelSm::auth_);
    // Straight from one bus completion to the next.
    Vex::Clock* clock = Vex::activityManager()->clock().ptr();
    for (int steps = 0; d.sm->responseState() == Kel::busy_ && steps < 1000; ++steps) {
      Vex::activityManager()->advanceTo(clock->nextWakeUp());
    }
    if (d.sm->responseState() != Kel::success_) {
      state.SkipWithError("the command did not succeed");
      return;
    }
  }
  // Per command: the bus counts every transaction since it was made, the
  // start-up's included, so only the timed commands' are counted here.
  if (state.iterations() > 0)
    state.counters["transactions"] = static_cast<double>(d.in.bus->counters().completed - completedBefore) /
                                     static_cast<double>(state.iterations());
}
BENCHMARK(BM_DriverCommand)->Arg(0)->Arg(3)->Arg(64);

}  // namespace
