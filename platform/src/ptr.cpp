#include "vex/ptr.h"

namespace Vex {

bool VFPtrInterface::enableThreadSafePointers = false;

void PtrInterface::lastRefGone() const {
  // Hold the object alive while its zero-references hook runs: observers told
  // of it may count and release it again without destroying it twice.
  refs_ = 1;
  const_cast<PtrInterface*>(this)->zeroReferencesIs(true);
  if (--refs_ == 0) delete this;
}

}  // namespace Vex
