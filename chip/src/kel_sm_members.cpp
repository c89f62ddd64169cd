// The driver's generated-style members: attribute storage with notifying
// setters, the request buffer, the ten inputs with their watchers, and the
// operations that cascade to the watchers. The behaviour lives in kel_sm.cpp
// and the other handler files.
#include "kel/kel_sm.h"

namespace Kel {

// ---- Scalars ----

#define KEL_SM_SCALAR_DEF(type, attr, Cap)                                 \
  void KelSm::attr##Is(type v) {                                           \
    if (attr##_ == v) return;                                              \
    attr##_ = v;                                                           \
    tell(attr##_id, [](NotifieeConst* n) { n->on##Cap(); });               \
  }
KEL_SM_SCALARS(KEL_SM_SCALAR_DEF)
#undef KEL_SM_SCALAR_DEF

Vex::U8 KelSm::xidInc(Vex::U8 delta) {
  Vex::U8 old = xid_;
  xid_ = static_cast<Vex::U8>(xid_ + delta);
  if (xid_ != old) tell(xid_id, [](NotifieeConst* n) { n->onXid(); });
  return xid_;
}

// Setters whose attribute has a handler: store, run the handler to its end,
// then tell the observers (who then see the newest value).
void KelSm::agentStateIs(KelState v) {
  if (agentState_ == v) return;
  agentState_ = v;
  handleStateChange();
  tell(agentState_id, [](NotifieeConst* n) { n->onAgentState(); });
}

void KelSm::cmdStateIs(KelCmdState v) {
  if (cmdState_ == v) return;
  cmdState_ = v;
  handleCmdStateChange();
  tell(cmdState_id, [](NotifieeConst* n) { n->onCmdState(); });
}

void KelSm::responseStateIs(RequestState v) {
  if (responseState_ == v) return;
  responseState_ = v;
  handleCmdCompletion();
  tell(responseState_id, [](NotifieeConst* n) { n->onResponseState(); });
}

void KelSm::standbyIs(bool v) {
  if (standby_ == v) return;
  standby_ = v;
  handleStandby();
  tell(standby_id, [](NotifieeConst* n) { n->onStandby(); });
}

// ---- requestBuffer ----

void KelSm::requestBufferNotify(RequestIndex i) {
  tell(requestBuffer_id, [i](NotifieeConst* n) { n->onRequestBuffer(i); });
}

void KelSm::requestBufferIs(RequestIndex i, Vex::U8 v) {
  if (requestBuffer_.set(i, v)) requestBufferNotify(i);
}

Vex::U8 KelSm::requestBufferDel(RequestIndex i) {
  Vex::U8 old = requestBuffer_[i];
  if (old == 0) return 0;
  requestBuffer_.set(i, 0);
  requestBufferNotify(i);
  return old;
}

Vex::U8 KelSm::requestBufferDel(RequestBufferIterator& it) {
  if (!it.valid()) return 0;
  return requestBufferDel(RequestIndex(it.slot()));
}

void KelSm::requestBufferDelAll() {
  for (RequestBufferIterator it(this); it.valid(); ++it) requestBufferDel(it);
}

// ---- Inputs ----

#define KEL_SM_INPUT_DEF(attr, Cap, T, Base)                                                       \
  T* KelSm::attr() const {                                                                         \
    return attr##_ ? const_cast<T*>(static_cast<std::add_const_t<T>*>(attr##_->notifier())) : nullptr;         \
  }                                                                                                \
  Vex::Ptr<KelSm::Vex##Cap> KelSm::new##Cap(const Vex::Ptr<const Vex::PtrInterface>& notifier) {   \
    auto w = Vex::VFPtrInterface::allocate<Vex##Cap>(vexFwkActivity_, notifier, this);             \
    w->hasNotificationActiveIs(true);                                                              \
    return w;                                                                                      \
  }                                                                                                \
  void KelSm::attr##Is(const Vex::Ptr<T>& entity) {                                                \
    inputIs(                                                                                       \
        this, attr##_, entity, [this](const auto& n) { return new##Cap(n); },                      \
        [this] { tell(attr##_id, [](NotifieeConst* n) { n->on##Cap(); }); }, true);                \
  }                                                                                                \
  Vex::Ptr<T> KelSm::attr##Del() {                                                                 \
    return inputDel<T>(attr##_, [this] { tell(attr##_id, [](NotifieeConst* n) { n->on##Cap(); }); }); \
  }
KEL_SM_INPUTS(KEL_SM_INPUT_DEF)
#undef KEL_SM_INPUT_DEF

// ---- Cascades ----

void KelSm::hasNotificationActiveIs(bool active) {
  if (active == notificationActive_) return;
  notificationActive_ = active;
#define KEL_SM_INPUT_ACTIVE(attr, Cap, T, Base) \
  if (attr##_) attr##_->hasNotificationActiveIs(active);
  KEL_SM_INPUTS(KEL_SM_INPUT_ACTIVE)
#undef KEL_SM_INPUT_ACTIVE
  hasNotificationActiveOfOwnedIs(active);
}

void KelSm::vexDoZombieReactors(bool zombie) {
  if (zombie == vexMarkedForDeletion()) return;
#define KEL_SM_INPUT_ZOMBIE(attr, Cap, T, Base) \
  if (attr##_) attr##_->vexDoZombieReactors(zombie);
  KEL_SM_INPUTS(KEL_SM_INPUT_ZOMBIE)
#undef KEL_SM_INPUT_ZOMBIE
  vexDoZombieReactorsOfOwnedIs(zombie);
  vexMarkedForDeletionIs(zombie);
}

void KelSm::vexFwkActivityIs(const Vex::Ptr<Vex::ActivityConfig>& activity) {
  if (activity == vexFwkActivity_) return;
  vexFwkActivity_ = activity;
#define KEL_SM_INPUT_ACTIVITY(attr, Cap, T, Base) \
  if (attr##_) attr##_->vexFwkActivityIs(activity);
  KEL_SM_INPUTS(KEL_SM_INPUT_ACTIVITY)
#undef KEL_SM_INPUT_ACTIVITY
  tell(vexFwkActivity_id, [](NotifieeConst* n) { n->onVexFwkActivity(); });
}

void KelSm::detachWatchers() {
#define KEL_SM_INPUT_DETACH(attr, Cap, T, Base) \
  if (attr##_) attr##_->kelSmIs(nullptr);
  KEL_SM_INPUTS(KEL_SM_INPUT_DETACH)
#undef KEL_SM_INPUT_DETACH
}

}  // namespace Kel
