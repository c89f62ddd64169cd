/*
 * Steps the activity loop through virtual time and counts the turns in a row that leave the clock
 * where it was.
 */
#include "virtual_loop.h"

#include <algorithm>

#include "violation.h"
#include "vex/activity.h"

namespace Campaign {

bool VirtualLoop::step(double until) {
  Vex::ActivityManager* loop = Vex::activityManager();
  const double before = Vex::now();
  if (loop->runReady()) {
    count(before);
    return true;
  }
  const double wakeUp = loop->clock()->nextWakeUp();
  if (!(wakeUp < until)) {
    if (until > Vex::now()) loop->clock()->timeIs(until);
    return false;
  }
  // A wake-up may already lie in the past; taking the later time keeps the clock from being set
  // back.
  loop->clock()->timeIs(std::max(wakeUp, Vex::now()));
  count(before);
  return true;
}

void VirtualLoop::count(double instantBefore) {
  turnsHere_ = Vex::now() == instantBefore ? turnsHere_ + 1 : 0;
  if (turnsHere_ >= Vex::ActivityManager::defaultMaxTurnsAtOneInstant)
    violated("the loop ran ", turnsHere_, " turns at ", Vex::now() - origin_, " s without virtual time moving on");
}

}  // namespace Campaign
