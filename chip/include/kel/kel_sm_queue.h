// The entries of the driver's call queue. A call waits as one entry of each
// collection, both holding the same Kel::DefferedCall: in pendingCalls under
// {its command, its sequence number}, in pendingCallsDict under its key.
#pragma once

#include "kel/kel_sm.h"

#ifndef KEL_KEL_SM_QUEUE_H
#define KEL_KEL_SM_QUEUE_H

namespace Kel {

class KelSm::VexPendingCalls : public OwnedEntry<DefferedCall> {
 public:
  VexPendingCalls(Vex::U32 sequence, const Vex::Ptr<DefferedCall>& call) : sequence_(sequence) { elementIs(call); }
  const Vex::Ptr<DefferedCall>& pendingCalls() const { return element(); }
  Vex::U32 sequence() const { return sequence_; }
  // The entry stores no command: its call has it.
  PendingCallsCompoundIndex key() const { return PendingCallsCompoundIndex(element()->cmd(), sequence_); }

 private:
  const Vex::U32 sequence_;
};

class KelSm::VexPendingCallsDict : public OwnedEntry<DefferedCall> {
 public:
  explicit VexPendingCallsDict(const Vex::Ptr<DefferedCall>& call) { elementIs(call); }
  const Vex::Ptr<DefferedCall>& pendingCallsDict() const { return element(); }
  Vex::String8 key() const { return element()->callbackArg(); }
};

}  // namespace Kel

#endif  // KEL_KEL_SM_QUEUE_H
