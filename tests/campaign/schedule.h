// The campaign's actions on the virtual clock, earliest first; actions due
// at one time run in the order they were scheduled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "vex/activity.h"

namespace Campaign {

enum class Event : std::uint8_t {
  clientAction, fault, drain, chipOut, chipReplace, chipBack, standbyOn, standbyOff, entropyOff, entropyOn, foreignChip
};

class Schedule {
 public:
  struct Entry {
    Event event;
    std::size_t chip = 0;  // for chipReplace and chipBack
  };

  void at(double time, Event event, std::size_t chip = 0) { entries_.emplace(time, Entry{event, chip}); }
  double next() const { return entries_.empty() ? Vex::infinity : entries_.begin()->first; }
  void clear() { entries_.clear(); }
  Entry take() {
    Entry e = entries_.begin()->second;
    entries_.erase(entries_.begin());
    return e;
  }

 private:
  std::multimap<double, Entry> entries_;
};

}  // namespace Campaign
