// The discovery machine's generated-style members: its seven inputs with
// their watchers, and the cascades to them.
#include "kel/kel_agent.h"

namespace Kel {

#define KEL_AGENT_SM_INPUT_DEF(attr, Cap, T)                                                          \
  T* KelAgentSm::attr() const {                                                                       \
    return attr##_ ? const_cast<T*>(static_cast<std::add_const_t<T>*>(attr##_->notifier())) : nullptr; \
  }                                                                                                   \
  Vex::Ptr<KelAgentSm::Vex##Cap> KelAgentSm::new##Cap(const Vex::Ptr<const Vex::PtrInterface>& notifier) { \
    auto w = Vex::VFPtrInterface::allocate<Vex##Cap>(vexFwkActivity_, notifier, this);                \
    w->hasNotificationActiveIs(true);                                                                 \
    return w;                                                                                         \
  }                                                                                                   \
  void KelAgentSm::attr##Is(const Vex::Ptr<T>& entity) {                                              \
    inputIs(                                                                                          \
        this, attr##_, entity, [this](const auto& n) { return new##Cap(n); }, [] {}, false);          \
  }                                                                                                   \
  Vex::Ptr<T> KelAgentSm::attr##Del() { return inputDel<T>(attr##_, [] {}); }
KEL_AGENT_SM_INPUTS(KEL_AGENT_SM_INPUT_DEF)
#undef KEL_AGENT_SM_INPUT_DEF

void KelAgentSm::hasNotificationActiveIs(bool active) {
  if (active == notificationActive_) return;
  notificationActive_ = active;
#define KEL_AGENT_SM_ACTIVE(attr, Cap, T) \
  if (attr##_) attr##_->hasNotificationActiveIs(active);
  KEL_AGENT_SM_INPUTS(KEL_AGENT_SM_ACTIVE)
#undef KEL_AGENT_SM_ACTIVE
}

void KelAgentSm::vexDoZombieReactors(bool zombie) {
  if (zombie == vexMarkedForDeletion()) return;
#define KEL_AGENT_SM_ZOMBIE(attr, Cap, T) \
  if (attr##_) attr##_->vexDoZombieReactors(zombie);
  KEL_AGENT_SM_INPUTS(KEL_AGENT_SM_ZOMBIE)
#undef KEL_AGENT_SM_ZOMBIE
  vexMarkedForDeletionIs(zombie);
}

void KelAgentSm::vexFwkActivityIs(const Vex::Ptr<Vex::ActivityConfig>& activity) {
  if (activity == vexFwkActivity_) return;
  vexFwkActivity_ = activity;
#define KEL_AGENT_SM_ACTIVITY(attr, Cap, T) \
  if (attr##_) attr##_->vexFwkActivityIs(activity);
  KEL_AGENT_SM_INPUTS(KEL_AGENT_SM_ACTIVITY)
#undef KEL_AGENT_SM_ACTIVITY
}

}  // namespace Kel
