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
