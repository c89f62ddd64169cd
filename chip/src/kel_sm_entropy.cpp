// The kernel entropy feeder: the random number generator probe's result,
// and (still to be built) feeding the kernel pool while hardware entropy is
// switched on.
#include "kel/kel_log.h"
#include "kel/kel_sm.h"
#include "kel_sm_unit.h"

namespace Kel {

int KelSm::processEntropySetup() {
  KEL_TRACE(5, "int Kel::KelSm::processEntropySetup()");
  status()->rngCapableIs(true);
  mgmtSecurityStatus()->entropySourceHardwareSupportedIs(true);
  handleHardwareEntropyEnabled();
  status()->checksCompleteIs(true);
  return 0;
}

void KelSm::doGenEntropyNotSupported() {
  KEL_TRACE(5, "void Kel::KelSm::doGenEntropyNotSupported()");
  if (mgmtSecurityConfig() && mgmtSecurityConfig()->entropySourceHardware()) {
    logMessage(logSecurityHwEntropyUnsupported(), "Security chip firmware");
  }
  status()->rngCapableIs(false);
  status()->checksCompleteIs(true);
  doGenEntropyCleanup();
}

// ---- Not built yet: the probe's answer is recorded, the pool is not fed ----

void KelSm::handleHardwareEntropyEnabled() {}
void KelSm::handleNeedEntropy() {}
// Nothing to start: the queue goes on with its next call.
void KelSm::doNeedEntropy() { doDefferedCall(); }
int KelSm::processRandomNumber() { return 0; }
void KelSm::doGenEntropyCleanup() {}

}  // namespace Kel
