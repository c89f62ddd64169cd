// The fault campaign: the whole agent (its factory, doInit, the loop) on the
// simulated platform in virtual time (see World), with clients churning
// their directories and requests (ClientFleet), faults drawn from the seed
// for each of this supervisor's chips (FaultLedger), chips removed and
// added, the supervisor on standby and back, the hardware entropy switch off
// and on, and the pool draining. After every step (one loop turn, one clock
// move, or one action) it checks every invariant: the answers (AnswerBook),
// the error counters, the numbers handed to the pool (PoolWatch), each
// driver's queue, watchers and bounds (checkDriver), that another
// supervisor's chip sees no traffic, and, over the run, that the heap does
// not grow. The first broken invariant ends the run.
//
// When the commands asked for have run, the campaign winds down: no more
// faults or churn, everything put back, every request posted anew, and then
// every driver must come to rest having answered all it owes. Last, the
// agent is released and must leave the kernel as it found it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "answer_book.h"
#include "client_fleet.h"
#include "dice.h"
#include "fault_ledger.h"
#include "pool_watch.h"
#include "schedule.h"
#include "virtual_loop.h"
#include "world.h"

namespace Campaign {

struct Settings {
  std::uint64_t seed = 1;
  std::uint64_t commands = 100000;  // chip commands to run before winding down
};

// Where the run stood when an invariant broke.
struct Failure {
  std::string what;
  std::uint64_t step = 0;
  std::uint64_t commands = 0;
  double time = 0;  // virtual seconds into the run
};

class FaultCampaign {
 public:
  explicit FaultCampaign(Settings settings);
  ~FaultCampaign();
  FaultCampaign(const FaultCampaign&) = delete;
  FaultCampaign& operator=(const FaultCampaign&) = delete;

  // False, with the failure at hand, when an invariant broke.
  bool run();
  const Failure& failure() const { return failure_; }
  // What the run did, for people.
  std::string report() const;

 private:
  struct Churn {
    std::uint64_t chipsRemoved = 0, chipsAdded = 0, standbys = 0, entropyOffs = 0, foreignChipChanges = 0;
  };
  struct HeapSample {
    std::uint64_t commands;
    std::uint64_t blocks;
  };

  void step(double until);
  void perform(const Schedule::Entry& e);
  // Switches standby on, or hardware entropy off, and back a moment later.
  void offForAWhile(bool alreadyOff, const std::function<void()>& switchOff, std::uint64_t& count, Event back);
  void injectFault();
  void removeAChip();
  void removeChip(std::size_t chip);
  void windDown();
  void runFor(double seconds);
  void afterStep();
  void checkChip(std::size_t chip);
  void checkReleased();
  void checkHeap() const;
  AnswerBook::ChipSet owing() const;
  bool serving(std::size_t chip) const;
  // The chips' drivers as the last step left them.
  void findDrivers();
  double elapsed() const { return Vex::now() - start_; }

  Settings settings_;
  Dice dice_;
  std::unique_ptr<World> world_;
  double start_;  // the virtual time the run started at
  AnswerBook book_;
  ClientFleet fleet_;
  PoolWatch pool_;
  std::vector<FaultLedger> ledgers_;
  VirtualLoop loop_;
  Schedule schedule_;
  bool windingDown_ = false;  // no more churn: the schedule stays empty
  std::vector<Kel::KelSm*> drivers_;  // found after each step and action; never kept longer
  std::vector<bool> served_;  // each chip's service at the last step
  bool feederOn_ = false;     // at the last step
  Churn churn_;
  std::vector<HeapSample> heap_;
  std::uint64_t heapSampleEvery_;  // commands from one heap sample to the next
  std::uint64_t nextHeapSample_;
  std::uint64_t steps_ = 0;
  Failure failure_;
};

}  // namespace Campaign
