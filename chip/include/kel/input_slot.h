// One input of an owner, held through its watcher: the attribute's value is
// the entity the watcher watches. The slot carries the generated members of
// the input (creator, setter, remover) and its part of the owner's three
// cascades (notification switch, zombie state, activity); an owner's cascade
// is a walk over its slots.
//
// `tell` is the owner's notification walk for the attribute: a no-op for
// owners that nobody observes.
#pragma once

#include <type_traits>

#include "vex/activity.h"

namespace Kel {

template <class Entity, class Watcher>
class InputSlot {
 public:
  using WatcherPtr = Vex::Ptr<Watcher>;

  // The watched entity, null without a watcher.
  Entity* entity() const {
    return watcher_ ? const_cast<Entity*>(static_cast<std::add_const_t<Entity>*>(watcher_->notifier())) : nullptr;
  }
  Watcher* watcher() const { return watcher_.ptr(); }

  // The creator: a watcher bound to the owner's activity and pointed at the
  // notifier without any reaction. The caller stores it.
  template <class Owner>
  static WatcherPtr create(Owner* owner, const Vex::Ptr<Vex::ActivityConfig>& activity,
                           const Vex::Ptr<const Vex::PtrInterface>& notifier) {
    auto w = Vex::VFPtrInterface::allocate<Watcher>(activity, notifier, owner);
    w->hasNotificationActiveIs(true);
    return w;
  }
  // What an owner's constructor does for an input that is present.
  template <class Owner>
  void attach(Owner* owner, const Vex::Ptr<Vex::ActivityConfig>& activity, const Vex::Ptr<Entity>& entity) {
    if (entity) watcher_ = create(owner, activity, Vex::Ptr<const Vex::PtrInterface>(entity.ptr()));
  }

  // The setter. A watcher already there is re-pointed through its own
  // notifierIs (so a reacting one runs its reaction); a new one is made
  // watching nothing and then pointed the same way.
  template <class Owner, class Make, class Tell>
  void set(Owner* owner, const Vex::Ptr<Entity>& entity, Make make, Tell tell) {
    WatcherPtr w = watcher_;
    if (w && w->notifier() == entity.ptr()) return;
    if (!w && !entity) return;
    if (!entity) {  // dropped
      watcher_ = nullptr;
      w->vexDoZombieReactors(true);
      tell();
      w->ownerIs(nullptr);
      return;
    }
    if (!w) {
      w = make(Vex::Ptr<const Vex::PtrInterface>());
      watcher_ = w;
    }
    w->notifierIs(Vex::Ptr<const Vex::PtrInterface>(entity.ptr()));
    w->vexDoZombieReactors(owner->vexMarkedForDeletion());
    tell();
  }

  // The remover: the entity that was watched, null without a watcher.
  template <class Tell>
  Vex::Ptr<Entity> del(Tell tell) {
    WatcherPtr w = watcher_;
    watcher_ = nullptr;
    if (!w) return nullptr;
    w->vexDoZombieReactors(true);
    tell();
    w->ownerIs(nullptr);
    w->hasNotificationActiveIs(false);
    return Vex::Ptr<Entity>(const_cast<Entity*>(static_cast<std::add_const_t<Entity>*>(w->notifier())));
  }

  // ---- The slot's part of the owner's cascades ----
  void notificationActiveIs(bool active) {
    if (watcher_) watcher_->hasNotificationActiveIs(active);
  }
  void zombieIs(bool zombie) {
    if (watcher_) watcher_->vexDoZombieReactors(zombie);
  }
  void activityIs(const Vex::Ptr<Vex::ActivityConfig>& activity) {
    if (watcher_) watcher_->vexFwkActivityIs(activity);
  }
  void detach() {
    if (watcher_) watcher_->ownerIs(nullptr);
  }

 private:
  WatcherPtr watcher_;
};

}  // namespace Kel
