/*
 * Runs the agent-host program with the Kel library as a child process and judges it by its exit
 * status and by the text it prints. run() hands back the output, and the tests search it for trace
 * and log lines, their order, and the figures of the closing summary. Options on the command line
 * set the scene: injected failures, clients, standby times, hardware entropy. The searched strings
 * include indents and often line ends, so a change in the host's output format has to be made here
 * too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ringlog/ringlog.h"
#include "temp_dir.h"

namespace {

// Runs cmd through the shell and returns its standard output; standard error is included only if
// the command itself redirects it with 2>&1. status receives the wait status from pclose(), 0 for
// a clean exit. If popen() fails it isn't touched, which is why callers start it at -1.
std::string run(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // Called only after the loop has emptied the pipe, as pclose() waits for the command to end and
  // a command facing a full pipe wouldn't.
  status = pclose(p);
  return out;
}

TEST(EndToEnd, HostRunsTheKelLibraryAndBuildsAndTearsDownTheFixedSystemDriver) {
  int status = -1;
  // RINGLOG_DISABLE= sets the variable to the empty string, which is enough to keep the ring trace
  // off. VEX_TRACE turns on the function traces that are searched for below.
  std::string out = run(std::string("RINGLOG_DISABLE= VEX_TRACE=Kel/5 ") + AGENT_HOST + " --duration 0.1 " +
                            KEL_LIBRARY + " 2>&1",
                        status);
  EXPECT_EQ(status, 0) << out;
  auto built = out.find("doChipAddition(Vex::Name)FixedSystem");
  auto started = out.find("void Kel::KelSm::handleInitialized()");
  auto cleaned = out.find("void Kel::KelSm::doCleanup()");
  // npos is the largest position there is. Without these asserts a missing doCleanup line would
  // still satisfy started < cleaned.
  ASSERT_NE(built, std::string::npos) << out;
  ASSERT_NE(started, std::string::npos) << out;
  ASSERT_NE(cleaned, std::string::npos) << out;
  EXPECT_LT(built, started);
  EXPECT_LT(started, cleaned);
  EXPECT_NE(out.find("chip FixedSystem:"), std::string::npos) << out;
}

// A minute of virtual time passes in a moment, and a run gives the same
// result however busy the machine is.
const std::string quickRun = std::string("RINGLOG_DISABLE= ") + AGENT_HOST + " --virtual-time --duration 60 ";

// Outcomes reported after their bus time, and on the next loop turn: either
// way the pauses of the command engine let the chip's execution time pass.
class EndToEndBus : public ::testing::TestWithParam<const char*> {};

TEST_P(EndToEndBus, ChipIsResetReadAndProbedAndSitsIdleWithItsChecksComplete) {
  int status = -1;
  std::string out = run(quickRun + GetParam() + " " + KEL_LIBRARY + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  // The two commands are the version read and the probe; no numbers are fetched, since the run
  // doesn't ask for entropy. The line end in the search string keeps 2 from matching 20.
  EXPECT_NE(out.find("  cmdSuccess 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  cmdFails 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  checksComplete true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  rngCapable true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  totalChipResets 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  securityChipVersion \"SIM-KEL 1.0.0\""), std::string::npos) << out;
  EXPECT_EQ(out.find("not mounted"), std::string::npos) << "the agent mounts all it reads and writes" << out;
}

// The empty parameter is the run without the option. It needs a name of its own, as GoogleTest
// allows only letters, digits and underscores in the suffix.
INSTANTIATE_TEST_SUITE_P(Reports, EndToEndBus, ::testing::Values("", "--bus-instant"),
                         [](const auto& info) { return std::string(*info.param ? "atOnce" : "afterBusTime"); });

TEST(EndToEnd, InjectedBusFailuresAreCountedLoggedOnceAndRecovered) {
  int status = -1;
  std::string out =
      run(quickRun + "--entropy on --max-resets 1 --fail fail:2 " + KEL_LIBRARY + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  const auto error = out.find("SECURITY_HW_ENTROPY_ERROR ERROR: Hardware entropy generation is encountering errors: "
                              "smbus transaction failed");
  const auto recover = out.find("SECURITY_HW_ENTROPY_RECOVER");
  ASSERT_NE(error, std::string::npos) << out;
  ASSERT_NE(recover, std::string::npos) << out;
  EXPECT_LT(error, recover);
  // Searching from error + 1 steps past the line already found, so any hit would be a second
  // report of the error.
  EXPECT_EQ(out.find("SECURITY_HW_ENTROPY_ERROR", error + 1), std::string::npos) << "logged once" << out;
  EXPECT_NE(out.find("  chipSmbusFails 2\n"), std::string::npos) << out;
  // The undisturbed run above counts one reset. With --max-resets 1 each of the two injected
  // failures adds another: 1 + 2 = 3.
  EXPECT_NE(out.find("  totalChipResets 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  checksComplete true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  chipIssueLogged false\n"), std::string::npos) << out;
}

// ---- Clients of the authM service ----

// Every client's every request is answered with the simulated chip's answer
// to it, under its id, by one chip or by two, with outcomes reported after
// their bus time or at once.
class EndToEndClients : public ::testing::TestWithParam<const char*> {};

TEST_P(EndToEndClients, GetEveryAnswerRight) {
  int status = -1;
  const std::string out =
      run(quickRun + "--clients 3 --client-requests 30 " + GetParam() + " " + KEL_LIBRARY + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  // The search text runs on into the latency line, so each client must have exactly these counts
  // and a latency figure after them.
  for (const char* client : {"client0", "client1", "client2"})
    EXPECT_NE(out.find(std::string("client ") + client + ": posted 30, answered 30, unanswered 0, wrong 0\n  latency min"),
              std::string::npos)
        << out;
  EXPECT_NE(out.find("  authMCapable true\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("not mounted"), std::string::npos) << "the agent mounts all it writes" << out;
}

INSTANTIATE_TEST_SUITE_P(Runs, EndToEndClients,
                         ::testing::Values("", "--bus-instant", "--chip FixedSystem --chip Supervisor1"),
                         [](const auto& info) {
                           const std::string p = info.param;
                           // Character 2 is the first after the two dashes: b in --bus-instant, c
                           // in --chip. The check for an empty string has to come first, because
                           // there is no character 2 to read in one.
                           return std::string(p.empty() ? "oneChip" : p[2] == 'b' ? "atOnce" : "twoChips");
                         });

// Off on standby, on again after: requests posted meanwhile wait; the one a
// client holds when standby ends is answered.
TEST(EndToEnd, StandbySwitchesTheServiceOffAndOn) {
  int status = -1;
  // The run lasts 6 s at 10 requests a second, 60 in all, with standby from second 2 to second 4.
  const std::string out =
      run(std::string("RINGLOG_DISABLE= VEX_TRACE=Kel/0,2 ") + AGENT_HOST +
              " --virtual-time --duration 6 --clients 1 --client-rate 10 --client-requests 60 --standby-at 2"
              " --active-at 4 " + KEL_LIBRARY + " 2>&1",
          status);
  EXPECT_EQ(status, 0) << out;
  // Each later search that matters for the order starts at the line before it, so mode 0 is the
  // one that follows mode 1, and the mount point is the one made after the return. If a line is
  // missing, a search from npos finds nothing either and the asserts report it.
  const auto off = out.find("standby mode is 1");
  const auto said = out.find("agent-host: supervisor on standby");
  const auto on = out.find("standby mode is 0", off);
  const auto back = out.find("new mount point at kel/request/client0", on);
  ASSERT_NE(off, std::string::npos) << out;
  EXPECT_NE(said, std::string::npos) << out;
  ASSERT_NE(on, std::string::npos) << out;
  EXPECT_NE(back, std::string::npos) << out;
  unsigned posted = 0, answered = 0, unanswered = 0, wrong = 0;
  const auto line = out.find("client client0: ");
  ASSERT_NE(line, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + line, "client client0: posted %u, answered %u, unanswered %u, wrong %u", &posted,
                        &answered, &unanswered, &wrong),
            4)
      << out;
  EXPECT_EQ(posted, 60u);
  EXPECT_EQ(wrong, 0u);
  // Two seconds at 10 a second are 20 requests, and the one held when standby ends is answered,
  // which leaves 19. The other four seconds bring about 40, so the bound of 25 for the answers has
  // room to spare.
  EXPECT_GE(unanswered, 19u) << "two seconds of requests on standby";
  EXPECT_GE(answered, 25u) << "the two seconds before and after";
}

// The chip rejects authM: its line on standard error, the service off for
// good, no reset.
TEST(EndToEnd, AChipRejectingAuthMSwitchesTheServiceOff) {
  TestSupport::TempDir tmp("kel-end-to-end");
  int status = -1;
  // Standard error goes to a file of its own, so the line is known to have come from there; out
  // holds standard output alone.
  const std::string out = run(std::string("RINGLOG_DISABLE= ") + AGENT_HOST +
                                  " --virtual-time --duration 5 --clients 1 --fail invalid:129 " + KEL_LIBRARY +
                                  " 2>" + tmp.file("err"),
                              status);
  const std::string err = tmp.read("err");
  EXPECT_EQ(status, 0) << err;
  const std::string said = "Kel chip returned invalid command for authM";
  const auto at = err.find(said);
  ASSERT_NE(at, std::string::npos) << err;
  // If the text is the last thing in the file, the index equals size() and operator[] yields the
  // null character, so this read is defined in that case too.
  EXPECT_NE(err[at + said.size()], '\n') << "no line end";
  EXPECT_NE(out.find("  authMCapable false\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  cmdInvalid 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  totalChipResets 1\n"), std::string::npos) << out;
  // The client gets no further than its first request: that one stays unanswered, and no second is
  // posted in the five seconds.
  EXPECT_NE(out.find("client client0: posted 1, answered 0, unanswered 1, wrong 0\n"), std::string::npos) << out;
}

// The summary's block of kernel figures under `title`, up to the next block.
std::string kernelBlock(const std::string& out, const std::string& title) {
  const auto at = out.find(title + ":\n");
  // An empty block equals none of the expected texts, so a missing title fails the calling test,
  // which then prints the whole output.
  if (at == std::string::npos) return {};
  // The cut comes right before the word bitsCredited, so the block keeps the two blanks that
  // indent that line. This is why the exact comparison further down ends in "\n  ". Without the
  // word the length is past the end, and substr() returns the rest of the output.
  return out.substr(at, out.find("bitsCredited", at) - at);
}

// Reads one "  field N" line of the summary's first block that has it.
long figure(const std::string& out, const std::string& field, std::size_t from = 0) {
  const auto at = out.find("  " + field + " ", from);
  // The 3 covers the two blanks before the field and the one after it: for "  cmdSuccess 18" the
  // name has 10 characters and the number starts at offset 13. stol() stops at the line end. A
  // field that isn't there gives -1.
  return at == std::string::npos ? -1 : std::stol(out.substr(at + field.size() + 3));
}

TEST(EndToEnd, WithHardwareEntropyOnTheChipsNumbersFillTheKernelsPoolUntilTheAgentStops) {
  int status = -1;
  const std::string out = run(quickRun + "--entropy on " + KEL_LIBRARY + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  // 16 numbers of 256 bits make 4096 bits, the size of the pool, so the filling ends there
  // although the run goes on.
  EXPECT_EQ(kernelBlock(out, "kernel at the end of the run"),
            "kernel at the end of the run:\n  entropyLink \"/dev/random\"\n  readWakeupThreshold 384\n"
            "  writeWakeupThreshold 3968\n  poolSize 4096\n  poolLevel 4096\n  numbersAdded 16\n  ")
      << out;
  // This text spans the end of one block and the start of the next. At the end of the run the
  // agent is still feeding the kernel; under "kernel now" the link and both thresholds have
  // changed back.
  EXPECT_NE(out.find("  numbersAdded 16\n  bitsCredited 4096\nkernel now:\n  entropyLink \"/dev/urandom\"\n"
                     "  readWakeupThreshold 64\n  writeWakeupThreshold 128\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  cmdSuccess 18\n"), std::string::npos) << "the version, the probe and 16 numbers" << out;
  const auto start = out.find("SECURITY_HW_ENTROPY_START");
  ASSERT_NE(start, std::string::npos) << out;
  EXPECT_NE(out.find("SECURITY_HW_ENTROPY_STOP", start), std::string::npos) << "the agent's release stops it" << out;
}

TEST(EndToEnd, ADrainingPoolGetsOneNumberPerReportAndSwitchingOffRestoresTheKernel) {
  int status = -1;
  const std::string out =
      run(quickRun + "--entropy on --entropy-drain 2560 --entropy-at 30:off " + KEL_LIBRARY + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  const long numbers = figure(out, "numbersAdded");
  // The start-up takes a second: 29 s at 2560 bits a second is 290 numbers
  // of 256 bits, after the first 16.
  EXPECT_GE(numbers, 16 + 285) << out;
  // Ten numbers a second over the full 30 s before the switch would be 300; the upper bound allows
  // one more than that.
  EXPECT_LE(numbers, 16 + 301) << out;
  // The 2 are the version read and the probe. Any other command, or a number fetched but not
  // added, would upset the sum.
  EXPECT_EQ(figure(out, "cmdSuccess"), 2 + numbers) << "no command but the numbers" << out;
  EXPECT_EQ(figure(out, "bitsCredited"), 256 * numbers) << out;
  EXPECT_NE(out.find("agent-host: switching hardware entropy off"), std::string::npos) << out;
  EXPECT_THAT(kernelBlock(out, "kernel at the end of the run"),
              ::testing::StartsWith("kernel at the end of the run:\n  entropyLink \"/dev/urandom\"\n"
                                    "  readWakeupThreshold 64\n  writeWakeupThreshold 128\n"))
      << out;
  EXPECT_NE(out.find("  entropySourceHardwareEnabled false\n"), std::string::npos) << out;
}

TEST(EndToEnd, RepeatedNumbersAreCountedAndAtTheLimitTheChipIsReset) {
  int status = -1;
  TestSupport::TempDir tmp("kel-end-to-end");
  const std::string json = tmp.file("state.json");
  // The probe takes the first repeat: its answer is what the three after it repeat.
  const std::string out = run(quickRun + "--entropy on --max-resets 1 --max-rng-verify-fail 3 --fail repeat:4 --json " +
                                  json + " " + KEL_LIBRARY + " 2>&1",
                              status);
  EXPECT_EQ(status, 0) << out;
  // The two counts part at the reset: the total keeps its 3, while the current count starts again
  // from 0.
  EXPECT_NE(out.find("  totalRngVerifyFails 3\n  currentRngVerifyFails 0\n"), std::string::npos) << out;
  // One reset at the start and one when the third repeat reaches the limit set by
  // --max-rng-verify-fail.
  EXPECT_NE(out.find("  totalChipResets 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SECURITY_HW_ENTROPY_ERROR ERROR: Hardware entropy generation is encountering errors: Same "
                     "random number generated consecutively."),
            std::string::npos)
      << out;
  EXPECT_EQ(figure(out, "numbersAdded"), 16) << "the pool filled after the reset" << out;
  const std::string state = tmp.read("state.json");
  // The JSON file must tell the same story as the printed summary. The comma after the 3 keeps a
  // longer number from matching.
  EXPECT_NE(state.find("\"totalRngVerifyFails\":3,"), std::string::npos) << state;
  EXPECT_NE(state.find("\"kernel\":{\"atEndOfRun\":{\"entropyLink\":\"/dev/random\",\"readWakeupThreshold\":384,"
                       "\"writeWakeupThreshold\":3968,\"poolSize\":4096,\"poolLevel\":4096,\"numbersAdded\":16,"
                       "\"bitsCredited\":4096},\"now\":{\"entropyLink\":\"/dev/urandom\""),
            std::string::npos)
      << state;
}

// A short run with the ring trace on, from a shell that first runs `setUp`.
std::string runWithRingTrace(const std::string& setUp, int& status) {
  // Both variables are unset first, so the environment of whoever runs the tests can't decide the
  // outcome. setUp stands directly before the program in the same command, so it has to be a
  // variable assignment, and it holds for the host alone.
  return run("unset RINGLOGDIR RINGLOG_DISABLE; " + setUp + " " + AGENT_HOST + " --virtual-time --duration 5 " +
                 KEL_LIBRARY + " 2>&1",
             status);
}

TEST(EndToEnd, ADefaultRunKeepsItsRingTraceInAPrivateFolderAndLeavesNothingBehind) {
  TestSupport::TempDir tmp("kel-end-to-end");
  int status = -1;
  // TMPDIR sends the host's private folder into this test's own one, where anything left behind
  // shows up as an entry.
  const std::string out = runWithRingTrace("TMPDIR=" + tmp.path(), status);
  EXPECT_EQ(status, 0) << out;
  const std::string said = "ring trace: " + tmp.path() + "/agent-host.";
  const auto at = out.find(said);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_THAT(out.substr(at, out.find('\n', at) - at),
              ::testing::EndsWith("/Kel.rl (removed at exit; set RINGLOGDIR to keep it)"));
  // The message after << is built only when the expectation fails, and then there is at least one
  // entry for front() to return.
  EXPECT_TRUE(tmp.entries().empty()) << tmp.entries().front();
}

TEST(EndToEnd, WithRinglogDirTheRingTraceOfTheRunStaysThere) {
  TestSupport::TempDir dir("kel-end-to-end");
  int status = -1;
  const std::string out = runWithRingTrace("RINGLOGDIR=" + dir.path(), status);
  EXPECT_EQ(status, 0) << out;
  const std::string file = dir.file("Kel.rl");
  EXPECT_NE(out.find("ring trace: " + file + "\n"), std::string::npos) << out;
  // Reading a record back shows more than that the file exists: after the host has exited, its
  // content can still be opened and decoded.
  Ringlog::RingReader reader;
  ASSERT_TRUE(reader.open(file)) << reader.error();
  Ringlog::Record record;
  EXPECT_TRUE(reader.next(record)) << reader.error();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"Kel.rl"});
}

// Loading the library and finding the factory are two steps. The second run names the real
// library, so only the factory can be missing. Both must end in a non-zero exit status, not just
// in a message.
TEST(EndToEnd, HostRefusesAMissingLibraryOrFactory) {
  int status = -1;
  std::string out = run(std::string(AGENT_HOST) + " /nonexistent/libNothing.so 2>&1", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("cannot load"), std::string::npos) << out;
  out = run(std::string(AGENT_HOST) + " --duration 0 --factory Kel::noSuchFactory " + KEL_LIBRARY + " 2>&1", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("has no factory"), std::string::npos) << out;
}

}  // namespace
