// Input watchers: an owner holds each of its inputs through an observer of
// the input's entity. A watcher runs in its owner's activity, keeps a plain
// back pointer to the owner (cleared when it is detached) and is active from
// construction. Marked for deletion (a "zombie"), it stops hearing its entity
// and calls no handler.
//
// The owner is known only through its link: a small class, one per owner,
// that names the back pointer's setter as the owner's watchers spell it
// (kelSmIs, kelAgentSmIs). Everything else is the same for every owner.
#pragma once

#include "vex/activity.h"

namespace Kel {

// The back pointer from a watcher to its owner, without a count.
template <class O>
class OwnerLink {
 public:
  using Owner = O;
  explicit OwnerLink(Owner* owner) : owner_(owner) {}
  Owner* owner() const { return owner_; }
  void ownerIs(Owner* owner) { owner_ = owner; }

 private:
  Owner* owner_;
};

// The family that only holds its entity. Link is the owner's OwnerLink.
template <class Link, class Base>
class InputWatcher : public Base, public Link {
 public:
  using Owner = typename Link::Owner;

  InputWatcher(const Vex::Ptr<Vex::ActivityConfig>& activity, const Vex::Ptr<const Vex::PtrInterface>& notifier,
               Owner* owner)
      : Link(owner) {
    // The base's own operation: no reaction runs at construction.
    Base::baseNotifierIs(notifier);
    vexFwkActivityIs(activity);
    this->isRegisteredNotifieeIs(true);
  }
  ~InputWatcher() override { vexDoZombieReactors(true); }

  // ---- Activity binding ----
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
  // Whether a change may reach the owner's handler.
  bool reacting() const { return this->owner() && !this->vexMarkedForDeletion(); }

  // What a reacting watcher's own notifierIs does: re-point the base, run
  // the reaction for a new entity the owner may hear of, and register with
  // the new entity whatever the notification switch said.
  template <class Reaction>
  void repoint(const Vex::Ptr<const Vex::PtrInterface>& n, Reaction reaction) {
    auto typed = Base::typed(n);
    if (typed.ptr() == this->Base::notifier()) return;
    Base::baseNotifierIs(typed);
    if (typed && reacting()) reaction();
    this->isRegisteredNotifieeIs(true);
  }

 private:
  Vex::Ptr<Vex::ActivitySm> actsm_;
};

// A watcher whose owner runs in no activity of its own: it is bound to none,
// so every change reaches it at once and nothing is ever deferred. W is one
// of the families; the activity the creator passes is not taken.
template <class W>
class UnboundWatcher : public W {
 public:
  UnboundWatcher(const Vex::Ptr<Vex::ActivityConfig>&, const Vex::Ptr<const Vex::PtrInterface>& notifier,
                 typename W::Owner* owner)
      : W(nullptr, notifier, owner) {
    this->actsmIs(nullptr);
  }
};

}  // namespace Kel
