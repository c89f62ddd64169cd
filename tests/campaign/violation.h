// A broken invariant: the campaign stops at the first one and reports it
// with the seed and the step, from which the run replays exactly.
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

namespace Campaign {

class Violation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws a Violation whose text is the arguments, streamed in order.
template <class... A>
[[noreturn]] void violated(const A&... parts) {
  std::ostringstream text;
  (text << ... << parts);
  throw Violation(text.str());
}

}  // namespace Campaign
