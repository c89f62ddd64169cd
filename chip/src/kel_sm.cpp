// The chip driver as a whole: construction, start-up, clean-up, destruction.
#include "kel/kel_sm.h"

#include <algorithm>
#include <cstdlib>

#include "kel/kel_log.h"
#include "kel_sm_unit.h"

namespace Kel {

namespace {
constexpr Vex::U32 maxUsefulResponseBytes = 256;
}  // namespace

KelSm::KelSm(Vex::Ptr<Vex::ActivityConfig> activity, Vex::Name name, Vex::Ptr<Hardware::Kel::KelConfig> config,
             Vex::Ptr<Hardware::Kel::KelStatus> status, Vex::Ptr<const Mgmt::Security::Config> mgmtSecurityConfig,
             Vex::Ptr<Mgmt::Security::Status> mgmtSecurityStatus, Vex::Ptr<Hardware::IlexRequest> smbusRequest,
             Vex::Ptr<Vex::FileDescriptor> kernelEntropyFd, Vex::Ptr<const Vex::Clock> clock,
             Vex::Ptr<const Vex::Dir> requestParentDir, Vex::Ptr<Vex::Dir> responseParentDir,
             Vex::Ptr<const Redundancy::RedundancyStatus> redundancyStatus)
    : vexFwkActivity_(std::move(activity)), name_(std::move(name)) {
  // Each present input gets its watcher, attached without running a handler.
#define KEL_SM_INPUT_ATTACH(attr, Cap, T, Base) attr##_.attach(this, vexFwkActivity_, attr);
  KEL_SM_INPUTS(KEL_SM_INPUT_ATTACH)
#undef KEL_SM_INPUT_ATTACH
  handleInitialized();
}

KelSm::~KelSm() {
  doCleanup();
  vexDoZombieReactors(true);
  detachWatchers();
  ssoSmDel();
  requestDirSmDelAll();
  notifiees_.clear();
}

void KelSm::zeroReferencesIs(bool) {
  tell(Vex::noAttribute_, [](NotifieeConst* n) { n->onZeroReferences(); });
}

void KelSm::handleInitialized() {
  KEL_TRACE(5, "void Kel::KelSm::handleInitialized()");
  RINGLOG(("KelSm::handleInitialized"), "");
  if (VexClock* clock = clockWatcher()) clock->timeMinIs(Vex::infinity);
  // No result read is longer than 255 bytes and the version's zero goes at
  // most one past it: a configured size above that would only take (and at
  // the end wipe) memory nothing reads, up to 4 GiB.
  Vex::U32 len = std::min<Vex::U32>(config()->maxResponseSize(), maxUsefulResponseBytes);
  // Zeroed, so that a short answer never exposes what the heap held before.
  const bool taken = responseBlock_.allocate(len);
  KEL_TRACE(9, "handleInitialized: buffer alloc: len: " << len);
  if (!taken) {
    logMessage(logSecurityHwEntropyFatalError(), "Memory allocation failed", "response buffer");
    std::abort();
  }
  responseBufferIs(responseBlock_.data());
  status()->checksCompleteIs(false);
  initializedIs(true);
  processInitState();
  ssoSmIs(Vex::Ptr<const Redundancy::RedundancyStatus>(redundancyStatus()));
  handleRequestParentDir();
}

void KelSm::doCleanup() {
  KEL_TRACE(5, "void Kel::KelSm::doCleanup()");
  pendingCallsDelAll();
  pendingCallsDictDelAll();
  doCmdCleanup();
  doAuthMCleanup();
  doGenEntropyCleanup();
  initializedIs(false);
  releaseResponseBuffer();
}

void KelSm::releaseResponseBuffer() {
  if (!responseBlock_) return;
  // Nobody may reach the block once it is being wiped. The block is wiped
  // with the size it was taken with: the configuration may have changed.
  responseBufferIs(nullptr);
  responseBlock_.release();
}

Vex::Ptr<KelSm> kelSmFactory(Vex::Ptr<Vex::ActivityConfig> activity, Vex::Name name,
                             Vex::Ptr<Hardware::Kel::KelConfig> config, Vex::Ptr<Hardware::Kel::KelStatus> status,
                             Vex::Ptr<const Mgmt::Security::Config> mgmtSecurityConfig,
                             Vex::Ptr<Mgmt::Security::Status> mgmtSecurityStatus,
                             Vex::Ptr<Hardware::IlexRequest> smbusRequest,
                             Vex::Ptr<Vex::FileDescriptor> kernelEntropyFd, Vex::Ptr<const Vex::Clock> clock,
                             Vex::Ptr<const Vex::Dir> requestParentDir, Vex::Ptr<Vex::Dir> responseParentDir,
                             Vex::Ptr<const Redundancy::RedundancyStatus> redundancyStatus) {
  auto sm = Vex::VFPtrInterface::allocate<KelSm>(
      std::move(activity), std::move(name), std::move(config), std::move(status), std::move(mgmtSecurityConfig),
      std::move(mgmtSecurityStatus), std::move(smbusRequest), std::move(kernelEntropyFd), std::move(clock),
      std::move(requestParentDir), std::move(responseParentDir), std::move(redundancyStatus));
  Vex::validPtr(sm);
  sm->hasNotificationActiveIs(true);
  return sm;
}

}  // namespace Kel
