/*
 * Ties observers to the objects they watch through a doubly linked list whose links live in the
 * observers themselves. A registered observer sits in the list of its notifier, if that notifier
 * has one, and changing the notifier, the registration or the active flag moves it in or out. When
 * the activity calls for deferral, a change is only noted on the observer, which is queued;
 * handleNotification later hands the note to handleDefault.
 */
#include "vex/notifiee.h"

#include <cassert>

#include "vex/activity.h"

namespace Vex {

thread_local int Expect::depth_ = 0;

void NotifierList::append(PtrInterface::NotifieeConst* n) {
  assert(!n->list_ && "an observer is in one list at a time");
  n->next_ = nullptr;
  n->prev_ = tail_;
  n->list_ = this;
  if (tail_)
    tail_->next_ = n;
  else
    head_ = n;
  tail_ = n;
  ++count_;
  ++changeCount_;
  if (index_) index_->onAppended(n);
}

bool NotifierList::remove(PtrInterface::NotifieeConst* n) {
  if (!contains(n)) return false;
  // The index hears of a removal while the links are still whole, and of an append only once they
  // are.
  if (index_) index_->onRemoved(n);
  if (n->prev_)
    n->prev_->next_ = n->next_;
  else
    head_ = n->next_;
  if (n->next_)
    n->next_->prev_ = n->prev_;
  else
    tail_ = n->prev_;
  n->next_ = n->prev_ = nullptr;
  n->list_ = nullptr;
  --count_;
  // Additions and removals both move this on, so an append followed by a remove leaves count_ as
  // it was but changeCount_ two higher.
  ++changeCount_;
  return true;
}

void NotifierList::clear() {
  while (head_) remove(head_);
}

PtrInterface::NotifieeConst::~NotifieeConst() {
  // Never leave a destroyed observer in a list, marked for deletion or not.
  if (notifier_ && registered_) {
    if (auto* list = notifier_->vexNotifierList()) list->remove(this);
  }
}

void PtrInterface::NotifieeConst::notifierIs(const Ptr<const PtrInterface>& notifier) {
  baseNotifierIs(notifier);
}

void PtrInterface::NotifieeConst::baseNotifierIs(const Ptr<const PtrInterface>& notifier) {
  if (notifier.ptr() == notifier_.ptr()) return;
  // Holds the previous notifier until the observer has left its list, since the assignment below
  // may drop the last other reference.
  Ptr<const PtrInterface> old = notifier_;
  notifier_ = notifier;
  if (!registered_) return;
  if (old)
    if (auto* list = old->vexNotifierList()) list->remove(this);
  if (notifier_)
    if (auto* list = notifier_->vexNotifierList()) list->append(this);
}

void PtrInterface::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {
  if (registered == registered_) return;
  // Stored even without a notifier, so that baseNotifierIs can append the observer once it gets
  // one.
  registered_ = registered;
  if (!notifier_) return;
  auto* list = notifier_->vexNotifierList();
  if (!list) return;
  auto* self = const_cast<NotifieeConst*>(this);
  if (registered)
    list->append(self);
  else
    list->remove(self);
}

void PtrInterface::NotifieeConst::hasNotificationActiveIs(bool active) {
  if (active == notificationActive_) return;
  if (!active) {
    notificationActive_ = false;
    // An observer that was unregistered before being switched off stays so when switched on again.
    registeredWhenOff_ = registered_;
    isRegisteredNotifieeIs(false);
  } else {
    notificationActive_ = true;
    if (registeredWhenOff_) isRegisteredNotifieeIs(true);
  }
}

bool PtrInterface::NotifieeConst::vexRecordDeferred(AttributeId id, const Name* key) const {
  ActivitySm* sm = actsm();
  if (!sm) return false;
  if (!sm->mustDefer()) return false;
  // One id repeated stays that id; a second, different one turns the note into severalAttributes_.
  if (pendingAttribute_ == noAttribute_) {
    pendingAttribute_ = id;
  } else if (pendingAttribute_ != id) {
    pendingAttribute_ = severalAttributes_;
  }
  if (key) {
    // Counts changes of key, not distinct keys: A, A, B gives 2 but A, B, A gives 3. The count
    // stops at 255.
    if (pendingKeyCount_ == 0 || !(pendingKey_ == *key)) {
      if (pendingKeyCount_ < 255) ++pendingKeyCount_;
      pendingKey_ = *key;
    }
  }
  sm->enqueue(const_cast<NotifieeConst*>(this));
  return true;
}

bool PtrInterface::NotifieeConst::vexOnAttribute(AttributeId id) const { return vexRecordDeferred(id, nullptr); }

bool PtrInterface::NotifieeConst::vexOnAttribute(AttributeId id, const Name& key) const { return vexRecordDeferred(id, &key); }

void PtrInterface::NotifieeConst::handleNotification(ActivityConfig* activity) {
  // Taken and reset before the handler runs, so a change recorded during handleDefault is kept for
  // the next delivery.
  AttributeId id = pendingAttribute_;
  pendingAttribute_ = noAttribute_;
  // The recorded keys belong to this delivery; the next one counts afresh.
  vexPendingKeyClear();
  handleDefault(activity, id, id == wholeEntity_);
}

void PtrInterface::NotifieeConst::handleDefault(ActivityConfig*, AttributeId, bool wholeObject) {
  ++defaultHandled_;
  lastDefaultWholeObject_ = wholeObject;
}

void PtrInterface::NotifieeConst::redispatch(ActivitySm* activitySm) {
  if (pendingAttribute_ == noAttribute_) return;
  ActivitySm* sm = activitySm ? activitySm : PtrInterface::vexActivitySmFor(nullptr);
  sm->enqueue(this);
}

}  // namespace Vex
