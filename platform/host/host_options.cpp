/*
 * Turns the command line into a filled Options, and supplies the help text and the linker symbol
 * of the agent's factory. The work runs in two stages: a walk over the arguments looks each option
 * up in a table of rules that store their values straight into the Options, then checks and
 * derived values follow that depend on the whole command line, such as the symbol and the faulty
 * chip's configuration. Fault requests and chip names are therefore collected in local lists
 * during the walk and applied after it. Failures travel as a false or empty result, with a
 * one-line reason in an error string.
 */
#include "host_options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <set>

namespace AgentHost {

namespace {

// More script entries than this for one fault make no sense and only eat memory.
constexpr Vex::U32 maxFaultRepeat = 10000;

// Compares against ASCII ranges instead of using the locale's character classes, so the answer is
// the same in any environment. The first character must be a letter or underscore, which refuses
// "2fast" but accepts "_x2". Language keywords are not filtered out.
bool identifier(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!alpha(s.front())) return false;
  for (char c : s)
    if (!alpha(c) && !digit(c)) return false;
  return true;
}

// A name in the Itanium ABI is its length in decimal followed by its text: "agentFactory" becomes
// "12agentFactory". The length counts bytes, which equals the number of characters because
// identifier admits ASCII only.
std::string sourceName(std::string_view s) { return std::to_string(s.size()) + std::string(s); }

// One --fail as typed, split but not yet judged. An unset n means that no number was given, which
// differs from 0: applyFault then picks the default that suits the kind.
struct FaultRequest {
  std::string kind;
  std::optional<Vex::U32> n;
};

// Applies one --fail to a chip's configuration.
bool applyFault(const FaultRequest& f, Sim::ChipConfig& chip, std::string& error) {
  using Sim::Fault;
  // Scripts the same fault several times by appending one copy for each hit, so "abort:2" followed
  // by "status" leaves abort, abort, status in the list. The count defaults to 1, and both 0 and
  // anything above the limit are refused before the list is touched.
  auto repeat = [&](const Fault& fault) {
    const Vex::U32 times = f.n.value_or(1);
    if (times == 0 || times > maxFaultRepeat) {
      error = "--fail " + f.kind + ": the count must be 1 to " + std::to_string(maxFaultRepeat);
      return false;
    }
    for (Vex::U32 i = 0; i < times; ++i) chip.faults.push_back(fault);
    return true;
  };
  if (f.kind == "fail") return repeat(Fault::transactionFails(std::nullopt));
  if (f.kind == "abort") return repeat(Fault::transactionAborts(std::nullopt));
  if (f.kind == "hang") return repeat(Fault::transactionHangs(std::nullopt));
  if (f.kind == "status") return repeat(Fault::statusFailure());
  if (f.kind == "xid") return repeat(Fault::wrongEchoedId());
  if (f.kind == "repeat") return repeat(Fault::repeatedRandom());
  if (f.kind == "busy") {
    // Unlike the kinds above, the number does not multiply list entries: it goes inside a single
    // fault that covers that many reads. The same limit applies, but the default is 3.
    const Vex::U32 reads = f.n.value_or(3);
    if (reads == 0 || reads > maxFaultRepeat) {
      error = "--fail busy: the number of busy reads must be 1 to " + std::to_string(maxFaultRepeat);
      return false;
    }
    chip.faults.push_back(Fault::statusBusy(reads));
    return true;
  }
  if (f.kind == "invalid") {
    // The number is a command code here, not a count, so 0 is allowed. The range check has to come
    // before the narrowing to one byte, which would otherwise turn 256 into code 0.
    const Vex::U32 code = f.n.value_or(Sim::ChipCmd::authM);
    if (code > 0xFF) {
      error = "--fail invalid: the command code must be 0 to 255";
      return false;
    }
    chip.invalidCommands.push_back(static_cast<Vex::U8>(code));
    return true;
  }
  if (f.kind == "absent") {
    // Any number is refused, even 0, since absence is a plain flag with nothing to count.
    if (f.n) {
      error = "--fail absent takes no number";
      return false;
    }
    chip.chipAbsent = true;
    return true;
  }
  // The kind is first checked here, after the whole command line has been read, so an unknown
  // option or a missing value elsewhere is reported ahead of a misspelled fault.
  error = "--fail: unknown fault '" + f.kind + "' (fail, abort, hang, busy, status, xid, invalid, repeat, absent)";
  return false;
}

// Splits "T:NAME" at the first colon, so later colons belong to the name: "1.5:A:B" means chip
// "A:B" at 1.5 seconds. The result is written only once both halves are accepted.
bool parseTimedChange(std::string_view text, bool add, TimedChange& change) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = text.substr(colon + 1);
  if (name.empty() || !parseSeconds(text.substr(0, colon), change.at)) return false;
  change.add = add;
  change.chip = Vex::Name(std::string(name));
  return true;
}

// The same "T:value" split as parseTimedChange, but the right half must be exactly "on" or "off"
// in lower case. The state is tested before the time is parsed, so a refused text leaves the
// result unchanged.
bool parseTimedSwitch(std::string_view text, TimedSwitch& change) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view state = text.substr(colon + 1);
  if ((state != "on" && state != "off") || !parseSeconds(text.substr(0, colon), change.at)) return false;
  change.on = state == "on";
  return true;
}

}  // namespace

// For an unsigned type from_chars takes neither sign nor leading blanks, and it reports overflow:
// "4294967296" fails. It also stops quietly at the first foreign character, so the end pointer is
// compared to refuse "12x". The caller's value keeps its old content on failure.
bool parseU32(std::string_view text, Vex::U32& value) {
  if (text.empty()) return false;
  Vex::U32 v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  value = v;
  return true;
}

bool parseSeconds(std::string_view text, double& value) {
  if (text.empty()) return false;
  // Plain decimal only: from_chars would also take "inf", "nan" and a sign.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return false;
  // Signs have to pass the character filter because an exponent may carry one, as in "1e-3", so a
  // leading sign is refused separately. A stray sign further in, as in "1-2", ends the conversion
  // early and fails the end-pointer comparison below.
  if (text.front() == '-' || text.front() == '+') return false;
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v) || v < 0) return false;
  value = v;
  return true;
}

// Builds the symbol by text alone: split at "::", check each part, then encode. "run" gives
// "_Z3runN3Vex4NameE" and "Vex::make" gives "_ZN3Vex4makeENS_4NameE". The ABI leaves the return
// type of an ordinary function out of its symbol, so a factory with the right name and parameter
// but another return type has the same symbol.
std::string factorySymbol(std::string_view qualified, std::string& error) {
  // A leading "::" only says that the name starts at global scope. Left in place it would produce
  // an empty first part, which identifier refuses.
  if (qualified.substr(0, 2) == "::") qualified.remove_prefix(2);
  std::vector<std::string_view> parts;
  for (;;) {
    const auto sep = qualified.find("::");
    // On the last round sep is npos and substr takes the whole rest, so the list holds at least
    // one part even for empty input. Empty parts, as in "A::" or "A::::b", are stored too and
    // refused by the check that follows.
    parts.push_back(qualified.substr(0, sep));
    if (sep == std::string_view::npos) break;
    qualified.remove_prefix(sep + 2);
  }
  for (auto p : parts) {
    if (!identifier(p)) {
      error = "not a function name: '" + std::string(p) + "' is no identifier";
      return {};
    }
  }
  // The ABI abbreviates namespace std as "St" instead of spelling it with a length, so the
  // encoding below would yield a symbol that no compiler emits. A global function that is itself
  // called std has a single part and passes.
  if (parts.size() > 1 && parts.front() == "std") {
    error = "a factory in namespace std is not supported";
    return {};
  }
  // The parameter's namespace is the first prefix of the function's own name
  // when the function lives in ::Vex, and then it is written as that
  // substitution instead of spelled out.
  const std::string parameter =
      parts.size() > 1 && parts.front() == "Vex" ? "NS_4NameE" : "N" + sourceName("Vex") + sourceName("Name") + "E";
  // A global name is written directly after the prefix, while a qualified one is wrapped in N and
  // E with its parts in source order. The parameter's encoding follows either form.
  std::string symbol = "_Z";
  if (parts.size() == 1) {
    symbol += sourceName(parts.front());
  } else {
    symbol += "N";
    for (auto p : parts) symbol += sourceName(p);
    symbol += "E";
  }
  return symbol + parameter;
}

// The text is printed exactly as laid out here and nothing in it is generated from the rules
// table. A new option, or a changed default in Options or parseOptions, needs a matching edit
// here.
std::string usage() {
  return R"(usage: agent-host [options] LIBRARY

Loads the agent library LIBRARY, starts the agent through its exported factory
on a simulated platform (simulated chips on simulated buses, a simulated
kernel in a private temporary folder), runs the activity loop in real time
(or virtual time),
then releases the agent and prints what the chips' status entities and the
management security status hold, and what the simulated kernel showed at the
end of the run (the entropy link, the wake-up thresholds, the pool, the
numbers handed to it and the bits credited) and after the agent stopped.

Host:
  --factory NS::NAME      the factory, a function NS::NAME(Vex::Name)
                          (default Kel::agentFactory)
  --name NAME             the agent's name (default Kel)
  --duration SECONDS      how long to run (default 2)
  --forever               run until SIGINT or SIGTERM
  --virtual-time          let the duration pass in virtual time: from one
                          wake-up to the next without waiting, so that a run
                          gives the same result on any machine; SIGINT and
                          SIGTERM still stop it, and so does time that
                          cannot advance (exit status 1)
  --json FILE             also write the final state as JSON to FILE (opened
                          before the run, so a path that cannot be written
                          fails at once)
  --help                  this text

Platform:
  --chip NAME             a chip (repeatable; default FixedSystem)
  --cell N                this supervisor's cell number (default 1)
  --entropy on|off        the hardware entropy switch (default off)
  --protocol N            redundancy protocol number (default 0)
  --mode N                redundancy mode number (default 5, active)
  --security-version TEXT the version text the management security status
                          holds at start (default none)
  --add-chip-at T:NAME    add the chip's status entry T seconds in
  --remove-chip-at T:NAME remove the chip's status entry T seconds in
  --entropy-at T:on|off   set the hardware entropy switch T seconds in
                          (repeatable)
  --entropy-drain BITS    bits per second the kernel's pool loses (default 0)
  --standby-at T          the supervisor goes on standby T seconds in
                          (redundancy protocol 3, a mode other than 5)
  --active-at T           the supervisor comes back T seconds in (mode 5)

Clients of the chip's authM service:
  --clients N             N clients, client0 onward, each with a request and
                          a response directory (default 0)
  --client-requests N     requests each client posts (default 20)
  --client-rate R         each client posts R requests a second, answered or
                          not (default: each one once the one before is
                          answered)
  The summary and the JSON give per client the requests posted, answered
  (with the simulated chip's answer to the request of that id), unanswered
  and wrong, and the latency from the requestId write to the responseId
  write.

Chips (every chip):
  --version TEXT          the chip's version text
  --reset-wait SECONDS    reset phase length (default 0.5)
  --cmd-timeout SECONDS   command time-out (default 1)
  --poll-us N             status poll delay in microseconds (default 1000)
  --max-resets N          consecutive resets before an error (default 3)
  --max-initial-resets N  consecutive resets allowed at start-up (default 3)
  --max-rng-verify-fail N repeated random numbers allowed (default 3)
  --rng-bytes N           random number length (default 32)
  --m2-info-bytes N       version answer length (default 32)
  --auth-bytes N          authM answer length (default 32)
  --max-response-size N   response buffer size (default 64)
  --shared-smbus          the chips are not on an SMBus of their own
  --no-authm              the chips report that they do not support authM
  --reset-absent          the reset output reports its hardware absent
  --reset-pin             no reset output; only the GPIO pin configuration
  --bus-instant           report bus outcomes on the next loop turn
  --log-limit N           keep at most N wire log entries (default 10000)

Faults (the first chip):
  --fail KIND[:N]         fail, abort, hang: the next N transactions;
                          status, xid: the next N commands fail, echo a wrong
                          id; repeat: the next N random-number commands (the
                          start-up probe first) repeat the number before;
                          busy: N more busy status reads (default 3);
                          invalid: command code N (default 0x81 = 129) is
                          answered as invalid; absent: the chip never answers

The agent's ring trace goes in a private folder under $TMPDIR (or /tmp) that
is removed at exit, unless RINGLOGDIR names a folder to keep it in;
RINGLOG_DISABLE switches it off. The summary's last line says where it is.

Numbers are plain decimal; seconds may have a fraction and an exponent.
Exit status: 0 after a clean run, 1 when the agent cannot be loaded or
started or fails, or virtual time cannot advance, 2 for a bad command line.
)";
}

// Expects freshly constructed options, because the timed lists are appended to and untouched
// fields keep their defaults. Settings are stored as they are met, so after a false return the
// options may be half filled. After a true return, look at help first: with it set, library and
// factorySymbol have not been filled in.
bool parseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
  // Set before the walk so that --log-limit can override it.
  o.platform.bus.maxLogEntries = 10000;
  // A reference, so the chip options write directly into the configuration shared by all chips.
  Sim::ChipConfig& chip = o.platform.chipConfig;
  std::vector<Vex::Name> chips;
  // Held back until the walk ends, because neither the first chip nor the final shared
  // configuration is known before then.
  std::vector<FaultRequest> faults;
  bool chipsGiven = false;

  // Makes a rule that parses into the given field. The inner lambda refers to the field itself,
  // which lives in the caller's options, so it stays valid after this helper has returned.
  auto u32 = [&](Vex::U32& field) {
    return [&field](std::string_view v) { return parseU32(v, field); };
  };
  auto seconds = [&](double& field) {
    return [&field](std::string_view v) { return parseSeconds(v, field); };
  };
  // Serves both --standby-at and --active-at. The two share one list, which keeps command-line
  // order and is not sorted by time.
  auto standbyAt = [&](bool standby) {
    return [&o, standby](std::string_view v) {
      TimedStandby c;
      c.standby = standby;
      if (!parseSeconds(v, c.at)) return false;
      o.standbyChanges.push_back(c);
      return true;
    };
  };
  // What the walk needs to know about an option. apply stores the value and returns false to
  // refuse it; a switch is handed an empty text, which it ignores.
  struct OptionRule {
    bool takesValue;
    std::function<bool(std::string_view)> apply;
  };
  // Rules run once per occurrence, so a repeated single setting keeps its last value while --chip,
  // --fail and the timed options accumulate. Rules that return an assignment, such as --help, rely
  // on its value being true. The lambdas hold references to locals, so the table must not outlive
  // this call.
  const std::vector<std::pair<std::string_view, OptionRule>> rules = {
      {"--help", {false, [&](std::string_view) { return o.help = true; }}},
      {"--factory", {true, [&](std::string_view v) { o.factory = std::string(v); return true; }}},
      {"--name", {true, [&](std::string_view v) { o.agentName = Vex::Name(std::string(v)); return !v.empty(); }}},
      {"--duration", {true, seconds(o.duration)}},
      {"--forever", {false, [&](std::string_view) { return o.forever = true; }}},
      {"--virtual-time", {false, [&](std::string_view) { return o.virtualTime = true; }}},
      {"--json", {true, [&](std::string_view v) { o.jsonFile = std::string(v); return !v.empty(); }}},
      {"--chip",
       {true,
        [&](std::string_view v) {
          // Records that the user named chips, so that the list collected here later replaces the
          // platform's default list instead of adding to it.
          chipsGiven = true;
          chips.emplace_back(std::string(v));
          return !v.empty();
        }}},
      {"--cell",
       {true,
        [&](std::string_view v) {
          // Cell 0 stands for "this supervisor's" in cell paths; it names none.
          return parseU32(v, o.platform.cellId) && o.platform.cellId != 0;
        }}},
      {"--entropy",
       {true,
        [&](std::string_view v) {
          if (v != "on" && v != "off") return false;
          o.platform.entropySourceHardware = v == "on";
          return true;
        }}},
      {"--protocol", {true, u32(o.platform.redundancyProtocol)}},
      {"--mode", {true, u32(o.platform.redundancyMode)}},
      {"--security-version",
       {true, [&](std::string_view v) { o.platform.securityChipVersion = Vex::String8(v); return true; }}},
      {"--add-chip-at",
       {true,
        [&](std::string_view v) {
          TimedChange c;
          if (!parseTimedChange(v, true, c)) return false;
          o.changes.push_back(c);
          return true;
        }}},
      {"--remove-chip-at",
       {true,
        [&](std::string_view v) {
          TimedChange c;
          if (!parseTimedChange(v, false, c)) return false;
          o.changes.push_back(c);
          return true;
        }}},
      {"--entropy-at",
       {true,
        [&](std::string_view v) {
          TimedSwitch c;
          if (!parseTimedSwitch(v, c)) return false;
          o.entropySwitches.push_back(c);
          return true;
        }}},
      {"--entropy-drain", {true, seconds(o.entropyDrain)}},
      {"--standby-at", {true, standbyAt(true)}},
      {"--active-at", {true, standbyAt(false)}},
      {"--clients", {true, u32(o.platform.clients)}},
      {"--client-requests", {true, u32(o.platform.client.requests)}},
      {"--client-rate", {true, seconds(o.platform.client.rate)}},
      {"--version", {true, [&](std::string_view v) { chip.chip.versionText = Vex::String8(v); return true; }}},
      {"--reset-wait", {true, seconds(chip.resetWait)}},
      {"--cmd-timeout", {true, seconds(chip.cmdTimeout)}},
      {"--poll-us", {true, u32(chip.cmdCompletionPoll)}},
      {"--max-resets", {true, u32(chip.maxConsecutiveResets)}},
      {"--max-initial-resets", {true, u32(chip.maxInitialConsecutiveResets)}},
      {"--max-rng-verify-fail", {true, u32(chip.maxRngVerifyFail)}},
      {"--rng-bytes", {true, u32(chip.rngBytes)}},
      {"--m2-info-bytes", {true, u32(chip.m2InfoBytes)}},
      {"--auth-bytes", {true, u32(chip.authMBytes)}},
      {"--max-response-size", {true, u32(chip.maxResponseSize)}},
      {"--shared-smbus", {false, [&](std::string_view) { chip.dedicatedSmbus = false; return true; }}},
      {"--no-authm", {false, [&](std::string_view) { chip.authMCapable = false; return true; }}},
      {"--reset-absent", {false, [&](std::string_view) { chip.resetLine = Sim::ResetLine::absentGpo_; return true; }}},
      {"--reset-pin", {false, [&](std::string_view) { chip.resetLine = Sim::ResetLine::pinOnly_; return true; }}},
      {"--bus-instant", {false, [&](std::string_view) { return o.platform.bus.reportAtOnce = true; }}},
      {"--log-limit",
       {true,
        [&](std::string_view v) {
          Vex::U32 n = 0;
          if (!parseU32(v, n)) return false;
          o.platform.bus.maxLogEntries = n;
          return true;
        }}},
      {"--fail",
       {true,
        [&](std::string_view v) {
          FaultRequest f;
          // "busy:5" gives kind "busy" with n 5, and plain "busy" leaves n unset. "busy:" is
          // refused, because parseU32 does not accept empty text.
          const auto colon = v.find(':');
          f.kind = std::string(v.substr(0, colon));
          if (colon != std::string_view::npos) {
            Vex::U32 n = 0;
            if (!parseU32(v.substr(colon + 1), n)) return false;
            f.n = n;
          }
          // The request is moved into the list, so the test for an empty kind must look at the
          // stored copy and no longer at f.
          faults.push_back(std::move(f));
          return !faults.back().kind.empty();
        }}},
  };

  // The walk over the arguments is the host's own: a general parser words
  // its own messages for a missing value, a value given to a switch and an
  // unknown option, where scripts and the tests rely on these, and putting
  // them back would take as much code as this walk.
  bool optionsDone = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    // A null entry is read as empty text, which then counts as a positional argument.
    const std::string_view arg = argv[i] ? argv[i] : "";
    // Takes everything that is not a long option, plus all arguments after a bare "--". Only "-h"
    // is known as a short option; a lone "-" is passed on as a positional argument.
    if (optionsDone || arg.size() < 2 || arg.substr(0, 2) != "--") {
      if (!optionsDone && arg == "-h") {
        o.help = true;
        continue;
      }
      if (!optionsDone && arg.size() > 1 && arg.front() == '-') {
        error = "unknown option " + std::string(arg);
        return false;
      }
      positional.emplace_back(arg);
      continue;
    }
    // From here on even "--help" is positional, which allows a library whose name begins with a
    // dash.
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    // Splits at the first "=", so "--name=a=b" gives the value "a=b". Without one, the name is the
    // whole argument.
    const auto eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    // Points into the table, which is const and therefore never moves its elements. The scan does
    // not stop at a match, so if a name were listed twice the later rule would win.
    const OptionRule* rule = nullptr;
    for (const auto& [n, r] : rules)
      if (n == name) rule = &r;
    if (!rule) {
      error = "unknown option " + std::string(name);
      return false;
    }
    std::string_view value;
    // The presence of "=" decides, not the length of the value: "--forever=" is refused for a
    // switch, while "--json=" hands an empty text to the rule, which refuses it.
    if (eq != std::string_view::npos) {
      if (!rule->takesValue) {
        error = std::string(name) + " takes no value";
        return false;
      }
      value = arg.substr(eq + 1);
    } else if (rule->takesValue) {
      if (i + 1 >= argc || !argv[i + 1]) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // The next argument is consumed whatever it looks like, so "--name --help" names the agent
      // "--help", and "--duration -1" is reported as a bad value and not as an unknown option.
      value = argv[++i];
    }
    if (!rule->apply(value)) {
      error = "bad value for " + std::string(name) + ": '" + std::string(value) + "'";
      return false;
    }
  }
  // Help skips the checks on the command line as a whole, so no library is needed. It does not
  // excuse errors met in the walk: "--help --bogus" still fails.
  if (o.help) return true;
  // Tested after the walk so that the order of the two options makes no difference.
  if (o.virtualTime && o.forever) {
    error = "--virtual-time needs a --duration, not --forever";
    return false;
  }

  if (positional.size() != 1) {
    error = positional.empty() ? "no agent library given" : "more than one agent library given";
    return false;
  }
  o.library = positional.front();
  // An empty argument passes the count above, so it has to be caught separately.
  if (o.library.empty()) {
    error = "no agent library given";
    return false;
  }

  // factorySymbol knows nothing of options, so its reason is kept apart and wrapped in a message
  // that names --factory. The default factory takes the same path.
  std::string why;
  o.factorySymbol = factorySymbol(o.factory, why);
  if (o.factorySymbol.empty()) {
    error = "bad value for --factory: '" + o.factory + "': " + why;
    return false;
  }

  if (chipsGiven) {
    // Names must be unique because per-chip configurations are keyed by name. insert reports false
    // in second when the name is already there, and the first duplicate ends the parse.
    std::set<Vex::Name> seen;
    for (const auto& c : chips)
      if (!seen.insert(c).second) {
        error = "chip " + c.str() + " given twice";
        return false;
      }
    o.platform.chips = chips;
  }
  if (!faults.empty()) {
    // The chip list can be empty only if the default list is, and calling front() on it would then
    // be undefined.
    if (o.platform.chips.empty()) {
      error = "--fail needs a chip";
      return false;
    }
    // Starts from a copy of the finished shared configuration, so "--fail abort --rng-bytes 16"
    // gives the faulty chip the 16 as well. The faults go into the copy alone, in command-line
    // order, and it is stored under the first chip's name while the shared configuration stays
    // free of them.
    Sim::ChipConfig first = o.platform.chipConfig;
    for (const auto& f : faults)
      if (!applyFault(f, first, error)) return false;
    o.platform.chipConfigs[o.platform.chips.front()] = first;
  }
  return true;
}

}  // namespace AgentHost
