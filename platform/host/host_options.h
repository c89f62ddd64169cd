// The agent host's command line: what to load, how to start it and the
// simulated platform to run it on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/simulated_platform.h"

namespace AgentHost {

// A chip status entry added or removed while the agent runs, `at` seconds
// after the activity loop starts.
struct TimedChange {
  double at = 0;
  bool add = true;
  Vex::Name chip;
};

// The hardware entropy switch set `at` seconds after the activity loop starts.
struct TimedSwitch {
  double at = 0;
  bool on = false;
};

// The supervisor going on standby or coming back, `at` seconds after the
// activity loop starts.
struct TimedStandby {
  double at = 0;
  bool standby = true;
};

struct Options {
  std::string library;
  std::string factory = "Kel::agentFactory";
  std::string factorySymbol;  // the linker's name of `factory`
  Vex::Name agentName = "Kel";
  double duration = 2.0;     // seconds to run
  bool forever = false;      // run until a signal instead
  bool virtualTime = false;  // the duration passes in virtual time, as fast as the machine goes
  std::string jsonFile;
  double entropyDrain = 0;  // bits per second the simulated kernel's pool loses
  Sim::PlatformSettings platform;
  std::vector<TimedChange> changes;
  std::vector<TimedSwitch> entropySwitches;
  std::vector<TimedStandby> standbyChanges;
  bool help = false;
};

// Fills `options` from the command line (argv[0] is the program). On a bad
// command line returns false with a one-line reason in `error`.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The --help text.
std::string usage();

// The symbol of the function `qualified` ("Ns::name", nested namespaces
// allowed) taking one Vex::Name by value, in the Itanium C++ ABI that the
// compiler uses: "Kel::agentFactory" gives "_ZN3Kel12agentFactoryEN3Vex4NameE".
// Empty, with a reason in `error`, when `qualified` is not such a name.
std::string factorySymbol(std::string_view qualified, std::string& error);

// Strict number readers: the whole text in plain decimal, nothing else.
bool parseU32(std::string_view text, Vex::U32& value);
// A finite, non-negative number of seconds.
bool parseSeconds(std::string_view text, double& value);

}  // namespace AgentHost
