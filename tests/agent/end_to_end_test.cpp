#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string run(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  status = pclose(p);
  return out;
}

TEST(EndToEnd, HostRunsTheKelLibraryAndBuildsAndTearsDownTheFixedSystemDriver) {
  int status = -1;
  std::string out = run(std::string("RINGLOG_DISABLE= VEX_TRACE=Kel/5 ") + AGENT_HOST + " --duration 0.1 " +
                            KEL_LIBRARY + " 2>&1",
                        status);
  EXPECT_EQ(status, 0) << out;
  auto built = out.find("doChipAddition(Vex::Name)FixedSystem");
  auto started = out.find("void Kel::KelSm::handleInitialized()");
  auto cleaned = out.find("void Kel::KelSm::doCleanup()");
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
  EXPECT_NE(out.find("  cmdSuccess 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  cmdFails 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  checksComplete true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  rngCapable true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  totalChipResets 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  securityChipVersion \"SIM-KEL 1.0.0\""), std::string::npos) << out;
}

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
  EXPECT_EQ(out.find("SECURITY_HW_ENTROPY_ERROR", error + 1), std::string::npos) << "logged once" << out;
  EXPECT_NE(out.find("  chipSmbusFails 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  totalChipResets 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  checksComplete true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  chipIssueLogged false\n"), std::string::npos) << out;
}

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
