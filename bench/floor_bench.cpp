// What a chip command costs the agent beside what it costs on the wire. The
// driver runs each command as the agent does (ring trace open, a chip that
// takes its execution time, so status reads come back busy, the simulated
// kernel's pauses moving virtual time), and beside its CPU per command the
// benchmark gives the command's physical floor on a 100 kHz SMBus, computed
// from the transactions the command issued and the pauses it took, and the
// ratio of the two.
//
// The driver's CPU per command (cpu_us) is the agent's own share: the
// command's CPU time (total_us) less that of a replay of its transactions
// and pauses through a simulated bus of its own and the same loop, without
// a driver (sim_us). So what the simulated chip, bus and kernel cost, and
// the loop's work of reporting each outcome, are not counted against the
// driver. Both are timed on the thread's CPU clock, so that what else the
// machine runs meanwhile does not count either.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bus_floor.h"
#include "driver_inputs.h"
#include "kel/kel_sm.h"

namespace {

// Commands timed together: an iteration of the benchmark is this many
// commands and as many replays.
constexpr int kBatch = 32;

// The chip's wire log holds what one command puts there, and a little
// more: a long one only weighs on the cache when many chips run.
constexpr std::size_t kLogEntries = 64;

// Its inputs bring the simulated kernel the driver pauses through.
struct Driver {
  TestSupport::DriverInputs in{Sim::ChipSettings{}, Sim::BusSettings{false, kLogEntries}};
  Vex::Ptr<Kel::KelSm> sm;

  Driver() {
    in.wireResetLine();
    in.config->resetWaitIs(0.01);
    sm = in.build();
    for (int steps = 0; !ready() && steps < 100000; ++steps) Vex::activityManager()->advanceBy(0.001);
  }
  ~Driver() { sm = nullptr; }
  bool ready() const { return BusFloor::ready(in, *sm); }
  void start(Kel::KelCmd cmd, Kel::KelSm::ResponseCallback callback, Vex::U8 requestBytes) {
    // A client's command always names its directory; none exists here, so
    // the answer is read and then dropped.
    if (cmd == Kel::authM_) sm->currentRequestDirNameIs("bench");
    sm->doCall(cmd, 7, cmd == Kel::authM_, requestBytes, callback);
  }
  // One command from doCall to its outcome, straight from one wake-up to the
  // next; false when it did not succeed.
  bool run(Kel::KelCmd cmd, Kel::KelSm::ResponseCallback callback, Vex::U8 requestBytes) {
    start(cmd, callback, requestBytes);
    Vex::Clock* clock = Vex::activityManager()->clock().ptr();
    for (int steps = 0; sm->responseState() == Kel::busy_ && steps < 100000; ++steps)
      Vex::activityManager()->advanceTo(clock->nextWakeUp());
    // The driver is back in idle by then, ready for the next command.
    return sm->responseState() == Kel::success_ && ready();
  }
};

void BM_CommandAgainstTheBusFloor(benchmark::State& state, Kel::KelCmd cmd, Kel::KelSm::ResponseCallback callback,
                                  Vex::U8 requestBytes) {
  BusFloor::RingTrace ring;
  if (!ring.opened()) {
    state.SkipWithError("the ring trace did not open");
    return;
  }
  Driver d;
  if (!d.ready()) {
    state.SkipWithError("the driver did not come up");
    return;
  }
  for (Vex::U8 i = 0; i < requestBytes; ++i) d.sm->requestBufferIs(Kel::KelSm::RequestIndex(i), Vex::U8(i + 1));

  // One command, outside the timing, tells its wire, its floor and its
  // ring trace records.
  d.in.chip().clearLog();
  d.in.kernel.clearRecords();
  const std::size_t recordsBefore = ring.records();
  const double start = Vex::now();
  if (!d.run(cmd, callback, requestBytes)) {
    state.SkipWithError("the command did not succeed");
    return;
  }
  const std::size_t ringRecords = ring.records() - recordsBefore;
  const double pausesUs = BusFloor::pausedUs(d.in.kernel);
  const double floor = BusFloor::floorUs(d.in.chip(), pausesUs);
  const auto transactions = static_cast<double>(d.in.chip().log().size());
  const auto busyReads = static_cast<double>(BusFloor::busyReads(d.in.chip()));
  std::vector<BusFloor::Step> steps = BusFloor::stepsOf(d.in.chip(), start);
  if (static_cast<double>(BusFloor::pausesOf(steps)) != pausesUs) {
    state.SkipWithError("the gaps on the wire are not the pauses the driver took");
    return;
  }

  // The replay must put the same wire, busy polls included, as the command.
  BusFloor::Replay replay(d.in.chip().settings(), d.in.bus->settings(), std::move(steps));
  if (!replay.run() || !BusFloor::sameWire(d.in.chip(), replay.chip())) {
    state.SkipWithError("the replay does not put the command's wire");
    return;
  }

  double totalUs = 0;
  double simUs = 0;
  for (auto _ : state) {
    // A batch of commands, then a batch of their replays, each timed on
    // the thread's CPU clock as a whole (one reading costs about what a
    // command does).
    bool ok = true;
    bool replayed = true;
    const double t0 = BusFloor::threadCpuUs();
    for (int i = 0; i < kBatch && ok; ++i) ok = d.run(cmd, callback, requestBytes);
    const double t1 = BusFloor::threadCpuUs();
    for (int i = 0; i < kBatch && replayed; ++i) replayed = replay.run();
    const double t2 = BusFloor::threadCpuUs();
    totalUs += t1 - t0;
    simUs += t2 - t1;
    if (!ok || !replayed) {
      state.SkipWithError(ok ? "the replay did not complete" : "the command did not succeed");
      return;
    }
  }
  const auto n = static_cast<double>(state.iterations()) * kBatch;
  const double cpu = (totalUs - simUs) / n;
  state.counters["cpu_us"] = cpu;
  state.counters["sim_us"] = simUs / n;
  state.counters["total_us"] = totalUs / n;
  state.counters["floor_us"] = floor;
  state.counters["ratio_pct"] = 100.0 * cpu / floor;
  state.counters["total_pct"] = 100.0 * totalUs / n / floor;
  state.counters["transactions"] = transactions;
  state.counters["busy_reads"] = busyReads;
  state.counters["ring_records"] = static_cast<double>(ringRecords);
}
// With repetitions, the least of them is given too: on a busy machine the
// least is the one the others disturbed least.
double least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK_CAPTURE(BM_CommandAgainstTheBusFloor, version, Kel::m2Information_, Kel::KelSm::m2Information_, 0)
    ->ComputeStatistics("min", least);
BENCHMARK_CAPTURE(BM_CommandAgainstTheBusFloor, randomNumber, Kel::genRandomNumber_, Kel::KelSm::rng_, 0)
    ->ComputeStatistics("min", least);
BENCHMARK_CAPTURE(BM_CommandAgainstTheBusFloor, authM, Kel::authM_, Kel::KelSm::auth_, 16)
    ->ComputeStatistics("min", least);

// The cost per command with many chips busy in one loop, ring trace open:
// each chip runs one authM command at a time, started again as soon as the
// last one ended. Simulation included: what matters here is that it does
// not grow with the number of chips.
void BM_CommandWithBusyChips(benchmark::State& state) {
  const auto chips = static_cast<std::size_t>(state.range(0));
  BusFloor::RingTrace ring;
  if (!ring.opened()) {
    state.SkipWithError("the ring trace did not open");
    return;
  }
  // Each driver's inputs put their simulated kernel in place over the one
  // before, so the drivers must go in the reverse order.
  struct Drivers : std::vector<std::unique_ptr<Driver>> {
    ~Drivers() {
      while (!empty()) pop_back();
    }
  } drivers;
  for (std::size_t i = 0; i < chips; ++i) {
    drivers.push_back(std::make_unique<Driver>());
    if (!drivers.back()->ready()) {
      state.SkipWithError("a driver did not come up");
      return;
    }
    for (Vex::U8 b = 0; b < 16; ++b) drivers.back()->sm->requestBufferIs(Kel::KelSm::RequestIndex(b), Vex::U8(b + 1));
  }
  Vex::Clock* clock = Vex::activityManager()->clock().ptr();
  std::size_t commands = 0;
  for (auto _ : state) {
    for (auto& d : drivers) d->start(Kel::authM_, Kel::KelSm::auth_, 16);
    for (int steps = 0; steps < 1000000; ++steps) {
      bool busy = false;
      for (auto& d : drivers) busy = busy || d->sm->responseState() == Kel::busy_;
      if (!busy) break;
      Vex::activityManager()->advanceTo(clock->nextWakeUp());
    }
    for (auto& d : drivers) {
      if (d->sm->responseState() != Kel::success_) {
        state.SkipWithError("a command did not succeed");
        return;
      }
      ++commands;
    }
  }
  state.counters["chips"] = static_cast<double>(chips);
  state.counters["perCommand"] =
      benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CommandWithBusyChips)->Arg(1)->Arg(8)->Arg(64)->Arg(256)->ComputeStatistics("min", least);

}  // namespace
