// Fuzzer: a chip whose every answer comes from the input. One driver on the
// simulated chip and bus goes through its start-up (reset pulse, version
// read, random number generator probe) and the commands the input asks for,
// in virtual time. For each transaction the chip's answer source takes from
// the input whether to keep the model's answer or to give another: any
// outcome, any status byte or echoed id, result bytes of any length, any bus
// time. The driver's state is checked after every step. Once the input is
// spent the chip answers for itself, and within a minute the driver must sit
// idle with its checks complete or have stopped trying the chip.
#include "driver_fuzzing.h"

namespace {

using Fuzz::check;
using Sim::Direction;
using Sim::Outcome;
using Sim::Transaction;
using Vex::U8;

// None, up to about 0.1 s in steps that start below the bus time of one
// byte, or far beyond any time-out.
double busTime(FuzzedDataProvider& in) {
  const U8 b = in.ConsumeIntegral<U8>();
  if (b == 255) return 1e9;
  return b * b * 1.5e-6;
}

// The model's answer (also every answer once the input is spent), or what
// the input makes of it.
void answer(FuzzedDataProvider& in, Direction dir, U8 count, Transaction& t) {
  const int kind = in.ConsumeIntegralInRange<int>(0, 5);
  if (kind == 1 || kind == 5) {
    // Any number as the transaction's status, the bus's four among them.
    t.outcome = static_cast<Outcome>(in.ConsumeIntegral<U8>());
  }
  if ((kind == 2 || kind == 5) && dir == Direction::read_) {
    // The status byte, the echoed id or the first result byte.
    if (t.bytes.empty()) t.bytes.resize(count);
    if (!t.bytes.empty()) t.bytes[0] = in.ConsumeIntegral<U8>();
  }
  if (kind == 3 || kind == 5) t.bytes = in.ConsumeBytes<U8>(in.ConsumeIntegralInRange<std::size_t>(0, 2u * count + 2));
  if (kind == 4 || kind == 5) t.duration = busTime(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Far more turns than any input's steps need, even with a chip that keeps
  // answering busy at every poll for its whole time-out.
  Fuzz::DriverRun run(data, size, 200000);
  FuzzedDataProvider& in = run.in;
  run.inputs.securityConfig->entropySourceHardwareIs(in.ConsumeBool());
  run.inputs.chip().answerSourceIs([&in](Direction dir, U8, U8 count, Transaction& t) { answer(in, dir, count, t); });
  run.build();
  check(run.steps(), "the loop never came to rest");
  run.inputs.chip().answerSourceIs(nullptr);
  check(run.settle(), "the loop never came to rest");
  check(run.watch().settled(), "a well-behaved chip left the driver neither idle nor given up");
  return 0;
}
