// A watcher of one keyed collection of its entity (the entries of a
// directory). One entry changed: the owner's per-key handler with the key. The
// collection changed as a whole: the owner's whole-collection handler. While
// delivery is deferred the keys are counted, so that one changed entry is
// replayed as itself and several fold into one whole-collection call.
//
// AllHandler may be nullptr: the whole-collection form then does nothing.
// OnRepoint is the owner's handler that pointing the watcher at another
// entity runs (a full scan of it), or nullptr for none; either way the
// watcher then registers with the new entity.
#pragma once

#include <type_traits>

#include "kel/input_watcher.h"

namespace Kel {

template <class Link, class Base, Vex::AttributeId Collection, auto KeyHandler, auto AllHandler, auto OnRepoint>
class KeyedWatcher : public InputWatcher<Link, Base> {
 public:
  using InputWatcher<Link, Base>::InputWatcher;

  void notifierIs(const Vex::Ptr<const Vex::PtrInterface>& n) override {
    this->repoint(n, [&] {
      if constexpr (!std::is_null_pointer_v<decltype(OnRepoint)>) (this->owner()->*OnRepoint)();
    });
  }
  using Base::notifierIs;

  void handleNotification(Vex::ActivityConfig* activity) override {
    Vex::AttributeId id = this->vexPendingAttribute();
    this->vexPendingAttributeIs(Vex::noAttribute_);
    const Vex::Name key = this->vexPendingKey();
    const Vex::U8 count = this->vexPendingKeyCount();
    this->vexPendingKeyClear();
    auto replay = [&] {
      if (count == 1)
        keyChanged(key);
      else if (count > 1)
        allChanged();
    };
    if (id == Collection) {
      replay();
    } else if (id == Vex::wholeEntity_) {
      replay();
      this->redispatch(this->actsm());
      this->handleDefault(activity, id, false);
    } else if (id == Vex::severalAttributes_) {
      // Other attributes changed too: which keys did is not known.
      allChanged();
      this->redispatch(this->actsm());
      this->handleDefault(activity, id, false);
    } else {
      this->handleDefault(activity, id, true);
    }
  }

 protected:
  // The bodies of the base's per-key and whole-collection on-methods.
  void keyChanged(const Vex::Name& key) {
    if (this->vexOnAttribute(Collection, key)) return;
    if (this->reacting()) (this->owner()->*KeyHandler)(key);
  }
  void allChanged() {
    if constexpr (!std::is_null_pointer_v<decltype(AllHandler)>) {
      if (this->reacting()) (this->owner()->*AllHandler)();
    }
  }
};

}  // namespace Kel
