// The call queue with many calls waiting: one call queued (a hash lookup, a
// descent of the ordered tree for its number, an insertion into each
// collection) and one taken for service (the leftmost entry, and its key),
// so that the queue stays as long as it was. Reported per call, at 10,
// 1 000, 10 000 and 100 000 waiting calls, side by side in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver_inputs.h"
#include "kel/kel_sm.h"

namespace {

void BM_QueueEnqueueAndTake(benchmark::State& state) {
  // No reset line: the driver waits for its chip, its checks never
  // complete, and the calls wait.
  TestSupport::DriverInputs in;
  Vex::Ptr<Kel::KelSm> sm = in.build();
  const auto waiting = static_cast<std::size_t>(state.range(0));
  std::size_t next = 0;
  for (; next < waiting; ++next) sm->doEnqCall(Kel::authM_, "request" + std::to_string(next), "dir");
  // Each call gets a fresh key, made where a request's name would be: in
  // hand, not fetched from a cold table.
  std::uint64_t k = 0;
  char key[32];
  for (auto _ : state) {
    const int n = std::snprintf(key, sizeof key, "new%llu", static_cast<unsigned long long>(k++));
    sm->doEnqCall(Kel::authM_, Vex::String8(key, static_cast<std::size_t>(n)), "dir");
    // What serving a call does to the queue.
    Vex::Ptr<Kel::DefferedCall> call = sm->pendingCallsDeq();
    sm->pendingCallsDictDel(call->callbackArg());
    benchmark::DoNotOptimize(call);
  }
  if (sm->pendingCallsCount() != waiting || sm->pendingCallsDictCount() != waiting)
    state.SkipWithError("the queue did not keep its length");
  state.counters["waiting"] = static_cast<double>(waiting);
  state.counters["perCall"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueueEnqueueAndTake)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
