#include "sim/simulated_bus.h"

#include <cmath>
#include <limits>

namespace Sim {

// Wakes the bus when one request's bus time has passed.
class SimulatedBus::Timer : public Vex::Clock::NotifieeConst {
 public:
  Timer(SimulatedBus* bus, const Hardware::IlexRequest* key, Vex::U64 ticket) : bus_(bus), key_(key), ticket_(ticket) {}
  void onTime() override {
    if (bus_) bus_->deliver(key_, ticket_);
  }
  void detach() {
    bus_ = nullptr;
    isRegisteredNotifieeIs(false);
  }

 private:
  SimulatedBus* bus_;
  const Hardware::IlexRequest* key_;
  Vex::U64 ticket_;
};

SimulatedBus::SimulatedBus(Vex::Name name, ChipSettings chip, BusSettings settings)
    : Ilex(std::move(name)), chip_(std::move(chip)), settings_(settings) {}

SimulatedBus::~SimulatedBus() {
  // Every pending request holds this bus, so normally nothing is left here;
  // a timer must still never call back into a bus that is gone.
  for (auto& [key, p] : pending_)
    if (p.timer) p.timer->detach();
}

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
  if (auto it = pending_.find(&request); it != pending_.end()) {
    if (it->second.timer) it->second.timer->detach();
    pending_.erase(it);
  }
  if (t.outcome == Outcome::hang_) {
    ++counters_.hung;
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
  if (settings_.reportAtOnce || duration == 0.0) {
    pending_.emplace(&request, std::move(p));
    Vex::Ptr<SimulatedBus> self(this);
    const Hardware::IlexRequest* key = &request;
    Vex::activityManager()->post([self, key, ticket] { self->deliver(key, ticket); });
    return;
  }
  auto timer = Vex::VFPtrInterface::allocate<Timer>(this, &request, ticket);
  timer->notifierIs(Vex::activityManager()->clock());
  timer->timeMinIs(now + duration);
  timer->isRegisteredNotifieeIs(true);
  p.timer = timer;
  pending_.emplace(&request, std::move(p));
}

void SimulatedBus::stopTransaction(Hardware::IlexRequest& request) {
  auto it = pending_.find(&request);
  if (it == pending_.end()) return;
  if (it->second.timer) it->second.timer->detach();
  ++counters_.stopped;
  // Keep the request alive until the entry is gone: this may be its last holder.
  Pending dropped = std::move(it->second);
  pending_.erase(it);
}

void SimulatedBus::deliver(const Hardware::IlexRequest* key, Vex::U64 ticket) {
  auto it = pending_.find(key);
  if (it == pending_.end() || it->second.ticket != ticket) return;
  Pending p = std::move(it->second);
  pending_.erase(it);
  if (p.timer) p.timer->detach();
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
