// A watcher that reacts to one attribute of its entity: its on-method runs
// the owner's handler, deferred when the framework says so. Pointing it at
// another entity through its own notifierIs runs the handler once and
// registers it with the new entity, whatever its notification switch said.
//
// The handler takes nothing, or the name of the watched entity ("" while it
// watches none) when the owner keeps one watcher per entity of a collection.
#pragma once

#include <type_traits>

#include "kel/input_watcher.h"

namespace Kel {

template <class Link, class Base, Vex::AttributeId Attr, auto Handler>
class ReactingWatcher : public InputWatcher<Link, Base> {
 public:
  using InputWatcher<Link, Base>::InputWatcher;

  void notifierIs(const Vex::Ptr<const Vex::PtrInterface>& n) override {
    this->repoint(n, [this] { run(); });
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
    if (this->reacting()) run();
  }

 private:
  void run() {
    if constexpr (std::is_invocable_v<decltype(Handler), typename InputWatcher<Link, Base>::Owner*>) {
      (this->owner()->*Handler)();
    } else {
      const auto* entity = this->notifier();
      (this->owner()->*Handler)(entity ? entity->name() : Vex::Name());
    }
  }
};

}  // namespace Kel
