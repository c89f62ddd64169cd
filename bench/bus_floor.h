// What the benchmarks against the bus floor share: the physical floor of a
// command on a 100 kHz SMBus, the ring trace the agent runs with, the
// thread's CPU clock, when a driver is ready for a command, a counter of a
// request's outcomes, and the simulation's own part of a command (its
// transactions replayed through a simulated bus with no driver), which the
// driver's figures leave out.
#pragma once

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_inputs.h"
#include "hardware/ilex.h"
#include "kel/kel_sm.h"
#include "kernel/kernel.h"
#include "ringlog/ringlog.h"
#include "sim/simulated_bus.h"
#include "sim/simulated_kernel.h"
#include "vex/activity.h"
#include "watch.h"

namespace BusFloor {

// A 100 kHz SMBus: a byte write, a byte read and a block read of r bytes.
constexpr double writeByteUs = 283;
constexpr double readByteUs = 381;
inline double blockReadUs(unsigned r) { return 291 + 90.0 * r; }

// The pauses the kernel recorded, in microseconds.
inline double pausedUs(const Sim::SimulatedKernel& kernel) {
  double us = 0;
  for (auto p : kernel.pauses()) us += p;
  return us;
}

// The floor of what the chip log holds, plus the pauses taken meanwhile.
inline double floorUs(const Sim::SimulatedChip& chip, double pausesUs) {
  double us = pausesUs;
  for (const auto& e : chip.log()) {
    if (e.direction == Sim::Direction::write_)
      us += writeByteUs;
    else
      us += e.count == 1 ? readByteUs : blockReadUs(e.count);
  }
  return us;
}

// Status reads the chip answered busy.
inline unsigned busyReads(const Sim::SimulatedChip& chip) {
  unsigned n = 0;
  for (const auto& e : chip.log())
    if (e.direction == Sim::Direction::read_ && e.reg == Sim::ChipReg::status && e.bytes.size() == 1 &&
        e.bytes[0] == Sim::ChipStatus::busy)
      ++n;
  return n;
}

// The CPU this thread has used, in microseconds: what the machine does
// besides does not count.
inline double threadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

// The driver sits idle with its start-up checks complete and nothing in
// flight on its bus.
inline bool ready(const TestSupport::DriverInputs& in, const Kel::KelSm& sm) {
  return sm.agentState() == Kel::KelSm::idle_ && in.status->checksComplete() && in.bus->pendingCount() == 0;
}

// The ring trace of a run, in a private folder, removed at the end.
class RingTrace {
 public:
  RingTrace() {
    char folder[] = "/tmp/kel-bench-ring-XXXXXX";
    if (mkdtemp(folder)) folder_ = folder;
    if (!folder_.empty()) opened_ = Ringlog::initialize(file().c_str(), nullptr, nullptr, 0).opened;
  }
  ~RingTrace() {
    Ringlog::shutdown();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  RingTrace(const RingTrace&) = delete;
  RingTrace& operator=(const RingTrace&) = delete;
  bool opened() const { return opened_; }
  // The records the file holds now (slow: it reads the whole file).
  std::size_t records() const {
    Ringlog::RingReader reader;
    if (!reader.open(file())) return 0;
    std::size_t n = 0;
    for (Ringlog::Record r; reader.next(r);) ++n;
    return n;
  }

 private:
  std::string file() const { return folder_ + "/Kel.rl"; }
  std::string folder_;
  bool opened_ = false;
};

// One transaction of a command as the wire saw it, and the pause taken
// before it started.
struct Step {
  Sim::Direction direction = Sim::Direction::write_;
  Vex::U8 reg = 0;
  Vex::U8 value = 0;
  Vex::U8 count = 1;
  Vex::U32 pauseUs = 0;
};

// The steps of what the chip log holds, for a command that started at
// `start`. In virtual time a transaction starts the instant the one before
// ended unless a pause came between, so the gaps in the log are the pauses.
inline std::vector<Step> stepsOf(const Sim::SimulatedChip& chip, double start) {
  std::vector<Step> steps;
  double free = start;
  for (const auto& e : chip.log()) {
    Step s;
    s.direction = e.direction;
    s.reg = e.reg;
    s.value = e.value;
    s.count = e.count;
    const double gapUs = (e.time - free) * 1e6;
    s.pauseUs = gapUs > 0.5 ? static_cast<Vex::U32>(std::lround(gapUs)) : 0;
    steps.push_back(s);
    free = e.time + chip.busTime(e.direction, e.count);
  }
  return steps;
}

inline Vex::U64 pausesOf(const std::vector<Step>& steps) {
  Vex::U64 us = 0;
  for (const Step& s : steps) us += s.pauseUs;
  return us;
}

// Counts the outcomes a request reports, as a driver's watcher hears them.
class Outcomes : public Hardware::IlexRequest::NotifieeConst {
 public:
  void onStatus() override { ++heard; }
  Vex::U64 heard = 0;
};

// The simulation's part of a command: its transactions, each after the
// pause the driver took before it (through the kernel seam, as the driver's
// pauses go), on a simulated bus and chip of their own, each outcome
// reported from the loop to one observer that only counts it. Everything
// the command costs beyond this is the driver's.
class Replay {
 public:
  Replay(Sim::ChipSettings chip, Sim::BusSettings bus, std::vector<Step> steps)
      : bus_(Vex::VFPtrInterface::allocate<Sim::SimulatedBus>("replay", std::move(chip), bus)),
        request_(bus_->newRequest()),
        outcomes_(TestSupport::watch<Outcomes>(request_)),
        steps_(std::move(steps)) {}
  ~Replay() { outcomes_->isRegisteredNotifieeIs(false); }
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // False when a transaction did not complete.
  bool run() {
    Vex::ActivityManager* loop = Vex::activityManager();
    Vex::Clock* clock = loop->clock().ptr();
    for (const Step& s : steps_) {
      if (s.pauseUs != 0) Kernel::interface().usleep(s.pauseUs);
      request_->stateIs(Vex::Request::idle_);
      data_[0] = s.value;
      const auto op = s.direction == Sim::Direction::write_ ? Hardware::IlexOp::write_ : Hardware::IlexOp::read_;
      request_->doMakeOp(op, Smbus::IlexAddress(s.reg), data_, s.count, 1, 1, 0);
      request_->stateIs(Vex::Request::start_);
      for (int turns = 0; request_->status() == Vex::Request::statusRunning_ && turns < 1000; ++turns)
        loop->advanceTo(clock->nextWakeUp());
      if (request_->status() != Vex::Request::statusCompleted_) return false;
    }
    return true;
  }

  Sim::SimulatedChip& chip() { return bus_->chip(); }
  Vex::U64 outcomes() const { return outcomes_->heard; }

 private:
  Vex::Ptr<Sim::SimulatedBus> bus_;
  Vex::Ptr<Hardware::IlexRequest> request_;
  Vex::Ptr<Outcomes> outcomes_;
  std::vector<Step> steps_;
  Vex::U8 data_[256] = {};
};

// Whether two chip logs show the same wire: the same transactions with the
// same outcomes, and the same status and echoed-id bytes (so the replay saw
// as many busy polls as the command).
inline bool sameWire(const Sim::SimulatedChip& a, const Sim::SimulatedChip& b) {
  if (a.log().size() != b.log().size()) return false;
  for (std::size_t i = 0; i < a.log().size(); ++i) {
    const auto& x = a.log()[i];
    const auto& y = b.log()[i];
    if (x.direction != y.direction || x.reg != y.reg || x.value != y.value || x.count != y.count ||
        x.outcome != y.outcome)
      return false;
    if (x.direction == Sim::Direction::read_ && x.reg < Sim::ChipReg::data && x.bytes != y.bytes) return false;
  }
  return true;
}

}  // namespace BusFloor
