// The driver's generated-style members: attribute storage with notifying
// setters, the request buffer, the ten inputs and the reset timer held
// through their slots, and the operations that cascade to the watchers. The
// behaviour lives in kel_sm.cpp and the other handler files.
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
  Vex::Ptr<KelSm::Vex##Cap> KelSm::new##Cap(const Vex::Ptr<const Vex::PtrInterface>& notifier) {   \
    return decltype(attr##_)::create(this, vexFwkActivity_, notifier);                             \
  }                                                                                                \
  void KelSm::attr##Is(const Vex::Ptr<T>& entity) {                                                \
    attr##_.set(                                                                                   \
        this, entity, [this](const auto& n) { return new##Cap(n); },                               \
        [this] { tell(attr##_id, [](NotifieeConst* n) { n->on##Cap(); }); });                      \
  }                                                                                                \
  Vex::Ptr<T> KelSm::attr##Del() {                                                                 \
    return attr##_.del([this] { tell(attr##_id, [](NotifieeConst* n) { n->on##Cap(); }); });       \
  }
KEL_SM_INPUTS(KEL_SM_INPUT_DEF)
#undef KEL_SM_INPUT_DEF

template <class F>
void KelSm::forEachInput(F&& f) {
#define KEL_SM_INPUT_VISIT(attr, Cap, T, Base) f(attr##_);
  KEL_SM_INPUTS(KEL_SM_INPUT_VISIT)
#undef KEL_SM_INPUT_VISIT
}

Vex::Ptr<KelSm::VexDoReset_Timer> KelSm::newDoReset_Timer(const Vex::Ptr<const Vex::PtrInterface>& clock) {
  return decltype(doReset_Timer_)::create(this, nullptr, clock);
}

void KelSm::doReset_TimerIs(const Vex::Ptr<Vex::Clock>& clock) {
  doReset_Timer_.set(
      this, clock, [this](const auto& n) { return newDoReset_Timer(n); }, [] {});
}

Vex::Ptr<Vex::Clock> KelSm::doReset_TimerDel() { return doReset_Timer_.del([] {}); }

// ---- Cascades ----

// The inputs in declaration order, then the owned watchers: the standby
// watcher, the request directory watchers, the reset timer. The walk over
// the request directory watchers holds its member, so a member's call may
// change the collection under it.
void KelSm::hasNotificationActiveIs(bool active) {
  if (active == notificationActive_) return;
  notificationActive_ = active;
  forEachInput([active](auto& slot) { slot.notificationActiveIs(active); });
  if (ssoSm_) ssoSm_->hasNotificationActiveIs(active);
  for (RequestDirSmIterator it(requestDirSm_, this); it.valid(); ++it) it.element()->hasNotificationActiveIs(active);
  doReset_Timer_.notificationActiveIs(active);
}

// The standby and request directory watchers keep their own state: they are
// dropped, not marked, when the driver goes.
void KelSm::vexDoZombieReactors(bool zombie) {
  if (zombie == vexMarkedForDeletion()) return;
  forEachInput([zombie](auto& slot) { slot.zombieIs(zombie); });
  doReset_Timer_.zombieIs(zombie);
  vexMarkedForDeletionIs(zombie);
}

void KelSm::detachWatchers() {
  forEachInput([](auto& slot) { slot.detach(); });
  doReset_Timer_.detach();
}

// Only the inputs follow the driver to another activity.
void KelSm::vexFwkActivityIs(const Vex::Ptr<Vex::ActivityConfig>& activity) {
  if (activity == vexFwkActivity_) return;
  vexFwkActivity_ = activity;
  forEachInput([&activity](auto& slot) { slot.activityIs(activity); });
  tell(vexFwkActivity_id, [](NotifieeConst* n) { n->onVexFwkActivity(); });
}

}  // namespace Kel
