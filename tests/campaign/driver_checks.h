// What one chip driver must hold after every step: its queue's ordered
// collection and its index hold the same calls, one per key and at most one
// random-number call; it watches exactly the client directories filed while
// it serves, and none while it does not; and what it keeps stays within the
// bounds its inputs set.
#pragma once

#include <cstddef>
#include <map>

#include "client_fleet.h"
#include "kel/kel_sm.h"

namespace Campaign {

struct DriverShould {
  bool serving = false;  // authM not refused and the supervisor not on standby
  const std::map<Vex::Name, ClientFleet::Filed>* filed = nullptr;
  std::size_t maxQueued = 0;
};

void checkDriver(const Kel::KelSm& driver, const DriverShould& should);

// Idle with its checks complete and nothing queued: it will do nothing more
// until something asks.
bool atRest(const Kel::KelSm& driver);

}  // namespace Campaign
