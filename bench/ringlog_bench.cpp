// One ring trace record as the driver writes them (a state change: a name
// and two texts), into a file of the default size in a private folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ringlog/ringlog.h"

namespace {

void BM_RingTraceRecord(benchmark::State& state) {
  char folder[] = "/tmp/kel-bench-ringlog-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no folder for the ring trace");
    return;
  }
  const std::string file = std::string(folder) + "/Kel.rl";
  if (!Ringlog::initialize(file.c_str(), nullptr, nullptr, 0).opened) {
    state.SkipWithError("the ring trace did not open");
    std::filesystem::remove_all(folder);
    return;
  }
  const std::string name = "FixedSystem";
  for (auto _ : state) {
    RINGLOG_AT("KelSm", ("State Change:", " ", "==>"), "ppp", name, "idle", "call");
  }
  Ringlog::shutdown();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RingTraceRecord);

}  // namespace
