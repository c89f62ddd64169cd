// Wake-up times on the activity clock, under virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vex/activity.h"

namespace {

using Firing = std::pair<std::string, double>;
using Firings = std::vector<Firing>;

class Timer : public Vex::Clock::NotifieeConst {
 public:
  Timer(std::string tag, Firings* log) : tag_(std::move(tag)), log_(log) {}
  void onTime() override {
    log_->emplace_back(tag_, Vex::now());
    if (action) action(*this);
    if (throwInCall) throw std::runtime_error("timer failed");
  }
  void onNotificationException(Vex::AttributeId id) override { exceptions.push_back(id); }

  std::function<void(Timer&)> action;
  bool throwInCall = false;
  std::vector<Vex::AttributeId> exceptions;

 private:
  std::string tag_;
  Firings* log_;
};

// Virtual time for the test's length; the manager's mode is put back after.
// Times are taken relative to the clock's time at the start.
class ClockWakeUp : public testing::Test {
 protected:
  void SetUp() override {
    wasManual_ = Vex::activityManager()->manualMode();
    Vex::activityManager()->manualModeIs(true);
    Vex::activityManager()->runUntilIdle();
    base_ = Vex::now();
  }
  void TearDown() override { Vex::activityManager()->manualModeIs(wasManual_); }

  Vex::Ptr<Timer> arm(const std::string& tag, double at) {
    auto t = Vex::VFPtrInterface::allocate<Timer>(tag, &log_);
    t->timeMinIs(at);  // before registering: a new observer's time is 0
    t->notifierIs(Vex::activityManager()->clock());
    t->isRegisteredNotifieeIs(true);
    return t;
  }

  double base_ = 0;
  Firings log_;

 private:
  bool wasManual_ = false;
};

TEST_F(ClockWakeUp, TimersFireInTimeOrderEachOnceAtTheirOwnTime) {
  auto a = arm("A", base_ + 3);
  auto b = arm("B", base_ + 1);
  auto c = arm("C", base_ + 2);
  auto d = arm("D", base_ + 2);  // same time as C: registration order
  Vex::activityManager()->advanceTo(base_ + 5);
  EXPECT_EQ(log_, (Firings{{"B", base_ + 1}, {"C", base_ + 2}, {"D", base_ + 2}, {"A", base_ + 3}}));
  EXPECT_DOUBLE_EQ(Vex::now(), base_ + 5);
  for (auto* t : {a.ptr(), b.ptr(), c.ptr(), d.ptr()}) EXPECT_EQ(t->timeMin(), Vex::infinity);

  Vex::activityManager()->advanceBy(100);
  EXPECT_EQ(log_.size(), 4u);
}

// What a real-time run does: the clock jumps past several deadlines at once,
// then the loop turns until nothing more is due.
TEST_F(ClockWakeUp, DeadlinesPassedInOneJumpFireInDeadlineOrder) {
  struct ReArm {
    std::string by, whom;
    double to;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> timers;
    std::vector<ReArm> reArms;  // done from the `by` timer's call
    std::vector<std::string> afterJump, later;  // fired at the jump to 10, and at a later one to 30
  };
  const Case cases[] = {
      {"armed out of order", {{"A", 3}, {"B", 1}, {"C", 2}}, {}, {"B", "C", "A"}, {}},
      {"re-armed past the jump", {{"A", 1}, {"B", 3}, {"C", 2}}, {{"A", "C", 20}}, {"A", "B"}, {"C"}},
      {"re-armed within the jump", {{"A", 1}, {"B", 3}, {"C", 2}}, {{"A", "C", 5}}, {"A", "B", "C"}, {}},
      {"disarmed by an earlier one", {{"A", 1}, {"B", 2}}, {{"A", "B", Vex::infinity}}, {"A"}, {}},
      {"a later one brought forward", {{"A", 1}, {"B", 2}, {"C", 25}}, {{"A", "C", 1.5}}, {"A", "C", "B"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Vex::Ptr<Timer>> timers;
    for (const auto& [tag, at] : c.timers) timers[tag] = arm(tag, base_ + at);
    for (const ReArm& r : c.reArms) {
      Timer* whom = timers.at(r.whom).ptr();
      const double to = base_ + r.to;
      timers.at(r.by)->action = [whom, to](Timer&) { whom->timeMinIs(to); };
    }
    auto tags = [&] {
      std::vector<std::string> out;
      for (const auto& f : log_) out.push_back(f.first);
      log_.clear();
      return out;
    };
    Vex::activityManager()->clock()->timeIs(base_ + 10);
    Vex::activityManager()->runUntilIdle();
    EXPECT_EQ(tags(), c.afterJump);
    Vex::activityManager()->clock()->timeIs(base_ + 30);
    Vex::activityManager()->runUntilIdle();
    EXPECT_EQ(tags(), c.later);
    base_ = Vex::now();
  }
}

TEST_F(ClockWakeUp, ATimerReArmedForTheTimeReachedWaitsForTheNextPass) {
  auto clock = Vex::VFPtrInterface::allocate<Vex::Clock>(0.0);
  auto a = Vex::VFPtrInterface::allocate<Timer>("A", &log_);
  a->timeMinIs(1);
  a->notifierIs(clock);
  a->isRegisteredNotifieeIs(true);
  int left = 5;
  a->action = [&](Timer& t) {
    if (left-- > 0) t.timeMinIs(2);
  };
  clock->timeIs(2);
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_EQ(clock->nextWakeUp(), 2);
  clock->timeIs(2);
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(ClockWakeUp, NothingFiresBeforeItsTime) {
  auto a = arm("A", base_ + 1);
  Vex::activityManager()->advanceTo(base_ + 0.5);
  EXPECT_TRUE(log_.empty());
  EXPECT_DOUBLE_EQ(Vex::now(), base_ + 0.5);
  Vex::activityManager()->advanceBy(0.5);
  EXPECT_EQ(log_, (Firings{{"A", base_ + 1}}));
}

TEST_F(ClockWakeUp, ATimerReArmedFromItsCallFiresAgain) {
  auto a = arm("A", base_ + 0.5);
  int left = 3;
  a->action = [&](Timer& t) {
    if (left-- > 0) t.timeMinIs(Vex::now() + 0.5);
  };
  auto b = arm("B", base_ + 1.25);
  Vex::activityManager()->advanceTo(base_ + 10);
  const double t1 = base_ + 0.5, t2 = t1 + 0.5, t3 = t2 + 0.5, t4 = t3 + 0.5;
  EXPECT_EQ(log_, (Firings{{"A", t1}, {"A", t2}, {"B", base_ + 1.25}, {"A", t3}, {"A", t4}}));
}

TEST_F(ClockWakeUp, InfinityDisarms) {
  auto a = arm("A", base_ + 1);
  auto b = arm("B", base_ + 2);
  a->timeMinIs(Vex::infinity);
  Vex::activityManager()->advanceBy(5);
  EXPECT_EQ(log_, (Firings{{"B", base_ + 2}}));
  // Armed again later, it fires from then on.
  a->timeMinIs(Vex::now() + 1);
  Vex::activityManager()->advanceBy(5);
  EXPECT_EQ(log_, (Firings{{"B", base_ + 2}, {"A", base_ + 6}}));
}

TEST_F(ClockWakeUp, UnregisteredOrReleasedTimerDoesNotFire) {
  auto a = arm("A", base_ + 1);
  auto b = arm("B", base_ + 1);
  auto c = arm("C", base_ + 1);
  auto d = arm("D", base_ + 3);
  auto e = arm("E", base_ + 4);
  c->isRegisteredNotifieeIs(false);
  e = nullptr;
  a->action = [&](Timer&) {
    b = nullptr;                       // due at the same time, released
    d->isRegisteredNotifieeIs(false);  // due later, unregistered
  };
  Vex::activityManager()->advanceBy(5);
  EXPECT_EQ(log_, (Firings{{"A", base_ + 1}}));
}

TEST_F(ClockWakeUp, TimerMovedToAnotherClockIsNotFiredByThisOne) {
  auto other = Vex::VFPtrInterface::allocate<Vex::Clock>(base_);
  auto a = arm("A", base_ + 1);
  a->notifierIs(other);
  Vex::activityManager()->advanceBy(2);
  EXPECT_TRUE(log_.empty());
  other->timeIs(base_ + 1);
  EXPECT_EQ(log_, (Firings{{"A", base_ + 2}}));  // told when the other clock got there
  EXPECT_EQ(a->timeMin(), Vex::infinity);
}

TEST_F(ClockWakeUp, AFailingTimerHearsItsExceptionAndOthersStillFire) {
  auto a = arm("A", base_ + 1);
  auto b = arm("B", base_ + 1);
  a->throwInCall = true;
  EXPECT_NO_THROW(Vex::activityManager()->advanceBy(3));
  EXPECT_EQ(log_, (Firings{{"A", base_ + 1}, {"B", base_ + 1}}));
  EXPECT_EQ(a->exceptions, (std::vector<Vex::AttributeId>{Vex::Clock::time_}));
}

TEST_F(ClockWakeUp, TimeDoesNotGoBackForATimeInThePast) {
  auto a = arm("A", base_ - 5);
  Vex::activityManager()->runReady();
  EXPECT_EQ(log_, (Firings{{"A", base_}}));
  EXPECT_DOUBLE_EQ(Vex::now(), base_);
}

// A due timer whose destructor moves its own clock is at no references by
// then: the clock must neither fire it nor count it back to life.
TEST_F(ClockWakeUp, TimerMovingItsClockWhileDestroyedGoesOnce) {
  class Leaving : public Timer {
   public:
    Leaving(Vex::Clock* clock, int* destroyed, Firings* log) : Timer("leaving", log), clock_(clock), destroyed_(destroyed) {}
    ~Leaving() override {
      // Only the first destruction moves the clock, so a repeated one shows
      // up as a count rather than as endless recursion.
      if (++*destroyed_ == 1) clock_->timeIs(2);
    }

   private:
    Vex::Clock* clock_;
    int* destroyed_;
  };
  auto clock = Vex::VFPtrInterface::allocate<Vex::Clock>(0.0);
  int destroyed = 0;
  auto leaving = Vex::VFPtrInterface::allocate<Leaving>(clock.ptr(), &destroyed, &log_);
  auto other = Vex::VFPtrInterface::allocate<Timer>("other", &log_);
  for (Timer* t : {static_cast<Timer*>(leaving.ptr()), other.ptr()}) {
    t->timeMinIs(1);
    t->notifierIs(clock);
    t->isRegisteredNotifieeIs(true);
  }
  leaving = nullptr;
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(log_, (Firings{{"other", Vex::now()}}));
  EXPECT_EQ(clock->vexNotifierList()->count(), 1u);
  EXPECT_EQ(clock->nextWakeUp(), Vex::infinity);
}

// Hundreds of timers, as many chips have: armed in a scattered order with
// many equal times, then re-armed earlier and later, disarmed, unregistered
// and registered again (which puts a timer behind all others among equal
// times). They fire in time order, equal times in registration order.
TEST_F(ClockWakeUp, ManyTimersFireInTimeThenRegistrationOrder) {
  struct Model {
    double at;
    int order;
    std::string tag;
  };
  std::vector<Vex::Ptr<Timer>> timers;
  std::vector<Model> model;
  int order = 0;
  Vex::U32 lcg = 12345;
  auto next = [&lcg] { return (lcg = lcg * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 300; ++i) {
    const double at = base_ + 1 + next() % 40;
    timers.push_back(arm(std::to_string(i), at));
    model.push_back({at, order++, std::to_string(i)});
  }
  for (int i = 0; i < 300; ++i) {
    Timer& t = *timers[i];
    if (i % 11 == 0) {
      t.isRegisteredNotifieeIs(false);
      model[i].at = Vex::infinity;
    } else if (i % 7 == 0) {
      t.timeMinIs(Vex::infinity);
      model[i].at = Vex::infinity;
    } else if (i % 5 == 0) {
      t.isRegisteredNotifieeIs(false);
      t.isRegisteredNotifieeIs(true);
      model[i].order = order++;
    } else if (i % 3 == 0) {
      model[i].at = base_ + 1 + next() % 40;
      t.timeMinIs(model[i].at);
    }
  }
  std::vector<Model> due;
  for (const Model& m : model)
    if (m.at < Vex::infinity) due.push_back(m);
  std::sort(due.begin(), due.end(), [](const Model& a, const Model& b) {
    return a.at < b.at || (a.at == b.at && a.order < b.order);
  });
  Firings want;
  for (const Model& m : due) want.emplace_back(m.tag, m.at);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(Vex::activityManager()->clock()->nextWakeUp(), want.front().second);
  Vex::activityManager()->advanceTo(base_ + 50);
  EXPECT_EQ(log_, want);
  EXPECT_EQ(Vex::activityManager()->clock()->nextWakeUp(), Vex::infinity);
}

TEST_F(ClockWakeUp, NextWakeUpIsTheEarliestArmedTime) {
  auto clock = Vex::VFPtrInterface::allocate<Vex::Clock>(0.0);
  auto a = Vex::VFPtrInterface::allocate<Timer>("A", &log_);
  auto b = Vex::VFPtrInterface::allocate<Timer>("B", &log_);
  EXPECT_EQ(clock->nextWakeUp(), Vex::infinity);
  for (auto* t : {a.ptr(), b.ptr()}) {
    t->timeMinIs(t == a.ptr() ? 7 : 4);
    t->notifierIs(clock);
    t->isRegisteredNotifieeIs(true);
  }
  EXPECT_EQ(clock->nextWakeUp(), 4);
  b->isRegisteredNotifieeIs(false);
  EXPECT_EQ(clock->nextWakeUp(), 7);
  a->timeMinIs(Vex::infinity);
  EXPECT_EQ(clock->nextWakeUp(), Vex::infinity);
}

}  // namespace
