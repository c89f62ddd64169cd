// Hardware access: one bus transaction at a time through a request object.
// The driver builds an operation on the request, sets its state to start, and
// hears the outcome later, from the activity loop, as a change of `status`.
// A completion is never reported inside stateIs.
#pragma once

#include "vex/entity.h"

namespace Hardware {

namespace IlexOp {
enum Opcode : Vex::U32 { read_ = 0, write_ = 1 };
const char* text(Opcode op);
}  // namespace IlexOp

// SMBus address options. Units: the write delay in microseconds after a
// write, the bus time-out in milliseconds.
struct SmbusDelay {
  Vex::U32 value;
};
struct SmbusTimeout {
  Vex::U32 value;
};

}  // namespace Hardware

namespace Smbus {

// Low 32 bits: the register; bits 32-47 the write delay; bits 48-63 the bus
// time-out.
class IlexAddress {
 public:
  IlexAddress() = default;
  explicit IlexAddress(Vex::U64 v) : v_(v) {}
  Vex::U64 value() const { return v_; }
  Vex::U32 reg() const { return static_cast<Vex::U32>(v_); }
  Vex::U32 writeDelay() const { return static_cast<Vex::U32>((v_ >> 32) & 0xffff); }
  Vex::U32 busTimeout() const { return static_cast<Vex::U32>(v_ >> 48); }
  void writeDelayIs(Hardware::SmbusDelay d) { v_ = (v_ & ~(0xffffULL << 32)) | (Vex::U64(d.value & 0xffff) << 32); }
  void busTimeoutIs(Hardware::SmbusTimeout t) { v_ = (v_ & ~(0xffffULL << 48)) | (Vex::U64(t.value & 0xffff) << 48); }

 private:
  Vex::U64 v_ = 0;
};

}  // namespace Smbus

namespace Vex {

// A request to a device: a state that its user sets and a status through
// which the device reports.
class Request : public Entity {
 public:
  enum State : U32 { idle_ = 0, start_ = 1, stop_ = 2 };
  enum Status : U32 { statusIdle_ = 0, statusRunning_ = 1, statusFailed_ = 2, statusCompleted_ = 3, statusAborted_ = 4 };
  static constexpr AttributeId state_id = 0;
  static constexpr AttributeId status_id = 1;

  explicit Request(Name name) : Entity(std::move(name)) {}
  State state() const { return state_; }
  virtual void stateIs(State s);
  U32 status() const { return status_; }
  // Reports an outcome; observers hear it when it differs from the last one.
  void statusIs(U32 s);

 protected:
  virtual void onStatusChange() {}
  // Sets the status without telling anyone (the start of a transaction).
  void statusQuietlyIs(U32 s) { status_ = s; }
  virtual void onStart() {}
  virtual void onStop() {}

 private:
  State state_ = idle_;
  U32 status_ = statusIdle_;
};

}  // namespace Vex

namespace Hardware {

class Ilex;

class IlexRequest : public Vex::Request {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<IlexRequest> {
   public:
    virtual void onState() {}
    virtual void onStatus() {}
  };
  class Notifiee : public Vex::NotifieeOf<IlexRequest, NotifieeConst> {};

  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }

  IlexRequest(Vex::Name name, Ilex* ilex);
  ~IlexRequest() override;

  // Builds one operation: a read of `count` bytes into `data` (filled when it
  // completes), or a write of one byte taken now. The last three arguments
  // are retries, flags and a tag, which this bus ignores.
  void doMakeOp(IlexOp::Opcode op, Smbus::IlexAddress address, void* data, Vex::U32 count, Vex::U32 retries,
                Vex::U32 flags, Vex::U32 tag);
  void stateIs(State s) override;

  IlexOp::Opcode opcode() const { return op_; }
  Smbus::IlexAddress address() const { return address_; }
  Vex::U32 count() const { return count_; }
  Vex::U8 writeByte() const { return writeByte_; }
  bool hasOp() const { return hasOp_; }
  // Transactions started since creation (the simulation uses it to drop a
  // stale completion).
  Vex::U64 generation() const { return generation_; }

  // Called by the bus, from the loop; an answer given from inside stateIs is
  // held back and reported from the loop's next turn.
  void completeWith(Vex::U64 generation, Vex::U32 status, const Vex::U8* bytes, Vex::U32 n);

 private:
  void onStatusChange() override;
  Vex::Ptr<Ilex> ilex_;
  IlexOp::Opcode op_ = IlexOp::read_;
  Smbus::IlexAddress address_;
  void* data_ = nullptr;
  Vex::U32 count_ = 0;
  Vex::U8 writeByte_ = 0;
  bool hasOp_ = false;
  Vex::U64 generation_ = 0;
  bool inStateIs_ = false;
};

// A bus: makes request objects and carries their transactions.
class Ilex : public Vex::Entity {
 public:
  explicit Ilex(Vex::Name name) : Entity(std::move(name)) {}
  Vex::Ptr<IlexRequest> newRequest();
  // A request was started / stopped. The outcome must be reported later,
  // from the activity loop, through IlexRequest::completeWith.
  virtual void startTransaction(IlexRequest& request) = 0;
  virtual void stopTransaction(IlexRequest&) {}

 private:
  Vex::U32 requests_ = 0;
};

// The hardware access descriptor of a device: names its bus.
class IlexDesc : public Vex::Entity {
 public:
  IlexDesc(Vex::Name name, Vex::Ptr<Ilex> ilex) : Entity(std::move(name)), ilex_(std::move(ilex)) {}
  Ilex* ilex() const { return ilex_.ptr(); }

 private:
  Vex::Ptr<Ilex> ilex_;
};

}  // namespace Hardware
