// An observer of type W, registered with `entity`, for a test to inspect.
#pragma once

#include "vex/ptr.h"

namespace TestSupport {

template <class W, class E>
Vex::Ptr<W> watch(const Vex::Ptr<E>& entity) {
  auto w = Vex::VFPtrInterface::allocate<W>();
  w->notifierIs(entity);
  w->isRegisteredNotifieeIs(true);
  return w;
}

}  // namespace TestSupport
