// The kinds of chip fault the campaign draws, one for each kind of trouble
// the simulated chip can be scripted to make, and how one is drawn: the
// transaction or command it waits for and its particulars.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dice.h"
#include "sim/simulated_chip.h"

namespace Campaign {

enum class FaultKind : std::uint8_t {
  failedTransaction,
  abortedTransaction,
  hungTransaction,
  failedStatus,
  wrongEchoedId,
  extraBusyReads,
  invalidCommand,
  repeatedRandom,
  count
};
constexpr std::size_t faultKindCount = static_cast<std::size_t>(FaultKind::count);

const char* faultKindName(FaultKind kind);
FaultKind drawFaultKind(Dice& dice);
// One fault of that kind for a chip's fault script.
Sim::Fault drawFault(FaultKind kind, Dice& dice);

}  // namespace Campaign
