/*
 * Follows one fault at a time through a chip, from the chip's script to the driver's error
 * counters, and throws when the counters move other than that fault allows. inject arms a fault,
 * and each later step moves it on: an emptied script leads to consume, and the end of the command
 * it hit leads to settle. Movement is measured against settled_, which is brought up to date when
 * a fault settles or the driver's status changes. A changed status goes through follow first,
 * which closes the old one's account.
 */
#include "fault_ledger.h"

#include <sstream>

#include "violation.h"

namespace Campaign {

namespace {

// What one fault of each kind but the repeated random number counts.
ErrorCounts countsOf(FaultKind kind) {
  // Hung transactions and extra busy reads keep all zeros, so for them any movement is a
  // violation. A repeated random number also gets zeros here, and its count is judged in
  // checkRepeat.
  ErrorCounts c;
  switch (kind) {
    case FaultKind::failedTransaction: c.chipSmbusFails = 1; break;
    case FaultKind::abortedTransaction: c.chipSmbusAborted = 1; break;
    case FaultKind::failedStatus: c.cmdFails = 1; break;
    case FaultKind::wrongEchoedId: c.xidMismatchErrors = 1; break;
    case FaultKind::invalidCommand: c.cmdInvalid = 1; break;
    default: break;
  }
  return c;
}

// The kinds that end the command they hit without an answer.
bool failsCommand(FaultKind kind) {
  // A hung transaction belongs here although it counts nothing: the request still goes unanswered.
  return kind == FaultKind::failedTransaction || kind == FaultKind::abortedTransaction ||
         kind == FaultKind::hungTransaction || kind == FaultKind::failedStatus || kind == FaultKind::wrongEchoedId;
}

}  // namespace

ErrorCounts ErrorCounts::of(const Hardware::Kel::KelStatus& s) {
  ErrorCounts c;
  c.cmdFails = s.cmdFails();
  c.cmdInvalid = s.cmdInvalid();
  c.chipSmbusFails = s.chipSmbusFails();
  c.chipSmbusAborted = s.chipSmbusAborted();
  c.xidMismatchErrors = s.xidMismatchErrors();
  c.totalRngVerifyFails = s.totalRngVerifyFails();
  return c;
}

ErrorCounts operator-(const ErrorCounts& a, const ErrorCounts& b) {
  // The values are matched to fields by position, so they must stay in the order ErrorCounts
  // declares them. A counter that went down gives a negative difference, which matches no expected
  // count.
  return {a.cmdFails - b.cmdFails,
          a.cmdInvalid - b.cmdInvalid,
          a.chipSmbusFails - b.chipSmbusFails,
          a.chipSmbusAborted - b.chipSmbusAborted,
          a.xidMismatchErrors - b.xidMismatchErrors,
          a.totalRngVerifyFails - b.totalRngVerifyFails};
}

ErrorCounts operator+(const ErrorCounts& a, const ErrorCounts& b) {
  return {a.cmdFails + b.cmdFails,
          a.cmdInvalid + b.cmdInvalid,
          a.chipSmbusFails + b.chipSmbusFails,
          a.chipSmbusAborted + b.chipSmbusAborted,
          a.xidMismatchErrors + b.xidMismatchErrors,
          a.totalRngVerifyFails + b.totalRngVerifyFails};
}

std::string ErrorCounts::text() const {
  std::ostringstream s;
  s << "cmdFails " << cmdFails << ", cmdInvalid " << cmdInvalid << ", chipSmbusFails " << chipSmbusFails
    << ", chipSmbusAborted " << chipSmbusAborted << ", xidMismatchErrors " << xidMismatchErrors
    << ", totalRngVerifyFails " << totalRngVerifyFails;
  return s.str();
}

FaultLedger::FaultLedger(Vex::Name name, Sim::SimulatedChip& chip) : name_(std::move(name)), chip_(chip) {}

void FaultLedger::inject(FaultKind kind, const Sim::Fault& fault, double now) {
  // A status is known only once step has seen a driver, so the first fault has to wait for that
  // step.
  if (stage_ != Stage::none || !status_) violated("chip ", name_, " was given a fault while it could not take one");
  chip_.faultAppend(fault);
  kind_ = kind;
  armedAt_ = now;
  stage_ = Stage::armed;
  ++tallyOf(kind).injected;
}

void FaultLedger::withdraw() {
  // Doing nothing in the other stages lets follow call this whatever the stage.
  if (stage_ != Stage::armed) return;
  chip_.faultScriptClear();
  ++tallyOf(kind_).withdrawn;
  stage_ = Stage::none;
}

void FaultLedger::step(const Step& s) {
  Hardware::Kel::KelStatus* status = s.driver ? s.driver->status() : nullptr;
  // This comes before the return for a missing driver, so that a removed chip's last counts are
  // still checked and summed.
  if (status != status_.ptr()) follow(status);
  if (!s.driver) return;
  const ErrorCounts moved = ErrorCounts::of(*status_) - settled_;
  switch (stage_) {
    case Stage::none:
    case Stage::armed:
      // This also holds in the step that finds the script empty: the count may show only in a
      // later step, after consume has recorded the command.
      if (!(moved == ErrorCounts{}))
        violated("chip ", name_, "'s error counters moved with no fault in its command: ", moved.text());
      if (stage_ == Stage::none) return;
      // Looking at the script before the clock keeps a fault taken just at the limit from being
      // withdrawn.
      if (chip_.faultScriptEmpty()) {
        consume(s);
      } else if (s.now - armedAt_ > withdrawAfter) {
        withdraw();
      }
      return;
    case Stage::consumed:
      // The driver may end one command and start the next within a step. If the fault hit xid 7
      // and the driver is now in call_ with xid 8, the first command is over.
      if (s.driver->agentState() != Kel::KelSm::call_ || s.driver->requestCmdXid() != consumed_.xid) settle(s);
      return;
  }
}

// The driver changed: its status entity's counts are summed, and a fault
// whose command it ran to no end may have counted or not.
void FaultLedger::follow(Hardware::Kel::KelStatus* status) {
  if (status_) {
    // The old status is read after its driver has gone, so status_ must keep it readable until it
    // is replaced below.
    const ErrorCounts moved = ErrorCounts::of(*status_) - settled_;
    const bool countedOrNot = moved == ErrorCounts{} || moved == countsOf(kind_) ||
                              (kind_ == FaultKind::repeatedRandom && moved == ErrorCounts{0, 0, 0, 0, 0, 1});
    if (stage_ == Stage::consumed && !countedOrNot)
      violated("chip ", name_, " was removed while the command of its fault (", faultKindName(kind_),
               ") ran; its counters moved by ", moved.text());
    if (stage_ != Stage::consumed && !(moved == ErrorCounts{}))
      violated("chip ", name_, "'s error counters moved with no fault in its command: ", moved.text());
    if (stage_ == Stage::consumed) ++tallyOf(kind_).cutOff;
    // Not taken by this driver; the chip's next one starts without it.
    withdraw();
    // Only growth since the status was first seen is added: a counter first seen at 5 and last at
    // 8 adds 3.
    folded_ = folded_ + (ErrorCounts::of(*status_) - statusStart_);
    stage_ = Stage::none;
  }
  status_ = Vex::Ptr<Hardware::Kel::KelStatus>(status);
  // Both baselines start at the present counts, so what a new status already shows is not taken
  // for movement.
  statusStart_ = settled_ = status ? ErrorCounts::of(*status) : ErrorCounts{};
}

void FaultLedger::consume(const Step& s) {
  Kel::KelSm& d = *s.driver;
  if (d.agentState() != Kel::KelSm::call_)
    violated("chip ", name_, " took its fault (", faultKindName(kind_), ") while its driver ran no command");
  consumed_ = Consumption{};
  consumed_.xid = d.requestCmdXid();
  consumed_.callback = d.responseCallback();
  if (kind_ == FaultKind::repeatedRandom) {
    if (d.requestCmd() != Kel::genRandomNumber_) violated("chip ", name_, " repeated a random number for another command");
    // Number, descriptor and record are captured while the command still runs, because its end may
    // change the pool record that checkRepeat compares with.
    consumed_.number = chip_.lastRandom();
    consumed_.fd = d.kernelEntropyFd() ? d.kernelEntropyFd()->descriptor() : -1;
    consumed_.record = s.pool->previous(consumed_.fd);
  }
  // The book must hear of the failure while the request id is still that of the command hit.
  if (consumed_.callback == Kel::KelSm::auth_ && failsCommand(kind_)) s.book->commandFailed(s.chip, d.currentRequestId());
  stage_ = Stage::consumed;
  ++tallyOf(kind_).consumed;
}

void FaultLedger::settle(const Step& s) {
  const ErrorCounts moved = ErrorCounts::of(*status_) - settled_;
  if (kind_ == FaultKind::repeatedRandom) {
    // The verify count is set aside because both 0 and 1 can be right for it, while the other five
    // must not move.
    ErrorCounts others = moved;
    others.totalRngVerifyFails = 0;
    if (!(others == ErrorCounts{}))
      violated("chip ", name_, "'s counters moved by ", moved.text(), " for a repeated random number");
    checkRepeat(s, moved.totalRngVerifyFails);
  } else if (!(moved == countsOf(kind_))) {
    violated("chip ", name_, "'s counters moved by ", moved.text(), " for one fault (", faultKindName(kind_),
             "); expected ", countsOf(kind_).text());
  }
  // With cmdFails going from 4 to 5, the difference of 1 is accepted and 5 becomes the baseline
  // for the next fault.
  settled_ = ErrorCounts::of(*status_);
  stage_ = Stage::none;
}

void FaultLedger::checkRepeat(const Step& s, std::int64_t verifyFails) const {
  const Consumption& c = consumed_;
  // This looks at the last step only, so it relies on settle running in the very step that finds
  // the command over.
  const bool handed = s.pool->handedInLastStep(c.fd, c.number);
  if (verifyFails != 0 && verifyFails != 1)
    violated("chip ", name_, " counted ", verifyFails, " verify failures for one repeated random number");
  if (c.callback == Kel::KelSm::entropySetup_) {
    if (verifyFails != 0 || handed)
      violated("chip ", name_, "'s start-up probe answered with a repeated number was counted or handed over");
    return;
  }
  if (handed) {
    if (verifyFails != 0) violated("chip ", name_, " both counted and handed over a repeated random number");
    return;
  }
  if (verifyFails == 1) {
    const int fd = s.driver->kernelEntropyFd() ? s.driver->kernelEntropyFd()->descriptor() : -1;
    // The record is compared only if the descriptor is unchanged, as it belongs to that
    // descriptor. Number 9 with record 9 may be counted, but with record 4 it may not.
    if (fd == c.fd && c.number != c.record)
      violated("chip ", name_, " counted a verify failure for a number its pool record did not hold");
    return;
  }
  // A dropped number is accepted if the feeder was off at either end of the step.
  if (s.feederOnBefore && s.feederOnAfter)
    violated("chip ", name_, "'s repeated random number was neither counted nor handed over while the feeder was on");
}

}  // namespace Campaign
