// Vex::HashMap with the keys the state database uses: entity names.
#include <benchmark/benchmark.h>

#include <vector>

#include "vex/collections.h"

namespace {

using Map = Vex::HashMap<Vex::Name, Vex::U32>;

// Names shaped like the tree's entries, all distinct.
std::vector<Vex::Name> names(std::size_t n) {
  std::vector<Vex::Name> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(Vex::format("Supervisor%zu/kel%zu", i / 4, i % 4));
  return out;
}

Map filled(const std::vector<Vex::Name>& keys) {
  Map m;
  for (std::size_t i = 0; i < keys.size(); ++i) m.insert(keys[i], static_cast<Vex::U32>(i));
  return m;
}

// Builds a map of N entries from empty; its teardown is part of each round.
void BM_HashMapInsert(benchmark::State& state) {
  const auto keys = names(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Map m = filled(keys);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashMapInsert)->Arg(8)->Arg(64)->Arg(512);

// One lookup of a present key per round, going round all the keys.
void BM_HashMapFind(benchmark::State& state) {
  const auto keys = names(static_cast<std::size_t>(state.range(0)));
  const Map m = filled(keys);
  std::size_t i = 0;
  Vex::U64 found = 0;
  for (auto _ : state) {
    const Vex::U32* v = m.find(keys[i]);
    benchmark::DoNotOptimize(v);
    found += v != nullptr;
    if (++i == keys.size()) i = 0;
  }
  if (found != static_cast<Vex::U64>(state.iterations())) state.SkipWithError("a present key was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashMapFind)->Arg(8)->Arg(64)->Arg(512);

// A whole walk per round. Each step looks its key up again, which is what
// lets entries change under a walk.
void BM_HashMapWalk(benchmark::State& state) {
  const auto keys = names(static_cast<std::size_t>(state.range(0)));
  const Map m = filled(keys);
  for (auto _ : state) {
    Vex::U64 sum = 0;
    m.forEach([&](const Vex::Name&, Vex::U32 v) { sum += v; });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashMapWalk)->Arg(8)->Arg(64)->Arg(512);

}  // namespace
