// The reset line of a chip: a FRU general purpose output or a GPIO pin.
#pragma once

#include <functional>

#include "vex/entity.h"

namespace Fru {

// What drives the output. `present` says whether the hardware behind the
// output is there at all.
class GpoImpl : public Vex::PtrInterface {
 public:
  virtual void setOutput() { output_ = true; if (onChange) onChange(true); }
  virtual void clearOutput() { output_ = false; if (onChange) onChange(false); }
  bool output() const { return output_; }
  bool present() const { return present_; }
  void presentIs(bool p) { present_ = p; }
  // The simulated platform wires the line to a chip here.
  std::function<void(bool)> onChange;

 private:
  bool output_ = false;
  bool present_ = true;
};

class Gpo : public Vex::Entity {
 public:
  explicit Gpo(Vex::Name name) : Entity(std::move(name)), impl_(Vex::VFPtrInterface::allocate<GpoImpl>()) {}
  GpoImpl* impl() const { return impl_.ptr(); }

 private:
  Vex::Ptr<GpoImpl> impl_;
};

}  // namespace Fru

namespace Hardware::Gpio {

class PinConfig : public Vex::Entity {
 public:
  explicit PinConfig(Vex::Name name) : Entity(std::move(name)) {}
  Vex::U32 value() const { return value_; }
  void valueIs(Vex::U32 v) {
    value_ = v;
    if (onChange) onChange(v != 0);
  }
  std::function<void(bool)> onChange;

 private:
  Vex::U32 value_ = 0;
};

}  // namespace Hardware::Gpio
