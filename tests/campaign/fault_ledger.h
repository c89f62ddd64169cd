// One chip's faults and error counters. The campaign gives a chip one fault
// at a time: the ledger puts it in the chip's fault script, sees the script
// take it (the command in progress then is the one it hit), waits for that
// command to end and then requires the chip status's error counters to have
// moved by exactly what that kind of fault counts:
//   failed transaction    chipSmbusFails +1
//   aborted transaction   chipSmbusAborted +1
//   hung transaction      nothing (the command times out)
//   failed status         cmdFails +1
//   wrong echoed id       xidMismatchErrors +1 (after cmdSuccess for the status)
//   extra busy reads      nothing
//   invalid command       cmdInvalid +1
//   repeated random       totalRngVerifyFails +1 when the driver compared the
//                         number with its pool record and found it the same;
//                         nothing for the start-up probe, whose number is not
//                         looked at, or while the feeder is off (the number is
//                         dropped), or when the record holds another number
//                         (the number is handed over, and the pool watch checks
//                         it was not handed over twice)
// Without a fault outstanding, no error counter moves at all. A chip removed
// while its fault's command runs may take the fault's count with it: such a
// fault is "cut off" and may have counted or not. Counters are summed over
// the status entities of the chip's successive drivers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "answer_book.h"
#include "fault_kinds.h"
#include "hardware/kel.h"
#include "kel/kel_sm.h"
#include "pool_watch.h"
#include "sim/simulated_chip.h"

namespace Campaign {

// The error counters of a chip status, summed or as differences.
struct ErrorCounts {
  std::int64_t cmdFails = 0;
  std::int64_t cmdInvalid = 0;
  std::int64_t chipSmbusFails = 0;
  std::int64_t chipSmbusAborted = 0;
  std::int64_t xidMismatchErrors = 0;
  std::int64_t totalRngVerifyFails = 0;

  static ErrorCounts of(const Hardware::Kel::KelStatus& status);
  friend ErrorCounts operator-(const ErrorCounts& a, const ErrorCounts& b);
  friend ErrorCounts operator+(const ErrorCounts& a, const ErrorCounts& b);
  friend bool operator==(const ErrorCounts&, const ErrorCounts&) = default;
  std::string text() const;
};

class FaultLedger {
 public:
  struct KindTally {
    std::uint64_t injected = 0;
    std::uint64_t consumed = 0;
    std::uint64_t cutOff = 0;    // its chip removed before its command ended
    std::uint64_t withdrawn = 0;  // taken back from the script unused
  };

  // What the campaign saw of the chip at the end of a step.
  struct Step {
    Kel::KelSm* driver = nullptr;  // none while the chip has no driver
    const PoolWatch* pool = nullptr;
    AnswerBook* book = nullptr;
    std::size_t chip = 0;  // the chip's index in the book
    // The management security status's entropySourceHardwareEnabled at the
    // start and at the end of the step.
    bool feederOnBefore = false;
    bool feederOnAfter = false;
    double now = 0;
  };

  // A fault not taken after this long is withdrawn: the transaction or
  // command it waits for may not come while the chip's service is off.
  static constexpr double withdrawAfter = 3.0;

  FaultLedger(Vex::Name name, Sim::SimulatedChip& chip);

  const Vex::Name& name() const { return name_; }
  bool faultOutstanding() const { return stage_ != Stage::none; }
  void inject(FaultKind kind, const Sim::Fault& fault, double now);
  // Takes back a fault the chip has not taken yet.
  void withdraw();
  // After every step; throws Violation.
  void step(const Step& s);

  const KindTally& tally(FaultKind kind) const { return tallies_[static_cast<std::size_t>(kind)]; }
  // The error counters of every status entity the chip's drivers had.
  ErrorCounts counted() const { return folded_ + (status_ ? ErrorCounts::of(*status_) - statusStart_ : ErrorCounts{}); }

 private:
  enum class Stage : std::uint8_t { none, armed, consumed };
  struct Consumption {
    Vex::U8 xid = 0;
    Kel::KelSm::ResponseCallback callback{};
    // For a repeated random number: the number repeated, the descriptor of
    // the driver's feeder and the pool record it held.
    PoolWatch::Number number;
    int fd = -1;
    PoolWatch::Number record;
  };

  void follow(Hardware::Kel::KelStatus* status);
  void consume(const Step& s);
  void settle(const Step& s);
  void checkRepeat(const Step& s, std::int64_t verifyFails) const;
  KindTally& tallyOf(FaultKind kind) { return tallies_[static_cast<std::size_t>(kind)]; }

  Vex::Name name_;
  Sim::SimulatedChip& chip_;
  Stage stage_ = Stage::none;
  FaultKind kind_ = FaultKind::failedTransaction;
  double armedAt_ = 0;
  Consumption consumed_;
  // The status entity of the chip's driver, its counters when first seen,
  // and its counters when the last fault was settled.
  Vex::Ptr<Hardware::Kel::KelStatus> status_;
  ErrorCounts statusStart_;
  ErrorCounts settled_;
  ErrorCounts folded_;
  std::array<KindTally, faultKindCount> tallies_{};
};

}  // namespace Campaign
