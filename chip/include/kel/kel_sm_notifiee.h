// The observer interface of a driver and the iterators of its request
// buffer.
// A part of kel/kel_sm.h, which includes it after the class. Included on
// its own it brings in kel/kel_sm.h, which brings this part in at its place.
#include "kel/kel_sm.h"

#ifndef KEL_KEL_SM_NOTIFIEE_H
#define KEL_KEL_SM_NOTIFIEE_H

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

// The driver lives as long as the iterator.
class KelSm::RequestBufferIterator : private OwnerHold, public RequestBuffer::IteratorConst {
 public:
  explicit RequestBufferIterator(KelSm* sm, std::size_t slot = 0)
      : OwnerHold(sm), RequestBuffer::IteratorConst(&sm->requestBufferArray(), slot) {}
};

template <class F>
void KelSm::tell(Vex::AttributeId id, F&& call) const {
  notifiees_.notify<NotifieeConst>(id, std::forward<F>(call));
}

inline Vex::U8 KelSm::requestBuffer(RequestIndex i) const { return requestBuffer_[i]; }

}  // namespace Kel

#endif  // KEL_KEL_SM_NOTIFIEE_H
