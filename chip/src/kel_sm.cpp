// The chip driver as a whole: construction, start-up, clean-up, destruction.
#include "kel/kel_sm.h"

#include <cstdlib>
#include <cstring>

#include "kel/kel_log.h"
#include "kel/kel_trace.h"
#include "ringlog/ringlog.h"
#include "vex/memory.h"

namespace Kel {

namespace {
constexpr const char* ringlogSourceUnit = "KelSm";
}

KelSm::KelSm(Vex::Ptr<Vex::ActivityConfig> activity, Vex::Name name, Vex::Ptr<Hardware::Kel::KelConfig> config,
             Vex::Ptr<Hardware::Kel::KelStatus> status, Vex::Ptr<const Mgmt::Security::Config> mgmtSecurityConfig,
             Vex::Ptr<Mgmt::Security::Status> mgmtSecurityStatus, Vex::Ptr<Hardware::IlexRequest> smbusRequest,
             Vex::Ptr<Vex::FileDescriptor> kernelEntropyFd, Vex::Ptr<const Vex::Clock> clock,
             Vex::Ptr<const Vex::Dir> requestParentDir, Vex::Ptr<Vex::Dir> responseParentDir,
             Vex::Ptr<const Redundancy::RedundancyStatus> redundancyStatus)
    : vexFwkActivity_(std::move(activity)), name_(std::move(name)) {
  // Each present input gets its watcher, attached without running a handler.
#define KEL_SM_INPUT_NEW(attr, Cap, T, Base) \
  if (attr) attr##_ = new##Cap(Vex::Ptr<const Vex::PtrInterface>(attr.ptr()));
  KEL_SM_INPUTS(KEL_SM_INPUT_NEW)
#undef KEL_SM_INPUT_NEW
  handleInitialized();
}

KelSm::~KelSm() {
  doCleanup();
  vexDoZombieReactors(true);
  detachWatchers();
  if (doReset_Timer_) doReset_Timer_->kelSmIs(nullptr);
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
  if (clock_) clock_->timeMinIs(Vex::infinity);
  Vex::U32 len = config()->maxResponseSize();
  // Zeroed, so that a short answer never exposes what the heap held before.
  void* buffer = Vex::allocateZeroed(len ? len : 1);
  KEL_TRACE(9, "handleInitialized: buffer alloc: len: " << len);
  if (!buffer) {
    logMessage(logSecurityHwEntropyFatalError(), "Memory allocation failed", "response buffer");
    std::abort();
  }
  responseBufferSize_ = len;
  responseBufferIs(buffer);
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
  void* old = responseBuffer_;
  if (!old) return;
  // Nobody may reach the block once it is being wiped.
  responseBufferIs(nullptr);
  // The size it was taken with: the configuration may have changed since.
  const Vex::U32 size = responseBufferSize_ ? responseBufferSize_ : 1;
  std::memset(old, 0, size);
  responseBufferSize_ = 0;
  Vex::releaseBytes(old, size);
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
