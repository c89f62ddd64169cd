// Input watchers: an owner holds each of its inputs through an observer of
// the input's entity. A watcher runs in its owner's activity, keeps a plain
// back pointer to the owner (cleared when it is detached) and is active from
// construction. Marked for deletion (a "zombie"), it stops hearing its entity
// and calls no handler.
//
// InputWatcher is the family that only holds its entity; ReactingWatcher adds
// one reaction, run when the watched attribute changes and once when the
// watcher is re-pointed at another entity through its own notifierIs.
#pragma once

#include <type_traits>

#include "vex/activity.h"

namespace Kel {

class KelSm;
class KelAgentSm;

template <class Owner, class Base>
class InputWatcher : public Base {
 public:
  InputWatcher(const Vex::Ptr<Vex::ActivityConfig>& activity, const Vex::Ptr<const Vex::PtrInterface>& notifier,
               Owner* owner)
      : owner_(owner) {
    // The base's own operation: no reaction runs at construction.
    Base::baseNotifierIs(notifier);
    vexFwkActivityIs(activity);
    this->isRegisteredNotifieeIs(true);
  }
  ~InputWatcher() override { vexDoZombieReactors(true); }

  Vex::ActivitySm* actsm() const override { return actsm_.ptr(); }
  Vex::ActivitySm* vexactsmConst() const { return actsm_.ptr(); }
  void actsmIs(Vex::ActivitySm* sm) {
    if (sm != actsm_.ptr()) actsm_ = Vex::Ptr<Vex::ActivitySm>(sm);
  }
  void vexFwkActivityIs(const Vex::Ptr<Vex::ActivityConfig>& activity) {
    actsmIs(Vex::PtrInterface::vexActivitySmFor(activity.ptr()));
  }
  Vex::Ptr<Vex::ActivityConfig> vexFwkActivity() const {
    if (!actsm_ || !actsm_->activity()) return nullptr;
    return Vex::Ptr<Vex::ActivityConfig>(actsm_->activity()->config());
  }

  Owner* owner() const { return owner_; }
  void kelSmIs(Owner* o) requires std::is_same_v<Owner, KelSm> { owner_ = o; }
  void kelAgentSmIs(Owner* o) requires std::is_same_v<Owner, KelAgentSm> { owner_ = o; }
  void ownerIs(Owner* o) { owner_ = o; }

  virtual void vexDoZombieReactors(bool zombie) {
    if (zombie == this->vexMarkedForDeletion()) return;
    if (this->notifier()) this->hasNotificationActiveIs(!zombie);
    this->vexMarkedForDeletionIs(zombie);
  }

  // A deferred notification for a watcher that reacts to nothing.
  void handleNotification(Vex::ActivityConfig* activity) override {
    Vex::AttributeId id = this->vexPendingAttribute();
    this->vexPendingAttributeIs(Vex::noAttribute_);
    this->handleDefault(activity, id, id == Vex::wholeEntity_);
  }

 protected:
  bool reacting() const { return owner_ && !this->vexMarkedForDeletion(); }

 private:
  Vex::Ptr<Vex::ActivitySm> actsm_;
  Owner* owner_;
};

template <class Owner, class Base, Vex::AttributeId Attr, void (Owner::*Handler)()>
class ReactingWatcher : public InputWatcher<Owner, Base> {
 public:
  using InputWatcher<Owner, Base>::InputWatcher;

  void notifierIs(const Vex::Ptr<const Vex::PtrInterface>& n) override {
    auto typed = Base::typed(n);
    if (typed.ptr() == this->Base::notifier()) return;
    Base::baseNotifierIs(typed);
    if (typed && this->reacting()) (this->owner()->*Handler)();
  }
  using Base::notifierIs;

  void handleNotification(Vex::ActivityConfig* activity) override {
    Vex::ActivitySm* sm = this->actsm();
    Vex::AttributeId id = this->vexPendingAttribute();
    this->vexPendingAttributeIs(Vex::noAttribute_);
    if (id == Attr) {
      react();
    } else if (id == Vex::wholeEntity_ || id == Vex::severalAttributes_) {
      react();
      this->redispatch(sm);
      this->handleDefault(activity, id, false);
    } else {
      this->handleDefault(activity, id, true);
    }
  }

 protected:
  // The on-method's body: deferred, or the owner's handler.
  void react() {
    if (this->vexOnAttribute(Attr)) return;
    if (this->reacting()) (this->owner()->*Handler)();
  }
};

// The owner side of an input: setter and remover over the owner's watcher
// slot. `tell` runs the owner's own notification walk (a no-op for owners
// nobody observes).
template <class W, class Owner, class Entity, class MakeWatcher, class Tell>
void inputIs(Owner* owner, Vex::Ptr<W>& slot, const Vex::Ptr<Entity>& entity, MakeWatcher make, Tell tell,
             bool tellOnDrop) {
  Vex::Ptr<W> w = slot;
  const Vex::PtrInterface* want = entity.ptr();
  if (w && w->notifier() == want) return;
  if (!w && !entity) return;
  if (w && entity) {
    w->notifierIs(Vex::Ptr<const Vex::PtrInterface>(entity.ptr()));
    w->vexDoZombieReactors(owner->vexMarkedForDeletion());
    tell();
    return;
  }
  if (w) {  // dropped
    slot = nullptr;
    w->vexDoZombieReactors(true);
    if (tellOnDrop) tell();
    w->ownerIs(nullptr);
    return;
  }
  Vex::Ptr<W> n = make(Vex::Ptr<const Vex::PtrInterface>());
  slot = n;
  n->notifierIs(Vex::Ptr<const Vex::PtrInterface>(entity.ptr()));
  n->vexDoZombieReactors(owner->vexMarkedForDeletion());
  tell();
}

template <class Entity, class W, class Tell>
Vex::Ptr<Entity> inputDel(Vex::Ptr<W>& slot, Tell tell) {
  Vex::Ptr<W> w = slot;
  slot = nullptr;
  if (!w) return nullptr;
  w->vexDoZombieReactors(true);
  tell();
  w->ownerIs(nullptr);
  w->hasNotificationActiveIs(false);
  return Vex::Ptr<Entity>(const_cast<Entity*>(static_cast<std::add_const_t<Entity>*>(w->notifier())));
}

}  // namespace Kel
