// One ring trace record as the driver writes them (a state change: a name
// and two texts), into a file of the default size in a private folder.
#include <benchmark/benchmark.h>

#include <string>

#include "bus_floor.h"
#include "ringlog/ringlog.h"

namespace {

void BM_RingTraceRecord(benchmark::State& state) {
  BusFloor::RingTrace ring;
  if (!ring.opened()) {
    state.SkipWithError("the ring trace did not open");
    return;
  }
  const std::string name = "FixedSystem";
  for (auto _ : state) {
    RINGLOG_AT("KelSm", ("State Change:", " ", "==>"), "ppp", name, "idle", "call");
  }
}
BENCHMARK(BM_RingTraceRecord);

}  // namespace
