// Runs a test in virtual time: the activity loop moves only when the test
// says so, from a fresh point with nothing left over from earlier tests.
#pragma once

#include "vex/activity.h"

namespace TestSupport {

class ManualTime {
 public:
  ManualTime() : was_(Vex::activityManager()->manualMode()) {
    Vex::activityManager()->manualModeIs(true);
    Vex::activityManager()->runUntilIdle();
  }
  ~ManualTime() {
    Vex::activityManager()->runUntilIdle();
    Vex::activityManager()->manualModeIs(was_);
  }
  ManualTime(const ManualTime&) = delete;
  ManualTime& operator=(const ManualTime&) = delete;

 private:
  bool was_;
};

}  // namespace TestSupport
