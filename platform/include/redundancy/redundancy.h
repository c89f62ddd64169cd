// The supervisor's redundancy status. The numbers of the protocol and mode
// enumerations are what peers compare.
#pragma once

#include "vex/attributes.h"
#include "vex/entity.h"

namespace Redundancy {

enum RedundancyProtocol : Vex::U32 { protocolNone_ = 0, protocolSimplex_ = 1, protocolRpr_ = 2, protocolSso_ = 3 };
enum RedundancyMode : Vex::U32 {
  modeDisabled_ = 0, modeInitializing_ = 1, modeNegotiating_ = 2, modeStandbyCold_ = 3, modeStandbyWarm_ = 4,
  modeActive_ = 5
};

// Both attributes are plain 32-bit numbers, not the enum types, so a value without a name can be
// stored. Readers compare against the enumerators, which convert implicitly: mode() == modeActive_
// tests for 5.
#define REDUNDANCY_STATUS_ATTRS(X) X(Vex::U32, protocol, Protocol) X(Vex::U32, mode, Mode)

class RedundancyStatus : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<RedundancyStatus> {
   public:
    // Protocol and mode have a slot each, so a change of both arrives as two calls. An observer
    // that depends on the pair should read both attributes in either slot.
    VEX_ATTR_ON_METHODS(REDUNDANCY_STATUS_ATTRS)
  };
  class Notifiee : public Vex::NotifieeOf<RedundancyStatus, NotifieeConst> {};
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit RedundancyStatus(Vex::Name name) : Entity(std::move(name)) {}
  VEX_ATTR_IDS(REDUNDANCY_STATUS_ATTRS)
  VEX_ATTR_MEMBERS(REDUNDANCY_STATUS_ATTRS)
};

}  // namespace Redundancy
