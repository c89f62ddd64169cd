#include "vex/activity.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace Vex {

ActivitySm* PtrInterface::vexActivitySmFor(ActivityConfig* activity) {
  return ActivityManager::instance().activitySmFor(activity);
}

// ---- ActivitySm ----

bool ActivitySm::mustDefer() const { return defer_ || ActivityManager::instance().current() != this; }

void ActivitySm::enqueue(PtrInterface::NotifieeConst* n) {
  if (n->queued_) return;
  n->queued_ = true;
  pending_.emplace_back(n);
}

bool ActivitySm::deliverPending() {
  if (pending_.empty()) return false;
  // Whatever leaves this function, the previous delivering machine is back:
  // an exception out of onNotificationException must not leave us current.
  struct Restore {
    ActivitySm*& slot;
    ActivitySm* previous;
    ~Restore() { slot = previous; }
  } restore{ActivityManager::instance().current_, ActivityManager::instance().current_};
  restore.slot = this;
  // Only what is pending now: a notification recorded during delivery waits
  // for the next turn.
  std::size_t n = pending_.size();
  while (n-- > 0 && !pending_.empty()) {
    Ptr<PtrInterface::NotifieeConst> observer = std::move(pending_.front());
    pending_.pop_front();
    observer->queued_ = false;
    if (observer->references() == 1) continue;  // nobody else wants it any more
    // handleNotification takes the recorded id; a failure is reported with
    // the id the delivery was about.
    AttributeId id = observer->vexPendingAttribute();
    try {
      Expect guard(0);
      observer->handleNotification(activity_ ? activity_->config() : nullptr);
    } catch (...) {
      observer->onNotificationException(id);
    }
  }
  return true;
}

// ---- Clock ----

Clock::NotifieeConst::~NotifieeConst() {
  if (const Clock* clock = notifier()) clock->notifiees_.remove(this);
}

void Clock::NotifieeConst::timeMinIs(double t) {
  timeMin_ = t;
  const Clock* clock = notifier();
  if (clock && clock->notifiees_.contains(this)) clock->wakeUps_.place(this);
}

bool Clock::WakeUps::earlier(const Entry& a, const Entry& b) {
  return a.time < b.time || (a.time == b.time && a.order < b.order);
}

void Clock::WakeUps::put(std::size_t slot, const Entry& e) {
  heap_[slot] = e;
  e.n->slot_ = slot;
}

void Clock::WakeUps::siftUp(std::size_t slot) {
  const Entry e = heap_[slot];
  while (slot > 0) {
    const std::size_t parent = (slot - 1) / arity;
    if (!earlier(e, heap_[parent])) break;
    put(slot, heap_[parent]);
    slot = parent;
  }
  put(slot, e);
}

void Clock::WakeUps::siftDown(std::size_t slot) {
  const Entry e = heap_[slot];
  for (;;) {
    const std::size_t first = arity * slot + 1;
    if (first >= heap_.size()) break;
    // The earliest of the children, which sit side by side.
    std::size_t child = first;
    const std::size_t end = std::min(first + arity, heap_.size());
    for (std::size_t c = first + 1; c < end; ++c)
      if (earlier(heap_[c], heap_[child])) child = c;
    if (!earlier(heap_[child], e)) break;
    put(slot, heap_[child]);
    slot = child;
  }
  put(slot, e);
}

void Clock::WakeUps::place(NotifieeConst* n) {
  // Not below infinity: disarmed, and a time that is not a number is too.
  if (!(n->timeMin_ < infinity)) {
    take(n);
    return;
  }
  n->armed_ = ++arms_;
  if (n->slot_ == NotifieeConst::notQueued) {
    heap_.push_back(Entry{n->timeMin_, n->order_, n});
    siftUp(heap_.size() - 1);
    return;
  }
  // Armed again for the time it had (a bus re-arming for the outcome it
  // already waits for): its place stays right.
  if (heap_[n->slot_].time == n->timeMin_) return;
  heap_[n->slot_].time = n->timeMin_;
  siftUp(n->slot_);
  siftDown(n->slot_);
}

void Clock::WakeUps::take(NotifieeConst* n) {
  const std::size_t slot = n->slot_;
  if (slot == NotifieeConst::notQueued) return;
  n->slot_ = NotifieeConst::notQueued;
  const Entry last = heap_.back();
  heap_.pop_back();
  if (last.n == n) return;
  put(slot, last);
  siftUp(slot);
  siftDown(last.n->slot_);
}

void Clock::WakeUps::onAppended(PtrInterface::NotifieeConst* n) {
  auto* c = static_cast<NotifieeConst*>(n);
  c->order_ = ++registrations_;
  place(c);
}

void Clock::WakeUps::onRemoved(PtrInterface::NotifieeConst* n) { take(static_cast<NotifieeConst*>(n)); }

double Clock::nextWakeUp() const {
  const NotifieeConst* n = wakeUps_.top();
  return n ? n->timeMin_ : infinity;
}

void Clock::timeIs(double t) {
  time_value_ = t;
  const U64 passStart = wakeUps_.arms();
  while (NotifieeConst* c = wakeUps_.top()) {
    if (!(c->timeMin_ <= t) || c->armed_ > passStart) break;
    if (c->references() == 0) {
      // Being destroyed (its destructor may be what moved us): counting it
      // again would destroy it a second time, so it only leaves the heap.
      c->timeMin_ = infinity;
      wakeUps_.take(c);
      continue;
    }
    Ptr<NotifieeConst> hold(c);
    c->timeMinIs(infinity);
    try {
      Expect guard(0);
      c->onTime();
    } catch (...) {
      c->onNotificationException(time_);
    }
  }
}

// ---- FileDescriptor ----

VexType FileDescriptor::_fwkType(
    "Vex::FileDescriptor", {"descriptor", "notifyOnReadable", "notifyOnWritable", "readableCount", "writableCount"},
    [](const Name& n) -> Ptr<Entity> { return VFPtrInterface::allocate<FileDescriptor>(n); });

FileDescriptor::~FileDescriptor() { ActivityManager::instance().descriptorIs(this, false); }

void FileDescriptor::update() {
  ActivityManager::instance().descriptorIs(this, fd_ >= 0 && (readable_ || writable_));
}

void FileDescriptor::descriptorIs(int fd) {
  if (fd < 0) fd = -1;
  if (fd == fd_) return;
  fd_ = fd;
  update();
  notify<NotifieeConst>(descriptor_, [](NotifieeConst* n) { n->onDescriptor(); });
}

void FileDescriptor::notifyOnReadableIs(bool on) {
  if (on == readable_) return;
  readable_ = on;
  update();
  notify<NotifieeConst>(notifyOnReadable_, [](NotifieeConst* n) { n->onNotifyOnReadable(); });
}

void FileDescriptor::notifyOnWritableIs(bool on) {
  if (on == writable_) return;
  writable_ = on;
  update();
  notify<NotifieeConst>(notifyOnWritable_, [](NotifieeConst* n) { n->onNotifyOnWritable(); });
}

void FileDescriptor::readableCountInc() {
  ++readableCount_value_;
  notify<NotifieeConst>(readableCount_, [](NotifieeConst* n) { n->onReadableCount(); });
}

void FileDescriptor::writableCountInc() {
  ++writableCount_value_;
  notify<NotifieeConst>(writableCount_, [](NotifieeConst* n) { n->onWritableCount(); });
}

// ---- ActivityManager ----

ActivityManager& ActivityManager::instance() {
  static ActivityManager* manager = new ActivityManager();  // lives to process exit
  return *manager;
}

ActivityManager::ActivityManager() {
  auto config = VFPtrInterface::allocate<ActivityConfig>("default");
  auto activity = VFPtrInterface::allocate<Activity>(config);
  defaultSm_ = VFPtrInterface::allocate<ActivitySm>(activity);
  activitySms_.push_back(defaultSm_);
  current_ = defaultSm_.ptr();
  clock_ = VFPtrInterface::allocate<Clock>(monotonicNow());
}

double ActivityManager::monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

ActivitySm* ActivityManager::activitySmFor(ActivityConfig* config) {
  if (!config) return defaultSm_.ptr();
  for (auto& sm : activitySms_)
    if (sm->activity() && sm->activity()->config() == config) return sm.ptr();
  auto activity = VFPtrInterface::allocate<Activity>(Ptr<ActivityConfig>(config));
  auto sm = VFPtrInterface::allocate<ActivitySm>(activity);
  activitySms_.push_back(sm);
  return sm.ptr();
}

void ActivityManager::manualModeIs(bool manual) {
  manual_ = manual;
  if (!manual) clock_->timeIs(std::max(clock_->time(), monotonicNow()));
}

void ActivityManager::blockedFor(double seconds) {
  if (!manual_) {
    clock_->timePassedTo(std::max(clock_->time(), monotonicNow()));
    return;
  }
  if (seconds > 0 && std::isfinite(seconds)) clock_->timePassedTo(clock_->time() + seconds);
}

void ActivityManager::post(std::function<void()> work) { posted_.push_back(std::move(work)); }

void ActivityManager::descriptorIs(FileDescriptor* fd, bool watched) {
  if (watched)
    descriptors_.insert(fd);
  else
    descriptors_.erase(fd);
}

bool ActivityManager::runPosted() {
  if (posted_.empty()) return false;
  std::size_t n = posted_.size();
  while (n-- > 0 && !posted_.empty()) {
    auto work = std::move(posted_.front());
    posted_.pop_front();
    work();
  }
  return true;
}

bool ActivityManager::pollDescriptors(const timespec& timeout) {
  if (descriptors_.empty() && timeout.tv_sec == 0 && timeout.tv_nsec == 0) return false;
  // Kept from turn to turn, so that a turn allocates nothing; a handler
  // below may poll again (a nested run), so this pass works on its own copy
  // only when the lists are already taken.
  std::vector<pollfd> ownFds;
  std::vector<Ptr<FileDescriptor>> ownOwners;
  const bool nested = polling_;
  std::vector<pollfd>& fds = nested ? ownFds : pollFds_;
  std::vector<Ptr<FileDescriptor>>& owners = nested ? ownOwners : pollOwners_;
  struct Taken {
    bool& flag;
    bool was;
    std::vector<Ptr<FileDescriptor>>& owners;
    ~Taken() {
      owners.clear();
      flag = was;
    }
  } taken{polling_, nested, owners};
  polling_ = true;
  fds.clear();
  owners.clear();
  for (FileDescriptor* fd : descriptors_) {
    short events = 0;
    if (fd->notifyOnReadable()) events |= POLLIN;
    if (fd->notifyOnWritable()) events |= POLLOUT;
    fds.push_back(pollfd{fd->descriptor(), events, 0});
    owners.emplace_back(fd);
  }
  int n = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
  if (n <= 0) return false;
  bool ran = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    FileDescriptor* fd = owners[i].ptr();
    short re = fds[i].revents;
    if (re == 0) continue;
    if (re & POLLNVAL) {
      // Not an open descriptor: stop watching it rather than spin on it.
      descriptorIs(fd, false);
      continue;
    }
    // A handler earlier in this pass may have changed what is watched.
    if (!descriptors_.count(fd) || fd->descriptor() != fds[i].fd) continue;
    if ((re & (POLLIN | POLLHUP | POLLERR)) && fd->notifyOnReadable()) {
      fd->readableCountInc();
      ran = true;
    }
    if ((re & (POLLOUT | POLLERR)) && fd->notifyOnWritable() && descriptors_.count(fd)) {
      fd->writableCountInc();
      ran = true;
    }
  }
  return ran;
}

double ActivityManager::nextWakeUp() const { return clock_->nextWakeUp(); }

bool ActivityManager::runReady() { return runTurn(true); }

bool ActivityManager::runTurn(bool pollToo) {
  bool ran = runPosted();
  for (std::size_t i = 0; i < activitySms_.size(); ++i) {
    Ptr<ActivitySm> sm = activitySms_[i];
    if (!sm->deferDelivery()) ran = sm->deliverPending() || ran;
  }
  if (pollToo) ran = pollDescriptors(timespec{0, 0}) || ran;
  double t = manual_ ? clock_->time() : std::max(clock_->time(), monotonicNow());
  if (nextWakeUp() <= t || t != clock_->time()) {
    bool due = nextWakeUp() <= t;
    clock_->timeIs(t);
    ran = due || ran;
  }
  return ran;
}

int ActivityManager::runUntilIdle(int maxTurns) { return runTurns(maxTurns, true); }

int ActivityManager::runTurns(int maxTurns, bool pollToo) {
  int turns = 0;
  while (turns < maxTurns && !stop_ && runTurn(pollToo)) ++turns;
  return turns;
}

ActivityManager::Advance ActivityManager::advanceTo(double t) {
  stop_ = false;
  double instant = clock_->time();
  U64 turnsHere = 0;
  // Counts turns that ran; true once the bound at one instant is spent.
  auto spent = [&](int turns) {
    if (clock_->time() != instant) {
      instant = clock_->time();
      turnsHere = 0;
    }
    turnsHere += static_cast<U64>(turns);
    return turnsHere >= maxTurnsAtOneInstant_;
  };
  // What a pass runs before it looks at the clock again.
  constexpr int turnsPerPass = 1000;
  for (;;) {
    const int turns = runUntilIdle(turnsPerPass);
    if (stop_) return Advance::stopped_;
    if (spent(turns)) return Advance::stuck_;
    // The pass ran out of turns with work still ready (a long chain of
    // outcomes reported at once): that work runs before time moves on.
    if (turns == turnsPerPass) continue;
    const double w = nextWakeUp();
    if (!(w <= t)) break;
    clock_->timeIs(std::max(w, clock_->time()));
    if (spent(1)) return Advance::stuck_;
  }
  // The pass just found nothing ready at this instant: only moving on to
  // `t` can make more work.
  if (t > clock_->time()) {
    clock_->timeIs(t);
    runUntilIdle();
  }
  return stop_ ? Advance::stopped_ : Advance::reached_;
}

timespec ActivityManager::pollTimeout(double waitSeconds) {
  constexpr double longest = 60.0;
  constexpr long perSecond = 1000000000L;
  if (waitSeconds <= 0) return timespec{0, 0};
  // Also what nothing armed (an infinite wait) and a wait that is not a
  // number come to: a minute, so the deadline is still checked now and then.
  if (!(waitSeconds < longest)) return timespec{static_cast<time_t>(longest), 0};
  const auto ns = std::max(1LL, std::llround(waitSeconds * static_cast<double>(perSecond)));
  return timespec{static_cast<time_t>(ns / perSecond), static_cast<long>(ns % perSecond)};
}

void ActivityManager::run(double forSeconds) {
  double deadline = monotonicNow() + forSeconds;
  stop_ = false;
  while (!stop_) {
    // The descriptors are polled once a round, below: a poll in every turn
    // as well would cost a system call a turn and find what that one finds.
    runTurns(64, false);
    if (stop_) break;
    double nowT = monotonicNow();
    if (nowT >= deadline) break;
    pollDescriptors(posted_.empty() ? pollTimeout(std::min(nextWakeUp(), deadline) - nowT) : timespec{0, 0});
  }
}

}  // namespace Vex
