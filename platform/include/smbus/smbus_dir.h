// The process's SMBus client directory: a singleton told the system name and
// the base name under which this process's bus clients appear.
#pragma once

#include "vex/entity.h"

namespace SmbusClient {

class SmbusDir : public Vex::Entity {
 public:
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit SmbusDir(Vex::Name name) : Entity(std::move(name)) {}
  const Vex::String8& sysname() const { return sysname_; }
  void sysnameIs(const Vex::String8& s) { sysname_ = s; }
  const Vex::String8& clientBaseName() const { return clientBaseName_; }
  void clientBaseNameIs(const Vex::String8& s) { clientBaseName_ = s; }

 private:
  Vex::String8 sysname_;
  Vex::String8 clientBaseName_;
};

}  // namespace SmbusClient
