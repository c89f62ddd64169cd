// One full chip command as the driver runs it: transaction id, command,
// status, echoed id, then the answer. First straight on the chip model, then
// through the simulated bus with each outcome coming back from the loop.
#include <benchmark/benchmark.h>

#include <vector>

#include "bus_floor.h"
#include "sim/simulated_bus.h"
#include "vex/activity.h"

namespace {

namespace ChipReg = Sim::ChipReg;
namespace ChipStatus = Sim::ChipStatus;
using Sim::Direction;

// Entries past this are dropped, as a long run's bus does.
constexpr std::size_t kMaxLogEntries = 4096;

std::size_t answerBytes(const Sim::SimulatedChip& chip, Vex::U8 code) {
  switch (code) {
    case Sim::ChipCmd::versionInfo: return chip.versionAnswer().size();
    case Sim::ChipCmd::genRandomNumber: return chip.settings().randomBytes;
    // Every code other than the two above gets the authentication answer's size, authM included.
    default: return chip.settings().authAnswerBytes;
  }
}

// What the wire log holds, heap included, but not the log vector's spare room.
std::size_t logBytes(const Sim::SimulatedChip& chip) {
  std::size_t bytes = 0;
  // Capacity rather than size is added, because it is what the entry's byte buffer really
  // occupies.
  for (const auto& e : chip.log()) bytes += sizeof e + e.bytes.capacity();
  return bytes;
}

void BM_ChipCommand(benchmark::State& state, Vex::U8 code) {
  Sim::SimulatedChip chip;
  const auto n = static_cast<Vex::U8>(answerBytes(chip, code));
  // The chip model keeps no clock of its own here: the benchmark carries the time in now and
  // passes it to each transaction.
  const double execTime = chip.executionTime(code);
  double now = 0;
  Vex::U8 xid = 0;
  std::size_t commandsInLog = 0;
  for (auto _ : state) {
    // The check comes before a command, so the log can run a little past the limit. At five
    // entries a command it first trips after 820 commands, with 4100 entries.
    if (chip.log().size() > kMaxLogEntries) {
      chip.clearLog();
      // Reset together with the log, so that the per-command figures below divide the entries
      // still held by the commands that made them.
      commandsInLog = 0;
    }
    // The id goes from 1 to 255 and then wraps to 0. The echo is compared with the same byte, so
    // the wrap needs no special case.
    ++xid;
    now += chip.write(ChipReg::xid, xid, now).duration;
    now += chip.write(ChipReg::command, code, now).duration;
    // Skips the execution time in one jump. Without it the status read would find the chip busy,
    // and the check below would end the run.
    now += execTime;
    const Sim::Transaction status = chip.read(ChipReg::status, 1, now);
    now += status.duration;
    const Sim::Transaction echoed = chip.read(ChipReg::echoedXid, 1, now);
    now += echoed.duration;
    const Sim::Transaction answer = chip.read(ChipReg::data, n, now);
    now += answer.duration;
    benchmark::DoNotOptimize(answer.bytes.data());
    // Each size is tested before its first byte is read, so a transaction that returned no bytes
    // fails the check instead of being indexed.
    if (status.bytes.size() != 1 || status.bytes[0] != ChipStatus::ok || echoed.bytes.size() != 1 ||
        echoed.bytes[0] != xid || answer.bytes.size() != n) {
      state.SkipWithError("the command did not complete");
      break;
    }
    // Reached only by a command that passed the check.
    ++commandsInLog;
  }
  // Zero when the very first command failed, and then there is nothing to divide by.
  if (commandsInLog > 0) {
    state.counters["wireLogBytesPerCmd"] = static_cast<double>(logBytes(chip)) / static_cast<double>(commandsInLog);
    state.counters["wireLogEntriesPerCmd"] =
        static_cast<double>(chip.log().size()) / static_cast<double>(commandsInLog);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ChipCommand, versionInfo, Sim::ChipCmd::versionInfo);
BENCHMARK_CAPTURE(BM_ChipCommand, genRandomNumber, Sim::ChipCmd::genRandomNumber);
BENCHMARK_CAPTURE(BM_ChipCommand, authM, Sim::ChipCmd::authM);

// Runs whole commands through one reused request. The members are built in declaration order, and
// each of request_, outcomes_ and answerBytes_ needs one declared before it, so bus_ has to stay
// ahead of them.
class BusDriver {
 public:
  explicit BusDriver(Vex::U8 code)
      : code_(code),
        bus_(Vex::VFPtrInterface::allocate<Sim::SimulatedBus>("bench", Sim::ChipSettings{},
                                                               Sim::BusSettings{false, kMaxLogEntries})),
        request_(bus_->newRequest()),
        outcomes_(TestSupport::watch<BusFloor::Outcomes>(request_)),
        answerBytes_(static_cast<Vex::U32>(answerBytes(bus_->chip(), code))) {}
  // The observer is unregistered while the request it watches is still held, since the members are
  // released only after this body.
  ~BusDriver() { outcomes_->isRegisteredNotifieeIs(false); }

  // False when a transaction or the command failed.
  bool command() {
    ++xid_;
    if (!step(Hardware::IlexOp::write_, ChipReg::xid, xid_, 1)) return false;
    if (!step(Hardware::IlexOp::write_, ChipReg::command, code_, 1)) return false;
    // Lets the loop run through the execution time, so that a single status read is enough and no
    // polling is needed.
    Vex::activityManager()->advanceBy(bus_->chip().executionTime(code_));
    // The step has to succeed before data_[0] is looked at, because until then the buffer still
    // holds the byte of the last write.
    if (!step(Hardware::IlexOp::read_, ChipReg::status, 0, 1) || data_[0] != ChipStatus::ok) return false;
    if (!step(Hardware::IlexOp::read_, ChipReg::echoedXid, 0, 1) || data_[0] != xid_) return false;
    return step(Hardware::IlexOp::read_, ChipReg::data, 0, answerBytes_);
  }

  const BusFloor::Outcomes& outcomes() const { return *outcomes_; }
  const Sim::SimulatedBus& bus() const { return *bus_; }

 private:
  // Starts one transaction and lets virtual time run to the end of its bus
  // time, when the loop reports it.
  bool step(Hardware::IlexOp::Opcode op, Vex::U32 reg, Vex::U8 value, Vex::U32 count) {
    // The same request serves every transaction, so it goes back to idle before it is set up
    // again.
    request_->stateIs(Vex::Request::idle_);
    if (op == Hardware::IlexOp::write_) data_[0] = value;
    request_->doMakeOp(op, Smbus::IlexAddress(reg), data_, count, 1, 1, 0);
    request_->stateIs(Vex::Request::start_);
    const Direction dir = op == Hardware::IlexOp::write_ ? Direction::write_ : Direction::read_;
    // Time advances by exactly this transaction's bus time. An outcome not reported by then leaves
    // the status short of completed, and the step returns false.
    Vex::activityManager()->advanceBy(bus_->chip().busTime(dir, static_cast<Vex::U8>(count)));
    return request_->status() == Vex::Request::statusCompleted_;
  }

  Vex::U8 code_;
  Vex::Ptr<Sim::SimulatedBus> bus_;
  Vex::Ptr<Hardware::IlexRequest> request_;
  Vex::Ptr<BusFloor::Outcomes> outcomes_;
  Vex::U32 answerBytes_;
  Vex::U8 xid_ = 0;
  Vex::U8 data_[ChipReg::maxRequestBytes] = {};
};

void BM_BusCommand(benchmark::State& state, Vex::U8 code) {
  BusDriver driver(code);
  for (auto _ : state) {
    if (!driver.command()) {
      state.SkipWithError("the command did not complete");
      break;
    }
  }
  // Two writes and three reads make five outcomes a command, so 1000 iterations must be heard as
  // 5000. A run that already failed is left out, which keeps its first message.
  if (!state.error_occurred() && driver.outcomes().heard != 5 * static_cast<Vex::U64>(state.iterations()))
    state.SkipWithError("an outcome was not reported");
  state.SetItemsProcessed(state.iterations());
}
// The same three codes as for BM_ChipCommand, so each pair of results shows what the bus, the
// request and the loop add to the bare chip model.
BENCHMARK_CAPTURE(BM_BusCommand, versionInfo, Sim::ChipCmd::versionInfo);
BENCHMARK_CAPTURE(BM_BusCommand, genRandomNumber, Sim::ChipCmd::genRandomNumber);
BENCHMARK_CAPTURE(BM_BusCommand, authM, Sim::ChipCmd::authM);

}  // namespace
