// The call queue: calls wait, ordered and one per key, until the driver is
// idle with its start-up checks complete; then they are served one after the
// other until a chip command starts or none is left.
#include "kel/kel_sm.h"
#include "kel_sm_unit.h"
#include "vex/assert.h"

namespace Kel {

namespace {
constexpr Vex::U32 lastSequence = 0xFFFFFFFFu;
}  // namespace

// ---- Queuing and serving ----

void KelSm::doEnqCall(KelCmd cmd, Vex::String8 callbackArg, Vex::String8 requestDirName) {
  KEL_TRACE(5, "void Kel::KelSm::doEnqCall(Kel::KelCmd, Vex::String, Vex::String)"
                   << " cmd:" << cmd << " callbackArg:" << callbackArg << " requestDirName:" << requestDirName);
  // A client may ask for any command; only these two can be served, so any
  // other is left unserved rather than queued.
  if (cmd != genRandomNumber_ && cmd != authM_) {
    KEL_TRACE(2, "doEnqCall: command not queued: " << cmd << " callbackArg:" << callbackArg);
    return;
  }
  if (pendingCallsDict_.isMember(callbackArg)) return;  // the waiting call stays as it is
  Vex::Ptr<DefferedCall> call = DefferedCall::DefferedCallIs(cmd, callbackArg, requestDirName);
  pendingCallsEnq(call);
  pendingCallsDictIs(call);
  if (agentState() == idle_ && status()->checksComplete()) doDefferedCall();
}

void KelSm::doDefferedCall() {
  KEL_TRACE(5, "void Kel::KelSm::doDefferedCall()");
  VEX_ASSERT(agentState() == idle_ && status()->checksComplete(), "agentState() == idle_ && status()->checksComplete()");
  if (pendingCalls_.empty()) {
    KEL_TRACE(5, "No pending calls.");
    return;
  }
  Vex::Ptr<DefferedCall> dc = pendingCallsDeq();
  VEX_ASSERT(pendingCallsDict_.isMember(dc->callbackArg()),
             "pendingCallsDictIteratorConst().isMemberOf( dc->callbackArg() )");
  pendingCallsDictDel(dc->callbackArg());
  switch (dc->cmd()) {
    case genRandomNumber_:
      // Whoever asked, a random number goes to the kernel pool; no answer
      // is written for it.
      doNeedEntropy();
      break;
    case authM_:
      currentRequestDirNameIs(dc->requestDirName());
      doHGeneration(dc->callbackArg());
      break;
    default:
      VEX_ASSERT(false, "false");
  }
}

// ---- pendingCalls ----

Vex::Ptr<DefferedCall> KelSm::pendingCalls(const PendingCallsCompoundIndex& key) const {
  return pendingCalls_.element(key);
}

Vex::U32 KelSm::nextSequence(KelCmd cmd) const {
  // The waiting call of this command with the greatest number.
  const auto* last = pendingCalls_.map().greatestNotAbove(PendingCallsCompoundIndex(cmd, lastSequence));
  if (!last || last->first.index0() != cmd) return 0;
  if (last->first.index1() != lastSequence) return last->first.index1() + 1;
  // The numbers ran out: take the lowest one no waiting call of the command
  // holds, so that no call is replaced (it is served out of turn instead).
  Vex::U32 s = 0;
  while (pendingCalls_.isMember(PendingCallsCompoundIndex(cmd, s))) ++s;
  return s;
}

void KelSm::pendingCallsEnq(const Vex::Ptr<DefferedCall>& call) {
  if (!call) return;
  pendingCallsIs(nextSequence(call->cmd()), call);
}

void KelSm::pendingCallsIs(Vex::U32 sequence, const Vex::Ptr<DefferedCall>& call) {
  if (!call) return;
  pendingCalls_.set(
      PendingCallsCompoundIndex(call->cmd(), sequence), call,
      [&] { return Vex::VFPtrInterface::allocate<VexPendingCalls>(sequence, call); },
      [this](const PendingCallsCompoundIndex& k) { pendingCallsNotify(k); });
}

Vex::Ptr<DefferedCall> KelSm::pendingCallsDeq() {
  const auto* first = pendingCalls_.map().first();
  if (!first) return nullptr;
  const PendingCallsCompoundIndex key = first->first;
  return pendingCallsDel(key);
}

Vex::Ptr<DefferedCall> KelSm::pendingCallsDel(const PendingCallsCompoundIndex& key) {
  return pendingCalls_.del(key, [this](const PendingCallsCompoundIndex& k) { pendingCallsNotify(k); });
}

Vex::Ptr<DefferedCall> KelSm::pendingCallsDel(PendingCallsIterator& it) {
  return pendingCalls_.del(it, [this](const PendingCallsCompoundIndex& k) { pendingCallsNotify(k); });
}

void KelSm::pendingCallsDelAll() {
  pendingCalls_.delAll(this, [this](const PendingCallsCompoundIndex& k) { pendingCallsNotify(k); });
}

void KelSm::pendingCallsNotify(const PendingCallsCompoundIndex& key) {
  tell(pendingCalls_id, [&key](NotifieeConst* n) { n->onPendingCalls(key); });
}

// ---- pendingCallsDict ----

void KelSm::pendingCallsDictIs(const Vex::Ptr<DefferedCall>& call) {
  if (!call)
    Vex::throwRangeException(
        "null _pendingCallsDict parameter to mutator for Kel::KelSm::pendingCallsDict not allowed\"");
  pendingCallsDict_.set(
      call->callbackArg(), call, [&] { return Vex::VFPtrInterface::allocate<VexPendingCallsDict>(call); },
      [this](const Vex::String8& k) { pendingCallsDictNotify(k); });
}

Vex::Ptr<DefferedCall> KelSm::pendingCallsDictDel(const Vex::String8& key) {
  return pendingCallsDict_.del(key, [this](const Vex::String8& k) { pendingCallsDictNotify(k); });
}

Vex::Ptr<DefferedCall> KelSm::pendingCallsDictDel(PendingCallsDictIterator& it) {
  return pendingCallsDict_.del(it, [this](const Vex::String8& k) { pendingCallsDictNotify(k); });
}

void KelSm::pendingCallsDictDelAll() {
  pendingCallsDict_.delAll(this, [this](const Vex::String8& k) { pendingCallsDictNotify(k); });
}

void KelSm::pendingCallsDictNotify(const Vex::String8& key) {
  tell(pendingCallsDict_id, [&key](NotifieeConst* n) { n->onPendingCallsDict(key); });
}

// ---- Kel::DefferedCall ----

Vex::Ptr<DefferedCall> DefferedCall::DefferedCallIs(KelCmd cmd, const Vex::String8& callbackArg,
                                                    const Vex::String8& requestDirName) {
  return Vex::validPtr(Vex::VFPtrInterface::allocate<DefferedCall>(cmd, callbackArg, requestDirName));
}

Vex::Ptr<DefferedCall> defferedCallFactory(KelCmd cmd, Vex::String8 callbackArg, Vex::String8 requestDirName) {
  return DefferedCall::DefferedCallIs(cmd, callbackArg, requestDirName);
}

}  // namespace Kel
