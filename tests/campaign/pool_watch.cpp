/*
 * Replays the simulated kernel's call records into a picture of which runs are open and what each
 * last handed to the pool. Opening the random device creates a run under its descriptor, closing
 * the descriptor drops it, and each add-entropy call is paired, in order, with the next
 * add-entropy record. Both cursors move on together at the end of a step, which keeps calls and
 * records aligned for the next one.
 */
#include "pool_watch.h"

#include <algorithm>

#include "kernel/kernel.h"
#include "violation.h"

namespace Campaign {

namespace {

using Operation = Sim::SimulatedKernel::Operation;

// The records added since `seen` of the kernel's windows of recent records.
template <class Records>
std::size_t firstNew(const Records& records, std::uint64_t seen, const char* what) {
  // total() counts what was ever added, size() what the window still holds. With 128 held and 3
  // new, reading starts at index 125; with 130 new, two are already gone and the checks would have
  // a gap, so that is a violation.
  const std::uint64_t added = records.total() - seen;
  if (added > records.size()) violated("the simulated kernel let go of ", what, " records before they were read");
  return records.size() - static_cast<std::size_t>(added);
}

}  // namespace

PoolWatch::PoolWatch(const Sim::SimulatedKernel& kernel, std::size_t numberBytes)
    : kernel_(kernel), numberBytes_(numberBytes) {}

void PoolWatch::step() {
  lastStep_.clear();
  const auto& calls = kernel_.calls();
  const auto& adds = kernel_.addEntropyCalls();
  std::size_t nextAdd = firstNew(adds, addsSeen_, "add-entropy");
  for (std::size_t i = firstNew(calls, callsSeen_, "call"); i < calls.size(); ++i) {
    const Sim::SimulatedKernel::Call& call = calls[i];
    // A failed call neither opens, closes nor hands over. It is skipped without moving nextAdd, so
    // the pairing relies on a failed add-entropy call leaving no record.
    if (call.result < 0) continue;
    switch (call.operation) {
      case Operation::open:
        if (call.path == Kernel::randomDevicePath) {
          runsByFd_[static_cast<int>(call.result)] = Run{Number(numberBytes_, 0), true};
          ++runs_;
        }
        break;
      case Operation::close:
        runsByFd_.erase(call.fd);
        break;
      case Operation::addEntropy:
        if (nextAdd >= adds.size()) violated("an add-entropy call without its record");
        handOver(call.fd, adds[nextAdd++]);
        break;
      default:
        break;
    }
  }
  callsSeen_ = calls.total();
  addsSeen_ = adds.total();
}

void PoolWatch::handOver(int fd, const Sim::SimulatedKernel::AddEntropyCall& call) {
  auto run = runsByFd_.find(fd);
  if (run == runsByFd_.end()) violated("a number was handed over on descriptor ", fd, ", which is no open random device");
  const Number& number = call.bytes;
  if (number.size() != numberBytes_ || call.bufSize != static_cast<int>(numberBytes_) ||
      call.entropyCount != static_cast<int>(8 * numberBytes_))
    violated("a number of ", number.size(), " bytes (buf_size ", call.bufSize, ", entropy_count ", call.entropyCount,
             ") reached the pool; a number has ", numberBytes_, " bytes credited 8 bits each");
  if (number == run->second.previous)
    violated("descriptor ", fd, " handed the pool the number ", run->second.fresh ? "of zeros at the start of its run"
                                                                                 : "it handed over before, twice in a row");
  // A repeat within the run was caught above, so a match here came from another run. If one run
  // hands over X, a second hands over Y, and the first then hands over Y, that is a violation
  // because the first is no longer fresh.
  if (number == poolLast_) {
    if (!run->second.fresh) violated("the pool got the same number twice in a row");
    ++repeatsAcrossRuns_;
  }
  run->second.previous = number;
  run->second.fresh = false;
  poolLast_ = number;
  lastStep_[fd].push_back(number);
  ++numbers_;
}

PoolWatch::Number PoolWatch::previous(int fd) const {
  auto run = runsByFd_.find(fd);
  return run == runsByFd_.end() ? Number() : run->second.previous;
}

bool PoolWatch::handedInLastStep(int fd, const Number& number) const {
  auto it = lastStep_.find(fd);
  return it != lastStep_.end() && std::find(it->second.begin(), it->second.end(), number) != it->second.end();
}

}  // namespace Campaign
