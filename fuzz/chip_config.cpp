// Fuzzer: a driver whose chip configuration comes from the input, each value
// at its extremes or any other: lengths of 0, 1, 2, around 64 and 255 and up
// to the largest 32-bit numbers; waits and time-outs of 0, tiny, huge,
// infinite, negative and not a number; a poll pause of up to an hour. So do
// the machine around it (SIMULATION_VMID, how the reset line is wired, a
// dedicated SMBus, the hardware entropy switch) and the steps that let time
// pass or ask for commands. The chip itself behaves. On a budget of virtual
// time and loop turns the driver must not crash, reach past a buffer or hold
// the loop, and its state is checked after every step.
#include <cmath>
#include <limits>

#include "driver_fuzzing.h"

namespace {

using Fuzz::check;
using Vex::U32;

U32 number(FuzzedDataProvider& in) {
  static constexpr U32 extremes[] = {0,   1,   2,     3,     4,          31,         32,         33,
                                     63,  64,  65,    127,   128,        254,        255,        256,
                                     257, 4096, 65535, 65536, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
  if (in.ConsumeBool()) return in.PickValueInArray(extremes);
  return in.ConsumeIntegral<U32>();
}

double seconds(FuzzedDataProvider& in) {
  using L = std::numeric_limits<double>;
  static constexpr double extremes[] = {0.0,    -0.0,   L::denorm_min(), 1e-300,  1e-9,        1e-6,
                                        3e-4,   1e-3,   0.5,             1.0,     60.0,        3600.0,
                                        1e9,    1e300,  L::max(),        L::infinity(), -L::infinity(), -1.0,
                                        -1e300, -L::max(), L::quiet_NaN(), -L::quiet_NaN()};
  if (in.ConsumeBool()) return in.PickValueInArray(extremes);
  return in.ConsumeFloatingPoint<double>();
}

// Bytes the driver allocates for its response buffer and wipes when it goes.
// It reads at most 255 of them, so every size from 256 up behaves alike;
// sizes beyond this one would only cost each input the time to wipe them.
constexpr U32 largestBuffer = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Enough for every step an input can take (a few turns a byte at most)
  // with room to spare, so that a reset loop spends it in a moment.
  Fuzz::DriverRun run(data, size, 1000 + 20 * static_cast<long>(size));
  FuzzedDataProvider& in = run.in;
  Hardware::Kel::KelConfig& c = *run.inputs.config;
  c.maxResponseSizeIs(std::min(number(in), largestBuffer));
  c.m2InfoBytesIs(number(in));
  c.rngBytesIs(number(in));
  c.authMBytesIs(number(in));
  c.maxRngVerifyFailIs(number(in));
  c.maxConsecutiveResetsIs(number(in));
  c.maxInitialConsecutiveResetsIs(number(in));
  c.resetWaitIs(seconds(in));
  c.cmdTimeoutIs(seconds(in));
  c.cmdCompletionPollIs(in.ConsumeBool() ? number(in) : in.ConsumeIntegralInRange<U32>(0, 3600000000u));
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: break;                   // a FRU output that reports the chip present
    case 1: c.resetIs(nullptr); break;  // the pin only: no presence signal
    default:                         // no line at all
      c.resetIs(nullptr);
      c.resetPinConfigIs(nullptr);
      break;
  }
  run.inputs.status->dedicatedSmbusIs(in.ConsumeBool());
  const bool feeding = in.ConsumeBool();
  run.inputs.securityConfig->entropySourceHardwareIs(feeding);
  TestSupport::ScopedEnv vmid("SIMULATION_VMID");
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: vmid.unset(); break;
    case 1: vmid.set(""); break;
    default: vmid.set("1"); break;
  }
  run.build();
  const bool budgetLeft = run.steps() && run.runFor(60.0);
  // A configuration under which no start-up check can complete (a time-out
  // shorter than a command, no room for a version) has the driver retry as
  // fast as its waits allow, for as many resets as it allows, which may be
  // all 2^32 or, under SIMULATION_VMID, without a count. Once the checks
  // are complete a behaving chip lets the loop rest, unless the entropy
  // feeder is on: a pool that is never satisfied (no bits credited with a
  // result of no bytes, every number a repeat) keeps it fetching.
  check(budgetLeft || !run.inputs.status->checksComplete() || feeding,
        "the loop never came to rest after the start-up checks");
  return 0;
}
