// Kel::KelSm: the driver of one security chip. Built by the discovery machine
// with twelve inputs, it owns its input watchers, its response buffer, its
// standby watcher and its request directory watchers. Everything runs from
// the activity loop; handlers nest synchronously (a setter with a handler
// runs it before telling observers), which is the only re-entry.
#pragma once

#include "cell/cell.h"
#include "hardware/kel.h"
#include "kel/input_watcher.h"
#include "kel/kel_sm_types.h"
#include "mgmt/security.h"
#include "redundancy/redundancy.h"

namespace Kel {

// The ten watched inputs, in declaration order:
//   X(attribute, Capitalised, entity type, observer base)
#define KEL_SM_INPUTS(X)                                                                     \
  X(config, Config, Hardware::Kel::KelConfig, Hardware::Kel::KelConfig::Notifiee)            \
  X(status, Status, Hardware::Kel::KelStatus, Hardware::Kel::KelStatus::Notifiee)            \
  X(mgmtSecurityConfig, MgmtSecurityConfig, const Mgmt::Security::Config,                   \
    Mgmt::Security::Config::NotifieeConst)                                                   \
  X(mgmtSecurityStatus, MgmtSecurityStatus, Mgmt::Security::Status,                         \
    Mgmt::Security::Status::Notifiee)                                                        \
  X(smbusRequest, SmbusRequest, Hardware::IlexRequest, Hardware::IlexRequest::Notifiee)     \
  X(kernelEntropyFd, KernelEntropyFd, Vex::FileDescriptor, Vex::FileDescriptor::Notifiee)    \
  X(clock, Clock, const Vex::Clock, Vex::Clock::NotifieeConst)                               \
  X(requestParentDir, RequestParentDir, const Vex::Dir, Vex::Dir::NotifieeConst)             \
  X(responseParentDir, ResponseParentDir, Vex::Dir, Vex::Dir::Notifiee)                      \
  X(redundancyStatus, RedundancyStatus, const Redundancy::RedundancyStatus,                  \
    Redundancy::RedundancyStatus::NotifieeConst)

// The scalar attributes with a plain notifying setter:
//   X(type, attribute, Capitalised)
#define KEL_SM_SCALARS(X)                                          \
  X(Vex::U8, xid, Xid)                                             \
  X(KelCmd, requestCmd, RequestCmd)                                \
  X(Vex::U8, requestCmdXid, RequestCmdXid)                         \
  X(Vex::U8, requestArg, RequestArg)                               \
  X(bool, sendRequestArg, SendRequestArg)                          \
  X(Vex::U8, curBufferIndex, CurBufferIndex)                       \
  X(Vex::U8, requestBufferLen, RequestBufferLen)                   \
  X(Vex::U8, responseByteCnt, ResponseByteCnt)                     \
  X(void*, responseBuffer, ResponseBuffer)                         \
  X(Vex::U8, responseStatusXid, ResponseStatusXid)                 \
  X(Hardware::Kel::KelCmdStatus, responseCmdStatus, ResponseCmdStatus) \
  X(ResponseCallback, responseCallback, ResponseCallback)          \
  X(Vex::Name, currentRequestDirName, CurrentRequestDirName)       \
  X(Vex::Name, currentRequestName, CurrentRequestName)             \
  X(Vex::U32, currentRequestId, CurrentRequestId)                  \
  X(void*, poolInfo, PoolInfo)                                     \
  X(bool, kernelEntropyDeviceEnableNotify, KernelEntropyDeviceEnableNotify) \
  X(bool, initialized, Initialized)

// The attributes the type registry lists for the driver, in registration
// order; an attribute's id is its position here.
#define KEL_SM_REGISTERED(X) \
  X(vexFwkActivity) \
  X(name) \
  X(config) \
  X(status) \
  X(mgmtSecurityConfig) \
  X(mgmtSecurityStatus) \
  X(smbusRequest) \
  X(kernelEntropyFd) \
  X(clock) \
  X(requestParentDir) \
  X(responseParentDir) \
  X(redundancyStatus) \
  X(ssoSm) \
  X(standby) \
  X(handleStandby) \
  X(handleRequestParentDir) \
  X(requestDirSm) \
  X(agentState) \
  X(handleStateChange) \
  X(cmdState) \
  X(handleCmdStateChange) \
  X(hardwarePresent) \
  X(doStateChange) \
  X(doCmdStateChange) \
  X(doSmbusIo) \
  X(doSmbusWrite8) \
  X(doSmbusRead) \
  X(doCall) \
  X(doCmdCleanup) \
  X(doResetSet) \
  X(doResetClear) \
  X(doLogHardwareError) \
  X(pendingCalls) \
  X(pendingCallsDict) \
  X(doDefferedCall) \
  X(doEnqCall) \
  X(doNeedEntropy) \
  X(doHGeneration) \
  X(processInitState) \
  X(processCallState) \
  X(processSmbusStatus) \
  X(processM2Info) \
  X(processAuthM) \
  X(handleTimeout) \
  X(handleSmbusStatusChange) \
  X(doCleanup) \
  X(xid) \
  X(requestCmd) \
  X(requestCmdXid) \
  X(requestArg) \
  X(sendRequestArg) \
  X(curBufferIndex) \
  X(maxRequestBufferLen) \
  X(requestBuffer) \
  X(requestBufferLen) \
  X(responseState) \
  X(responseByteCnt) \
  X(responseBuffer) \
  X(responseStatusXid) \
  X(responseCmdStatus) \
  X(responseCallback) \
  X(currentRequestDirName) \
  X(currentRequestName) \
  X(currentRequestId) \
  X(handleCmdCompletion) \
  X(handleHardwareEntropyEnabled) \
  X(hwEntropyDevice) \
  X(defaultEntropyDevice) \
  X(entropyDevice) \
  X(linkEntropyDevice) \
  X(writeEntropyProcFile) \
  X(poolInfo) \
  X(kernelEntropyDeviceEnableNotify) \
  X(handleNeedEntropy) \
  X(doGenEntropyInit) \
  X(doGenEntropyCleanup) \
  X(doGenEntropyNotSupported) \
  X(doAuthMCleanup) \
  X(doAuthMNotSupported) \
  X(processEntropySetup) \
  X(processRandomNumber) \
  X(initialized) \
  X(handleInitialized) \
  X(vex_doReset_CurrentCase) \
  X(hasNotificationActiveIs) \
  X(vexDoZombieReactors)

class KelSm : public Vex::PtrInterface, public KelSmTypes {
 public:
  class NotifieeConst;
  using RequestBuffer = Vex::Array<Vex::U8, RequestIndex, 64, 0>;

  // ---- Input watchers ----
  using VexConfig = InputWatcher<KelSm, Hardware::Kel::KelConfig::Notifiee>;
  using VexStatus = InputWatcher<KelSm, Hardware::Kel::KelStatus::Notifiee>;
  class VexMgmtSecurityConfig;
  using VexMgmtSecurityStatus = InputWatcher<KelSm, Mgmt::Security::Status::Notifiee>;
  class VexSmbusRequest;
  class VexKernelEntropyFd;
  class VexClock;
  class VexRequestParentDir;
  using VexResponseParentDir = InputWatcher<KelSm, Vex::Dir::Notifiee>;
  using VexRedundancyStatus = InputWatcher<KelSm, Redundancy::RedundancyStatus::NotifieeConst>;

  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }

  KelSm(Vex::Ptr<Vex::ActivityConfig> activity, Vex::Name name, Vex::Ptr<Hardware::Kel::KelConfig> config,
        Vex::Ptr<Hardware::Kel::KelStatus> status, Vex::Ptr<const Mgmt::Security::Config> mgmtSecurityConfig,
        Vex::Ptr<Mgmt::Security::Status> mgmtSecurityStatus, Vex::Ptr<Hardware::IlexRequest> smbusRequest,
        Vex::Ptr<Vex::FileDescriptor> kernelEntropyFd, Vex::Ptr<const Vex::Clock> clock,
        Vex::Ptr<const Vex::Dir> requestParentDir, Vex::Ptr<Vex::Dir> responseParentDir,
        Vex::Ptr<const Redundancy::RedundancyStatus> redundancyStatus);
  ~KelSm() override;

  const Vex::Name& name() const { return name_; }

  // ---- Framework object ----
  void hasNotificationActiveIs(bool active) override;
  void zeroReferencesIs(bool) override;
  void vexFwkActivityIs(const Vex::Ptr<Vex::ActivityConfig>& activity);
  const Vex::Ptr<Vex::ActivityConfig>& vexFwkActivity() const { return vexFwkActivity_; }
  void vexDoZombieReactors(bool zombie);
  Vex::NotifierList* vexNotifierList() const override { return &notifiees_; }

  // ---- Inputs: accessor, creator, setter, remover ----
#define KEL_SM_INPUT_DECL(attr, Cap, T, Base)                                   \
  T* attr() const;                                                              \
  Vex::Ptr<Vex##Cap> new##Cap(const Vex::Ptr<const Vex::PtrInterface>& notifier); \
  void attr##Is(const Vex::Ptr<T>& entity);                                     \
  Vex::Ptr<T> attr##Del();                                                      \
  Vex##Cap* attr##Watcher() const { return attr##_.ptr(); }
  KEL_SM_INPUTS(KEL_SM_INPUT_DECL)
#undef KEL_SM_INPUT_DECL

  // ---- Scalars ----
#define KEL_SM_SCALAR_DECL(type, attr, Cap) \
  type attr() const { return attr##_; }     \
  void attr##Is(type v);
  KEL_SM_SCALARS(KEL_SM_SCALAR_DECL)
#undef KEL_SM_SCALAR_DECL
  Vex::U8 xidInc(Vex::U8 delta);
  bool standby() const { return standby_; }
  void standbyIs(bool v);
  KelState agentState() const { return agentState_; }
  void agentStateIs(KelState v);
  KelCmdState cmdState() const { return cmdState_; }
  void cmdStateIs(KelCmdState v);
  RequestState responseState() const { return responseState_; }
  void responseStateIs(RequestState v);
  static constexpr Vex::U8 maxRequestBufferLen() { return 64; }

  // ---- requestBuffer ----
  Vex::U8 requestBuffer(RequestIndex i) const { return requestBuffer_[i]; }
  const RequestBuffer& requestBufferArray() const { return requestBuffer_; }
  void requestBufferIs(RequestIndex i, Vex::U8 v);
  Vex::U8 requestBufferDel(RequestIndex i);
  class RequestBufferIterator;
  class RequestBufferIteratorConst;
  Vex::U8 requestBufferDel(RequestBufferIterator& it);
  void requestBufferDelAll();
  void requestBufferNotify(RequestIndex i);

  // Observers of the driver itself.
  Vex::U32 notifieeCount() const { return notifiees_.count(); }
  Vex::U32 notifieeChangeCount() const { return notifiees_.changeCount(); }

  // ---- Handlers ----
  void handleInitialized();
  void doCleanup();
  void handleStateChange();
  void handleCmdStateChange();
  void handleCmdCompletion();
  void handleStandby();
  void processInitState();
  void handleTimeout();
  void handleSmbusStatusChange();
  void handleNeedEntropy();
  void handleHardwareEntropyEnabled();
  void handleRequestParentDir(const Vex::Name& name);
  void handleRequestParentDir();
  void doCmdCleanup();
  void doAuthMCleanup();
  void doGenEntropyCleanup();
  void ssoSmIs(const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus);
  void ssoSmDel();
  void pendingCallsDelAll();
  void pendingCallsDictDelAll();
  void requestDirSmDelAll();

  // ---- State machine and reset pulse ----
  void doStateChange(KelState newState);
  bool hardwarePresent();
  int processM2Info();
  void doReset();
  void vex_doResetTimeout();
  void vex_doResetException();
  void vex_doResetHandle(Vex::U32);
  void doResetSet();
  void doResetClear();
  Vex_DoReset_EnumCase vex_doReset_CurrentCase() const { return vex_doReset_CurrentCase_; }
  void vex_doReset_CurrentCaseIs(Vex_DoReset_EnumCase c) { vex_doReset_CurrentCase_ = c; }
  class VexDoReset_Timer;
  Vex::Ptr<VexDoReset_Timer> newDoReset_Timer(const Vex::Ptr<Vex::Clock>& clock);
  void doReset_TimerIs(const Vex::Ptr<Vex::Clock>& clock);
  Vex::Ptr<Vex::Clock> doReset_TimerDel();
  Vex::Clock* doReset_Timer();
  const Vex::Clock* doReset_Timer() const;
  VexDoReset_Timer* doReset_TimerWatcher() const { return doReset_Timer_.ptr(); }

  // ---- Command engine ----
  void doCall(KelCmd cmd, Vex::U8 arg, bool sendArg, Vex::U8 bufferLen, ResponseCallback callback);
  void doCmdStateChange(KelCmdState next);
  void processCallState();
  void doSmbusIo(Vex::U8 addr, void* data, Vex::U8 count, Hardware::IlexOp::Opcode op);
  void doSmbusRead(Vex::U8 addr, void* data, Vex::U8 count);
  void doSmbusWrite8(Vex::U8 addr, Vex::U8 value);
  void processSmbusStatus();
  void doLogHardwareError(Vex::String8 msg);
  // Bytes the response buffer holds: the configured size when it was taken.
  Vex::U32 responseBufferSize() const { return responseBufferSize_; }
  // Where the version answer's text must end, or 0 when the configured
  // lengths leave no room for one.
  Vex::U32 versionTextEnd() const;
  // The last version read found that no version can be had: the chip
  // rejected the command, or the configured lengths leave no room for one.
  // The start-up reset budget bounds the retries; where no line is pulsed
  // and nothing counts them, the start-up stops at reset after this try.
  bool versionUnobtainable() const { return versionUnobtainable_; }
  // A configured wait in seconds as the timers take it: one that is not a
  // number or below zero counts as none, so that no timer is left unarmable.
  static double configuredDelay(double seconds) { return seconds >= 0.0 ? seconds : 0.0; }

  // ---- Result handlers and the other parts the engine hands over to ----
  int processEntropySetup();
  int processRandomNumber();
  int processAuthM();
  void doGenEntropyNotSupported();
  void doAuthMNotSupported();
  void doDefferedCall();
  bool pendingCallsEmpty() const;

  // Attribute ids as notifications carry them: the registration order.
#define KEL_SM_ATTR_ID(attr) attr##_id,
  enum AttrId : Vex::AttributeId { KEL_SM_REGISTERED(KEL_SM_ATTR_ID) attrCount_ };
#undef KEL_SM_ATTR_ID

 private:
  template <class F>
  void tell(Vex::AttributeId id, F&& call) const;
  void releaseResponseBuffer();
  void readCmdStatus();
  void resetTimerArm();
  void resetTimerDisarm();
  void resetLineIs(bool asserted);
  void detachWatchers();
  // The owned watchers beyond the inputs (standby, request directories, the
  // reset timer) that the cascades reach; filled in with those parts.
  void hasNotificationActiveOfOwnedIs(bool active);
  void vexDoZombieReactorsOfOwnedIs(bool zombie);

  Vex::Ptr<Vex::ActivityConfig> vexFwkActivity_;
  Vex::Name name_;
#define KEL_SM_INPUT_MEMBER(attr, Cap, T, Base) Vex::Ptr<Vex##Cap> attr##_;
  KEL_SM_INPUTS(KEL_SM_INPUT_MEMBER)
#undef KEL_SM_INPUT_MEMBER
  bool standby_ = false;
  KelState agentState_ = init_;
  KelCmdState cmdState_ = inactive_;
  RequestBuffer requestBuffer_;
  RequestState responseState_ = busy_;
  Vex::U8 xid_ = 0;
  KelCmd requestCmd_ = Kel::m2Information_;
  Vex::U8 requestCmdXid_ = 0;
  Vex::U8 requestArg_ = 0;
  bool sendRequestArg_ = false;
  Vex::U8 curBufferIndex_ = 0;
  Vex::U8 requestBufferLen_ = 0;
  Vex::U8 responseByteCnt_ = 0;
  void* responseBuffer_ = nullptr;
  Vex::U8 responseStatusXid_ = 0;
  Hardware::Kel::KelCmdStatus responseCmdStatus_ = Hardware::Kel::kelCmdOk_;
  ResponseCallback responseCallback_ = KelSmTypes::m2Information_;
  Vex::Name currentRequestDirName_;
  Vex::Name currentRequestName_;
  Vex::U32 currentRequestId_ = 0;
  void* poolInfo_ = nullptr;
  bool kernelEntropyDeviceEnableNotify_ = false;
  bool initialized_ = false;
  Vex::U32 responseBufferSize_ = 0;
  // Register 2 is one byte; its read lands here and is then taken into
  // responseCmdStatus_, whatever the width of that enumeration.
  Vex::U8 cmdStatusByte_ = 0;
  bool versionUnobtainable_ = false;
  // The configured-length problems already traced, one bit each.
  Vex::U8 lengthsTraced_ = 0;
  Vex_DoReset_EnumCase vex_doReset_CurrentCase_ = vex_doReset_NullCase_;
  Vex::Ptr<VexDoReset_Timer> doReset_Timer_;
  mutable Vex::NotifierList notifiees_;
};

// Generic construction through the type registry: builds the driver, switches
// its notification on and hands out the first reference.
Vex::Ptr<KelSm> kelSmFactory(Vex::Ptr<Vex::ActivityConfig> activity, Vex::Name name,
                             Vex::Ptr<Hardware::Kel::KelConfig> config, Vex::Ptr<Hardware::Kel::KelStatus> status,
                             Vex::Ptr<const Mgmt::Security::Config> mgmtSecurityConfig,
                             Vex::Ptr<Mgmt::Security::Status> mgmtSecurityStatus,
                             Vex::Ptr<Hardware::IlexRequest> smbusRequest,
                             Vex::Ptr<Vex::FileDescriptor> kernelEntropyFd, Vex::Ptr<const Vex::Clock> clock,
                             Vex::Ptr<const Vex::Dir> requestParentDir, Vex::Ptr<Vex::Dir> responseParentDir,
                             Vex::Ptr<const Redundancy::RedundancyStatus> redundancyStatus);

// ---- Reacting input watchers ----

class KelSm::VexMgmtSecurityConfig
    : public ReactingWatcher<KelSm, Mgmt::Security::Config::NotifieeConst,
                             Mgmt::Security::Config::entropySourceHardware_id, &KelSm::handleHardwareEntropyEnabled> {
 public:
  using ReactingWatcher::ReactingWatcher;
  void onEntropySourceHardware() override { react(); }
};

class KelSm::VexSmbusRequest
    : public ReactingWatcher<KelSm, Hardware::IlexRequest::Notifiee, Vex::Request::status_id,
                             &KelSm::handleSmbusStatusChange> {
 public:
  using ReactingWatcher::ReactingWatcher;
  void onStatus() override { react(); }
};

class KelSm::VexKernelEntropyFd
    : public ReactingWatcher<KelSm, Vex::FileDescriptor::Notifiee, Vex::FileDescriptor::writableCount_,
                             &KelSm::handleNeedEntropy> {
 public:
  using ReactingWatcher::ReactingWatcher;
  void onWritableCount() override { react(); }
};

class KelSm::VexClock
    : public ReactingWatcher<KelSm, Vex::Clock::NotifieeConst, Vex::Clock::time_, &KelSm::handleTimeout> {
 public:
  using ReactingWatcher::ReactingWatcher;
  void onTime() override { react(); }
};

// The reset pulse's own timer on the activity clock; re-pointing it runs
// nothing, only a wake-up moves the pulse on.
class KelSm::VexDoReset_Timer : public InputWatcher<KelSm, Vex::Clock::Notifiee> {
 public:
  VexDoReset_Timer(const Vex::Ptr<Vex::Clock>&, KelSm* owner)
      : InputWatcher(nullptr, Vex::Ptr<const Vex::PtrInterface>(), owner) {
    actsmIs(nullptr);  // bound to no activity: its wake-ups are never deferred
  }
  void onTime() override;
  void handleNotification(Vex::ActivityConfig* activity) override;
};

// Hears request directories come and go under the request parent directory;
// re-pointing it runs nothing.
class KelSm::VexRequestParentDir : public InputWatcher<KelSm, Vex::Dir::NotifieeConst> {
 public:
  using InputWatcher::InputWatcher;
  void onEntityPtr(const Vex::Name& name) override;
  void handleNotification(Vex::ActivityConfig* activity) override;
};

}  // namespace Kel

namespace Kel {

// The observer interface of a driver: one empty handler per notifying
// attribute, in declaration order (three for a collection: per key,
// immediate, whole collection). Nothing in the agent observes a driver; the
// interface is there for other components and for tests.
class KelSm::NotifieeConst : public Vex::NotifieeConstOf<KelSm> {
 public:
  virtual void onVexFwkActivity() {}
  virtual void onConfig() {}
  virtual void onStatus() {}
  virtual void onMgmtSecurityConfig() {}
  virtual void onMgmtSecurityStatus() {}
  virtual void onSmbusRequest() {}
  virtual void onKernelEntropyFd() {}
  virtual void onClock() {}
  virtual void onRequestParentDir() {}
  virtual void onResponseParentDir() {}
  virtual void onRedundancyStatus() {}
  virtual void onSsoSm() {}
  virtual void onStandby() {}
  virtual void onRequestDirSm(const Vex::Name&) {}
  virtual void onRequestDirSmvexImmediate() {}
  virtual void onRequestDirSm() {}
  virtual void onAgentState() {}
  virtual void onCmdState() {}
  virtual void onPendingCalls(const PendingCallsCompoundIndex&) {}
  virtual void onPendingCallsvexImmediate() {}
  virtual void onPendingCalls() {}
  virtual void onPendingCallsDict(const Vex::String8&) {}
  virtual void onPendingCallsDictvexImmediate() {}
  virtual void onPendingCallsDict() {}
  virtual void onXid() {}
  virtual void onRequestCmd() {}
  virtual void onRequestCmdXid() {}
  virtual void onRequestArg() {}
  virtual void onSendRequestArg() {}
  virtual void onCurBufferIndex() {}
  virtual void onRequestBuffer(RequestIndex) {}
  virtual void onRequestBuffervexImmediate() {}
  virtual void onRequestBuffer() {}
  virtual void onRequestBufferLen() {}
  virtual void onResponseState() {}
  virtual void onResponseByteCnt() {}
  virtual void onResponseBuffer() {}
  virtual void onResponseStatusXid() {}
  virtual void onResponseCmdStatus() {}
  virtual void onResponseCallback() {}
  virtual void onCurrentRequestDirName() {}
  virtual void onCurrentRequestName() {}
  virtual void onCurrentRequestId() {}
  virtual void onPoolInfo() {}
  virtual void onKernelEntropyDeviceEnableNotify() {}
  virtual void onInitialized() {}
};

class KelSm::RequestBufferIteratorConst : public RequestBuffer::IteratorConst {
 public:
  explicit RequestBufferIteratorConst(const KelSm& sm, std::size_t slot = 0)
      : RequestBuffer::IteratorConst(&sm.requestBufferArray(), slot) {}
};

class KelSm::RequestBufferIterator : public RequestBuffer::IteratorConst {
 public:
  explicit RequestBufferIterator(KelSm* sm, std::size_t slot = 0)
      : RequestBuffer::IteratorConst(&sm->requestBufferArray(), slot), sm_(sm) {}

 private:
  Vex::Ptr<KelSm> sm_;  // the driver lives as long as the iterator
};

template <class F>
void KelSm::tell(Vex::AttributeId id, F&& call) const {
  notifiees_.notify<NotifieeConst>(id, std::forward<F>(call));
}

}  // namespace Kel
