// The client request service: request directory watchers come and go with
// the directories under the request parent directory, and authM requests are
// served through the chip.
#include "kel/kel_sm.h"

namespace Kel {

// ---- Not built yet: no client request is served ----

// Nothing to start: the queue goes on with its next call.
void KelSm::doHGeneration(const Vex::String8&) { doDefferedCall(); }
void KelSm::handleRequestParentDir(const Vex::Name&) {}
void KelSm::handleRequestParentDir() {}
int KelSm::processAuthM() { return 0; }
void KelSm::doAuthMNotSupported() {}
void KelSm::doAuthMCleanup() {}
void KelSm::requestDirSmDelAll() {}

}  // namespace Kel
