// The activity loop: posted work and watched descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "manual_time.h"
#include "vex/activity.h"

namespace {

TEST(ActivityLoop, PostedWorkRunsFromTheLoopInOrder) {
  auto* loop = Vex::activityManager();
  loop->runUntilIdle();
  std::vector<std::string> ran;
  loop->post([&] { ran.push_back("first"); });
  loop->post([&] {
    ran.push_back("second");
    loop->post([&] { ran.push_back("posted by second"); });
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(loop->runReady());
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  loop->runReady();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by second"}));
}

// An advance of virtual time reaches its end, stops on request, or gives up
// where time cannot move: work that is due at the same instant for ever.
TEST(ActivityLoop, AnAdvanceEndsAtItsTimeAtAStopOrWhereTimeCannotMove) {
  using Advance = Vex::ActivityManager::Advance;
  auto* loop = Vex::activityManager();
  class Repeat : public Vex::Clock::NotifieeConst {
   public:
    std::function<void(Repeat&)> action;
    void onTime() override { action(*this); }
  };
  bool posting = true;
  std::function<void()> postAgain = [&] {
    if (posting) loop->post(postAgain);
  };
  struct Case {
    const char* name;
    std::function<void(Repeat&)> onTime;  // from a timer first due 1 s in
    Advance end;
    double reached;  // seconds in at the end
  };
  const Case cases[] = {
      {"a timer each second", [](Repeat& r) { r.timeMinIs(Vex::now() + 1); }, Advance::reached_, 10},
      {"a timer stopping the loop", [&](Repeat&) { loop->stopIs(true); }, Advance::stopped_, 1},
      {"a timer due at once for ever", [](Repeat& r) { r.timeMinIs(Vex::now()); }, Advance::stuck_, 1},
      {"work that posts itself for ever", [&](Repeat&) { postAgain(); }, Advance::stuck_, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupport::ManualTime time;
    loop->maxTurnsAtOneInstantIs(50);
    const double start = Vex::now();
    auto timer = Vex::VFPtrInterface::allocate<Repeat>();
    timer->action = c.onTime;
    timer->timeMinIs(start + 1);
    timer->notifierIs(loop->clock());
    timer->isRegisteredNotifieeIs(true);
    EXPECT_EQ(loop->advanceTo(start + 10), c.end);
    EXPECT_DOUBLE_EQ(Vex::now(), start + c.reached);
    timer->isRegisteredNotifieeIs(false);
    posting = false;
    loop->runUntilIdle();
    posting = true;
    loop->maxTurnsAtOneInstantIs(Vex::ActivityManager::defaultMaxTurnsAtOneInstant);
    loop->stopIs(false);
  }
}

// Work ready to run is run before virtual time moves on to the next timer,
// however many turns it takes.
TEST(ActivityLoop, AnAdvanceRunsALongChainOfReadyWorkBeforeTheNextTimer) {
  TestSupport::ManualTime time;
  auto* loop = Vex::activityManager();
  class Timer : public Vex::Clock::NotifieeConst {
   public:
    int chainAtTheTimer = -1;
    const int* chain = nullptr;
    void onTime() override { chainAtTheTimer = *chain; }
  };
  int chain = 0;
  std::function<void()> next = [&] {
    if (++chain < 5000) loop->post(next);
  };
  const double start = Vex::now();
  auto timer = Vex::VFPtrInterface::allocate<Timer>();
  timer->chain = &chain;
  timer->notifierIs(loop->clock());
  timer->timeMinIs(start + 1);
  timer->isRegisteredNotifieeIs(true);
  loop->post(next);
  EXPECT_EQ(loop->advanceTo(start + 2), Vex::ActivityManager::Advance::reached_);
  EXPECT_EQ(timer->chainAtTheTimer, 5000);
  timer->isRegisteredNotifieeIs(false);
}

TEST(ActivityLoop, PollTimeOutIsTheWaitToTheNanosecondUpToAMinute) {
  struct Case {
    double wait;
    time_t seconds;
    long nanoseconds;
  };
  for (const Case& c : {Case{-1.0, 0, 0}, Case{0.0, 0, 0}, Case{1e-12, 0, 1}, Case{0.0003, 0, 300000},
                        Case{0.25, 0, 250000000}, Case{0.2501, 0, 250100000}, Case{1.5, 1, 500000000},
                        Case{59.9999999999, 60, 0}, Case{60.0, 60, 0}, Case{61.0, 60, 0}, Case{1e300, 60, 0},
                        Case{Vex::infinity, 60, 0}, Case{-Vex::infinity, 0, 0}, Case{std::nan(""), 60, 0}}) {
    const timespec t = Vex::ActivityManager::pollTimeout(c.wait);
    EXPECT_EQ(t.tv_sec, c.seconds) << c.wait;
    EXPECT_EQ(t.tv_nsec, c.nanoseconds) << c.wait;
  }
}

class FdWatcher : public Vex::FileDescriptor::NotifieeConst {
 public:
  void onReadableCount() override { ++readable; }
  void onWritableCount() override { ++writable; }
  void onNotifyOnWritable() override { ++writeSwitch; }
  void onDescriptor() override { ++descriptor; }
  int readable = 0;
  int writable = 0;
  int writeSwitch = 0;
  int descriptor = 0;
};

// A pipe closed at the end of the test; the FileDescriptor never closes it.
class DescriptorWatch : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_), 0);
    fd_ = Vex::VFPtrInterface::allocate<Vex::FileDescriptor>("pipe");
    watcher_ = Vex::VFPtrInterface::allocate<FdWatcher>();
    watcher_->notifierIs(fd_);
    watcher_->isRegisteredNotifieeIs(true);
  }
  void TearDown() override {
    fd_->notifyOnReadableIs(false);
    fd_->notifyOnWritableIs(false);
    fd_->descriptorIs(-1);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
  Vex::Ptr<Vex::FileDescriptor> fd_;
  Vex::Ptr<FdWatcher> watcher_;
};

TEST_F(DescriptorWatch, WritableDescriptorCountsThroughPoll) {
  fd_->descriptorIs(fds_[1]);
  EXPECT_EQ(watcher_->descriptor, 1);
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->writableCount(), 0u);  // no interest yet

  fd_->notifyOnWritableIs(true);
  EXPECT_EQ(watcher_->writeSwitch, 1);
  EXPECT_EQ(watcher_->writable, 0);  // only the loop finds it writable
  EXPECT_TRUE(Vex::activityManager()->runReady());
  EXPECT_EQ(fd_->writableCount(), 1u);
  EXPECT_EQ(watcher_->writable, 1);
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->writableCount(), 2u);  // each turn that finds it writable

  fd_->notifyOnWritableIs(false);
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->writableCount(), 2u);
  EXPECT_EQ(watcher_->writable, 2);
}

TEST_F(DescriptorWatch, ReadableOnlyWhenThereIsSomethingToRead) {
  fd_->descriptorIs(fds_[0]);
  fd_->notifyOnReadableIs(true);
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->readableCount(), 0u);
  ASSERT_EQ(::write(fds_[1], "x", 1), 1);
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->readableCount(), 1u);
  EXPECT_EQ(watcher_->readable, 1);
  char c = 0;
  ASSERT_EQ(::read(fds_[0], &c, 1), 1);
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->readableCount(), 1u);
}

TEST_F(DescriptorWatch, ObserverThatDropsInterestStopsTheCounting) {
  fd_->descriptorIs(fds_[1]);
  fd_->notifyOnWritableIs(true);
  struct Once : FdWatcher {
    Vex::FileDescriptor* fd = nullptr;
    void onWritableCount() override {
      FdWatcher::onWritableCount();
      fd->notifyOnWritableIs(false);
    }
  };
  auto once = Vex::VFPtrInterface::allocate<Once>();
  once->fd = fd_.ptr();
  once->notifierIs(fd_);
  once->isRegisteredNotifieeIs(true);
  Vex::activityManager()->runUntilIdle();
  EXPECT_EQ(fd_->writableCount(), 1u);
  EXPECT_EQ(once->writable, 1);
}

// What the loop reports for descriptors in states a driver meets: a write
// end in error (its reader gone) is writable, so the writer tries and hears
// the error; descriptor 0 is watched like any other.
struct DescriptorCase {
  const char* name;
  bool fill;           // the pipe holds all it can
  bool closeReader;    // its read end is closed
  bool asDescriptor0;  // the read end is watched as descriptor 0
  bool watchWriteEnd;  // write interest on the write end, else read interest on the read end
  Vex::U32 readable, writable;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class DescriptorState : public DescriptorWatch, public ::testing::WithParamInterface<DescriptorCase> {
 protected:
  void TearDown() override {
    DescriptorWatch::TearDown();
    if (savedInput_ >= 0) {
      ::dup2(savedInput_, 0);
      ::close(savedInput_);
    }
  }
  // The pipe's read end becomes descriptor 0 until the end of the test.
  void readEndAsDescriptor0() {
    savedInput_ = ::dup(0);
    ASSERT_GE(savedInput_, 0);
    ASSERT_EQ(::dup2(fds_[0], 0), 0);
    ::close(fds_[0]);
    fds_[0] = 0;
  }

 private:
  int savedInput_ = -1;
};

TEST_P(DescriptorState, IsReportedReadyForWhatItCanDo) {
  const DescriptorCase& c = GetParam();
  ASSERT_EQ(::fcntl(fds_[1], F_SETFL, O_NONBLOCK), 0);
  while (c.fill && ::write(fds_[1], "xxxxxxxxxxxxxxxx", 16) > 0) {
  }
  if (c.asDescriptor0) {
    readEndAsDescriptor0();
    ASSERT_EQ(::write(fds_[1], "x", 1), 1);
  }
  if (c.closeReader) {
    ::close(fds_[0]);
    fds_[0] = -1;
  }
  if (c.watchWriteEnd) {
    fd_->descriptorIs(fds_[1]);
    fd_->notifyOnWritableIs(true);
  } else {
    fd_->descriptorIs(fds_[0]);
    fd_->notifyOnReadableIs(true);
  }
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->readableCount(), c.readable);
  EXPECT_EQ(fd_->writableCount(), c.writable);
}

INSTANTIATE_TEST_SUITE_P(States, DescriptorState,
                         ::testing::Values(DescriptorCase{"fullPipe", true, false, false, true, 0, 0},
                                           DescriptorCase{"fullPipeWhoseReaderClosed", true, true, false, true, 0, 1},
                                           DescriptorCase{"descriptor0", false, false, true, false, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A real-time run hears a readable descriptor, whether it was readable
// before the run or made so by work the run itself ran, and its observer
// can stop the run; neither case waits for the run's deadline.
TEST_F(DescriptorWatch, ARealTimeRunHearsAReadyDescriptor) {
  struct Stopper : FdWatcher {
    void onReadableCount() override {
      FdWatcher::onReadableCount();
      Vex::activityManager()->stopIs(true);
    }
  };
  Vex::ActivityManager* loop = Vex::activityManager();
  const bool wasManual = loop->manualMode();
  loop->manualModeIs(false);
  auto stopper = Vex::VFPtrInterface::allocate<Stopper>();
  stopper->notifierIs(fd_);
  stopper->isRegisteredNotifieeIs(true);
  fd_->descriptorIs(fds_[0]);
  fd_->notifyOnReadableIs(true);
  const int writer = fds_[1];
  for (bool byPostedWork : {false, true}) {
    SCOPED_TRACE(byPostedWork ? "made readable by posted work" : "readable before the run");
    char c = 0;
    if (byPostedWork)
      loop->post([writer] { ASSERT_EQ(::write(writer, "x", 1), 1); });
    else
      ASSERT_EQ(::write(writer, "x", 1), 1);
    const Vex::U32 before = fd_->readableCount();
    loop->run(5.0);
    EXPECT_EQ(fd_->readableCount(), before + 1);
    EXPECT_TRUE(loop->stopRequested());
    ASSERT_EQ(::read(fds_[0], &c, 1), 1);
  }
  stopper->isRegisteredNotifieeIs(false);
  loop->manualModeIs(wasManual);
}

TEST_F(DescriptorWatch, NoDescriptorMeansNoWatching) {
  fd_->notifyOnWritableIs(true);  // interest without a descriptor
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->writableCount(), 0u);
  fd_->descriptorIs(-7);  // any negative number is none
  EXPECT_EQ(fd_->descriptor(), -1);
  EXPECT_EQ(watcher_->descriptor, 0);
  fd_->descriptorIs(fds_[1]);
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->writableCount(), 1u);
  fd_->descriptorIs(-1);
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->writableCount(), 1u);
}

TEST_F(DescriptorWatch, DescriptorIsNeverClosedHere) {
  {
    auto other = Vex::VFPtrInterface::allocate<Vex::FileDescriptor>("other");
    other->descriptorIs(fds_[1]);
    other->notifyOnWritableIs(true);
    other->descriptorIs(-1);
    other->descriptorIs(fds_[1]);
  }  // gone while it names the descriptor
  EXPECT_EQ(::write(fds_[1], "y", 1), 1);
  // Nor does the loop look at it any more.
  Vex::activityManager()->runReady();
  EXPECT_EQ(fd_->writableCount(), 0u);
}

}  // namespace
