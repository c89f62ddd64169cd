/*
 * Compares a driver's queue, watchers and failure count with what the campaign expects, and
 * reports the first mismatch through violated(). The checks only read the driver, so they can run
 * after each step; atRest() tells the campaign when the driver's debts in the answer book must be
 * settled.
 */
#include "driver_checks.h"

#include "violation.h"

namespace Campaign {

namespace {

void checkQueue(const Kel::KelSm& d, std::size_t maxQueued) {
  // Equal counts, together with the lookup of each ordered call by its own key below, show that
  // both collections hold the same calls. Two different calls under one key would fail, as the
  // lookup yields just one of them.
  if (d.pendingCallsCount() != d.pendingCallsDictCount())
    violated("driver ", d.name(), "'s queue holds ", d.pendingCallsCount(), " calls in order but ",
             d.pendingCallsDictCount(), " by key");
  if (d.pendingCallsCount() > maxQueued)
    violated("driver ", d.name(), " queues ", d.pendingCallsCount(), " calls; its clients have ", maxQueued - 1,
             " requests and the feeder one call");
  std::size_t entropyCalls = 0;
  for (auto it = d.pendingCallsIteratorConst(); it.valid(); ++it) {
    const Vex::Ptr<Kel::DefferedCall> call = it.element();
    if (!call || it.key().index0() != call->cmd())
      violated("driver ", d.name(), " queues a call under the key of another command");
    if (d.pendingCallsDict(call->callbackArg()) != call)
      violated("driver ", d.name(), "'s call ", call->callbackArg(), " waits in order but not by its key");
    if (call->cmd() == Kel::genRandomNumber_) ++entropyCalls;
  }
  if (entropyCalls > 1) violated("driver ", d.name(), " queues ", entropyCalls, " random-number calls");
}

void checkWatchers(const Kel::KelSm& d, const DriverShould& should) {
  // should.filed may be null while the driver does not serve, but must be set when it does.
  const std::size_t expected = should.serving ? should.filed->size() : 0;
  if (d.requestDirSmCount() != expected)
    violated("driver ", d.name(), " watches ", d.requestDirSmCount(), " request directories; ", expected,
             should.serving ? " are filed" : " while it does not serve");
  if (!should.serving) return;
  for (const auto& [name, dirs] : *should.filed) {
    const Vex::Ptr<Kel::RequestDirSm> w = d.requestDirSm(name);
    // Compares the objects and not just the name, so a driver still watching the old pair after a
    // replacement under the same name is caught.
    if (!w || w->requestDir() != dirs.requests || w->responseDir() != dirs.responses)
      violated("driver ", d.name(), " does not watch the directories filed as ", name);
  }
}

}  // namespace

void checkDriver(const Kel::KelSm& driver, const DriverShould& should) {
  if (!driver.initialized()) violated("driver ", driver.name(), " is not initialised");
  checkQueue(driver, should.maxQueued);
  checkWatchers(driver, should);
  const Hardware::Kel::KelStatus& s = *driver.status();
  // The count must stay below the limit: with a limit of 3, a count of 2 passes and 3 does not.
  if (s.currentRngVerifyFails() >= driver.config()->maxRngVerifyFail())
    violated("driver ", driver.name(), " left currentRngVerifyFails at ", s.currentRngVerifyFails(), ", its limit");
}

bool atRest(const Kel::KelSm& driver) {
  return driver.agentState() == Kel::KelSm::idle_ && driver.status()->checksComplete() && driver.pendingCallsEmpty();
}

}  // namespace Campaign
