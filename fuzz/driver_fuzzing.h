// What the driver fuzzers share: one simulated world per process, a budget
// of loop turns, the steps an input takes between chip answers, and the
// checks of what a driver must keep to whatever its chip answers or its
// configuration says.
//
// The world is made at the first input and kept: virtual time, log and
// trace sinks that drop what they get, and the ring trace open as the agent
// runs it, in the private folder of a simulated kernel that stands behind
// the kernel seam between inputs (each input says whether the trace and the
// ring trace are written). Each input builds one driver on its own simulated
// chip, bus and kernel (a pause moves virtual time on) and starts from the
// same point, so that it replays alone.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "driver_inputs.h"
#include "fuzz_check.h"
#include "kel/kel_trace.h"
#include "kernel/kernel.h"
#include "ringlog/ringlog.h"
#include "scoped_env.h"
#include "sim/simulated_kernel.h"
#include "vex/log.h"
#include "vex/trace.h"

namespace Fuzz {

using Vex::U32;
using Vex::U8;

class World : Vex::LogSink, Vex::TraceSink {
 public:
  // Destroyed at exit: the ring trace is closed, the kernel's folder removed.
  static World& instance() {
    static World world;
    return world;
  }

  // Every input starts at virtual time 0: nothing is armed between inputs
  // (see endInput).
  void startInput() { Vex::activityManager()->clock()->timePassedTo(0.0); }

  // The driver's trace on or off; on, every trace point composes its text.
  void traceIs(bool on) {
    Vex::TraceFacility& facility = Kel::kelTraceHandle().facility();
    facility.levelsIs(on ? Vex::TraceFacility::allLevels : 0);
    facility.onIs(on);
  }

  // The ring trace written or not: its file stays open, only hidden from
  // the writers, so that an input that does not need it runs at twice the
  // speed without the cost of making a file.
  void ringTraceIs(bool on) { Ringlog::theTraceFile = on ? ring_ : nullptr; }

  // Once the input's objects are gone, nothing of theirs may be left to run:
  // no timer armed, no work posted but what the loop finishes now.
  void endInput() {
    Vex::ActivityManager* loop = Vex::activityManager();
    loop->runUntilIdle();
    check(loop->runUntilIdle() == 0, "work still posted after the driver and its chip are gone");
    check(loop->clock()->nextWakeUp() == Vex::infinity, "a timer still armed after the driver and its chip are gone");
  }

 private:
  World() {
    Vex::activityManager()->manualModeIs(true);
    previousLog_ = Vex::logSinkIs(this);
    previousTrace_ = Vex::traceSinkIs(this);
    previousClock_ = Vex::logClockIs([] { return Vex::now(); });
    const std::string ring = kernel_.root() + "/fuzz.rl";
    check(static_cast<bool>(Ringlog::initialize(ring.c_str(), "32k", "fuzz", 0)), "ring trace not opened");
    ring_ = Ringlog::theTraceFile;
  }
  ~World() override {
    ringTraceIs(true);
    Ringlog::shutdown();
    Vex::logClockIs(previousClock_);
    Vex::traceSinkIs(previousTrace_);
    Vex::logSinkIs(previousLog_);
  }
  void onLogRecord(const Vex::LogRecord&) override {}
  void onTraceRecord(const Vex::TraceRecord&) override {}

  TestSupport::ScopedEnv vmid_{"SIMULATION_VMID", std::nullopt};
  // Its folder holds the ring trace's file. Each input's own kernel stands
  // in while the input's objects live; this one takes over again once they
  // are gone, while endInput runs what they left, so that nothing reaches
  // the real kernel.
  Sim::SimulatedKernel kernel_;
  Kernel::ScopedInterface seam_{kernel_};
  Vex::LogSink* previousLog_ = nullptr;
  Vex::TraceSink* previousTrace_ = nullptr;
  Vex::LogClock previousClock_;
  Ringlog::TraceFile* ring_ = nullptr;
};

// Runs the loop in virtual time for `seconds`, each timer woken at its own
// time, on the input's budget of loop turns: the bound that keeps a driver
// that never lets the loop rest from hanging the fuzzer. False when the
// budget ran out first.
inline bool runFor(double seconds, long& turns) {
  Vex::ActivityManager* loop = Vex::activityManager();
  Vex::Clock& clock = *loop->clock();
  const double end = clock.time() + seconds;
  auto spend = [&] {
    if (turns > 0) turns -= loop->runUntilIdle(static_cast<int>(std::min(turns, 1000L)));
    return turns > 0;
  };
  for (;;) {
    if (!spend()) return false;
    const double next = clock.nextWakeUp();
    if (!(next <= end)) break;
    clock.timeIs(std::max(next, clock.time()));
    --turns;
  }
  if (end > clock.time()) clock.timeIs(end);
  return spend();
}

// Time an input lets pass: within a command (up to 20 ms, in microseconds),
// or past time-outs and reset pulses (up to 3 s, in milliseconds).
inline double shortTime(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<U32>(0, 20000) * 1e-6; }
inline double longTime(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<U32>(0, 3000) * 1e-3; }

// One step of an input between chip answers: time passes (within a command,
// or past time-outs and reset pulses), or a command is asked for, as the
// random number generator's user (0x5F) or a client (0x81, with request bytes
// and an argument) would ask. The result handlers are the two that need no
// set-up by a caller: the version text and the generator probe. False when
// the turn budget ran out.
inline bool step(FuzzedDataProvider& in, Kel::KelSm& sm, const Sim::SimulatedBus& bus, long& turns) {
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: return runFor(shortTime(in), turns);
    case 1: return runFor(longTime(in), turns);
    default: break;
  }
  const bool client = in.ConsumeBool();
  const U8 arg = in.ConsumeIntegral<U8>();
  const bool sendArg = client && in.ConsumeBool();
  const U8 len = client ? in.ConsumeIntegralInRange<U8>(0, Kel::KelSm::maxRequestBufferLen()) : 0;
  const Kel::KelSm::ResponseCallback handler = in.ConsumeBool() ? Kel::KelSm::entropySetup_ : Kel::KelSm::m2Information_;
  const bool idle = sm.agentState() == Kel::KelSm::idle_;
  // The request bytes are the caller's to fill, and only while no command runs.
  if (idle) {
    for (U8 i = 0; i < len; ++i) sm.requestBufferIs(Kel::KelSm::RequestIndex(i), in.ConsumeIntegral<U8>());
  }
  const Kel::KelSm::KelState state = sm.agentState();
  const U8 xid = sm.xid();
  const Vex::U64 started = bus.counters().started;
  sm.doCall(client ? Kel::authM_ : Kel::genRandomNumber_, arg, sendArg, len, handler);
  if (idle) {
    check(sm.agentState() == Kel::KelSm::call_ && bus.counters().started == started + 1,
          "doCall from idle did not start the command's first transaction");
  } else {
    check(sm.agentState() == state && sm.xid() == xid && bus.counters().started == started,
          "doCall while not idle changed something");
  }
  return true;
}

// What a driver's state must keep to from one look to the next.
class Watch {
 public:
  Watch(const Kel::KelSm& sm, const Sim::SimulatedBus& bus) : sm_(sm), bus_(bus) { counters_ = counters(); }

  void look() {
    using S = Kel::KelSm;
    const Hardware::Kel::KelStatus& st = *sm_.status();
    check(sm_.agentState() <= S::call_ && sm_.cmdState() <= S::recvResults_, "state or command step out of range");
    check(sm_.responseBuffer() != nullptr, "no response buffer while the driver lives");
    check(bus_.pendingCount() <= 1, "more than one transaction in flight");
    check(!bus_.chip().inReset() || sm_.agentState() == S::reset_, "the chip held in reset outside the reset state");
    if (sm_.agentState() == S::idle_) {
      check(sm_.cmdState() == S::inactive_, "idle with a command step left: the next doCall would assert");
      check(sm_.responseState() != Kel::busy_ && bus_.pendingCount() == 0, "idle while a command still runs");
    }
    if (sm_.agentState() == S::call_) check(sm_.responseState() == Kel::busy_, "in call with the command ended");
    // Ids 0 (the first command only), 1, ..., 255, 1, ...: xid is the one after the last id sent.
    const U8 sent = sm_.requestCmdXid();
    check(sm_.xid() == 0 ? sent == 0 : sm_.xid() == (sent == 255 ? 1 : sent + 1), "transaction id out of sequence");
    const Counters now = counters();
    for (std::size_t i = 0; i < now.size(); ++i) check(now[i] >= counters_[i], "a counter went down");
    counters_ = now;
    check(st.currentChipResets() <= st.totalChipResets(), "more consecutive resets than resets");
    const Sim::BusCounters& bus = bus_.counters();
    check(st.chipSmbusFails() <= bus.failed && st.chipSmbusAborted() <= bus.aborted,
          "more transaction errors counted than the bus reported");
    check(Vex::U64{st.cmdSuccess()} + st.cmdFails() + st.cmdInvalid() <= bus.completed,
          "more command statuses counted than transactions completed");
  }

  // The driver sits idle with its checks complete and nothing in flight, or
  // has stopped trying the chip: held in reset with the start-up budget spent.
  bool settled() const {
    using S = Kel::KelSm;
    const Hardware::Kel::KelStatus& st = *sm_.status();
    if (sm_.agentState() == S::idle_) return st.checksComplete() && bus_.pendingCount() == 0;
    return sm_.agentState() == S::reset_ && sm_.vex_doReset_CurrentCase() == S::vex_doReset_NullCase_ &&
           !st.checksComplete() && st.currentChipResets() >= sm_.config()->maxInitialConsecutiveResets();
  }

 private:
  using Counters = std::array<U32, 7>;
  Counters counters() const {
    const Hardware::Kel::KelStatus& st = *sm_.status();
    return {st.totalChipResets(), st.chipSmbusAborted(), st.chipSmbusFails(), st.cmdSuccess(),
            st.cmdFails(),        st.cmdInvalid(),       st.xidMismatchErrors()};
  }

  const Kel::KelSm& sm_;
  const Sim::SimulatedBus& bus_;
  Counters counters_{};
};

// The world around one input: started before the input's objects are made,
// checked once they are gone.
struct InputScope {
  InputScope() { World::instance().startInput(); }
  ~InputScope() { World::instance().endInput(); }
};

// One input of a driver fuzzer: its data, the driver's inputs on a behaving
// simulated chip with its reset line wired (to be adjusted before build()),
// the driver, a look at it after every step and a budget of loop turns.
class DriverRun : InputScope {
 public:
  DriverRun(const uint8_t* data, std::size_t size, long turns) : in(data, size), turns_(turns) {
    World::instance().traceIs(in.ConsumeBool());
    World::instance().ringTraceIs(in.ConsumeBool());
    // Nothing reads the kernel's records: only the last few are kept, so
    // that a long input stays small.
    inputs.kernel.recordLimitIs(64);
    inputs.wireResetLine();
  }

  Kel::KelSm& build() {
    sm_ = inputs.build();
    watch_.emplace(*sm_, *inputs.bus);
    watch_->look();
    return *sm_;
  }
  Watch& watch() { return *watch_; }
  Kel::KelSm* sm() const { return sm_.ptr(); }

  // Takes the input's steps until it is spent; false when the budget ran out.
  bool steps() {
    while (in.remaining_bytes() > 0) {
      const bool budgetLeft = step(in, *sm_, *inputs.bus, turns_);
      watch_->look();
      if (!budgetLeft) return false;
    }
    return true;
  }
  bool runFor(double seconds) {
    const bool budgetLeft = Fuzz::runFor(seconds, turns_);
    watch_->look();
    return budgetLeft;
  }
  // Lets time pass, a second at a time for up to a minute, until the driver
  // has settled; false when the budget ran out.
  bool settle() {
    for (int second = 0; second < 60 && !watch_->settled(); ++second) {
      if (!runFor(1.0)) return false;
    }
    return true;
  }

  FuzzedDataProvider in;
  TestSupport::DriverInputs inputs{Sim::ChipSettings{}};

 private:
  long turns_;
  Vex::Ptr<Kel::KelSm> sm_;
  std::optional<Watch> watch_;
};

}  // namespace Fuzz
