// The activity loop. Everything runs on one thread: the loop calls observers
// when a clock reaches an observer's wake-up time, when a watched descriptor
// becomes readable or writable, when deferred notifications are due and when
// posted work is due. An idle loop sleeps in ppoll(2) until the next wake-up.
//
// Two modes: real (monotonic time, used by the host) and manual (virtual time
// that a test or a simulation moves by hand, deterministically).
#pragma once

#include <poll.h>
#include <time.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "vex/entity.h"

namespace Vex {

constexpr double infinity = std::numeric_limits<double>::infinity();

class ActivityConfig : public PtrInterface {
 public:
  explicit ActivityConfig(Name name) : name_(std::move(name)) {}
  const Name& name() const { return name_; }

 private:
  Name name_;
};

class Activity : public PtrInterface {
 public:
  explicit Activity(Ptr<ActivityConfig> config) : config_(std::move(config)) {}
  ActivityConfig* config() const { return config_.ptr(); }

 private:
  Ptr<ActivityConfig> config_;
};

// Runs one activity. Observers bound to an activity state machine are told
// at once only while it is the delivering one and does not defer; otherwise
// the notification is recorded and delivered later from the loop.
class ActivitySm : public PtrInterface {
 public:
  explicit ActivitySm(Ptr<Activity> activity) : activity_(std::move(activity)) {}
  Activity* activity() const { return activity_.ptr(); }

  bool deferDelivery() const { return defer_; }
  void deferDeliveryIs(bool defer) { defer_ = defer; }
  bool mustDefer() const;

  void enqueue(PtrInterface::NotifieeConst* n);
  std::size_t pendingCount() const { return pending_.size(); }
  // Delivers the recorded notifications; false when there were none.
  bool deliverPending();

 private:
  Ptr<Activity> activity_;
  bool defer_ = false;
  std::deque<Ptr<PtrInterface::NotifieeConst>> pending_;
};

// The clock keeps its armed observers in a heap ordered by wake-up
// time (ties in registration order), so finding the next one costs nothing,
// arming, re-arming or taking one out costs O(log n), and a disarmed one is
// not in the heap at all.
class Clock : public PtrInterface {
 public:
  static constexpr AttributeId time_ = 0;

  // Each observer has its own wake-up time; it gets onTime once when the
  // clock's time reaches it (the wake-up time is disarmed first).
  class NotifieeConst : public NotifieeConstOf<Clock> {
   public:
    // Leaves the clock's list (and so its heap) while it is still whole.
    ~NotifieeConst() override;
    double timeMin() const { return timeMin_; }
    // Plus infinity (or a time that is not a number) disarms.
    void timeMinIs(double t);
    virtual void onTime() {}

   private:
    friend class Clock;
    static constexpr std::size_t notQueued = static_cast<std::size_t>(-1);
    double timeMin_ = 0.0;
    U64 order_ = 0;                 // registration order, for equal times
    U64 armed_ = 0;                 // when it was last put in place, in arms of its clock
    std::size_t slot_ = notQueued;  // its place in the clock's heap
  };
  class Notifiee : public NotifieeOf<Clock, NotifieeConst> {};

  explicit Clock(double time = 0.0) : time_value_(time) {}
  double time() const { return time_value_; }
  // Moves the time and tells each due observer, earliest wake-up first. An
  // observer armed during this pass (by another's onTime, or its own) is left
  // for the next pass, and the pass ends there, so that nothing fires out of
  // deadline order and a timer re-armed for a time already reached cannot
  // hold the pass for ever.
  void timeIs(double t);
  // The time moves without anyone being told: what fell due is told at the
  // next timeIs. For time that passed while the loop was blocked.
  void timePassedTo(double t) { time_value_ = t; }
  // The earliest armed wake-up time of a registered observer.
  double nextWakeUp() const;

  NotifierList* vexNotifierList() const override { return &notifiees_; }

 private:
  // The heap of armed registered observers, kept in step with the list.
  class WakeUps final : public NotifierList::Index {
   public:
    NotifieeConst* top() const { return heap_.empty() ? nullptr : heap_.front().n; }
    U64 arms() const { return arms_; }
    // Puts the observer where its wake-up time says, or takes it out when
    // it is disarmed.
    void place(NotifieeConst* n);
    void take(NotifieeConst* n);
    void onAppended(PtrInterface::NotifieeConst* n) override;
    void onRemoved(PtrInterface::NotifieeConst* n) override;

   private:
    // An armed observer with its wake-up time and registration order at
    // hand: sifting compares entries side by side in the heap's own array
    // instead of reaching into each observer, which with many chips' timers
    // would be a cache miss a step.
    struct Entry {
      double time;
      U64 order;
      NotifieeConst* n;
    };
    // Four children a node: half the depth of a binary heap, so a timer
    // that fires moves half as many entries on its way out.
    static constexpr std::size_t arity = 4;
    static bool earlier(const Entry& a, const Entry& b);
    void put(std::size_t slot, const Entry& e);
    void siftUp(std::size_t slot);
    void siftDown(std::size_t slot);
    std::vector<Entry> heap_;
    U64 registrations_ = 0;
    U64 arms_ = 0;
  };

  double time_value_;
  mutable WakeUps wakeUps_;
  mutable NotifierList notifiees_{&wakeUps_};
};

class FileDescriptor : public Entity {
 public:
  enum Attr : AttributeId { descriptor_ = 0, notifyOnReadable_, notifyOnWritable_, readableCount_, writableCount_ };

  class NotifieeConst : public NotifieeConstOf<FileDescriptor> {
   public:
    virtual void onDescriptor() {}
    virtual void onNotifyOnReadable() {}
    virtual void onNotifyOnWritable() {}
    virtual void onReadableCount() {}
    virtual void onWritableCount() {}
  };
  class Notifiee : public NotifieeOf<FileDescriptor, NotifieeConst> {};

  static VexType _fwkType;
  const VexType* fwkType() const override { return &_fwkType; }

  explicit FileDescriptor(Name name) : Entity(std::move(name)) {}
  ~FileDescriptor() override;

  int descriptor() const { return fd_; }
  // -1 for none. The descriptor is never closed here: its opener closes it.
  void descriptorIs(int fd);
  bool notifyOnReadable() const { return readable_; }
  void notifyOnReadableIs(bool on);
  bool notifyOnWritable() const { return writable_; }
  void notifyOnWritableIs(bool on);
  U32 readableCount() const { return readableCount_value_; }
  U32 writableCount() const { return writableCount_value_; }

  // Called by the loop when poll finds the descriptor ready.
  void readableCountInc();
  void writableCountInc();

 private:
  void update();
  int fd_ = -1;
  bool readable_ = false;
  bool writable_ = false;
  U32 readableCount_value_ = 0;
  U32 writableCount_value_ = 0;
};

class ActivityManager {
 public:
  static ActivityManager& instance();

  Ptr<Clock> clock() const { return clock_; }
  ActivitySm* defaultActivitySm() const { return defaultSm_.ptr(); }
  ActivitySm* current() const { return current_; }
  ActivitySm* activitySmFor(ActivityConfig* config);

  // Manual mode: time moves only when told. The host runs in real mode.
  bool manualMode() const { return manual_; }
  void manualModeIs(bool manual);

  // Work to run from the loop, in order, after the current handler returns.
  void post(std::function<void()> work);

  // One turn without sleeping: posted work, deferred notifications, ready
  // descriptors, due timers. False when nothing ran.
  bool runReady();
  // Runs turns until nothing more is ready or a stop is requested (bounded,
  // so a descriptor that stays ready cannot spin it forever). Returns the
  // number of turns that ran something.
  int runUntilIdle(int maxTurns = 1000);

  // How an advance of virtual time ended.
  enum class Advance : U8 { reached_, stopped_, stuck_ };
  // Manual mode: moves virtual time forward to `t`, waking each timer at its
  // own time and running what becomes ready on the way. Like a real-time run
  // it starts with no stop requested and ends early at stopRequested(). It
  // also ends, stuck, once maxTurnsAtOneInstant turns in a row ran without
  // the time moving: events due at one instant for ever would otherwise hold
  // it there silently.
  Advance advanceTo(double t);
  Advance advanceBy(double seconds) { return advanceTo(clock_->time() + seconds); }
  U64 maxTurnsAtOneInstant() const { return maxTurnsAtOneInstant_; }
  void maxTurnsAtOneInstantIs(U64 turns) { maxTurnsAtOneInstant_ = turns; }
  static constexpr U64 defaultMaxTurnsAtOneInstant = 100000;

  // The agent's thread was blocked outside the loop for `seconds` (a
  // blocking pause): in manual mode virtual time moves on by as much, in real
  // mode the clock reads the monotonic time again. Nobody is told here: what
  // fell due meanwhile runs from the loop afterwards, as after a real sleep.
  void blockedFor(double seconds);

  // Real mode: runs until stopRequested() or the given monotonic deadline.
  void run(double forSeconds = infinity);
  void stopIs(bool stop) { stop_ = stop; }
  bool stopRequested() const { return stop_; }

  void descriptorIs(FileDescriptor* fd, bool watched);

  // The wait the loop asks ppoll(2) for, to the nearest nanosecond (so a
  // timer due in 0.3 ms is not rounded up to a whole millisecond, as poll(2)
  // would): zero for none, at least a nanosecond for any wait above zero, at
  // most a minute (the loop works out the rest of a longer wait when it
  // wakes).
  static timespec pollTimeout(double waitSeconds);

 private:
  ActivityManager();
  bool runPosted();
  // One turn of runReady, the descriptors polled or not.
  bool runTurn(bool pollToo);
  // Turns until one runs nothing, a stop is requested or `maxTurns` ran;
  // gives the number that ran something.
  int runTurns(int maxTurns, bool pollToo);
  bool pollDescriptors(const timespec& timeout);
  double nextWakeUp() const;
  static double monotonicNow();

  friend class ActivitySm;
  Ptr<Clock> clock_;
  Ptr<ActivitySm> defaultSm_;
  ActivitySm* current_ = nullptr;
  std::vector<Ptr<ActivitySm>> activitySms_;
  std::deque<std::function<void()>> posted_;
  std::set<FileDescriptor*> descriptors_;
  std::vector<pollfd> pollFds_;
  std::vector<Ptr<FileDescriptor>> pollOwners_;
  bool polling_ = false;  // pollFds_ and pollOwners_ are in use
  bool manual_ = false;
  bool stop_ = false;
  U64 maxTurnsAtOneInstant_ = defaultMaxTurnsAtOneInstant;
};

inline ActivityManager* activityManager() { return &ActivityManager::instance(); }
// Seconds on the activity clock.
inline double now() { return activityManager()->clock()->time(); }

struct ActivityFacility {
  static Ptr<Clock> clock() { return activityManager()->clock(); }
};

}  // namespace Vex
