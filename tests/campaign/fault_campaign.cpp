/*
 * Runs the simulated world in virtual time under random client actions, faults, removals and
 * switch-offs, and checks it after every step. run() fills the schedule; step() lets the loop work
 * or performs one due event, and afterStep() then refreshes the driver pointers, hands over the
 * answers and checks each chip. Once enough commands have run, windDown() undoes the disturbances
 * and demands that the served chips come to rest, after which the world is released and checked
 * for leftovers. The first Violation ends the run and is kept in failure_ with the step, command
 * count and time it came at.
 */
#include "fault_campaign.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "driver_checks.h"
#include "heap_count.h"
#include "kernel/kernel.h"
#include "violation.h"

namespace Campaign {

namespace {

// With 4 requests each, the clients hold at most 16 requests, so a driver may queue 17 calls, one
// of them the feeder's.
constexpr std::size_t clients = 4;
// Events a second of virtual time.
constexpr double clientActionsPerSecond = 8;
constexpr double faultsPerSecond = 8;
// Rates below one a second are written as 1 over the mean wait: this one gives a removal about
// every 15 seconds.
constexpr double chipRemovalsPerSecond = 1.0 / 15;
constexpr double standbysPerSecond = 1.0 / 20;
constexpr double entropyOffsPerSecond = 1.0 / 25;
constexpr double foreignChipChangesPerSecond = 1.0 / 30;
// The pool loses its entropy in steps this long.
constexpr double drainEvery = 0.05;
// Longer than any command runs (the command time-out is a second), so that
// a late answer of the command in service is still known.
constexpr double closedFor = 3.0;
// How long the wind-down gives the drivers, twice: to finish what the run
// left them, and to answer every request posted anew.
constexpr double restTime = 20.0;
// The heap is sampled this many times over the run.
constexpr std::uint64_t heapSamples = 40;

// Lists the foreign chip too, so that an index means the same chip in the book, the ledgers,
// drivers_ and served_.
std::vector<AnswerBook::Chip> bookChips(World& world) {
  std::vector<AnswerBook::Chip> chips;
  for (std::size_t c = 0; c < World::chipCount; ++c) chips.push_back({World::chipName(c), &world.chip(c)});
  return chips;
}

}  // namespace

FaultCampaign::FaultCampaign(Settings settings)
    : settings_(settings),
      dice_(settings.seed),
      world_(std::make_unique<World>(settings.seed)),
      start_(Vex::now()),
      book_(bookChips(*world_), World::answerBytes, closedFor),
      fleet_(clients, world_->platform().requestParentDir(), world_->platform().responseParentDir(), book_,
             [this] { return owing(); }),
      pool_(world_->kernel(), World::numberBytes),
      loop_(start_),
      drivers_(World::chipCount, nullptr),
      served_(World::chipCount, false),
      heapSampleEvery_(std::max<std::uint64_t>(1, settings.commands / heapSamples)),
      nextHeapSample_(heapSampleEvery_) {
  for (std::size_t c = 0; c < World::chipCount; ++c) ledgers_.emplace_back(World::chipName(c), world_->chip(c));
}

FaultCampaign::~FaultCampaign() = default;

bool FaultCampaign::run() {
  try {
    const double now = Vex::now();
    // drivers_ is still all null here, so owing() names no chip and these first requests are
    // booked as owed by none.
    fleet_.start(dice_, elapsed());
    schedule_.at(now + dice_.wait(clientActionsPerSecond), Event::clientAction);
    schedule_.at(now + dice_.wait(faultsPerSecond), Event::fault);
    schedule_.at(now + drainEvery, Event::drain);
    schedule_.at(now + dice_.wait(chipRemovalsPerSecond), Event::chipOut);
    schedule_.at(now + dice_.wait(standbysPerSecond), Event::standbyOn);
    schedule_.at(now + dice_.wait(entropyOffsPerSecond), Event::entropyOff);
    schedule_.at(now + dice_.wait(foreignChipChangesPerSecond), Event::foreignChip);
    // Checks the starting state and takes the first driver pointers before the loop moves on.
    afterStep();
    while (world_->commands() < settings_.commands) step(Vex::infinity);
    windDown();
    // The release comes after windDown(), which still needs the drivers, and before
    // checkReleased(), which looks at what the agent left in the kernel.
    world_->release();
    checkReleased();
    checkHeap();
    return true;
  } catch (const Violation& v) {
    failure_ = Failure{v.what(), steps_, world_->commands(), elapsed()};
    return false;
  }
}

void FaultCampaign::step(double until) {
  ++steps_;
  const double due = schedule_.next();
  // An event is performed only when the loop's step returned false and the event is due no later
  // than `until`. At most one is taken per step, so the checks that follow see the effect of a
  // single action.
  if (!loop_.step(std::min(due, until)) && due <= until) perform(schedule_.take());
  afterStep();
}

void FaultCampaign::perform(const Schedule::Entry& e) {
  const double now = Vex::now();
  // The pointers date from the last afterStep(), and the loop has been called since; injectFault()
  // and owing() must not use old ones.
  findDrivers();
  const double t = elapsed();
  // Recurring events put themselves back with this after each turn, even when the action found
  // nothing to do. The events that end an outage, and chipReplace, are scheduled once by whatever
  // calls for them.
  auto again = [&](Event event, double perSecond) { schedule_.at(now + dice_.wait(perSecond), event); };
  switch (e.event) {
    case Event::clientAction:
      fleet_.act(dice_, t);
      again(Event::clientAction, clientActionsPerSecond);
      return;
    case Event::fault:
      injectFault();
      again(Event::fault, faultsPerSecond);
      return;
    case Event::drain:
      world_->drain();
      schedule_.at(now + drainEvery, Event::drain);
      return;
    case Event::chipOut:
      removeAChip();
      again(Event::chipOut, chipRemovalsPerSecond);
      return;
    case Event::chipReplace:
      // The chip may have been taken out by chance since the replacement was scheduled; its return
      // is then already in the schedule.
      if (world_->chipPresent(e.chip)) removeChip(e.chip);
      return;
    case Event::chipBack:
      if (!world_->chipPresent(e.chip)) {
        world_->chipIs(e.chip, true);
        ++churn_.chipsAdded;
      }
      return;
    case Event::standbyOn:
      // Standby stops every chip at once, so the book excuses them all in one call, without
      // waiting for checkChip() to notice each.
      offForAWhile(world_->standby(), [&] {
        world_->standbyIs(true);
        book_.serviceOff(Excuse::standby);
      }, churn_.standbys, Event::standbyOff);
      again(Event::standbyOn, standbysPerSecond);
      return;
    case Event::standbyOff:
      world_->standbyIs(false);
      return;
    case Event::entropyOff:
      offForAWhile(!world_->entropySwitch(), [&] { world_->entropySwitchIs(false); }, churn_.entropyOffs,
                   Event::entropyOn);
      again(Event::entropyOff, entropyOffsPerSecond);
      return;
    case Event::entropyOn:
      world_->entropySwitchIs(true);
      return;
    case Event::foreignChip:
      // Toggles the foreign chip, so unlike the served chips it stays away until the next event of
      // this kind.
      world_->chipIs(World::foreignChip, !world_->chipPresent(World::foreignChip));
      ++churn_.foreignChipChanges;
      again(Event::foreignChip, foreignChipChangesPerSecond);
      return;
  }
}

void FaultCampaign::offForAWhile(bool alreadyOff, const std::function<void()>& switchOff, std::uint64_t& count,
                                 Event back) {
  // Leaving early when already off keeps a second `back` event from being scheduled, which could
  // cut a later outage short.
  if (alreadyOff) return;
  switchOff();
  ++count;
  // The outage lasts 0.05 to 3 seconds: a draw of 0.5 gives 0.05 + 2.95 * 0.5 = 1.525 s.
  schedule_.at(Vex::now() + dice_.between(0.05, 3.0), back);
}

void FaultCampaign::injectFault() {
  const std::size_t c = dice_.below(World::servedChipCount);
  const FaultKind kind = drawFaultKind(dice_);
  const Sim::Fault fault = drawFault(kind, dice_);
  Kel::KelSm* d = drivers_[c];
  // The draws above are made even when the fault is then refused. A chip carries one fault at a
  // time, so that what follows can be put down to that fault.
  if (!d || ledgers_[c].faultOutstanding()) return;
  // A start-up is kept within its reset budget: a driver that gave up on its
  // chip would serve nothing until the chip came back.
  const Hardware::Kel::KelStatus& s = *d->status();
  // Leaves at least one reset in hand. With a limit of 3, a driver at 1 reset can still be hit (2
  // < 3), but one at 2 is spared (3 >= 3).
  if (!s.checksComplete() && s.currentChipResets() + 1 >= d->config()->maxInitialConsecutiveResets()) return;
  ledgers_[c].inject(kind, fault, elapsed());
}

// Picks only among the served chips now present; with both out, the turn passes without a removal.
void FaultCampaign::removeAChip() {
  std::vector<std::size_t> present;
  for (std::size_t c = 0; c < World::servedChipCount; ++c)
    if (world_->chipPresent(c)) present.push_back(c);
  if (present.empty()) return;
  removeChip(present[dice_.below(present.size())]);
}

// The book is not told here: checkChip() sees that the driver has gone and excuses the chip then.
// The return, 0.1 to 4 seconds later, is always scheduled along with the removal.
void FaultCampaign::removeChip(std::size_t chip) {
  world_->chipIs(chip, false);
  ++churn_.chipsRemoved;
  schedule_.at(Vex::now() + dice_.between(0.1, 4.0), Event::chipBack, chip);
}

void FaultCampaign::windDown() {
  // Nothing more is done to the world but what puts it back, here.
  windingDown_ = true;
  // This also drops the pending events that would end a standby, an entropy switch-off or a chip's
  // absence, so the lines below must end each of them by hand.
  schedule_.clear();
  // Faults that no command has taken yet are withdrawn, so that none strikes during the quiet
  // time.
  for (FaultLedger& l : ledgers_) l.withdraw();
  world_->standbyIs(false);
  world_->entropySwitchIs(true);
  for (std::size_t c = 0; c < World::servedChipCount; ++c) {
    // A chip that refused authM is replaced, so that both serve to the end.
    if (drivers_[c] && !drivers_[c]->status()->authMCapable()) {
      world_->chipIs(c, false);
      ++churn_.chipsRemoved;
    }
    // Passes over chips that are still in place; those missing, whether removed earlier or just
    // above, are put back.
    if (world_->chipPresent(c)) continue;
    world_->chipIs(c, true);
    ++churn_.chipsAdded;
  }
  fleet_.fileAll(dice_, elapsed());
  afterStep();
  runFor(restTime);
  // The second round posts to drivers that have had time to recover, so it tests that service
  // works again and not merely that the drivers have gone quiet.
  fleet_.repostAll(dice_, elapsed());
  afterStep();
  runFor(restTime);
  for (std::size_t c = 0; c < World::servedChipCount; ++c) {
    Kel::KelSm* d = world_->driver(c);
    if (!d) violated("chip ", World::chipName(c), " has no driver after ", restTime, " s without faults");
    // Rest says more than an empty queue: whenever a driver is at rest, checkChip() has the book
    // confirm that the chip owes no answer.
    if (!atRest(*d) || ledgers_[c].faultOutstanding())
      violated("chip ", World::chipName(c), " did not come to rest in ", restTime, " s without faults: ",
               d->agentState(), ", checks ", d->status()->checksComplete() ? "complete" : "not complete", ", ",
               d->pendingCallsCount(), " calls queued, ", d->status()->currentChipResets(), " resets in a row",
               ledgers_[c].faultOutstanding() ? ", its fault outstanding" : "");
  }
}

void FaultCampaign::runFor(double seconds) {
  // The seconds are virtual. `end` is also the bound given to step(), so no event due later is
  // performed.
  const double end = Vex::now() + seconds;
  while (Vex::now() < end) step(end);
}

void FaultCampaign::findDrivers() {
  for (std::size_t c = 0; c < World::chipCount; ++c) drivers_[c] = world_->driver(c);
}

// A chip without a driver does not serve. The null test must stay first, as the rest reads the
// driver's status.
bool FaultCampaign::serving(std::size_t chip) const {
  const Kel::KelSm* d = drivers_[chip];
  return d && d->status()->authMCapable() && d->status()->dedicatedSmbus() && !world_->standby();
}

AnswerBook::ChipSet FaultCampaign::owing() const {
  // A foreign chip must have no driver, so its flag stays false.
  AnswerBook::ChipSet set(World::chipCount, false);
  for (std::size_t c = 0; c < World::chipCount; ++c) set[c] = serving(c);
  return set;
}

// The order matters. Answers go to the book before checkChip() asks it whether a resting chip owes
// anything, or an answer still in the inbox would count as missing. The pool steps before the
// ledgers that are given it, and feederOn_ is updated only after them, so that they get the
// feeder's state from both before and after the step.
void FaultCampaign::afterStep() {
  findDrivers();
  fleet_.collectAnswers();
  pool_.step();
  for (std::size_t c = 0; c < World::chipCount; ++c) checkChip(c);
  feederOn_ = world_->feederOn();
  book_.prune(elapsed());
  // Takes at most one sample a step and moves the mark on by one interval, so samples follow the
  // number of commands and not of steps.
  if (world_->commands() >= nextHeapSample_) {
    heap_.push_back(HeapSample{world_->commands(), heapBlocksInUse()});
    nextHeapSample_ += heapSampleEvery_;
  }
}

void FaultCampaign::checkChip(std::size_t chip) {
  Kel::KelSm* d = drivers_[chip];
  // This chip belongs to another supervisor: a driver for it, or even one transaction started on
  // its bus, is a violation.
  if (chip == World::foreignChip) {
    if (d) violated("chip ", World::chipName(chip), " of another supervisor got a driver");
    if (world_->platform().bus(World::chipName(chip))->counters().started != 0)
      violated("chip ", World::chipName(chip), " of another supervisor saw bus traffic");
    return;
  }
  const bool nowServing = serving(chip);
  // Acts only on the step in which service ends, so the book is told once for each loss of service
  // noticed here.
  if (served_[chip] && !nowServing) {
    // The tests run from the widest cause to the narrowest: no driver at all, then standby. What
    // remains is put down to authM.
    const Excuse why = !d ? Excuse::chipRemoved : world_->standby() ? Excuse::standby : Excuse::authMRefused;
    book_.serviceOff(chip, why);
    // A chip that refused authM serves nothing more: it is replaced soon.
    if (why == Excuse::authMRefused && !windingDown_)
      schedule_.at(Vex::now() + dice_.between(0.1, 2.0), Event::chipReplace, chip);
  }
  // Updated after the comparison above, which needs the value of the step before.
  served_[chip] = nowServing;
  FaultLedger::Step s;
  s.driver = d;
  s.pool = &pool_;
  s.book = &book_;
  s.chip = chip;
  s.feederOnBefore = feederOn_;
  s.feederOnAfter = world_->feederOn();
  s.now = elapsed();
  // The ledger is stepped before the null check, so it also sees the steps in which the chip has
  // no driver.
  ledgers_[chip].step(s);
  if (!d) return;
  checkDriver(*d, DriverShould{nowServing, &fleet_.filed(), fleet_.maxRequests() + 1});
  if (atRest(*d)) book_.atRest(chip);
}

void FaultCampaign::checkReleased() {
  // afterStep() no longer runs once the world is released, so the pool is stepped here one last
  // time.
  pool_.step();
  Sim::SimulatedKernel& k = world_->kernel();
  if (k.entropyLinkTarget() != Kernel::urandomDevicePath)
    violated("the released agent left ", Kernel::entropyLinkPath, " pointing at \"", k.entropyLinkTarget(), "\"");
  if (!k.openDescriptors().empty()) violated("the released agent left ", k.openDescriptors().size(), " kernel descriptors open");
  if (world_->feederOn()) violated("the released agent left entropySourceHardwareEnabled set");
}

void FaultCampaign::checkHeap() const {
  // Blocks in use over the second quarter of the run against the last: a
  // leak of anything done per command, request or fault shows as growth.
  std::uint64_t early = 0, late = 0;
  for (const HeapSample& h : heap_) {
    // With 1000 commands, the early peak comes from samples at 251 to 500 commands and the late
    // one from those above 750. The first quarter is left out, since use may still be climbing as
    // the run starts up.
    if (h.commands > settings_.commands / 4 && h.commands <= settings_.commands / 2) early = std::max(early, h.blocks);
    if (h.commands > settings_.commands * 3 / 4) late = std::max(late, h.blocks);
  }
  // A zero means that no sample fell in that quarter, as can happen in a very short run, so there
  // is nothing to compare.
  if (early == 0 || late == 0) return;
  // What a run holds at one time comes and goes by a few hundred blocks.
  const std::uint64_t allowance = std::max<std::uint64_t>(300, early / 10);
  // An early peak of 2000 blocks allows 300 more, so 2300 passes and 2301 fails; from 3000 up, the
  // tenth takes over, and 5000 allows 500.
  if (late > early + allowance)
    violated("the heap grew with the run: at most ", early, " blocks in use in its second quarter, ", late,
             " in its last");
}

std::string FaultCampaign::report() const {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1);
  out << "fault campaign, seed " << settings_.seed << ": " << world_->commands() << " chip commands (";
  for (std::size_t c = 0; c < World::chipCount; ++c)
    out << (c ? ", " : "") << World::chipName(c) << " " << world_->chip(c).commandsStarted();
  out << ") of " << world_->transactions() << " bus transactions in " << elapsed() << " s of virtual time, "
      << steps_ << " steps\n";

  out << "faults by kind: injected, taken by a command, cut off by a chip removal, withdrawn unused\n";
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < faultKindCount; ++k) {
    // Adds up this kind over all the chips' ledgers; the columns printed below keep the order of
    // the heading line.
    FaultLedger::KindTally t;
    for (const FaultLedger& l : ledgers_) {
      const auto& one = l.tally(static_cast<FaultKind>(k));
      t.injected += one.injected;
      t.consumed += one.consumed;
      t.cutOff += one.cutOff;
      t.withdrawn += one.withdrawn;
    }
    // Only faults that a command took are totalled, not those cut off or withdrawn.
    total += t.consumed;
    out << "  " << std::left << std::setw(24) << faultKindName(static_cast<FaultKind>(k)) << std::right
        << std::setw(8) << t.injected << std::setw(8) << t.consumed << std::setw(6) << t.cutOff << std::setw(6)
        << t.withdrawn << "\n";
  }
  out << "  taken in all: " << total << "\n";
  ErrorCounts counted;
  for (const FaultLedger& l : ledgers_) counted = counted + l.counted();
  out << "error counters, both chips (each moved only by its faults): " << counted.text() << "\n";

  out << "requests: " << book_.posts() << " posted, " << book_.answeredPosts() << " answered (answers:";
  for (std::size_t c = 0; c < World::servedChipCount; ++c) out << " " << World::chipName(c) << " " << book_.answers(c);
  out << "), " << book_.open() << " still in the book; " << book_.setBacks()
      << " responses set back to an older id by the other chip's late answer\n";
  out << "unanswered, refused or dropped, by reason:\n";
  for (std::size_t e = 0; e < static_cast<std::size_t>(Excuse::count); ++e)
    out << "  " << std::left << std::setw(40) << excuseName(static_cast<Excuse>(e)) << std::right
        << book_.unanswered(static_cast<Excuse>(e)) << "\n";
  out << "client actions:";
  for (std::size_t a = 0; a < static_cast<std::size_t>(ClientFleet::Action::count); ++a)
    out << (a ? ", " : " ") << fleet_.actions(static_cast<ClientFleet::Action>(a)) << " "
        << ClientFleet::actionName(static_cast<ClientFleet::Action>(a));
  out << "\n";
  out << "entropy: " << pool_.numbers() << " numbers handed to the pool in " << pool_.runs() << " feeder runs, "
      << pool_.repeatsAcrossRuns() << " of them a repeat of the pool's number before across a feeder restart\n";
  out << "churn: " << churn_.chipsRemoved << " chip removals, " << churn_.chipsAdded << " additions, "
      << churn_.standbys << " standbys, " << churn_.entropyOffs << " hardware entropy switch-offs, "
      << churn_.foreignChipChanges << " changes of another supervisor's chip\n";
  out << "logs:";
  for (const auto& [name, n] : world_->logs().counts()) out << " " << name << " " << n;
  out << "\n";
  // A run that failed early may have no samples, and front() and back() need at least one.
  if (!heap_.empty()) {
    std::uint64_t least = heap_.front().blocks, most = heap_.front().blocks;
    for (const HeapSample& h : heap_) {
      least = std::min(least, h.blocks);
      most = std::max(most, h.blocks);
    }
    out << "heap: " << least << " to " << most << " blocks in use over " << heap_.size() << " samples, "
        << heap_.back().blocks << " at the end\n";
  }
  return out.str();
}

}  // namespace Campaign
