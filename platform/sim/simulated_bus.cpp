#include "sim/simulated_bus.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Sim {

// Wakes the bus when the earliest outcome on its way is due.
class SimulatedBus::Timer : public Vex::Clock::NotifieeConst {
 public:
  explicit Timer(SimulatedBus* bus) : bus_(bus) {}
  void onTime() override {
    if (bus_) bus_->deliverDue();
  }
  void detach() {
    bus_ = nullptr;
    isRegisteredNotifieeIs(false);
  }

 private:
  SimulatedBus* bus_;
};

SimulatedBus::SimulatedBus(Vex::Name name, ChipSettings chip, BusSettings settings)
    : Ilex(std::move(name)), chip_(std::move(chip)), settings_(settings), timer_(Vex::VFPtrInterface::allocate<Timer>(this)) {
  timer_->timeMinIs(Vex::infinity);
  timer_->notifierIs(Vex::activityManager()->clock());
  timer_->isRegisteredNotifieeIs(true);
}

// Every pending request holds this bus, so normally nothing is pending here
// by now; the timer must still never call back into a bus that is gone.
SimulatedBus::~SimulatedBus() { timer_->detach(); }

void SimulatedBus::startTransaction(Hardware::IlexRequest& request) {
  const double now = Vex::now();
  const Vex::U32 reg = request.address().reg();
  Transaction t;
  bool rejected = false;
  if (reg > std::numeric_limits<U8>::max()) {
    rejected = true;
  } else if (request.opcode() == Hardware::IlexOp::read_) {
    if (request.count() == 0 || request.count() > std::numeric_limits<U8>::max())
      rejected = true;
    else
      t = chip_.read(static_cast<U8>(reg), static_cast<U8>(request.count()), now);
  } else {
    t = chip_.write(static_cast<U8>(reg), request.writeByte(), now);
  }
  if (rejected) {
    // No such transaction exists on this bus: nobody answers it.
    ++counters_.rejected;
    t = Transaction{};
    t.outcome = Outcome::failed_;
    t.duration = chip_.nackTime();
  }
  ++counters_.started;
  trimLog();

  // A new start replaces whatever was still on its way for this request; the
  // request would drop that stale outcome anyway.
  if (auto it = find(&request); it != pending_.end()) take(it);
  if (t.outcome == Outcome::hang_) {
    ++counters_.hung;
    armTimer();
    return;
  }

  Pending p;
  p.request = Vex::Ptr<Hardware::IlexRequest>(&request);
  p.generation = request.generation();
  p.status = static_cast<Vex::U32>(t.outcome);
  p.bytes = std::move(t.bytes);
  p.ticket = ++nextTicket_;
  const Vex::U64 ticket = p.ticket;
  const double duration = std::isfinite(t.duration) && t.duration > 0 ? t.duration : 0.0;
  p.due = now + duration;
  p.posted = settings_.reportAtOnce || duration == 0.0;
  const bool posted = p.posted;
  pending_.push_back(std::move(p));
  if (posted) {
    Vex::Ptr<SimulatedBus> self(this);
    const Hardware::IlexRequest* key = &request;
    Vex::activityManager()->post([self, key, ticket] { self->deliver(key, ticket); });
  }
  armTimer();
}

SimulatedBus::PendingList::const_iterator SimulatedBus::find(const Hardware::IlexRequest* request) const {
  return std::find_if(pending_.begin(), pending_.end(), [request](const Pending& p) { return p.request.ptr() == request; });
}

SimulatedBus::PendingList::iterator SimulatedBus::find(const Hardware::IlexRequest* request) {
  return std::find_if(pending_.begin(), pending_.end(), [request](const Pending& p) { return p.request.ptr() == request; });
}

SimulatedBus::Pending SimulatedBus::take(PendingList::iterator it) {
  Pending p = std::move(*it);
  pending_.erase(it);
  return p;
}

void SimulatedBus::stopTransaction(Hardware::IlexRequest& request) {
  auto it = find(&request);
  if (it == pending_.end()) return;
  ++counters_.stopped;
  // Keep the request alive until the entry is gone: this may be its last holder.
  Pending dropped = take(it);
  armTimer();
}

void SimulatedBus::armTimer() {
  double next = Vex::infinity;
  for (const Pending& p : pending_)
    if (!p.posted) next = std::min(next, p.due);
  timer_->timeMinIs(next);
}

void SimulatedBus::deliverDue() {
  // Earliest first, the one started first among those due at once; each
  // report may start (or stop) other transactions.
  for (;;) {
    const Pending* first = nullptr;
    for (const Pending& p : pending_)
      if (!p.posted && p.due <= Vex::now() &&
          (!first || p.due < first->due || (p.due == first->due && p.ticket < first->ticket)))
        first = &p;
    if (!first) break;
    deliver(first->request.ptr(), first->ticket);
  }
  armTimer();
}

void SimulatedBus::deliver(const Hardware::IlexRequest* key, Vex::U64 ticket) {
  auto it = find(key);
  if (it == pending_.end() || it->ticket != ticket) return;
  Pending p = take(it);
  switch (static_cast<Outcome>(p.status)) {
    case Outcome::completed_: ++counters_.completed; break;
    case Outcome::failed_: ++counters_.failed; break;
    case Outcome::aborted_: ++counters_.aborted; break;
    case Outcome::hang_: break;
  }
  // The entry is gone before the request hears of it, so that a handler that
  // starts the next transaction at once finds the bus free.
  p.request->completeWith(p.generation, p.status, p.bytes.data(), static_cast<Vex::U32>(p.bytes.size()));
}

void SimulatedBus::trimLog() {
  if (settings_.maxLogEntries != 0 && chip_.log().size() > settings_.maxLogEntries) chip_.clearLog();
}

}  // namespace Sim
