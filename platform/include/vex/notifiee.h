// Observers of framework objects. A notifying object owns a NotifierList; an
// observer (a PtrInterface::NotifieeConst) is linked into it while it is
// registered and has that object as its notifier. The list holds no counted
// references: an observer lives as long as its own holders keep it.
//
// Notification walks run over a snapshot of the list, so observers may
// register, unregister or release one another while they are being told; a
// short list's snapshot is kept on the stack.
#pragma once

#include <vector>

#include "vex/ptr.h"

namespace Vex {

class ActivitySm;

// Guards one observer call; the exception id says what the call was about.
class Expect {
 public:
  explicit Expect(S32 exceptionId) : id_(exceptionId) { ++depth_; }
  ~Expect() { --depth_; }
  Expect(const Expect&) = delete;
  Expect& operator=(const Expect&) = delete;
  S32 exceptionId() const { return id_; }
  static int depth() { return depth_; }

 private:
  S32 id_;
  // Initial-exec: the platform library is loaded with the program, never
  // opened later, so its thread-local block is in place from the start and
  // every guard spares the lookup of a general thread-local access.
  static thread_local int depth_ __attribute__((tls_model("initial-exec")));
};

// Doubly linked, and each observer knows the list it is in, so that taking
// one out of a long list is as cheap as putting it in.
class NotifierList {
 public:
  // Something that keeps its own order of the list's observers (the clock's
  // wake-up order) and so must hear of each one coming and going.
  class Index {
   public:
    virtual void onAppended(PtrInterface::NotifieeConst* n) = 0;
    virtual void onRemoved(PtrInterface::NotifieeConst* n) = 0;

   protected:
    ~Index() = default;
  };

  NotifierList() = default;
  explicit NotifierList(Index* index) : index_(index) {}
  NotifierList(const NotifierList&) = delete;
  NotifierList& operator=(const NotifierList&) = delete;

  PtrInterface::NotifieeConst* head() const { return head_; }
  static PtrInterface::NotifieeConst* next(const PtrInterface::NotifieeConst* n);
  U32 count() const { return count_; }
  U32 changeCount() const { return changeCount_; }
  bool contains(const PtrInterface::NotifieeConst* n) const;

  void append(PtrInterface::NotifieeConst* n);
  // False when n was not in the list.
  bool remove(PtrInterface::NotifieeConst* n);
  // Takes every observer out of the list, leaving their registered flags.
  void clear();

  // Calls `call(observer)` on each registered observer, in registration order,
  // over a snapshot; see PtrInterface::NotifieeConst for the rules.
  template <class N, class F>
  void notify(AttributeId id, F&& call) const;

 private:
  // Tells each observer of the snapshot [begin, end), letting each go after.
  template <class N, class F>
  static void tell(AttributeId id, Ptr<PtrInterface::NotifieeConst>* begin, Ptr<PtrInterface::NotifieeConst>* end,
                   F& call);

  PtrInterface::NotifieeConst* head_ = nullptr;
  PtrInterface::NotifieeConst* tail_ = nullptr;
  Index* index_ = nullptr;
  U32 count_ = 0;
  U32 changeCount_ = 0;
};

class PtrInterface::NotifieeConst : public PtrInterface {
 public:
  NotifieeConst() { notificationActive_ = true; }
  ~NotifieeConst() override;

  const PtrInterface* notifier() const { return notifier_.ptr(); }
  // Points the observer at an object without running any reaction; a
  // registered observer moves from the old object's list to the new one's.
  virtual void notifierIs(const Ptr<const PtrInterface>& notifier);

  bool isRegisteredNotifiee() const { return registered_; }
  virtual void isRegisteredNotifieeIs(bool registered) const;

  // Switching notification off takes the observer out of its notifier's list
  // and remembers whether it was in; switching on puts it back if it was.
  void hasNotificationActiveIs(bool active) override;
  bool registeredWhenSwitchedOff() const { return registeredWhenOff_; }

  // What an on-method threw comes back here, with the attribute's id.
  virtual void onNotificationException(AttributeId) {}
  virtual void onZeroReferences() {}

  // Deferred delivery. An on-method first asks vexOnAttribute: on true the
  // notification is recorded and handleNotification runs later from the
  // activity loop, in the activity this observer is bound to.
  bool vexOnAttribute(AttributeId id) const;
  bool vexOnAttribute(AttributeId id, const Name& key) const;
  virtual void handleNotification(ActivityConfig* activity);
  // Default handling of a deferred notification that no reaction took; the
  // flag says whether it was about the whole object.
  void handleDefault(ActivityConfig* activity, AttributeId id, bool wholeObject);
  // Hands a notification recorded while a deferred one was being delivered to
  // the given activity's next loop turn.
  void redispatch(ActivitySm* activitySm);
  virtual ActivitySm* actsm() const { return nullptr; }

  AttributeId vexPendingAttribute() const { return pendingAttribute_; }
  void vexPendingAttributeIs(AttributeId id) const { pendingAttribute_ = id; }
  const Name& vexPendingKey() const { return pendingKey_; }
  U8 vexPendingKeyCount() const { return pendingKeyCount_; }
  void vexPendingKeyClear() const { pendingKey_ = Name(); pendingKeyCount_ = 0; }
  // How often handleDefault ran, and with which last arguments (for tests).
  U32 defaultHandled() const { return defaultHandled_; }
  bool lastDefaultWholeObject() const { return lastDefaultWholeObject_; }

  bool uncountedNotifier() const { return uncounted_; }

 protected:
  // Links the observer to a notifier without the virtual re-pointing.
  void baseNotifierIs(const Ptr<const PtrInterface>& notifier);

 private:
  friend class NotifierList;
  friend class ActivitySm;
  // A name no observer is likely to use itself: a private member hides
  // same-named functions of the observer's own scope.
  bool vexRecordDeferred(AttributeId id, const Name* key) const;

  Ptr<const PtrInterface> notifier_;
  mutable NotifieeConst* next_ = nullptr;
  mutable NotifieeConst* prev_ = nullptr;
  mutable const NotifierList* list_ = nullptr;  // the list it is in, if any
  mutable bool registered_ = false;
  bool registeredWhenOff_ = false;
  bool uncounted_ = false;
  mutable bool queued_ = false;
  mutable AttributeId pendingAttribute_ = noAttribute_;
  mutable Name pendingKey_;
  mutable U8 pendingKeyCount_ = 0;
  U32 defaultHandled_ = 0;
  bool lastDefaultWholeObject_ = false;
};

inline PtrInterface::NotifieeConst* NotifierList::next(const PtrInterface::NotifieeConst* n) { return n->next_; }
inline bool NotifierList::contains(const PtrInterface::NotifieeConst* n) const { return n->list_ == this; }

template <class N, class F>
void NotifierList::notify(AttributeId id, F&& call) const {
  if (count_ == 0) return;
  // Most lists hold one observer or a few: their snapshot stays on the
  // stack, so that a walk allocates nothing.
  constexpr U32 onStack = 4;
  if (count_ <= onStack) {
    Ptr<PtrInterface::NotifieeConst> snapshot[onStack];
    Ptr<PtrInterface::NotifieeConst>* end = snapshot;
    for (auto* n = head_; n; n = n->next_) {
      // At no references it is being destroyed (its destructor may be what
      // changed us): counting it again would destroy it a second time.
      if (n->references() != 0) *end++ = Ptr<PtrInterface::NotifieeConst>(n);
    }
    tell<N>(id, snapshot, end, call);
    return;
  }
  std::vector<Ptr<PtrInterface::NotifieeConst>> snapshot;
  snapshot.reserve(count_);
  for (auto* n = head_; n; n = n->next_) {
    if (n->references() != 0) snapshot.emplace_back(n);
  }
  tell<N>(id, snapshot.data(), snapshot.data() + snapshot.size(), call);
}

template <class N, class F>
void NotifierList::tell(AttributeId id, Ptr<PtrInterface::NotifieeConst>* begin,
                        Ptr<PtrInterface::NotifieeConst>* end, F& call) {
  for (auto* at = begin; at != end; ++at) {
    auto& n = *at;
    // Only the snapshot still holds it: all its other holders let it go
    // during this walk, so it is not told.
    if (n->references() == 1) {
      n = nullptr;
      continue;
    }
    try {
      Expect guard(0);
      call(static_cast<N*>(n.ptr()));
    } catch (...) {
      n->onNotificationException(id);
    }
    n = nullptr;
  }
}

}  // namespace Vex
