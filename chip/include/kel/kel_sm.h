// Kel::KelSm: the driver of one security chip. Built by the discovery machine
// with its activity, its name and ten inputs, it owns its input watchers, its reset timer, its
// response buffer, its kernel pool record, its standby watcher and its
// request directory watchers.
// Everything runs from the activity loop; handlers nest synchronously (a
// setter with a handler runs it before telling observers), which is the only
// re-entry.
//
// The vocabulary (states, command steps, outcomes, queue keys) is in
// kel_sm_types.h, the watcher classes in kel_sm_watchers.h, the observer
// interface in kel_sm_notifiee.h, the queue's entries in kel_sm_queue.h and
// the request directory watchers' in kel_sm_requests.h; this header
// includes these five parts after the class. The attribute lists the generated members expand are in
// kel_sm_attributes.h.
#pragma once

#include <concepts>
#include <utility>

#include "cell/cell.h"
#include "hardware/kel.h"
#include "kel/deffered_call.h"
#include "kel/input_slot.h"
#include "kel/input_watcher.h"
#include "kel/owned_collection.h"
#include "kel/kel_sm_attributes.h"
#include "kel/request_dir_sm.h"
#include "kel/sso_sm.h"
#include "kel_api/kel_cmd.h"
#include "mgmt/security.h"
#include "redundancy/redundancy.h"
#include "vex/collections.h"
#include "kel/zeroed_block.h"

namespace Kel {

class KelSm;

// How the driver's watchers name their back pointer.
class KelSmLink : public OwnerLink<KelSm> {
 public:
  using OwnerLink::OwnerLink;
  void kelSmIs(KelSm* owner) { ownerIs(owner); }
};

// The outcome of a chip command (defined in kel_sm_types.h).
enum RequestState : Vex::U32;

class KelSm : public Vex::PtrInterface {
 public:
  // ---- Vocabulary: the enumerations are defined, and every text form and
  // reader declared, in kel_sm_types.h; the two value types are here, as the
  // call queue's members need them complete ----
  enum KelState : Vex::U32;
  enum KelCmdState : Vex::U32;
  enum ResponseCallback : Vex::U32;
  enum Vex_DoReset_EnumCase : Vex::U32;
  // An index into the driver's 64-byte request buffer; only 0 to 63 exist.
  class RequestIndex {
   public:
    static constexpr Vex::U8 min = 0;
    static constexpr Vex::U8 max = 63;

    constexpr RequestIndex() = default;

    // Any number outside min..max throws Vex::RangeException.
    template <std::integral T>
      requires(!std::same_as<T, bool>)
    RequestIndex(T v) : value_(checked(v)) {}

    // Reads an integer at the position and keeps its low eight bits, which
    // must then be in range: "300" reads as 44, "-1" as 255 and throws.
    RequestIndex(const char*& pos, const char* end);

    Vex::U8 value() const { return value_; }

    friend bool operator==(RequestIndex, RequestIndex) = default;
    friend auto operator<=>(RequestIndex, RequestIndex) = default;

   private:
    template <class T>
    static Vex::U8 checked(T v) {
      if (std::cmp_less(v, min) || std::cmp_greater(v, max)) throwRequestIndexOutOfRange();
      return static_cast<Vex::U8>(v);
    }

    Vex::U8 value_ = 0;
  };

  // The key of a queued call: the command code, then the call's sequence
  // number within that code. Keys order by the code taken as a signed
  // 32-bit number, then by the sequence number.
  class PendingCallsCompoundIndex {
   public:
    PendingCallsCompoundIndex() = default;
    PendingCallsCompoundIndex(KelCmd index0, Vex::U32 index1) : index0_(index0), index1_(index1) {}

    // Reads the text form. Only the attributes the text names are written;
    // an absent one keeps its default (0).
    PendingCallsCompoundIndex(const char*& pos, const char* end);

    KelCmd index0() const { return index0_; }
    void index0Is(KelCmd v) { index0_ = v; }
    Vex::U32 index1() const { return index1_; }
    void index1Is(Vex::U32 v) { index1_ = v; }

   private:
    KelCmd index0_ = static_cast<KelCmd>(0);
    Vex::U32 index1_ = 0;
  };

  // Number to value: a number without a name throws Vex::RangeException
  // with the qualified type name ("KelSm::KelState"). Name to value: the
  // exact, case-sensitive name; any other text throws with the short type
  // name ("KelState").
  static KelState KelStateInstance(unsigned int v);
  static KelState KelStateInstance(Vex::String8 name);
  static KelCmdState KelCmdStateInstance(unsigned int v);
  static KelCmdState KelCmdStateInstance(Vex::String8 name);
  static ResponseCallback ResponseCallbackInstance(unsigned int v);
  static ResponseCallback ResponseCallbackInstance(Vex::String8 name);
  static Vex_DoReset_EnumCase Vex_DoReset_EnumCaseInstance(unsigned int v);
  static Vex_DoReset_EnumCase Vex_DoReset_EnumCaseInstance(Vex::String8 name);

  class NotifieeConst;
  using RequestBuffer = Vex::Array<Vex::U8, RequestIndex, 64, 0>;
  class RequestBufferIterator;
  class RequestBufferIteratorConst;

  // ---- Input watchers (kel_sm_watchers.h) ----
  using VexConfig = InputWatcher<KelSmLink, Hardware::Kel::KelConfig::Notifiee>;
  using VexStatus = InputWatcher<KelSmLink, Hardware::Kel::KelStatus::Notifiee>;
  class VexMgmtSecurityConfig;
  using VexMgmtSecurityStatus = InputWatcher<KelSmLink, Mgmt::Security::Status::Notifiee>;
  class VexSmbusRequest;
  class VexKernelEntropyFd;
  class VexClock;
  class VexRequestParentDir;
  using VexResponseParentDir = InputWatcher<KelSmLink, Vex::Dir::Notifiee>;
  using VexRedundancyStatus = InputWatcher<KelSmLink, Redundancy::RedundancyStatus::NotifieeConst>;
  class VexDoReset_Timer;

  // ---- The call queue's entries and iterators (kel_sm_queue.cpp) ----
  class VexPendingCalls;
  class VexPendingCallsDict;
  using PendingCallsCollection =
      OwnedCollection<PendingCallsCompoundIndex, DefferedCall, VexPendingCalls,
                      Vex::RbTreeMap<PendingCallsCompoundIndex, Vex::Ptr<VexPendingCalls>>>;
  using PendingCallsDictCollection = OwnedCollection<Vex::String8, DefferedCall, VexPendingCallsDict>;
  using PendingCallsIterator = PendingCallsCollection::Iterator;
  using PendingCallsIteratorConst = PendingCallsCollection::IteratorConst;
  using PendingCallsDictIterator = PendingCallsDictCollection::Iterator;
  using PendingCallsDictIteratorConst = PendingCallsDictCollection::IteratorConst;

  // ---- The request directory watchers' entries and iterators (kel_sm_requests.cpp) ----
  class VexRequestDirSm;
  using RequestDirSmCollection = OwnedCollection<Vex::Name, RequestDirSm, VexRequestDirSm>;
  using RequestDirSmIterator = RequestDirSmCollection::Iterator;
  using RequestDirSmIteratorConst = RequestDirSmCollection::IteratorConst;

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

  // ---- Start-up and clean-up (kel_sm.cpp) ----
  void handleInitialized();
  void doCleanup();

  // ---- State machine and reset pulse (kel_sm_state.cpp) ----
  void handleStateChange();
  void doStateChange(KelState newState);
  void processInitState();
  void handleTimeout();
  bool hardwarePresent();
  int processM2Info();
  void doReset();
  void vex_doResetTimeout();
  void vex_doResetException();
  void vex_doResetHandle(Vex::U32);
  void doResetSet();
  void doResetClear();
  Vex_DoReset_EnumCase vex_doReset_CurrentCase() const { return vex_doReset_CurrentCase_; }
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

  // ---- Command engine (kel_sm_cmd.cpp) ----
  void doCall(KelCmd cmd, Vex::U8 arg, bool sendArg, Vex::U8 bufferLen, ResponseCallback callback);
  void handleCmdStateChange();
  void doCmdStateChange(KelCmdState next);
  void processCallState();
  void handleSmbusStatusChange();
  void processSmbusStatus();
  void doSmbusIo(Vex::U8 addr, void* data, Vex::U8 count, Hardware::IlexOp::Opcode op);
  void doSmbusRead(Vex::U8 addr, void* data, Vex::U8 count);
  void doSmbusWrite8(Vex::U8 addr, Vex::U8 value);
  void handleCmdCompletion();
  void doCmdCleanup();
  void doLogHardwareError(Vex::String8 msg);
  // Bytes the response buffer holds: the configured size when it was taken.
  Vex::U32 responseBufferSize() const { return static_cast<Vex::U32>(responseBlock_.size()); }

  // ---- Call queue (kel_sm_queue.cpp) ----
  // Queues a call unless one with that key waits already, and serves the
  // queue at once when the driver is idle with its checks complete.
  void doEnqCall(KelCmd cmd, Vex::String8 callbackArg, Vex::String8 requestDirName);
  // Serves the next waiting call: every genRandomNumber call before any
  // authM call, first in first out within a command.
  void doDefferedCall();
  bool pendingCallsEmpty() const { return pendingCalls_.empty(); }

  // pendingCalls: the waiting calls in the order of service.
  Vex::Ptr<DefferedCall> pendingCalls(const PendingCallsCompoundIndex& key) const;
  std::size_t pendingCallsCount() const { return pendingCalls_.size(); }
  void pendingCallsEnq(const Vex::Ptr<DefferedCall>& call);
  void pendingCallsIs(Vex::U32 sequence, const Vex::Ptr<DefferedCall>& call);
  Vex::Ptr<DefferedCall> pendingCallsDeq();
  Vex::Ptr<DefferedCall> pendingCallsDel(const PendingCallsCompoundIndex& key);
  Vex::Ptr<DefferedCall> pendingCallsDel(PendingCallsIterator& it);
  void pendingCallsDelAll();
  void pendingCallsNotify(const PendingCallsCompoundIndex& key);
  PendingCallsIterator pendingCallsIterator() const { return PendingCallsIterator(pendingCalls_, this); }
  PendingCallsIteratorConst pendingCallsIteratorConst() const { return PendingCallsIteratorConst(pendingCalls_); }

  // pendingCallsDict: the same calls by key, at most one per key.
  Vex::Ptr<DefferedCall> pendingCallsDict(const Vex::String8& key) const { return pendingCallsDict_.element(key); }
  std::size_t pendingCallsDictCount() const { return pendingCallsDict_.size(); }
  void pendingCallsDictIs(const Vex::Ptr<DefferedCall>& call);
  Vex::Ptr<DefferedCall> pendingCallsDictDel(const Vex::String8& key);
  Vex::Ptr<DefferedCall> pendingCallsDictDel(PendingCallsDictIterator& it);
  void pendingCallsDictDelAll();
  void pendingCallsDictNotify(const Vex::String8& key);
  PendingCallsDictIterator pendingCallsDictIterator() const {
    return PendingCallsDictIterator(pendingCallsDict_, this);
  }
  PendingCallsDictIteratorConst pendingCallsDictIteratorConst() const {
    return PendingCallsDictIteratorConst(pendingCallsDict_);
  }

  // ---- Kernel entropy feeder (kel_sm_entropy.cpp) ----
  // Starts or stops the feeder as the hardware entropy switch says.
  void handleHardwareEntropyEnabled();
  void doGenEntropyInit();
  void doGenEntropyCleanup();
  void doGenEntropyNotSupported();
  int processEntropySetup();
  // The kernel's pool takes writers: one random-number call is queued.
  void handleNeedEntropy();
  void doNeedEntropy();
  int processRandomNumber();
  // Writes a number as text into a kernel tunable; a failed write is logged
  // and the driver goes on.
  void writeEntropyProcFile(Vex::String8 procFileName, Vex::U32 value) const;
  // Points "/dev/entropy" at deviceName in one rename: it never goes missing.
  void linkEntropyDevice(Vex::String8 deviceName) const;
  static Vex::String8 hwEntropyDevice() { return "/dev/random"; }
  static Vex::String8 defaultEntropyDevice() { return "/dev/urandom"; }
  static Vex::String8 entropyDevice() { return "/dev/entropy"; }
  // Data bytes the pool record holds: what rngBytes asked for when the
  // feeder started, within what one result read can deliver.
  Vex::U32 poolInfoDataBytes() const;

  // ---- Client request service (kel_sm_requests.cpp) ----
  // Starts the chip command of a client's queued call for the request of
  // that name, in the directory currentRequestDirName names.
  void doHGeneration(const Vex::String8& requestName);
  // One request directory came or went, or (without a name) every one that
  // exists is taken into service.
  void handleRequestParentDir(const Vex::Name& name);
  void handleRequestParentDir();
  int processAuthM();
  void doAuthMNotSupported();
  // Drops every request directory watcher and every queued call.
  void doAuthMCleanup();

  // requestDirSm: one watcher per served request directory, by its name.
  Vex::Ptr<RequestDirSm> requestDirSm(const Vex::Name& name) const { return requestDirSm_.element(name); }
  std::size_t requestDirSmCount() const { return requestDirSm_.size(); }
  Vex::Ptr<RequestDirSm> newRequestDirSm(const Vex::Ptr<const RequestDir>& requestDir,
                                         const Vex::Ptr<ResponseDir>& responseDir);
  Vex::Ptr<RequestDirSm> requestDirSmIs(const Vex::Ptr<const RequestDir>& requestDir,
                                        const Vex::Ptr<ResponseDir>& responseDir);
  Vex::Ptr<RequestDirSm> requestDirSmDel(const Vex::Name& name);
  Vex::Ptr<RequestDirSm> requestDirSmDel(RequestDirSmIteratorConst& it);
  void requestDirSmDelAll();
  void requestDirSmNotify(const Vex::Name& name);
  RequestDirSmIterator requestDirSmIterator() const { return RequestDirSmIterator(requestDirSm_, this); }
  RequestDirSmIteratorConst requestDirSmIteratorConst() const { return RequestDirSmIteratorConst(requestDirSm_); }

  // ---- Standby (kel_sm_standby.cpp) ----
  void handleStandby();
  SsoSm* ssoSm() const { return ssoSm_.ptr(); }
  Vex::Ptr<SsoSm> newSsoSm(const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus);
  Vex::Ptr<SsoSm> ssoSmIs(const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus);
  Vex::Ptr<SsoSm> ssoSmDel();

  // ---- Framework object (kel_sm_members.cpp) ----
  void hasNotificationActiveIs(bool active) override;
  void zeroReferencesIs(bool) override;
  virtual void vexFwkActivityIs(const Vex::Ptr<Vex::ActivityConfig>& activity);
  const Vex::Ptr<Vex::ActivityConfig>& vexFwkActivity() const { return vexFwkActivity_; }
  // The reset coroutine's step (kel_sm_state.cpp).
  virtual void vex_doReset_CurrentCaseIs(Vex_DoReset_EnumCase c) { vex_doReset_CurrentCase_ = c; }
  virtual void vexDoZombieReactors(bool zombie);
  Vex::NotifierList* vexNotifierList() const override { return &notifiees_; }
  // Observers of the driver itself.
  Vex::U32 notifieeCount() const { return notifiees_.count(); }
  Vex::U32 notifieeChangeCount() const { return notifiees_.changeCount(); }

  // ---- Inputs: accessor, creator, setter, remover ----
#define KEL_SM_INPUT_DECL(attr, Cap, T, Base)                                             \
  T* attr() const { return attr##_.entity(); }                                            \
  Vex::Ptr<Vex##Cap> new##Cap(const Vex::Ptr<const Vex::PtrInterface>& notifier);         \
  void attr##Is(const Vex::Ptr<T>& entity);                                               \
  Vex::Ptr<T> attr##Del();                                                                \
  Vex##Cap* attr##Watcher() const { return attr##_.watcher(); }
  KEL_SM_INPUTS(KEL_SM_INPUT_DECL)
#undef KEL_SM_INPUT_DECL

  // The reset pulse's timer, held like an input but no attribute: nobody is
  // told when it changes.
  Vex::Ptr<VexDoReset_Timer> newDoReset_Timer(const Vex::Ptr<const Vex::PtrInterface>& clock);
  void doReset_TimerIs(const Vex::Ptr<Vex::Clock>& clock);
  Vex::Ptr<Vex::Clock> doReset_TimerDel();
  Vex::Clock* doReset_Timer() const { return doReset_Timer_.entity(); }
  VexDoReset_Timer* doReset_TimerWatcher() const { return doReset_Timer_.watcher(); }

  // ---- Scalars ----
#define KEL_SM_SCALAR_DECL(type, attr, Cap) \
  type attr() const { return attr##_; }     \
  void attr##Is(type v);
  KEL_SM_SCALARS(KEL_SM_SCALAR_DECL)
#undef KEL_SM_SCALAR_DECL
  Vex::U8 xidInc(Vex::U8 delta);
  // Setters that run the attribute's handler before telling observers.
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
  Vex::U8 requestBuffer(RequestIndex i) const;
  const RequestBuffer& requestBufferArray() const { return requestBuffer_; }
  void requestBufferIs(RequestIndex i, Vex::U8 v);
  Vex::U8 requestBufferDel(RequestIndex i);
  Vex::U8 requestBufferDel(RequestBufferIterator& it);
  void requestBufferDelAll();
  void requestBufferNotify(RequestIndex i);

  // Attribute ids as notifications carry them: the registration order.
#define KEL_SM_ATTR_ID(attr) attr##_id,
  enum AttrId : Vex::AttributeId { KEL_SM_REGISTERED(KEL_SM_ATTR_ID) attrCount_ };
#undef KEL_SM_ATTR_ID

 private:
  template <class F>
  void tell(Vex::AttributeId id, F&& call) const;
  template <class F>
  void forEachInput(F&& f);
  void detachWatchers();
  // The first sequence number no waiting call of the command holds.
  Vex::U32 nextSequence(KelCmd cmd) const;
  void releaseResponseBuffer();
  void releasePoolInfo();
  // The feeder has the kernel's entropy device open.
  bool entropyDeviceOpen() const { return kernelEntropyFd() && kernelEntropyFd()->descriptor() != -1; }
  void closeEntropyDevice();
  void readCmdStatus();
  void resetTimerArm();
  void resetTimerDisarm();
  void resetLineIs(bool asserted);
  // A client's request and answer bytes are authentication material: once
  // its command has ended, neither buffer keeps them.
  void doAuthMWipe();

  Vex::Ptr<Vex::ActivityConfig> vexFwkActivity_;
  Vex::Name name_;
#define KEL_SM_INPUT_MEMBER(attr, Cap, T, Base) InputSlot<T, Vex##Cap> attr##_;
  KEL_SM_INPUTS(KEL_SM_INPUT_MEMBER)
#undef KEL_SM_INPUT_MEMBER
  bool standby_ = false;
  KelState agentState_{};  // init
  KelCmdState cmdState_{};  // inactive
  RequestBuffer requestBuffer_;
  RequestState responseState_{};  // busy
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
  ResponseCallback responseCallback_{};  // m2Information
  Vex::Name currentRequestDirName_;
  Vex::Name currentRequestName_;
  Vex::U32 currentRequestId_ = 0;
  void* poolInfo_ = nullptr;
  bool kernelEntropyDeviceEnableNotify_ = false;
  bool initialized_ = false;
  // Register 2 is one byte; its read lands here and is then taken into
  // responseCmdStatus_, whatever the width of that enumeration.
  Vex::U8 cmdStatusByte_ = 0;
  bool versionUnobtainable_ = false;
  // The configured-length problems already traced, one bit each.
  Vex::U8 lengthsTraced_ = 0;
  Vex_DoReset_EnumCase vex_doReset_CurrentCase_{};  // vex_doReset_NullCase
  InputSlot<Vex::Clock, VexDoReset_Timer> doReset_Timer_;
  PendingCallsCollection pendingCalls_;
  PendingCallsDictCollection pendingCallsDict_;
  Vex::Ptr<SsoSm> ssoSm_;
  RequestDirSmCollection requestDirSm_;
  // The block responseBuffer points at while the driver is initialised.
  Kel::ZeroedBlock responseBlock_;
  // The block poolInfo points at while the feeder runs: the kernel pool
  // record, laid out as struct rand_pool_info.
  Kel::ZeroedBlock poolBlock_;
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

}  // namespace Kel

#include "kel/kel_sm_types.h"
#include "kel/kel_sm_watchers.h"
#include "kel/kel_sm_notifiee.h"
#include "kel/kel_sm_queue.h"
#include "kel/kel_sm_requests.h"
