// The security chip's configuration and status entities and their all-chips
// directories.
#pragma once

#include "hardware/gpio.h"
#include "hardware/ilex.h"
#include "vex/attributes.h"

namespace Hardware::Kel {

// The chip's command status register.
enum KelCmdStatus : Vex::U32 { kelCmdOk_ = 1, kelCmdBusy_ = 2, kelCmdInvalid_ = 3 };
// The enum has a fixed 32-bit base, so a KelCmdStatus can hold a number without a name, and text()
// can be handed one. The named codes start at 1: a zeroed status equals none of them, not even
// kelCmdOk_.
const char* text(KelCmdStatus s);

// One row per attribute: type, name, capitalised name. KelConfig expands the list three times, for
// observer slots, for ids and for members, so a new row reaches all three together. Row order is
// also id order. A limit and its default, such as maxRngVerifyFail and defaultMaxRngVerifyFail,
// are separate rows; the list does not tie one to the other.
#define KEL_CONFIG_ATTRS(X)                                               \
  X(Vex::U32, hasBoardMac, HasBoardMac)                                   \
  X(Vex::U32, rngBytes, RngBytes)                                         \
  X(Vex::U32, m2InfoBytes, M2InfoBytes)                                   \
  X(Vex::U32, authMBytes, AuthMBytes)                                     \
  X(Vex::U32, maxResponseSize, MaxResponseSize)                           \
  X(Vex::U32, defaultMaxRngVerifyFail, DefaultMaxRngVerifyFail)           \
  X(Vex::U32, maxRngVerifyFail, MaxRngVerifyFail)                         \
  X(Vex::U32, defaultMaxConsecutiveResets, DefaultMaxConsecutiveResets)   \
  X(Vex::U32, maxConsecutiveResets, MaxConsecutiveResets)                 \
  X(Vex::U32, defaultMaxInitialConsecutiveResets, DefaultMaxInitialConsecutiveResets) \
  X(Vex::U32, maxInitialConsecutiveResets, MaxInitialConsecutiveResets)   \
  X(double, resetWait, ResetWait)                                         \
  X(Vex::U32, cmdCompletionPoll, CmdCompletionPoll)                       \
  X(double, cmdTimeout, CmdTimeout)

// One chip's configuration; read only for the agent.
class KelConfig : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<KelConfig> {
   public:
    // The three pointer attributes are not in the attribute list, so their slots are written out
    // by hand here. The empty bodies let an observer override just the slots it needs.
    virtual void onIlexDesc() {}
    virtual void onReset() {}
    virtual void onResetPinConfig() {}
    VEX_ATTR_ON_METHODS(KEL_CONFIG_ATTRS)
  };
  class Notifiee : public Vex::NotifieeOf<KelConfig, NotifieeConst> {};

  // One object per class: fwkType() returns its address, so all instances of KelConfig report the
  // same pointer. The ledger records a mounted path's type as such a pointer. This is only a
  // declaration; the static needs exactly one definition in a source file.
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }

  explicit KelConfig(Vex::Name name) : Entity(std::move(name)) {}

  IlexDesc* ilexDesc() const { return ilexDesc_.ptr(); }
  // Only assigns the pointer and calls no observer slot itself, as do the two pointer setters
  // below. Code that needs the current object should ask the getter again rather than keep an
  // earlier raw pointer.
  void ilexDescIs(const Vex::Ptr<IlexDesc>& d) { ilexDesc_ = d; }
  // A getter despite its verb: it returns the output held for the reset line and does not reset
  // the chip. Likewise resetIs replaces the pointer and drives nothing.
  Fru::Gpo* reset() const { return reset_.ptr(); }
  void resetIs(const Vex::Ptr<Fru::Gpo>& g) { reset_ = g; }
  Gpio::PinConfig* resetPinConfig() const { return resetPinConfig_.ptr(); }
  void resetPinConfigIs(const Vex::Ptr<Gpio::PinConfig>& p) { resetPinConfig_ = p; }

  VEX_ATTR_MEMBERS(KEL_CONFIG_ATTRS)

 private:
  Vex::Ptr<IlexDesc> ilexDesc_;
  Vex::Ptr<Fru::Gpo> reset_;
  Vex::Ptr<Gpio::PinConfig> resetPinConfig_;

 public:
  // Written out rather than made by VEX_ATTR_IDS because the pointer attributes come first:
  // ilexDesc_id is 0, reset_id 1 and resetPinConfig_id 2, and the listed attributes follow in list
  // order. Inserting or moving a row renumbers the ones after it.
  enum AttrId : Vex::AttributeId { ilexDesc_id, reset_id, resetPinConfig_id, KEL_CONFIG_ATTRS(VEX_ATTR_ID_ENTRY) attrCount_ };
};

// The resets and the verify failures each have a total and a current count. These are independent
// attributes, so code that counts an event has to update both, and clearing the current one leaves
// the total alone.
#define KEL_STATUS_ATTRS(X)                        \
  X(bool, checksComplete, ChecksComplete)          \
  X(bool, rngCapable, RngCapable)                  \
  X(bool, authMCapable, AuthMCapable)              \
  X(bool, dedicatedSmbus, DedicatedSmbus)          \
  X(bool, chipIssueLogged, ChipIssueLogged)        \
  X(Vex::U32, totalChipResets, TotalChipResets)    \
  X(Vex::U32, currentChipResets, CurrentChipResets) \
  X(Vex::U32, chipSmbusAborted, ChipSmbusAborted)  \
  X(Vex::U32, chipSmbusFails, ChipSmbusFails)      \
  X(Vex::U32, cmdSuccess, CmdSuccess)              \
  X(Vex::U32, cmdFails, CmdFails)                  \
  X(Vex::U32, cmdInvalid, CmdInvalid)              \
  X(Vex::U32, xidMismatchErrors, XidMismatchErrors) \
  X(Vex::U32, totalRngVerifyFails, TotalRngVerifyFails) \
  X(Vex::U32, currentRngVerifyFails, CurrentRngVerifyFails)

// One chip's status. The driver sets the flags and counts the errors; it
// never writes dedicatedSmbus.
class KelStatus : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<KelStatus> {
   public:
    VEX_ATTR_ON_METHODS(KEL_STATUS_ATTRS)
  };
  class Notifiee : public Vex::NotifieeOf<KelStatus, NotifieeConst> {};

  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }

  explicit KelStatus(Vex::Name name) : Entity(std::move(name)) {}

  // The same list is expanded for ids, members and counter increments. KEL_STATUS_INC runs over
  // every row, the bool flags included, so VEX_COUNTER_INC_ENTRY has to accept a row that is no
  // counter. The helper macro is undefined again so that it does not leak into files that include
  // this one.
  VEX_ATTR_IDS(KEL_STATUS_ATTRS)
  VEX_ATTR_MEMBERS(KEL_STATUS_ATTRS)
#define KEL_STATUS_INC(type, name, Cap) VEX_COUNTER_INC_ENTRY(type, name, Cap)
  KEL_STATUS_ATTRS(KEL_STATUS_INC)
#undef KEL_STATUS_INC
};

// The configuration of every chip, by chip name.
class AllConfigDir : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<AllConfigDir> {
   public:
    static constexpr Vex::AttributeId kelConfig_id = 0;
    // Two overloads, one for a named entry and one without a name. An observer that overrides only
    // one of them hides the other in its own class, unless it adds a using declaration.
    virtual void onKelConfig(const Vex::Name&) {}
    virtual void onKelConfig() {}
  };
  class Notifiee : public Vex::NotifieeOf<AllConfigDir, NotifieeConst> {};

  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }

  explicit AllConfigDir(Vex::Name name) : Entity(std::move(name)) {}
  ~AllConfigDir() override;
  // A const lookup, so unlike kelConfigIs it cannot add an entry for a name that is absent.
  Vex::Ptr<KelConfig> kelConfig(const Vex::Name& name) const;
  // Creates the entry when there is none; returns it.
  Vex::Ptr<KelConfig> kelConfigIs(const Vex::Name& name);
  Vex::Ptr<KelConfig> kelConfigDel(const Vex::Name& name);
  // The live map by reference, not a copy. Adding or deleting entries while walking it changes the
  // map under the loop; collect the names first.
  const Vex::HashMap<Vex::Name, Vex::Ptr<KelConfig>>& kelConfigs() const { return entries_; }

 private:
  Vex::HashMap<Vex::Name, Vex::Ptr<KelConfig>> entries_;
};

// The status of every chip of this supervisor, by chip name. Its observers
// hear of entries added and removed, not of changes inside an entry.
class AllStatusDir : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<AllStatusDir> {
   public:
    static constexpr Vex::AttributeId kelStatus_id = 0;
    // To follow the values of one chip, an observer also needs a KelStatus observer on that entry,
    // attached when the entry appears here.
    virtual void onKelStatus(const Vex::Name&) {}
    virtual void onKelStatus() {}
  };
  class Notifiee : public Vex::NotifieeOf<AllStatusDir, NotifieeConst> {};

  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }

  explicit AllStatusDir(Vex::Name name) : Entity(std::move(name)) {}
  ~AllStatusDir() override;
  Vex::Ptr<KelStatus> kelStatus(const Vex::Name& name) const;
  Vex::Ptr<KelStatus> kelStatusIs(const Vex::Name& name);
  Vex::Ptr<KelStatus> kelStatusDel(const Vex::Name& name);
  const Vex::HashMap<Vex::Name, Vex::Ptr<KelStatus>>& kelStatuses() const { return entries_; }

 private:
  Vex::HashMap<Vex::Name, Vex::Ptr<KelStatus>> entries_;
};

}  // namespace Hardware::Kel

namespace Hardware {

// Mounted by the agent for the platform's sake; it reads nothing from it.
class PciDeviceStatusDir : public Vex::Entity {
 public:
  // Type and name are all this entity has. That suffices for a mount, where the ledger checks the
  // type of what a path holds.
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit PciDeviceStatusDir(Vex::Name name) : Entity(std::move(name)) {}
};

}  // namespace Hardware
