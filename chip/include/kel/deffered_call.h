// Kel::DefferedCall: one chip call waiting in a driver's queue. A counted
// value that never changes once made and tells nobody: the command to run,
// the queue's key (RequestDirSm::callKey of the directory and request for a
// client, "genRandomNumberReq" for the entropy feeder) and the request directory of a client's call.
#pragma once

#include "kel_api/kel_cmd.h"
#include "vex/ptr.h"
#include "vex/type.h"

namespace Kel {

class DefferedCall : public Vex::PtrInterface {
 public:
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }

  // "null ValidPtr" when no object results.
  static Vex::Ptr<DefferedCall> DefferedCallIs(KelCmd cmd, const Vex::String8& callbackArg,
                                               const Vex::String8& requestDirName);

  DefferedCall(KelCmd cmd, Vex::String8 callbackArg, Vex::String8 requestDirName)
      : cmd_(cmd), callbackArg_(std::move(callbackArg)), requestDirName_(std::move(requestDirName)) {}
  ~DefferedCall() override = default;

  KelCmd cmd() const { return cmd_; }
  const Vex::String8& callbackArg() const { return callbackArg_; }
  const Vex::String8& requestDirName() const { return requestDirName_; }

 private:
  const KelCmd cmd_;
  const Vex::String8 callbackArg_;
  const Vex::String8 requestDirName_;
};

// Generic construction through the type registry.
Vex::Ptr<DefferedCall> defferedCallFactory(KelCmd cmd, Vex::String8 callbackArg, Vex::String8 requestDirName);

}  // namespace Kel
