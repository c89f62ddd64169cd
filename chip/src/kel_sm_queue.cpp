// The call queue: calls wait, ordered and one per key, until the driver is
// idle with its start-up checks complete.
#include "kel/kel_sm.h"

namespace Kel {

// ---- Not built yet: the queue is always empty ----

void KelSm::doDefferedCall() {}
bool KelSm::pendingCallsEmpty() const { return true; }
void KelSm::pendingCallsDelAll() {}
void KelSm::pendingCallsDictDelAll() {}

}  // namespace Kel
