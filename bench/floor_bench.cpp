// What a chip command costs the agent beside what it costs on the wire. The
// driver runs each command as the agent does (ring trace open, a chip that
// takes its execution time, so status reads come back busy, the simulated
// kernel's pauses moving virtual time), and beside its CPU per command the
// benchmark gives the command's physical floor on a 100 kHz SMBus, computed
// from the transactions the command issued and the pauses it took, and the
// ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver_inputs.h"
#include "kel/kel_sm.h"
#include "ringlog/ringlog.h"

namespace {

// A 100 kHz SMBus: a byte write, a byte read and a block read of r bytes.
constexpr double writeByteUs = 283;
constexpr double readByteUs = 381;
double blockReadUs(unsigned r) { return 291 + 90.0 * r; }

// The floor of what the chip log holds, plus the pauses taken meanwhile.
double floorUs(const Sim::SimulatedChip& chip, double pausesUs) {
  double us = pausesUs;
  for (const auto& e : chip.log()) {
    if (e.direction == Sim::Direction::write_)
      us += writeByteUs;
    else
      us += e.count == 1 ? readByteUs : blockReadUs(e.count);
  }
  return us;
}

// The ring trace of a run, in a private folder.
class RingTrace {
 public:
  RingTrace() {
    char folder[] = "/tmp/kel-bench-floor-XXXXXX";
    if (mkdtemp(folder)) folder_ = folder;
    if (!folder_.empty()) opened_ = Ringlog::initialize((folder_ + "/Kel.rl").c_str(), nullptr, nullptr, 0).opened;
  }
  ~RingTrace() {
    Ringlog::shutdown();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  bool opened() const { return opened_; }

 private:
  std::string folder_;
  bool opened_ = false;
};

// Its inputs bring the simulated kernel the driver pauses through.
struct Driver {
  TestSupport::DriverInputs in{Sim::ChipSettings{}, Sim::BusSettings{false, 4096}};
  Vex::Ptr<Kel::KelSm> sm;

  Driver() {
    in.wireResetLine();
    in.config->resetWaitIs(0.01);
    sm = in.build();
    for (int steps = 0; !ready() && steps < 100000; ++steps) Vex::activityManager()->advanceBy(0.001);
  }
  ~Driver() { sm = nullptr; }
  bool ready() const {
    return sm->agentState() == Kel::KelSm::idle_ && in.status->checksComplete() && in.bus->pendingCount() == 0;
  }
  // One command from doCall to its outcome, straight from one wake-up to the
  // next; false when it did not succeed.
  bool run(Kel::KelCmd cmd, Kel::KelSm::ResponseCallback callback, Vex::U8 requestBytes) {
    // A client's command always names its directory; none exists here, so
    // the answer is read and then dropped.
    if (cmd == Kel::authM_) sm->currentRequestDirNameIs("bench");
    sm->doCall(cmd, 7, cmd == Kel::authM_, requestBytes, callback);
    Vex::Clock* clock = Vex::activityManager()->clock().ptr();
    for (int steps = 0; sm->responseState() == Kel::busy_ && steps < 100000; ++steps)
      Vex::activityManager()->advanceTo(clock->nextWakeUp());
    // The driver is back in idle by then, ready for the next command.
    return sm->responseState() == Kel::success_ && ready();
  }
  double pausesUs() const {
    double us = 0;
    for (auto p : in.kernel.pauses()) us += p;
    return us;
  }
};

void BM_CommandAgainstTheBusFloor(benchmark::State& state, Kel::KelCmd cmd, Kel::KelSm::ResponseCallback callback,
                                  Vex::U8 requestBytes) {
  RingTrace ring;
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
  // One command, outside the timing, tells its floor.
  d.in.chip().clearLog();
  d.in.kernel.clearRecords();
  if (!d.run(cmd, callback, requestBytes)) {
    state.SkipWithError("the command did not succeed");
    return;
  }
  const double floor = floorUs(d.in.chip(), d.pausesUs());
  const double transactions = static_cast<double>(d.in.chip().log().size());

  double spentUs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = d.run(cmd, callback, requestBytes);
    spentUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("the command did not succeed");
      return;
    }
  }
  const double perCommandUs = spentUs / static_cast<double>(state.iterations());
  state.counters["cpu_us"] = perCommandUs;
  state.counters["floor_us"] = floor;
  state.counters["ratio_pct"] = 100.0 * perCommandUs / floor;
  state.counters["transactions"] = transactions;
}
BENCHMARK_CAPTURE(BM_CommandAgainstTheBusFloor, version, Kel::m2Information_, Kel::KelSm::m2Information_, 0);
BENCHMARK_CAPTURE(BM_CommandAgainstTheBusFloor, randomNumber, Kel::genRandomNumber_, Kel::KelSm::rng_, 0);
BENCHMARK_CAPTURE(BM_CommandAgainstTheBusFloor, authM, Kel::authM_, Kel::KelSm::auth_, 16);

// The cost per command with many chips busy in one loop: each chip runs one
// command at a time, started again as soon as the last one ended.
void BM_CommandWithBusyChips(benchmark::State& state) {
  const auto chips = static_cast<std::size_t>(state.range(0));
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
  }
  Vex::Clock* clock = Vex::activityManager()->clock().ptr();
  std::size_t commands = 0;
  for (auto _ : state) {
    for (auto& d : drivers) {
      d->sm->currentRequestDirNameIs("bench");
      d->sm->doCall(Kel::authM_, 7, true, 16, Kel::KelSm::auth_);
    }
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
  state.counters["perCommand"] =
      benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CommandWithBusyChips)->Arg(1)->Arg(8)->Arg(64)->Arg(256);

}  // namespace
