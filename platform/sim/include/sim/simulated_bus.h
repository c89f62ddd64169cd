// A simulated SMBus with one simulated chip behind it.
//
// A transaction runs against the chip at the moment it is started (the
// activity clock's time), and its outcome reaches the request later, from the
// activity loop, once the transaction's bus time has passed. The outcome is
// never reported inside the call that started it, as on the real bus. A hung
// transaction reports nothing until its user stops it.
#pragma once

#include <cstddef>
#include <vector>

#include "hardware/ilex.h"
#include "sim/simulated_chip.h"
#include "vex/activity.h"

namespace Sim {

struct BusSettings {
  // Report every outcome on the next loop turn, whatever its bus time.
  bool reportAtOnce = false;
  // The chip's wire log is cleared whenever it grows past this many entries
  // (0: never), so that a long run does not grow without bound.
  std::size_t maxLogEntries = 0;
};

// What went over the bus since it was made.
struct BusCounters {
  U64 started = 0;    // transactions handed to the chip
  U64 completed = 0;  // outcomes reported, by kind
  U64 failed = 0;
  U64 aborted = 0;
  U64 hung = 0;       // never reported
  U64 stopped = 0;    // stopped by their user while an outcome was on its way
  U64 rejected = 0;   // not a transaction the chip can take (register or length out of range)
};

class SimulatedBus : public Hardware::Ilex {
 public:
  explicit SimulatedBus(Vex::Name name, ChipSettings chip = {}, BusSettings settings = {});
  ~SimulatedBus() override;

  SimulatedChip& chip() { return chip_; }
  const SimulatedChip& chip() const { return chip_; }

  const BusSettings& settings() const { return settings_; }
  void reportAtOnceIs(bool atOnce) { settings_.reportAtOnce = atOnce; }
  void maxLogEntriesIs(std::size_t n) { settings_.maxLogEntries = n; }

  const BusCounters& counters() const { return counters_; }
  // Requests whose outcome is on its way.
  std::size_t pendingCount() const { return pending_.size(); }
  bool pending(const Hardware::IlexRequest& request) const { return find(&request) != pending_.end(); }

  void startTransaction(Hardware::IlexRequest& request) override;
  void stopTransaction(Hardware::IlexRequest& request) override;

 private:
  class Timer;
  struct Pending {
    Vex::Ptr<Hardware::IlexRequest> request;  // kept alive until the outcome is reported
    Vex::U64 generation = 0;
    Vex::U32 status = 0;
    std::vector<U8> bytes;
    Vex::U64 ticket = 0;
    double due = 0;         // when the outcome is reported
    bool posted = false;    // reported through posted work instead of the timer
  };

  // A bus has one request in flight or a few: a short list, searched in
  // order, costs less than a tree that allocates a node per transaction.
  using PendingList = std::vector<Pending>;
  PendingList::const_iterator find(const Hardware::IlexRequest* request) const;
  PendingList::iterator find(const Hardware::IlexRequest* request);
  // Takes the entry out, keeping the order of the others.
  Pending take(PendingList::iterator it);

  void deliver(const Hardware::IlexRequest* key, Vex::U64 ticket);
  // Reports every outcome whose time has come, then waits for the next one.
  void deliverDue();
  void armTimer();
  void trimLog();

  SimulatedChip chip_;
  BusSettings settings_;
  BusCounters counters_;
  PendingList pending_;
  Vex::U64 nextTicket_ = 0;
  // The bus's one timer, armed for the earliest outcome on its way: a
  // transaction costs a re-arm, not a timer of its own.
  Vex::Ptr<Timer> timer_;
};

}  // namespace Sim
