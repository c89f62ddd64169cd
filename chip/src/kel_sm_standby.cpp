// The standby watcher: on a standby supervisor the client request service is
// switched off.
#include "kel/kel_sm.h"

namespace Kel {

// ---- Not built yet: the driver never goes on standby ----

void KelSm::handleStandby() {}
void KelSm::ssoSmIs(const Vex::Ptr<const Redundancy::RedundancyStatus>&) {}
void KelSm::ssoSmDel() {}

}  // namespace Kel
