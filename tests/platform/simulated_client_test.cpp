// The simulated clients of the chip's request service, with the test in the
// place of the chip driver: it reads each posted request and writes the
// answer as a driver does, bytes and length first and responseId last.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "manual_time.h"
#include "sim/simulated_platform.h"
#include "vex/activity.h"

namespace {

using Sim::PlatformSettings;
using Sim::SimulatedClient;
using Sim::SimulatedPlatform;
using ::testing::HasSubstr;

// Members are built in this order and destroyed in reverse, so the manual clock is there before
// the platform and outlasts it. Keep `time` first.
struct Clients {
  TestSupport::ManualTime time;
  SimulatedPlatform platform;

  explicit Clients(Vex::U32 clients = 1, Sim::ClientSettings client = {}) : platform(settings(clients, client)) {}
  static PlatformSettings settings(Vex::U32 clients, Sim::ClientSettings client) {
    PlatformSettings s;
    s.clients = clients;
    s.client = client;
    return s;
  }
  SimulatedClient& client(std::size_t i = 0) { return *platform.clients()[i]; }
  Vex::Ptr<Kel::Request> request(std::size_t i = 0) { return client(i).requestDir()->request("auth"); }
  // Only the first requestBytesLen() elements belong to the request, so requests of different
  // lengths never compare equal here.
  std::vector<Vex::U8> bytesOf(const Kel::Request& r) const {
    return {r.requestBytes().begin(), r.requestBytes().begin() + r.requestBytesLen()};
  }
  // Answers the client's request as a driver does, under `id`; `corrupt`
  // spoils the first byte of the answer.
  void answer(Vex::U32 id, bool corrupt = false, std::size_t i = 0) {
    Vex::Ptr<Kel::Request> r = request(i);
    // An absent argument goes on as nullopt and not as 0, because the chip's answer depends on it:
    // the last test here shows that an answer for argument 5 does not match the same bytes with
    // none.
    const std::optional<Vex::U8> arg = r->argumentValid() ? std::optional<Vex::U8>(r->argument()) : std::nullopt;
    std::vector<Vex::U8> a = platform.chip("FixedSystem")->authAnswer(bytesOf(*r), arg);
    if (corrupt) a[0] ^= 1;
    Vex::Ptr<Kel::Response> out = client(i).responseDir()->responseIs("auth");
    for (std::size_t k = 0; k < a.size(); ++k) out->responseBytesIs(Kel::RequestIndex(k), a[k]);
    out->responseBytesLenIs(static_cast<Vex::U8>(a.size()));
    // The client judges the answer during this write, so a test can read the counts at once. The
    // next request, by contrast, is posted only when the loop runs.
    out->responseIdIs(id);
  }
  static void advance(double s) { Vex::activityManager()->advanceBy(s); }
  // The client's counts as the summary gives them.
  std::string counts(std::size_t i = 0) {
    const Sim::ClientCounts n = client(i).counts();
    return "posted " + std::to_string(n.posted) + ", answered " + std::to_string(n.answered) + ", unanswered " +
           std::to_string(n.unanswered) + ", wrong " + std::to_string(n.wrong);
  }
};

TEST(SimulatedClient, StartingFilesBothDirectoriesAndPostsTheFirstAuthMRequest) {
  Clients c(2);
  ASSERT_EQ(c.platform.clients().size(), 2u);
  EXPECT_FALSE(c.platform.requestParentDir()->entityPtr("client0")) << "nothing before the run starts";
  c.platform.startClients();
  EXPECT_EQ(c.platform.requestParentDir()->entityPtr("client1").ptr(), c.client(1).requestDir().ptr());
  EXPECT_EQ(c.platform.responseParentDir()->entityPtr("client1").ptr(), c.client(1).responseDir().ptr());
  Vex::Ptr<Kel::Request> r = c.request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cmd(), Kel::authM_);
  EXPECT_EQ(r->requestId(), 1u);
  EXPECT_LE(r->requestBytesLen(), 64u);
  EXPECT_EQ(c.client().counts().posted, 1u);
  EXPECT_NE(c.bytesOf(*r), c.bytesOf(*c.request(1))) << "each client posts bytes of its own";
}

TEST(SimulatedClient, EachRightAnswerBringsTheNextRequestAndItsLatencyIsKept) {
  // Three requests at rate 0, so an answer and not the clock brings on the next one. Request 1 is
  // posted at 0 and answered at 0.25 s. Request 2 is posted at that same moment of the manual
  // clock, so its wait is the 0.001 s step plus 0.25 s, or 0.251 s.
  Clients c(1, Sim::ClientSettings{3, 0, 7});
  c.platform.startClients();
  std::vector<std::size_t> lengths;
  for (Vex::U32 id = 1; id <= 3; ++id) {
    ASSERT_EQ(c.request()->requestId(), id);
    lengths.push_back(c.request()->requestBytesLen());
    c.advance(0.25);
    c.answer(id);
    EXPECT_EQ(c.request()->requestId(), id) << "the next one is posted from the loop";
    c.advance(0.001);
  }
  EXPECT_EQ(c.request()->requestId(), 3u) << "three in all";
  EXPECT_EQ(c.counts(), "posted 3, answered 3, unanswered 0, wrong 0");
  const Sim::ClientCounts n = c.client().counts();
  ASSERT_EQ(n.latencies.size(), 3u);
  EXPECT_NEAR(*n.latency(0.0), 0.25, 1e-9) << "the first";
  EXPECT_NEAR(*n.latency(0.99), 0.251, 1e-9) << "the others were posted as the one before was answered";
  EXPECT_NE(lengths[1], lengths[2]) << "lengths vary";
}

TEST(SimulatedClient, WrongAnswersAndForeignIdsCountAsWrongAndALateRepeatAsNothing) {
  Clients c(1, Sim::ClientSettings{5, 0, 1});
  c.platform.startClients();
  c.answer(1, true);  // the bytes of another answer
  // Runs the loop after the wrong answer has settled request 1, so that request 2 is out before
  // its answer is given. From here on time stands still and request 3 is not posted, which keeps
  // the count at 2.
  c.advance(0.001);
  c.answer(9);  // an id it never posted
  c.answer(2);
  c.answer(1);  // a second answer to a request already settled
  EXPECT_EQ(c.counts(), "posted 2, answered 1, unanswered 0, wrong 2");
}

TEST(SimulatedClient, AtARateRequestsArePostedWhetherOrNotTheyWereAnswered) {
  Clients c(1, Sim::ClientSettings{4, 10.0, 1});
  c.platform.startClients();
  c.advance(0.35);
  EXPECT_EQ(c.request()->requestId(), 4u) << "at 0, 0.1, 0.2 and 0.3 s";
  c.answer(4);
  // A further second would make room for ten more posts at 10 a second, but the limit of 4 holds.
  // The answer under id 4 settles that request alone and leaves 1 to 3 unanswered.
  c.advance(1.0);
  EXPECT_EQ(c.counts(), "posted 4, answered 1, unanswered 3, wrong 0");
}

TEST(SimulatedClient, TheSummaryAndTheJsonGiveEachClientsCounts) {
  Clients c(1, Sim::ClientSettings{2, 0, 1});
  c.platform.startClients();
  c.advance(0.002);
  c.answer(1);
  // The summary gives latencies in milliseconds and the JSON in seconds, hence 2.000 and 0.002 for
  // the same wait. Only one of the two requests is posted, as the loop has not run since the
  // answer.
  EXPECT_THAT(c.platform.summary().str(),
              HasSubstr("client client0: posted 1, answered 1, unanswered 0, wrong 0\n"
                        "  latency min 2.000 ms, median 2.000 ms, p99 2.000 ms\n"));
  EXPECT_THAT(c.platform.json().str(),
              HasSubstr("\"clients\":[{\"name\":\"client0\",\"posted\":1,\"answered\":1,\"unanswered\":0,\"wrong\":0,"
                        "\"latency\":{\"min\":0.002,\"median\":0.002,\"p99\":0.002}}]"));
}

TEST(SimulatedClient, PercentilesOfTheLatencies) {
  Sim::ClientCounts n;
  EXPECT_FALSE(n.latency(0.5));
  // Filled from 100 down to 1, so the right results depend on latency() ordering the values
  // itself. Of a hundred values, 0.5 picks the 50th smallest, 0.99 the 99th and 0.0 the smallest.
  for (int i = 100; i >= 1; --i) n.latencies.push_back(i);
  EXPECT_EQ(*n.latency(0.0), 1.0);
  EXPECT_EQ(*n.latency(0.5), 50.0);
  EXPECT_EQ(*n.latency(0.99), 99.0);
}

// An answer is right when one of the chips computes it, in the length the
// chip's configuration gives.
TEST(SimulatedPlatform, AnAnswerMatchesWhatOneOfTheChipsComputes) {
  PlatformSettings s;
  s.chips = {"FixedSystem", "Supervisor1"};
  s.chipConfig.authMBytes = 40;
  SimulatedPlatform platform(s);
  const std::vector<Vex::U8> request{1, 2, 3};
  for (const char* chip : {"FixedSystem", "Supervisor1"}) {
    std::vector<Vex::U8> a = platform.chip(chip)->authAnswer(request, 5);
    // A right answer must have the configured 40 bytes; zeros fill what the computed one lacks.
    // Cut to 32 bytes below, the same answer no longer matches.
    a.resize(40, 0);
    EXPECT_TRUE(platform.authAnswerMatches(request, 5, a)) << chip;
    EXPECT_FALSE(platform.authAnswerMatches(request, std::nullopt, a)) << chip;
    a.resize(32);
    EXPECT_FALSE(platform.authAnswerMatches(request, 5, a)) << "too short";
  }
  EXPECT_NE(platform.chip("FixedSystem")->authAnswer(request, 5), platform.chip("Supervisor1")->authAnswer(request, 5));
}

}  // namespace
