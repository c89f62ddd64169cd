// A watcher that reacts to one attribute of its entity: its on-method runs
// the owner's handler, deferred when the framework says so. Pointing it at
// another entity through its own notifierIs runs the handler once and
// registers it with the new entity, whatever its notification switch said.
#pragma once

#include "kel/input_watcher.h"

namespace Kel {

template <class Link, class Base, Vex::AttributeId Attr, auto Handler>
class ReactingWatcher : public InputWatcher<Link, Base> {
 public:
  using InputWatcher<Link, Base>::InputWatcher;

  void notifierIs(const Vex::Ptr<const Vex::PtrInterface>& n) override {
    this->repoint(n, [this] { (this->owner()->*Handler)(); });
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

}  // namespace Kel
