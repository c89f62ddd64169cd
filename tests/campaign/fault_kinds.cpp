#include "fault_kinds.h"

#include <optional>

namespace Campaign {

namespace {

using Sim::ChipCmd::authM;
using Sim::ChipCmd::genRandomNumber;
using Sim::Direction;

// Where a transaction fault strikes: the next transaction of all, or the
// next one at a register that every command, or only some, go through.
struct Site {
  std::optional<Vex::U8> reg;
  std::optional<Direction> direction;
};
constexpr Vex::U8 anyCommand = 0;

Site drawSite(Dice& dice) {
  switch (dice.weighted({2, 1, 1, 2, 1, 1, 1, 1, 1})) {
    case 0: return {};                                  // whatever comes next
    case 1: return {Sim::ChipReg::xid, Direction::write_};
    case 2: return {Sim::ChipReg::command, Direction::write_};
    case 3: return {Sim::ChipReg::status, Direction::read_};
    case 4: return {Sim::ChipReg::echoedXid, Direction::read_};
    case 5: return {Sim::ChipReg::data, Direction::read_};  // the result
    case 6: return {Sim::ChipReg::requestLen, Direction::write_};
    case 7: return {Sim::ChipReg::data, Direction::write_};  // the first request byte
    default: return {Sim::ChipReg::argument, Direction::write_};
  }
}

// The command a command fault, or a read's transaction fault, waits for.
std::optional<Vex::U8> drawCommand(Dice& dice) {
  const Vex::U8 codes[] = {anyCommand, genRandomNumber, authM};
  const Vex::U8 code = codes[dice.below(3)];
  return code == anyCommand ? std::nullopt : std::optional<Vex::U8>(code);
}

Sim::Fault transactionFault(FaultKind kind, Dice& dice) {
  const Site site = drawSite(dice);
  // The writes that prepare a command belong to none, so only reads are
  // matched by command.
  const std::optional<Vex::U8> command =
      site.direction == Direction::read_ ? drawCommand(dice) : std::nullopt;
  switch (kind) {
    case FaultKind::abortedTransaction: return Sim::Fault::transactionAborts(site.reg, site.direction, command);
    case FaultKind::hungTransaction: return Sim::Fault::transactionHangs(site.reg, site.direction, command);
    default: return Sim::Fault::transactionFails(site.reg, site.direction, command);
  }
}

// A status byte that is neither ok, busy nor invalid command.
Vex::U8 drawFailedStatus(Dice& dice) {
  const auto v = static_cast<Vex::U8>(dice.below(253));
  return v == 0 ? Sim::ChipStatus::none : static_cast<Vex::U8>(v + 3);  // 0, or 4 to 255
}

}  // namespace

const char* faultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::failedTransaction: return "failed transaction";
    case FaultKind::abortedTransaction: return "aborted transaction";
    case FaultKind::hungTransaction: return "hung transaction";
    case FaultKind::failedStatus: return "failed status";
    case FaultKind::wrongEchoedId: return "wrong echoed id";
    case FaultKind::extraBusyReads: return "extra busy reads";
    case FaultKind::invalidCommand: return "invalid command";
    case FaultKind::repeatedRandom: return "repeated random number";
    case FaultKind::count: break;
  }
  return "?";
}

FaultKind drawFaultKind(Dice& dice) {
  // A hang costs a command time-out, an invalid command a chip's service or
  // its feeder until the campaign restores them: both come less often.
  return static_cast<FaultKind>(dice.weighted({4, 3, 1, 3, 3, 3, 0.5, 4}));
}

Sim::Fault drawFault(FaultKind kind, Dice& dice) {
  switch (kind) {
    case FaultKind::failedTransaction:
    case FaultKind::abortedTransaction:
    case FaultKind::hungTransaction:
      return transactionFault(kind, dice);
    case FaultKind::failedStatus: return Sim::Fault::statusFailure(drawCommand(dice), drawFailedStatus(dice));
    case FaultKind::wrongEchoedId: return Sim::Fault::wrongEchoedId(drawCommand(dice));
    case FaultKind::extraBusyReads:
      // Well within the command time-out: each read costs a poll pause.
      return Sim::Fault::statusBusy(static_cast<Vex::U32>(1 + dice.below(20)), drawCommand(dice));
    case FaultKind::invalidCommand: return Sim::Fault::statusFailure(drawCommand(dice), Sim::ChipStatus::invalidCmd);
    case FaultKind::repeatedRandom:
    case FaultKind::count:
      break;
  }
  return Sim::Fault::repeatedRandom();
}

}  // namespace Campaign
