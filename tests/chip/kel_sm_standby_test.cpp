// The standby watcher: the standby rule, what going on and coming off
// standby does to the client request service, and the driver's members that
// hold the watcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "driver_fixture.h"
#include "kel/kel_sm.h"
#include "kel/kel_trace.h"
#include "serving_driver.h"
#include "watch.h"

namespace {

using Kel::KelSm;
using Kel::SsoSm;
using TestSupport::ClientDirs;
using TestSupport::SimDriver;
using testing::ElementsAre;

// What the driver tells of its standby flag and its standby watcher.
class StandbyEvents : public KelSm::NotifieeConst {
 public:
  std::vector<std::string> events;
  // Filled in by hand once the recorder is attached, because both callbacks read the driver
  // through it; a notification that came while it was null would dereference null. Reading inside
  // the callback records the value as it stands when the change is told.
  const KelSm* sm = nullptr;
  void onStandby() override { events.push_back(sm->standby() ? "standby" : "active"); }
  void onSsoSm() override { events.push_back(sm->ssoSm() ? "ssoSm" : "no ssoSm"); }
};

// A serving driver on a supervisor with the given redundancy protocol and
// mode, whose client's directories were filed before it was built.
struct Supervisor : TestSupport::ServingDriver {
  Vex::Ptr<StandbyEvents> seen;

  // Protocol and mode are set in the callback, before place(), so the driver finds them when it
  // starts. The recorder is attached after the base is built, so the first evaluation is not among
  // its events: a driver started on standby records only "active" when it comes off.
  Supervisor(Vex::U32 protocol, Vex::U32 mode)
      : ServingDriver([protocol, mode](ServingDriver& d) {
          d.redundancy->protocolIs(protocol);
          d.redundancy->modeIs(mode);
          d.place();
        }) {
    seen = TestSupport::watch<StandbyEvents>(sm);
    seen->sm = sm.ptr();
  }
  // The protocol goes first because a change of protocol is not evaluated by itself. With the
  // order turned round, the change of mode would be judged against the old protocol and the new
  // one would not be looked at.
  void standbyIs(bool on) {
    redundancy->protocolIs(Redundancy::protocolSso_);
    redundancy->modeIs(on ? Redundancy::modeStandbyCold_ : Redundancy::modeActive_);
  }
};

struct Rule {
  const char* name;
  Vex::U32 protocol;
  Vex::U32 mode;
  bool standby;
};

class StandbyRule : public testing::TestWithParam<Rule> {};

TEST_P(StandbyRule, ProtocolThreeAndAnyModeButFiveIsStandby) {
  // Has to stand before the driver is built, since the rule is first evaluated during construction
  // and its trace would be missed otherwise. Only bit 0 is on, so the list holds that line alone.
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), 1u << 0);
  TestSupport::CaptureTrace trace;
  Supervisor d(GetParam().protocol, GetParam().mode);
  EXPECT_EQ(d.sm->standby(), GetParam().standby);
  EXPECT_EQ(d.sm->requestDirSmCount(), GetParam().standby ? 0u : 1u);
  EXPECT_THAT(trace.texts(), ElementsAre(std::string("standby mode is ") + (GetParam().standby ? "1" : "0")));
  EXPECT_TRUE(d.status->checksComplete()) << "the chip's start-up goes on either way";
}

INSTANTIATE_TEST_SUITE_P(Cases, StandbyRule,
                         testing::Values(Rule{"SsoActive", 3, 5, false}, Rule{"SsoStandbyWarm", 3, 4, true},
                                         Rule{"SsoStandbyCold", 3, 3, true}, Rule{"SsoDisabled", 3, 0, true},
                                         Rule{"NoProtocolStandbyMode", 0, 4, false},
                                         Rule{"RprStandbyMode", 2, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Standby, GoingOnStandbyDropsTheWatchersAndEveryQueuedCallButNotTheRunningCommand) {
  Supervisor d(Redundancy::protocolSso_, Redundancy::modeActive_);
  d.client.post("R", {1}, 1);
  ASSERT_EQ(d.sm->agentState(), KelSm::call_);
  d.client.post("S", {2}, 2);
  // A call with no client request behind it. With R running, this call and S are the two that
  // wait, so the count of 0 later shows that the whole queue goes and not just the clients' part.
  d.sm->doEnqCall(Kel::genRandomNumber_, "genRandomNumberReq", "");
  ASSERT_EQ(d.sm->pendingCallsCount(), 2u);
  d.standbyIs(true);
  EXPECT_THAT(d.seen->events, ElementsAre("standby"));
  EXPECT_EQ(d.sm->requestDirSmCount(), 0u);
  EXPECT_EQ(d.sm->pendingCallsCount(), 0u);
  EXPECT_EQ(d.sm->pendingCallsDictCount(), 0u);
  EXPECT_EQ(d.sm->agentState(), KelSm::call_) << "the command goes on";
  ASSERT_TRUE(d.settle());
  EXPECT_FALSE(d.client.answeredId("R")) << "its directory has no watcher any more";
  EXPECT_FALSE(d.client.answeredId("S"));
}

// Off standby, the directories that exist are taken into service again and
// their unanswered requests are answered, once each.
TEST(Standby, ComingOffStandbyServesWhatWaits) {
  Supervisor d(Redundancy::protocolSso_, Redundancy::modeStandbyWarm_);
  ClientDirs later("dirB");
  later.placeIn(*d.requests, *d.responses);  // refused on standby
  d.client.post("R", {1}, 1);
  later.post("S", {2}, 2);
  ASSERT_EQ(d.sm->requestDirSmCount(), 0u);
  // The start-up commands succeed on standby too, so only the increase is compared: one success
  // for R and one for S.
  const Vex::U32 before = d.status->cmdSuccess();
  d.standbyIs(false);
  EXPECT_THAT(d.seen->events, ElementsAre("active"));
  EXPECT_EQ(d.sm->requestDirSmCount(), 2u);
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(d.answered(d.client, "R", 1, {1}));
  EXPECT_TRUE(d.answered(later, "S", 2, {2}));
  EXPECT_EQ(d.status->cmdSuccess(), before + 2);
}

TEST(Standby, OnlyAChangeOfTheModeIsEvaluatedAndTheSameResultRunsNothing) {
  Supervisor d(Redundancy::protocolNone_, Redundancy::modeStandbyWarm_);
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), 1u << 0);
  TestSupport::CaptureTrace trace;
  d.redundancy->protocolIs(Redundancy::protocolSso_);
  EXPECT_FALSE(d.sm->standby()) << "a change of protocol alone waits for the mode";
  EXPECT_TRUE(trace.texts().empty());
  d.redundancy->modeIs(Redundancy::modeStandbyCold_);
  EXPECT_TRUE(d.sm->standby());
  // Standby again, from another mode: it is evaluated and traced a second time, but the flag does
  // not change, so the recorder gets no second event.
  d.redundancy->modeIs(Redundancy::modeDisabled_);
  EXPECT_THAT(trace.texts(), ElementsAre("standby mode is 1", "standby mode is 1"));
  EXPECT_THAT(d.seen->events, ElementsAre("standby")) << "told once";
}

TEST(Standby, TheDriverHoldsOneStandbyWatcherForItsStatus) {
  Supervisor d(Redundancy::protocolNone_, Redundancy::modeActive_);
  SsoSm* first = d.sm->ssoSm();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kelSm(), d.sm.ptr());
  EXPECT_EQ(first->redundancyStatus(), d.redundancy.ptr());
  EXPECT_TRUE(first->hasNotificationActive());
  // Asking for a watcher of the status already watched gives back the one held; a different status
  // gets a new watcher that takes its place.
  EXPECT_EQ(d.sm->ssoSmIs(Vex::Ptr<const Redundancy::RedundancyStatus>(d.redundancy.ptr())).ptr(), first);
  EXPECT_TRUE(d.seen->events.empty()) << "the same status changes nothing";

  auto other = TestSupport::make<Redundancy::RedundancyStatus>("other");
  // Set before the status is handed over, so that the new watcher finds standby while it is being
  // built. That is why the change of the flag is told first and the new watcher after it.
  other->protocolIs(Redundancy::protocolSso_);
  other->modeIs(Redundancy::modeStandbyWarm_);
  Vex::Ptr<SsoSm> second = d.sm->ssoSmIs(Vex::Ptr<const Redundancy::RedundancyStatus>(other.ptr()));
  EXPECT_NE(second.ptr(), first);
  EXPECT_EQ(d.sm->ssoSm(), second.ptr());
  EXPECT_THAT(d.seen->events, ElementsAre("standby", "ssoSm")) << "evaluated as it is built";

  // Holding the removed watcher keeps it alive for the checks. Removal switches its notification
  // off and takes its reactor off the status's list, but leaves the standby flag alone: no
  // "active" follows in the events. A second removal finds nothing and returns null.
  Vex::Ptr<SsoSm> gone = d.sm->ssoSmDel();
  EXPECT_EQ(gone.ptr(), second.ptr());
  EXPECT_FALSE(gone->hasNotificationActive());
  EXPECT_FALSE(TestSupport::inNotifierList(gone->redundancyStatusWatcher()));
  EXPECT_FALSE(d.sm->ssoSmDel());
  EXPECT_THAT(d.seen->events, ElementsAre("standby", "ssoSm", "no ssoSm"));
}

TEST(Standby, TheWatcherOfItsOwnReEvaluatesWhenRePointedAndStopsWhenMarked) {
  SimDriver d;
  d.build();
  auto status = TestSupport::make<Redundancy::RedundancyStatus>("s");
  Vex::Ptr<SsoSm> sso = Kel::ssoSmFactory(nullptr, d.sm.ptr());
  EXPECT_TRUE(sso->hasNotificationActive());
  EXPECT_FALSE(d.sm->standby()) << "without a status nothing says standby";
  status->protocolIs(Redundancy::protocolSso_);
  status->modeIs(Redundancy::modeStandbyWarm_);
  sso->redundancyStatusIs(Vex::Ptr<const Redundancy::RedundancyStatus>(status.ptr()));
  EXPECT_TRUE(d.sm->standby()) << "a new status is evaluated at once";
  sso->vexDoZombieReactors(true);
  EXPECT_TRUE(sso->redundancyStatusWatcher()->vexMarkedForDeletion());
  status->modeIs(Redundancy::modeActive_);
  EXPECT_TRUE(d.sm->standby()) << "a marked watcher runs nothing";
  sso->vexDoZombieReactors(false);
  // The mode already went to active while the watcher was marked, and that change was not made up
  // for. Passing through cold standby makes the second setting of active a real change, which the
  // unmarked watcher evaluates.
  status->modeIs(Redundancy::modeStandbyCold_);
  status->modeIs(Redundancy::modeActive_);
  EXPECT_FALSE(d.sm->standby());
  EXPECT_EQ(sso->redundancyStatusDel().ptr(), status.ptr());
  EXPECT_FALSE(sso->redundancyStatus());
  EXPECT_EQ(sso->fwkType(), &SsoSm::_fwkType);
  EXPECT_EQ(Vex::VexType::type("Kel::SsoSm"), &SsoSm::_fwkType);
  d.sm->ssoSmDel();  // the driver's own, so that only this one is left to go
}

}  // namespace
