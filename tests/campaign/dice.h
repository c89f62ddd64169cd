// The campaign's one source of chance: every draw comes from one seeded
// generator whose sequence the standard fixes, so that a seed replays the
// same run on any machine.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>

namespace Campaign {

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : generator_(seed) {}

  std::uint64_t next() { return generator_(); }
  // 0 up to n - 1.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(generator_() % n); }
  // In [0, 1).
  double unit() { return static_cast<double>(generator_() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  double between(double low, double high) { return low + (high - low) * unit(); }
  // The wait until the next event of a process with `perSecond` events a second.
  double wait(double perSecond) { return -std::log1p(-unit()) / perSecond; }
  // An index drawn by the weights given.
  std::size_t weighted(std::initializer_list<double> weights) {
    double total = 0;
    for (double w : weights) total += w;
    double at = unit() * total;
    std::size_t i = 0;
    for (double w : weights) {
      if (at < w) return i;
      at -= w;
      ++i;
    }
    return weights.size() - 1;
  }

 private:
  std::mt19937_64 generator_;
};

}  // namespace Campaign
