// Follows what reaches the simulated kernel's pool: every random device the
// agent opens starts a feeder run, every add-entropy call hands over one
// number, and a close ends the run. Checks after every step that no number
// reached the pool twice in a row: never within one run, and across runs
// only as the first number of a new run, whose driver compares it with the
// zeros a fresh pool record holds and so cannot know the number before.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/simulated_kernel.h"

namespace Campaign {

class PoolWatch {
 public:
  using Number = std::vector<Vex::U8>;

  PoolWatch(const Sim::SimulatedKernel& kernel, std::size_t numberBytes);

  // Takes in the kernel calls made since the last step.
  void step();

  // The number the run on `fd` handed over last: what its driver's pool
  // record holds (zeros at the start of a run); empty when no run is open
  // on `fd`.
  Number previous(int fd) const;
  // Whether the run on `fd` handed over `number` during the last step.
  bool handedInLastStep(int fd, const Number& number) const;

  std::uint64_t numbers() const { return numbers_; }
  std::uint64_t runs() const { return runs_; }
  // First numbers of a run that equal the pool's number before them.
  std::uint64_t repeatsAcrossRuns() const { return repeatsAcrossRuns_; }

 private:
  struct Run {
    Number previous;
    bool fresh = true;
  };
  void handOver(int fd, const Sim::SimulatedKernel::AddEntropyCall& call);

  const Sim::SimulatedKernel& kernel_;
  std::size_t numberBytes_;
  std::uint64_t callsSeen_ = 0;
  std::uint64_t addsSeen_ = 0;
  std::map<int, Run> runsByFd_;
  std::map<int, std::vector<Number>> lastStep_;
  Number poolLast_;
  std::uint64_t numbers_ = 0;
  std::uint64_t runs_ = 0;
  std::uint64_t repeatsAcrossRuns_ = 0;
};

}  // namespace Campaign
