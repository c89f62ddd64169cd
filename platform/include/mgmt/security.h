// Management security configuration (the hardware entropy switch) and status
// (what the security chip offers and its version text).
#pragma once

#include "vex/attributes.h"
#include "vex/entity.h"

namespace Mgmt::Security {

// A list of one row, kept in the same form as the longer lists so that slot, id and member still
// come from a single place.
#define MGMT_SECURITY_CONFIG_ATTRS(X) X(bool, entropySourceHardware, EntropySourceHardware)

class Config : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<Config> {
   public:
    VEX_ATTR_ON_METHODS(MGMT_SECURITY_CONFIG_ATTRS)
  };
  class Notifiee : public Vex::NotifieeOf<Config, NotifieeConst> {};
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit Config(Vex::Name name) : Entity(std::move(name)) {}
  VEX_ATTR_IDS(MGMT_SECURITY_CONFIG_ATTRS)
  VEX_ATTR_MEMBERS(MGMT_SECURITY_CONFIG_ATTRS)
};

// Supported and enabled are separate flags, and the list does not derive either from the other or
// from Config's switch. Whoever writes the status has to keep them consistent, and a reader should
// not take one for the other.
#define MGMT_SECURITY_STATUS_ATTRS(X)                                  \
  X(bool, entropySourceHardwareSupported, EntropySourceHardwareSupported) \
  X(bool, entropySourceHardwareEnabled, EntropySourceHardwareEnabled)     \
  X(Vex::String8, securityChipVersion, SecurityChipVersion)

// A separate entity from Config with its own _fwkType, so the two are mounted as different types,
// and an observer of one hears nothing of the other.
class Status : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<Status> {
   public:
    VEX_ATTR_ON_METHODS(MGMT_SECURITY_STATUS_ATTRS)
  };
  class Notifiee : public Vex::NotifieeOf<Status, NotifieeConst> {};
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit Status(Vex::Name name) : Entity(std::move(name)) {}
  VEX_ATTR_IDS(MGMT_SECURITY_STATUS_ATTRS)
  VEX_ATTR_MEMBERS(MGMT_SECURITY_STATUS_ATTRS)
};

}  // namespace Mgmt::Security
