// Built only with the host: the command line and the real host binary.
#if defined(AGENT_HOST) && defined(TEST_AGENT)

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_options.h"
#include "temp_dir.h"

// POSIX leaves it to the program to declare this variable. The run fixture copies its entries so
// that the child host starts from this process's environment.
extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- The command line, read in this process ----

bool parse(std::vector<const char*> args, AgentHost::Options& o, std::string& error) {
  // The parser takes an array shaped like main's argv, so a program name goes in front:
  // {"libKel.so"} is passed as two entries. Unlike main's argv, this array has no null pointer
  // after the last entry, so the count is the only bound the parser gets. `args` is a copy, so the
  // caller's list stays as it was.
  args.insert(args.begin(), "agent-host");
  return AgentHost::parseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

// Only the library is given, so each other value checked here has to come from a default. The
// tests below lean on these values, for example on FixedSystem as the chip when no --chip is given
// and on 0/5 as protocol and mode.
TEST(AgentHostOptions, DefaultsRunTheKelFactoryOnOneChip) {
  AgentHost::Options o;
  std::string error;
  ASSERT_TRUE(parse({"libKel.so"}, o, error)) << error;
  EXPECT_EQ(o.library, "libKel.so");
  EXPECT_EQ(o.factory, "Kel::agentFactory");
  EXPECT_EQ(o.factorySymbol, "_ZN3Kel12agentFactoryEN3Vex4NameE");
  EXPECT_EQ(o.agentName, Vex::Name("Kel"));
  EXPECT_FALSE(o.forever);
  EXPECT_FALSE(o.virtualTime);
  EXPECT_THAT(o.platform.chips, ::testing::ElementsAre(Vex::Name("FixedSystem")));
  EXPECT_EQ(o.platform.cellId, 1u);
  EXPECT_FALSE(o.platform.entropySourceHardware);
  EXPECT_EQ(o.platform.redundancyProtocol, 0u);
  EXPECT_EQ(o.platform.redundancyMode, 5u);
  EXPECT_TRUE(o.platform.chipConfigs.empty());
  EXPECT_TRUE(o.changes.empty());
  EXPECT_TRUE(o.entropySwitches.empty());
  EXPECT_TRUE(o.standbyChanges.empty());
  EXPECT_EQ(o.platform.clients, 0u);
  EXPECT_TRUE(o.platform.chipConfig.authMCapable);
}

// The values differ from the defaults pinned above, so an option that is accepted but then dropped
// shows up. Both spellings, "--option value" and "--option=value", are mixed on purpose. The bare
// "--" ends the options, which is why "--odd-library-name" is read as the library and not refused
// as an unknown option.
TEST(AgentHostOptions, EveryOptionReachesItsSetting) {
  AgentHost::Options o;
  std::string error;
  ASSERT_TRUE(parse({"--factory", "A::B::make", "--name=Other", "--duration", "0.25", "--virtual-time", "--json", "out.json", "--chip",
                     "Supervisor2", "--chip", "FixedSystem", "--cell", "2", "--entropy", "on", "--protocol", "3",
                     "--mode", "4", "--security-version", "pre", "--add-chip-at", "1.5:Supervisor1",
                     "--remove-chip-at=2e-1:FixedSystem", "--entropy-at", "0.5:off", "--entropy-at=3:on",
                     "--entropy-drain", "100", "--version", "V 2",
                     "--reset-wait", "0.125", "--cmd-timeout", "3", "--poll-us", "250", "--max-resets", "5",
                     "--max-initial-resets", "6", "--max-rng-verify-fail", "7", "--rng-bytes", "16",
                     "--m2-info-bytes", "24", "--auth-bytes", "20", "--max-response-size", "48", "--shared-smbus",
                     "--reset-absent", "--bus-instant", "--log-limit", "0", "--fail", "busy:4", "--fail", "invalid",
                     "--no-authm", "--standby-at", "0.5", "--active-at=1.25", "--clients", "3", "--client-requests",
                     "7", "--client-rate", "2.5",
                     "--", "--odd-library-name"},
                    o, error))
      << error;
  EXPECT_EQ(o.library, "--odd-library-name");
  // Each part of the name is preceded by its length: A::B::make turns into 1A, 1B and 4make
  // between N and E, followed by the parameter type Vex::Name as N3Vex4NameE.
  EXPECT_EQ(o.factorySymbol, "_ZN1A1B4makeEN3Vex4NameE");
  EXPECT_EQ(o.agentName, Vex::Name("Other"));
  EXPECT_EQ(o.duration, 0.25);
  EXPECT_TRUE(o.virtualTime);
  EXPECT_EQ(o.jsonFile, "out.json");
  EXPECT_THAT(o.platform.chips, ::testing::ElementsAre(Vex::Name("Supervisor2"), Vex::Name("FixedSystem")));
  EXPECT_EQ(o.platform.cellId, 2u);
  EXPECT_TRUE(o.platform.entropySourceHardware);
  EXPECT_EQ(o.platform.redundancyProtocol, 3u);
  EXPECT_EQ(o.platform.redundancyMode, 4u);
  EXPECT_EQ(o.platform.securityChipVersion, Vex::String8("pre"));
  // Additions and removals share one list, told apart by `add`. It keeps the order of the command
  // line and not of the times: the change at 1.5 s stands before the one at 0.2 s, so whoever
  // applies the list must not take it as sorted.
  ASSERT_EQ(o.changes.size(), 2u);
  EXPECT_TRUE(o.changes[0].add);
  EXPECT_EQ(o.changes[0].at, 1.5);
  EXPECT_EQ(o.changes[0].chip, Vex::Name("Supervisor1"));
  EXPECT_FALSE(o.changes[1].add);
  // The text was "2e-1". The comparison is exact, so the parser has to give the same double as the
  // literal 0.2, not merely one close to it.
  EXPECT_EQ(o.changes[1].at, 0.2);
  ASSERT_EQ(o.entropySwitches.size(), 2u);
  EXPECT_EQ(o.entropySwitches[0].at, 0.5);
  EXPECT_FALSE(o.entropySwitches[0].on);
  EXPECT_EQ(o.entropySwitches[1].at, 3.0);
  EXPECT_TRUE(o.entropySwitches[1].on);
  EXPECT_EQ(o.entropyDrain, 100.0);
  // --standby-at and --active-at fill one list in the same way, with `standby` telling which
  // option an entry came from.
  ASSERT_EQ(o.standbyChanges.size(), 2u);
  EXPECT_TRUE(o.standbyChanges[0].standby);
  EXPECT_EQ(o.standbyChanges[0].at, 0.5);
  EXPECT_FALSE(o.standbyChanges[1].standby);
  EXPECT_EQ(o.standbyChanges[1].at, 1.25);
  EXPECT_EQ(o.platform.clients, 3u);
  EXPECT_EQ(o.platform.client.requests, 7u);
  EXPECT_EQ(o.platform.client.rate, 2.5);
  const Sim::ChipConfig& all = o.platform.chipConfig;
  EXPECT_EQ(all.chip.versionText, Vex::String8("V 2"));
  EXPECT_EQ(all.resetWait, 0.125);
  EXPECT_EQ(all.cmdTimeout, 3.0);
  EXPECT_EQ(all.cmdCompletionPoll, 250u);
  EXPECT_EQ(all.maxConsecutiveResets, 5u);
  EXPECT_EQ(all.maxInitialConsecutiveResets, 6u);
  EXPECT_EQ(all.maxRngVerifyFail, 7u);
  EXPECT_EQ(all.rngBytes, 16u);
  EXPECT_EQ(all.m2InfoBytes, 24u);
  EXPECT_EQ(all.authMBytes, 20u);
  EXPECT_EQ(all.maxResponseSize, 48u);
  EXPECT_FALSE(all.dedicatedSmbus);
  EXPECT_FALSE(all.authMCapable);
  EXPECT_EQ(all.resetLine, Sim::ResetLine::absentGpo_);
  EXPECT_TRUE(all.faults.empty());
  EXPECT_TRUE(o.platform.bus.reportAtOnce);
  // Zero has to arrive as zero and not be taken for "not given".
  EXPECT_EQ(o.platform.bus.maxLogEntries, 0u);

  // The faults go to the first chip only, on top of the common values.
  ASSERT_EQ(o.platform.chipConfigs.count("Supervisor2"), 1u);
  const Sim::ChipConfig& first = o.platform.chipConfigs.at("Supervisor2");
  // "busy:4" makes one fault with a count of 4, not four faults. "invalid" without a number falls
  // back on the authM command, as the list of invalid commands below shows.
  ASSERT_EQ(first.faults.size(), 1u);
  EXPECT_EQ(first.faults[0].kind, Sim::FaultKind::statusBusy_);
  EXPECT_EQ(first.faults[0].count, 4u);
  EXPECT_THAT(first.invalidCommands, ::testing::ElementsAre(Sim::ChipCmd::authM));
  EXPECT_EQ(first.rngBytes, 16u);
  EXPECT_EQ(o.platform.configFor("FixedSystem").faults.size(), 0u);
}

// The number after the colon means different things. For fail, hang and repeat it is how many
// faults to queue, so "fail:3" gives three equal entries; for busy it goes into the fault's own
// count; for invalid it is a command code. With no --chip given, the faults land on the default
// chip, FixedSystem.
TEST(AgentHostOptions, FaultKindsBecomeTheChipsFaults) {
  struct Case {
    const char* option;
    std::size_t faults;
    Sim::FaultKind kind;
  };
  const Case cases[] = {
      {"fail", 1, Sim::FaultKind::transactionFails_},  {"fail:3", 3, Sim::FaultKind::transactionFails_},
      {"abort", 1, Sim::FaultKind::transactionAborts_}, {"hang:2", 2, Sim::FaultKind::transactionHangs_},
      {"status", 1, Sim::FaultKind::statusFailure_},   {"xid", 1, Sim::FaultKind::wrongEchoedId_},
      {"repeat:2", 2, Sim::FaultKind::repeatedRandom_}, {"busy", 1, Sim::FaultKind::statusBusy_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    AgentHost::Options o;
    std::string error;
    ASSERT_TRUE(parse({"--fail", c.option, "lib.so"}, o, error)) << error;
    const auto& faults = o.platform.configFor("FixedSystem").faults;
    ASSERT_EQ(faults.size(), c.faults);
    for (const auto& f : faults) EXPECT_EQ(f.kind, c.kind);
  }
  // Several --fail options add up: one sets a flag, the other adds to a list, and both must be
  // there at the end. The code is read as decimal, so 95 is 0x5F.
  AgentHost::Options o;
  std::string error;
  ASSERT_TRUE(parse({"--fail", "absent", "--fail", "invalid:95", "lib.so"}, o, error)) << error;
  EXPECT_TRUE(o.platform.configFor("FixedSystem").chipAbsent);
  EXPECT_THAT(o.platform.configFor("FixedSystem").invalidCommands, ::testing::ElementsAre(0x5F));
}

// Each command line has one thing wrong with it, so the message can be tied to that mistake. The
// library name is there in nearly all cases because its absence would be an error of its own.
TEST(AgentHostOptions, RejectsBadCommandLines) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  // Several values sit just past a limit or are forms that the C conversion functions would let
  // through. 4294967296 is 2^32, one more than a 32-bit number holds; 1e999 is beyond a double; "
  // 2", "+1" and "inf" are accepted by strtoul or strtod but not here. Messages that name an upper
  // limit are cut off before it, so the limit itself is not pinned by this table.
  const Case cases[] = {
      {{}, "no agent library given"},
      {{"a.so", "b.so"}, "more than one agent library given"},
      {{"--bogus", "a.so"}, "unknown option --bogus"},
      {{"-x", "a.so"}, "unknown option -x"},
      {{"a.so", "--duration"}, "--duration needs a value"},
      {{"--duration", "abc", "a.so"}, "bad value for --duration: 'abc'"},
      {{"--duration", "1x", "a.so"}, "bad value for --duration"},
      {{"--duration", "-1", "a.so"}, "bad value for --duration"},
      {{"--duration", "+1", "a.so"}, "bad value for --duration"},
      {{"--duration", "inf", "a.so"}, "bad value for --duration"},
      {{"--duration", "nan", "a.so"}, "bad value for --duration"},
      {{"--duration", "1e999", "a.so"}, "bad value for --duration"},
      {{"--duration", "", "a.so"}, "bad value for --duration"},
      {{"--cell", "0", "a.so"}, "bad value for --cell"},
      {{"--cell", "-1", "a.so"}, "bad value for --cell"},
      {{"--cell", "4294967296", "a.so"}, "bad value for --cell"},
      {{"--cell", "0x2", "a.so"}, "bad value for --cell"},
      {{"--cell", " 2", "a.so"}, "bad value for --cell"},
      {{"--poll-us", "12.5", "a.so"}, "bad value for --poll-us"},
      {{"--entropy", "maybe", "a.so"}, "bad value for --entropy"},
      {{"--forever=yes", "a.so"}, "--forever takes no value"},
      {{"--virtual-time", "--forever", "a.so"}, "--virtual-time needs a --duration, not --forever"},
      {{"--chip", "", "a.so"}, "bad value for --chip"},
      {{"--chip", "A", "--chip", "A", "a.so"}, "chip A given twice"},
      {{"--name", "", "a.so"}, "bad value for --name"},
      {{"--add-chip-at", "Supervisor1", "a.so"}, "bad value for --add-chip-at"},
      {{"--add-chip-at", "x:Supervisor1", "a.so"}, "bad value for --add-chip-at"},
      {{"--remove-chip-at", "1:", "a.so"}, "bad value for --remove-chip-at"},
      {{"--entropy-at", "1:maybe", "a.so"}, "bad value for --entropy-at"},
      {{"--entropy-at", "on", "a.so"}, "bad value for --entropy-at"},
      {{"--entropy-at", "-1:on", "a.so"}, "bad value for --entropy-at"},
      {{"--standby-at", "soon", "a.so"}, "bad value for --standby-at"},
      {{"--active-at", "-1", "a.so"}, "bad value for --active-at"},
      {{"--clients", "two", "a.so"}, "bad value for --clients"},
      {{"--client-rate", "inf", "a.so"}, "bad value for --client-rate"},
      {{"--fail", "bogus", "a.so"}, "unknown fault 'bogus'"},
      {{"--fail", "fail:0", "a.so"}, "the count must be 1 to"},
      {{"--fail", "fail:x", "a.so"}, "bad value for --fail"},
      {{"--fail", "busy:0", "a.so"}, "busy reads must be 1 to"},
      {{"--fail", "invalid:256", "a.so"}, "the command code must be 0 to 255"},
      {{"--fail", "absent:1", "a.so"}, "--fail absent takes no number"},
      {{"--factory", "Kel::", "a.so"}, "bad value for --factory"},
      {{"--factory", "1Kel::f", "a.so"}, "bad value for --factory"},
      {{"--factory", "Kel::agent-factory", "a.so"}, "bad value for --factory"},
      {{"--factory", "std::f", "a.so"}, "namespace std is not supported"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    // The cases have no names, so the joined command line is what identifies a failing one in the
    // test output.
    SCOPED_TRACE(joined);
    AgentHost::Options o;
    std::string error;
    EXPECT_FALSE(parse(c.args, o, error));
    EXPECT_THAT(error, HasSubstr(c.message));
  }
}

// A line without a library is otherwise an error, so the request for help has to be honoured
// before that check can refuse it.
TEST(AgentHostOptions, HelpNeedsNoLibrary) {
  for (const char* flag : {"--help", "-h"}) {
    AgentHost::Options o;
    std::string error;
    EXPECT_TRUE(parse({flag}, o, error)) << error;
    EXPECT_TRUE(o.help);
  }
  EXPECT_THAT(AgentHost::usage(), HasSubstr("usage: agent-host [options] LIBRARY"));
}

// A number counts only if the whole text is one, with no sign, blank or trailing character. On a
// refusal the caller's variable keeps its value, so a default set beforehand survives.
TEST(AgentHostOptions, NumbersAreReadStrictly) {
  // Starts at something other than 0, or the first case could not tell a stored 0 from an
  // untouched variable.
  Vex::U32 u = 99;
  EXPECT_TRUE(AgentHost::parseU32("0", u));
  EXPECT_EQ(u, 0u);
  EXPECT_TRUE(AgentHost::parseU32("4294967295", u));
  EXPECT_EQ(u, 4294967295u);
  for (const char* bad : {"", "-0", "+1", "1 ", " 1", "1.0", "4294967296", "0x10", "1e3"}) {
    // Set again for each text, so that a change made by one refused text cannot hide behind an
    // earlier one.
    u = 7;
    EXPECT_FALSE(AgentHost::parseU32(bad, u)) << bad;
    EXPECT_EQ(u, 7u) << "changed by a rejected text";
  }
  double d = 0;
  // Only the first element spells out std::pair; the element type of the whole list is deduced
  // from it.
  for (auto [text, value] : {std::pair{"0", 0.0}, {"2", 2.0}, {"0.5", 0.5}, {".5", 0.5}, {"1e-3", 0.001}, {"2.5E1", 25.0}}) {
    EXPECT_TRUE(AgentHost::parseSeconds(text, d)) << text;
    EXPECT_EQ(d, value) << text;
  }
  // strtod alone would accept "inf", "nan" and the hexadecimal "0x1p3", and would take the leading
  // 1 of "1s", "1,5" and "1e". The parser has to turn these down itself.
  for (const char* bad : {"", "-1", "+1", "1s", "inf", "infinity", "nan", "1e400", "0x1p3", "1,5", "1e", "."}) {
    d = 7;
    EXPECT_FALSE(AgentHost::parseSeconds(bad, d)) << bad;
    EXPECT_EQ(d, 7.0);
  }
}

// The host finds a factory by its mangled name, which it builds from the text of --factory. One
// wrong character means that dlsym finds nothing, so the names are checked against fixed strings
// and then against a library that the compiler really built.
TEST(AgentHostOptions, FactorySymbolsAreTheCompilersNames) {
  struct Case {
    const char* name;
    const char* symbol;
  };
  // These two are compared as text only, as the test agent has no Kel::agentFactory; a later test
  // relies on its absence. A leading "::" adds nothing to the symbol.
  for (const Case c : {Case{"Kel::agentFactory", "_ZN3Kel12agentFactoryEN3Vex4NameE"},
                       Case{"::Kel::agentFactory", "_ZN3Kel12agentFactoryEN3Vex4NameE"}}) {
    std::string error;
    EXPECT_EQ(AgentHost::factorySymbol(c.name, error), c.symbol) << c.name;
  }
  // The last two are the special forms. Within namespace Vex the parameter type does not repeat
  // the namespace but refers back to it, giving NS_4NameE in place of N3Vex4NameE. A function in
  // the global namespace has no enclosing N and E, only its length and name: _Z16testAgentFactory.
  const Case cases[] = {
      {"TestAgent::agentFactory", "_ZN9TestAgent12agentFactoryEN3Vex4NameE"},
      {"TestAgent::Nested::agentFactory", "_ZN9TestAgent6Nested12agentFactoryEN3Vex4NameE"},
      {"Vex::testAgentFactory", "_ZN3Vex16testAgentFactoryENS_4NameE"},
      {"testAgentFactory", "_Z16testAgentFactoryN3Vex4NameE"},
  };
  // The test agent defines a function under each of these names: the names
  // must be the ones the compiler gave them.
  void* lib = dlopen(TEST_AGENT, RTLD_NOW | RTLD_LOCAL);
  // Must stop the test: with glibc a null handle means RTLD_DEFAULT, so the lookups below would
  // search this process and not the test agent.
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const auto& c : cases) {
    std::string error;
    const std::string symbol = AgentHost::factorySymbol(c.name, error);
    EXPECT_EQ(symbol, c.symbol) << c.name;
    EXPECT_NE(dlsym(lib, symbol.c_str()), nullptr) << c.name;
  }
  dlclose(lib);
  // A refusal shows in two ways, an empty symbol and a filled error text, and callers may go by
  // either.
  for (const char* bad : {"", "::", "Kel::", "::f::", "Kel:::f", "Kel::f()", "Kel f", "9f"}) {
    std::string error;
    EXPECT_EQ(AgentHost::factorySymbol(bad, error), "") << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// ---- The real host ----

struct HostRun {
  // Stays -1 if the host could not be started or was ended by a signal. A real exit status is 0 to
  // 255, so the two cannot be confused.
  int exitCode = -1;
  // True only for a normal exit; a crash or an unhandled signal leaves it false.
  bool exited = false;
  std::string out;
  std::string err;
  std::string log;  // what the test agent wrote
};

// Each test gets a fixture of its own and so a folder of its own. Within one test, successive
// calls of host() reuse the same three files, so what a run wrote must be taken from its HostRun.
// Other files that a test names in the folder, such as state.json, are left alone by host().
class AgentHostRun : public ::testing::Test {
 protected:
  // Runs agent-host with `args`, with the test agent's log and `env` added to
  // this process's environment, and collects what it wrote.
  HostRun host(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    HostRun r;
    const std::string out = folder_.file("out"), err = folder_.file("err"), log = folder_.file("log");
    // A host that fails before its agent writes anything creates no log, and the text of the
    // previous run would then be read as this one's. The other two files need no removal because
    // they are opened with O_TRUNC.
    std::filesystem::remove(log);
    std::vector<std::string> argStore{AGENT_HOST};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    envStore.push_back("TEST_AGENT_LOG=" + log);
    envStore.push_back("RINGLOG_DISABLE=");
    envStore.insert(envStore.end(), env.begin(), env.end());
    // These hold pointers into the strings of argStore and envStore, so they are filled only once
    // both stores are complete: adding a string later could move the others and leave the pointers
    // dangling. posix_spawn finds the end of each list by its null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Output goes to files and not to pipes. Nobody reads while this process waits for the child,
    // and a child that filled a pipe would block for ever. Standard input is /dev/null, so the
    // host cannot wait for a terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn returns the error number and does not report through errno. It takes the path as
    // it is, without a search through PATH.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
    // There is no child to wait for; the caller gets the initial values, with `exited` false.
    if (rc != 0) return r;
    int status = 0;
    // A signal to this process can interrupt the wait; giving up then would leave the child
    // running while its files are read.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exited = WIFEXITED(status);
    // The exit status means something only after a normal exit, so WIFEXITED has to be asked
    // first.
    r.exitCode = r.exited ? WEXITSTATUS(status) : -1;
    // Read after the wait, when the child can write no more.
    r.out = folder_.read("out");
    r.err = folder_.read("err");
    r.log = folder_.read("log");
    return r;
  }

  const TestSupport::TempDir folder_{"agenthost"};
};

// The log is compared as a whole, so it fixes the order of the agent's life, from creation through
// doInit and doMountsComplete to release, and an extra or repeated call fails the test. The 0/5 is
// the default protocol and mode.
TEST_F(AgentHostRun, StartsTheAgentRunsTheLoopAndReportsThePlatform) {
  const std::string json = folder_.file("state.json");
  HostRun r = host({"--factory", "TestAgent::agentFactory", "--duration", "0.2", "--json", json, TEST_AGENT});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.log,
            "created Kel\n"
            "doInit name=Kel sysname=sim redundancy=0/5\n"
            "doMountsComplete status=mountSuccess chips=FixedSystem\n"
            "released\n");
  EXPECT_THAT(r.out, HasSubstr("chip FixedSystem:\n  checksComplete false\n"));
  EXPECT_THAT(r.out, HasSubstr("  dedicatedSmbus true\n"));
  EXPECT_THAT(r.out, HasSubstr("mgmt security status:\n"));
  const std::string state = folder_.read("state.json");
  EXPECT_THAT(state, ::testing::StartsWith("{\"sysname\":\"sim\",\"cell\":1,\"chips\":[{\"name\":\"FixedSystem\","
                                           "\"present\":true,"));
  // The closing brace and newline show that the state was written to its end and not cut short.
  EXPECT_THAT(state, ::testing::EndsWith("}\n"));
}

TEST_F(AgentHostRun, PlatformOptionsReachTheAgent) {
  HostRun r = host({"--factory=TestAgent::agentFactory", "--duration=0.05", "--name", "Other", "--cell", "2", "--chip",
                "Supervisor2", "--chip", "FixedSystem", "--protocol", "3", "--mode", "4", "--shared-smbus", TEST_AGENT});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The agent lists FixedSystem first although the command line names Supervisor2 first, so the
  // order seen by the agent is not that of the options.
  EXPECT_THAT(r.log, HasSubstr("created Other\ndoInit name=Other sysname=sim redundancy=3/4\n"
                               "doMountsComplete status=mountSuccess chips=FixedSystem,Supervisor2\n"));
  EXPECT_THAT(r.out, HasSubstr("cell 2\n"));
  EXPECT_THAT(r.out, HasSubstr("  dedicatedSmbus false\n"));
  // --shared-smbus applies to both chips, so no chip may still report a dedicated bus.
  EXPECT_THAT(r.out, Not(HasSubstr("  dedicatedSmbus true\n")));
}

// Both changes fall well within the 0.2 s of the run. The expected log is one unbroken piece of
// text: the addition at 0.02 s, the removal at 0.04 s and the release must follow each other with
// nothing in between.
TEST_F(AgentHostRun, AddsAndRemovesChipsWhileTheAgentRuns) {
  HostRun r = host({"--factory", "TestAgent::agentFactory", "--duration", "0.2", "--add-chip-at", "0.02:Supervisor1",
                "--remove-chip-at", "0.04:FixedSystem", TEST_AGENT});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.log, HasSubstr("doMountsComplete status=mountSuccess chips=FixedSystem\n"
                               "kelStatus Supervisor1 added dedicatedSmbus=true\n"
                               "kelStatus FixedSystem removed\n"
                               "released\n"));
  // A removed chip is still named in the final report, with a note in place of its status.
  EXPECT_THAT(r.out, HasSubstr("chip FixedSystem: (no status entry)\n"));
  EXPECT_THAT(r.out, HasSubstr("chip Supervisor1:\n"));
  EXPECT_THAT(r.err, HasSubstr("adding chip Supervisor1"));
  EXPECT_THAT(r.err, HasSubstr("removing chip FixedSystem"));
}

// Nothing in the test agent answers: the client's first request waits, and
// the supervisor's redundancy status goes to standby and back.
TEST_F(AgentHostRun, ClientsPostAndTheSupervisorGoesOnStandbyAndBack) {
  HostRun r = host({"--factory", "TestAgent::agentFactory", "--virtual-time", "--duration", "1", "--clients", "2",
                    "--standby-at", "0.2", "--active-at", "0.4", "--json", folder_.file("state.json"), TEST_AGENT});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto standby = r.err.find("agent-host: supervisor on standby\n");
  const auto active = r.err.find("agent-host: supervisor active\n");
  ASSERT_NE(standby, std::string::npos) << r.err;
  ASSERT_NE(active, std::string::npos) << r.err;
  // Finding both messages is not enough; their positions show that standby came before active.
  EXPECT_GT(active, standby);
  // The report is written at the end, after the return at 0.4 s. It shows protocol 3 although no
  // --protocol is given and the default is 0.
  EXPECT_THAT(r.out, HasSubstr("redundancy status: protocol 3, mode 5\n"));
  EXPECT_THAT(r.out, HasSubstr("client client0: posted 1, answered 0, unanswered 1, wrong 0\n"
                               "client client1: posted 1, answered 0, unanswered 1, wrong 0\n"));
  // With no answer there is nothing to measure, so the latency is null and not 0.
  EXPECT_THAT(folder_.read("state.json"),
              HasSubstr("\"clients\":[{\"name\":\"client0\",\"posted\":1,\"answered\":0,\"unanswered\":1,"
                        "\"wrong\":0,\"latency\":null},"));
}

// host() returns only when the child is gone and never learns of a moment to signal it. The signal
// therefore has to come from within the run, asked for through the environment, which also spares
// the test any guess about timing.
TEST_F(AgentHostRun, StopsOnASignalAndStillReleasesTheAgent) {
  for (const char* sig : {"TERM", "INT"}) {
    SCOPED_TRACE(sig);
    // The run would last far longer than any test: only the signal ends it.
    HostRun r = host({"--factory", "TestAgent::agentFactory", "--forever", TEST_AGENT},
                 {std::string("TEST_AGENT_RAISE=") + sig});
    // With a signal's default action the process would not exit normally. A handled signal is an
    // ordinary end of the run, hence status 0.
    ASSERT_TRUE(r.exited) << "killed by the signal";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(std::string("SIG") + sig + " received, stopping"));
    EXPECT_THAT(r.log, ::testing::EndsWith("released\n"));
    EXPECT_THAT(r.out, HasSubstr("chip FixedSystem:"));
  }
}

// A virtual-time run of a busy agent (a timer every millisecond) that would
// last far longer than any test: a signal ends it as it ends a real-time
// run. Time that cannot advance ends a run with a failure, and a command
// time-out of 0 is worth a warning.
TEST_F(AgentHostRun, VirtualTimeRunsEndOnASignalOrWhenTimeCannotAdvance) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    std::string message;
    // Set only where the log must also show how few ticks ran.
    bool stopsAtOnce = false;  // long before the million ticks of the whole run
  };
  const std::vector<std::string> run = {"--factory", "TestAgent::agentFactory", "--virtual-time", "--duration"};
  // `run` ends with "--duration", so the first string passed here has to be its value. The library
  // goes last.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = run;
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(TEST_AGENT);
    return args;
  };
  // 1000 s with a tick every 0.001 s is the million ticks. A tick of 0 falls due again at the same
  // instant, so the clock stays at 0 s until the host gives up with status 1. A command time-out
  // of 0 only warns, and the run still ends with status 0.
  const Case cases[] = {
      {with({"1000"}), {"TEST_AGENT_TICK=0.001", "TEST_AGENT_RAISE=TERM"}, 0, "SIGTERM received, stopping", true},
      {with({"1000"}), {"TEST_AGENT_TICK=0.001", "TEST_AGENT_RAISE=INT"}, 0, "SIGINT received, stopping", true},
      {with({"1"}),
       {"TEST_AGENT_TICK=0"},
       1,
       "agent-host: virtual time cannot advance: 100000 loop turns in a row ran at 0 s without the clock moving"},
      {with({"0", "--cmd-timeout", "0"}), {}, 0, "agent-host: warning: a command time-out of 0 makes every command time out"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& e : c.env) joined += e + " ";
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    HostRun r = host(c.args, c.env);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // The agent is released in the failing run as well.
    EXPECT_THAT(r.log, ::testing::EndsWith("released\n"));
    EXPECT_THAT(r.out, HasSubstr("chip FixedSystem:"));
    if (c.stopsAtOnce) {
      const auto at = r.log.find("ticked ");
      ASSERT_NE(at, std::string::npos) << r.log;
      // "ticked " is 7 characters long, so the number starts at `at + 7`. Fewer than 1000 ticks
      // out of a million shows that the signal was acted on promptly.
      EXPECT_LT(std::stoull(r.log.substr(at + 7)), 1000u) << r.log;
    }
  }
}

// Status 2 stands for a command line that was refused, status 1 for a failure after it was
// accepted.
TEST_F(AgentHostRun, FailuresEndWithAMessageAndAnExitStatus) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    std::string message;
    // How the agent's log must end. Left empty, it means that the agent must not have got as far
    // as doInit.
    std::string log;
  };
  const std::string lib = TEST_AGENT;
  const std::string fifo = folder_.file("state.fifo");
  // Nobody opens this FIFO for reading. A blocking open for writing would wait for a reader
  // without end; a non-blocking one fails at once with "No such device or address", the message
  // expected below.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {{"/nonexistent/libNothing.so"}, {}, 1, "agent-host: cannot load /nonexistent/libNothing.so: ", ""},
      {{"--duration", "0", lib},
       {},
       1,
       "has no factory Kel::agentFactory(Vex::Name) (symbol _ZN3Kel12agentFactoryEN3Vex4NameE)",
       ""},
      {{"--factory", "TestAgent::nullFactory", lib}, {}, 1, "factory TestAgent::nullFactory returned no agent", ""},
      {{"--factory", "TestAgent::throwingFactory", lib},
       {},
       1,
       "factory TestAgent::throwingFactory failed: test agent refuses",
       ""},
      {{"--factory", "TestAgent::agentFactory", "--duration", "5", lib},
       {"TEST_AGENT_THROW=1"},
       1,
       "agent failed: test agent gives up",
       "released\n"},
      // Refused before the agent is even made.
      {{"--factory", "TestAgent::agentFactory", "--duration", "0", "--json", "/nonexistent/dir/state.json", lib},
       {},
       1,
       "agent-host: cannot write /nonexistent/dir/state.json: No such file or directory",
       ""},
      {{"--factory", "TestAgent::agentFactory", "--duration", "0", "--json", fifo, lib},
       {},
       1,
       "agent-host: cannot write " + fifo + ": No such device or address",
       ""},
      {{"--duration", "abc", lib}, {}, 2, "agent-host: bad value for --duration: 'abc'\nTry 'agent-host --help'.", ""},
      {{}, {}, 2, "agent-host: no agent library given", ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    HostRun r = host(c.args, c.env);
    ASSERT_TRUE(r.exited) << "the host crashed: " << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.log, ::testing::EndsWith(c.log));
    // Every text ends with the empty string, so the check above proves nothing in these cases and
    // this one takes its place.
    if (c.log.empty()) {
      EXPECT_THAT(r.log, Not(HasSubstr("doInit")));
    }
  }
}

// Help that was asked for is a result and not an error: it goes to standard output with status 0,
// and standard error stays empty.
TEST_F(AgentHostRun, HelpDescribesTheOptions) {
  HostRun r = host({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, ::testing::StartsWith("usage: agent-host [options] LIBRARY\n"));
  EXPECT_THAT(r.out, HasSubstr("--add-chip-at T:NAME"));
  EXPECT_THAT(r.out, HasSubstr("--clients N"));
  EXPECT_THAT(r.out, HasSubstr("--standby-at T"));
  EXPECT_TRUE(r.err.empty()) << r.err;
}

}  // namespace

#endif
