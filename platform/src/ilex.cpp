/*
 * Runs bus transfers on behalf of a request. doMakeOp records the operation, stateIs(start_) hands
 * the request to its Ilex, and the outcome arrives in completeWith, which fills the read buffer
 * and tells observers through the status. A generation number ties an outcome to the start it
 * belongs to.
 */
#include "hardware/ilex.h"

#include <cstring>
#include <vector>

#include "vex/activity.h"

namespace Hardware {

const char* IlexOp::text(Opcode op) {
  switch (op) {
    case read_: return "read";
    case write_: return "write";
  }
  return "unknown";
}

Vex::VexType IlexRequest::_fwkType("Hardware::IlexRequest", {"state", "status"});

}  // namespace Hardware

namespace Vex {

void Request::stateIs(State s) { state_ = s; }

void Request::statusIs(U32 s) {
  if (s == status_) return;
  status_ = s;
  onStatusChange();
}

}  // namespace Vex

namespace Hardware {

IlexRequest::IlexRequest(Vex::Name name, Ilex* ilex) : Request(std::move(name)), ilex_(ilex) {}

void IlexRequest::onStatusChange() {
  notify<NotifieeConst>(status_id, [](NotifieeConst* n) { n->onStatus(); });
}

IlexRequest::~IlexRequest() {
  // The bus was handed a reference to this request, so a started one is stopped before it goes
  // away.
  if (ilex_ && state() == start_) ilex_->stopTransaction(*this);
}

void IlexRequest::doMakeOp(IlexOp::Opcode op, Smbus::IlexAddress address, void* data, Vex::U32 count, Vex::U32,
                           Vex::U32, Vex::U32) {
  op_ = op;
  address_ = address;
  data_ = data;
  count_ = count;
  writeByte_ = (op == IlexOp::write_ && data && count > 0) ? *static_cast<const Vex::U8*>(data) : 0;
  hasOp_ = true;
}

void IlexRequest::stateIs(State s) {
  // completeWith leaves the state at start_, so a second transfer must pass through another state
  // first.
  if (s == state()) return;
  Request::stateIs(s);
  if (!ilex_) return;
  // A bus that answers from inside startTransaction is still heard from the
  // loop: see completeWith.
  struct InStateIs {
    bool& flag;
    bool was;
    ~InStateIs() { flag = was; }
  } inStateIs{inStateIs_, inStateIs_};
  inStateIs_ = true;
  if (s == start_ && hasOp_) {
    ++generation_;
    // statusIs ignores an unchanged status. Without this silent reset, two transfers ending in the
    // same status would notify only once.
    statusQuietlyIs(statusRunning_);
    ilex_->startTransaction(*this);
  } else if (s == stop_) {
    ++generation_;  // a completion still on its way is dropped
    ilex_->stopTransaction(*this);
  }
}

void IlexRequest::completeWith(Vex::U64 generation, Vex::U32 status, const Vex::U8* bytes, Vex::U32 n) {
  if (inStateIs_) {
    // The user setting the state must not hear the outcome inside stateIs.
    std::vector<Vex::U8> copy;
    if (bytes) copy.assign(bytes, bytes + n);
    // The pointer keeps the request alive until the loop runs, and the bytes are copied because
    // the caller's buffer may be gone by then.
    Vex::Ptr<IlexRequest> self(this);
    Vex::activityManager()->post([self, generation, status, copy] {
      self->completeWith(generation, status, copy.empty() ? nullptr : copy.data(), static_cast<Vex::U32>(copy.size()));
    });
    return;
  }
  // Drops an outcome from a transfer that was stopped or restarted meanwhile.
  if (generation != generation_ || state() != start_) return;
  if (status == statusCompleted_ && op_ == IlexOp::read_ && data_ && bytes)
    std::memcpy(data_, bytes, n < count_ ? n : count_);
  // Another start needs a fresh doMakeOp.
  hasOp_ = false;
  statusIs(status);
}

Vex::Ptr<IlexRequest> Ilex::newRequest() {
  ++requests_;
  return Vex::VFPtrInterface::allocate<IlexRequest>(Vex::format("%s.request%u", name().c_str(), requests_), this);
}

}  // namespace Hardware
