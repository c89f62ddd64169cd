// Test doubles for the process-wide log and trace outputs: each captures
// while it lives and puts back what was there before.
#pragma once

#include <string>
#include <vector>

#include "vex/log.h"
#include "vex/trace.h"

namespace TestSupport {

class CaptureLog : public Vex::LogSink {
 public:
  CaptureLog() { previous_ = Vex::logSinkIs(this); }
  ~CaptureLog() override { Vex::logSinkIs(previous_); }
  void onLogRecord(const Vex::LogRecord& r) override { records.push_back(r); }
  // "NAME: text" of every record, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.name.str() + ": " + r.text.str());
    return out;
  }
  std::vector<Vex::LogRecord> records;

 private:
  Vex::LogSink* previous_;
};

// The rate limits' clock, moved only by the test.
class FakeClock {
 public:
  explicit FakeClock(double start = 1000.0) : now(start) { previous_ = Vex::logClockIs([this] { return now; }); }
  ~FakeClock() { Vex::logClockIs(previous_); }
  double now;

 private:
  Vex::LogClock previous_;
};

class CaptureTrace : public Vex::TraceSink {
 public:
  CaptureTrace() { previous_ = Vex::traceSinkIs(this); }
  ~CaptureTrace() override { Vex::traceSinkIs(previous_); }
  void onTraceRecord(const Vex::TraceRecord& r) override { records.push_back(r); }
  // Texts of the records, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.text.str());
    return out;
  }
  std::vector<Vex::TraceRecord> records;

 private:
  Vex::TraceSink* previous_;
};

// Switches a facility's levels for the life of the object.
class TraceLevels {
 public:
  TraceLevels(Vex::TraceFacility& facility, Vex::U16 mask)
      : facility_(facility), wasOn_(facility.on()), was_(facility.levels()) {
    facility.onIs(true);
    facility.levelsIs(mask);
  }
  ~TraceLevels() {
    facility_.levelsIs(was_);
    facility_.onIs(wasOn_);
  }

 private:
  Vex::TraceFacility& facility_;
  bool wasOn_;
  Vex::U16 was_;
};

}  // namespace TestSupport
