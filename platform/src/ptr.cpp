#include "vex/ptr.h"

namespace Vex {

bool VFPtrInterface::enableThreadSafePointers = false;

void PtrInterface::newRef() const {
  if (VFPtrInterface::enableThreadSafePointers)
    __atomic_add_fetch(&refs_, 1, __ATOMIC_RELAXED);
  else
    ++refs_;
}

void PtrInterface::deleteRef() const {
  U32 left = VFPtrInterface::enableThreadSafePointers ? __atomic_sub_fetch(&refs_, 1, __ATOMIC_ACQ_REL)
                                                      : --refs_;
  if (left != 0) return;
  // Hold the object alive while its zero-references hook runs: observers told
  // of it may count and release it again without destroying it twice.
  refs_ = 1;
  const_cast<PtrInterface*>(this)->zeroReferencesIs(true);
  if (--refs_ == 0) delete this;
}

}  // namespace Vex
