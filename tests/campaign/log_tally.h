// Counts the agent's log messages by name for the campaign's report instead
// of printing them, and runs their rate limits on the virtual clock so that
// a run does not depend on how fast the machine is.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "vex/activity.h"
#include "vex/log.h"

namespace Campaign {

class LogTally : public Vex::LogSink {
 public:
  LogTally() : previousSink_(Vex::logSinkIs(this)), previousClock_(Vex::logClockIs([] { return Vex::now(); })) {}
  ~LogTally() override {
    Vex::logClockIs(previousClock_);
    Vex::logSinkIs(previousSink_);
  }
  LogTally(const LogTally&) = delete;
  LogTally& operator=(const LogTally&) = delete;

  void onLogRecord(const Vex::LogRecord& r) override { ++counts_[r.name.str()]; }
  const std::map<std::string, std::uint64_t>& counts() const { return counts_; }

 private:
  Vex::LogSink* previousSink_;
  Vex::LogClock previousClock_;
  std::map<std::string, std::uint64_t> counts_;
};

}  // namespace Campaign
