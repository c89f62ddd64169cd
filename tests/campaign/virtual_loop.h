// Drives the activity loop in virtual time one step at a time, so that the
// campaign can check its invariants between any two events: a step is one
// turn of ready work, or, when nothing is ready, the clock moving on to the
// next wake-up and what falls due there.
#pragma once

#include <cstdint>

namespace Campaign {

class VirtualLoop {
 public:
  // `origin`: the time the run starts at, from which its messages count.
  explicit VirtualLoop(double origin) : origin_(origin) {}

  // One step, never past `until`. False when nothing was ready and nothing
  // is due before `until`: the clock then moves on to `until`, if it is not
  // there yet, and the timers due exactly then run in this same step. A loop
  // that keeps running at one instant (work that is always ready, such as a
  // descriptor reported again and again) for as many turns as the platform's
  // own advance allows is a broken invariant: virtual time would never
  // advance.
  bool step(double until);

 private:
  void count(double instantBefore);

  double origin_;
  std::uint64_t turnsHere_ = 0;
};

}  // namespace Campaign
