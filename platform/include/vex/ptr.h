// Counted objects of the framework. Every framework object carries its
// reference count and two flags beside it: notification active and marked for
// deletion. A plain object starts with one reference and notification off;
// observers (see notifiee.h) start with one reference and notification on.
// The creator's reference is adopted by Vex::Ptr::adopt / Vex::VFPtrInterface.
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>

#include "vex/base.h"

namespace Vex {

class VexType;
class ActivityConfig;
class ActivitySm;
class NotifierList;

// Identifier of an attribute as notifications carry it. -1 and -2 name the
// whole entity: -1 the entity as such, -2 several attributes at once.
using AttributeId = S32;
constexpr AttributeId wholeEntity_ = -1;
constexpr AttributeId severalAttributes_ = -2;
constexpr AttributeId noAttribute_ = -3;

class PtrInterface {
 public:
  class NotifieeConst;

  PtrInterface() = default;
  PtrInterface(const PtrInterface&) = delete;
  PtrInterface& operator=(const PtrInterface&) = delete;
  virtual ~PtrInterface() = default;

  virtual void hasNotificationActiveIs(bool active) { notificationActive_ = active; }
  bool hasNotificationActive() const { return notificationActive_; }

  // Called when the last reference goes, just before destruction.
  virtual void zeroReferencesIs(bool) {}
  virtual const VexType* fwkType() const { return nullptr; }

  void vexMarkedForDeletionIs(bool marked) { markedForDeletion_ = marked; }
  bool vexMarkedForDeletion() const { return markedForDeletion_; }

  // The observer list of a notifying object; null for objects nobody can watch.
  virtual NotifierList* vexNotifierList() const { return nullptr; }

  // The activity state machine that runs an activity; null: the default one.
  static ActivitySm* vexActivitySmFor(ActivityConfig* activity);

  U32 references() const { return refs_; }
  // Inline: every counted pointer copy comes here, so the plain count of a
  // single-threaded agent must cost no call.
  void newRef() const;
  void deleteRef() const;

 protected:
  bool notificationActive_ = false;
  bool markedForDeletion_ = false;

 private:
  // The last reference went: the zero-references hook, then destruction.
  void lastRefGone() const;
  mutable U32 refs_ = 1;
};

// Counted reference. Copying counts one more, destruction one less.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* p) : p_(p) { if (p_) p_->newRef(); }
  Ptr(const Ptr& o) : p_(o.p_) { if (p_) p_->newRef(); }
  Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(const Ptr<U>& o) : Ptr(o.ptr()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U>&& o) noexcept : p_(o.release()) {}
  ~Ptr() { if (p_) p_->deleteRef(); }

  Ptr& operator=(Ptr o) noexcept { std::swap(p_, o.p_); return *this; }

  // Takes over the creator's reference without counting another.
  static Ptr adopt(T* p) { Ptr r; r.p_ = p; return r; }
  T* release() { T* p = p_; p_ = nullptr; return p; }

  T* ptr() const { return p_; }
  T* operator->() const { assert(p_); return p_; }
  T& operator*() const { assert(p_); return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  friend bool operator==(const Ptr& a, const Ptr& b) { return a.p_ == b.p_; }
  friend bool operator==(const Ptr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T, class U>
Ptr<T> ptr_cast(const Ptr<U>& p) {
  return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}

// The framework's allocator: builds an object and hands out its first
// reference. Raises "null ValidPtr" if nothing results.
struct VFPtrInterface {
  // Counting is atomic only when this is set (the agent is single-threaded).
  static bool enableThreadSafePointers;

  template <class T, class... A>
  static Ptr<T> allocate(A&&... args) {
    T* p = new T(std::forward<A>(args)...);
    return Ptr<T>::adopt(p);
  }
};

inline void PtrInterface::newRef() const {
  if (VFPtrInterface::enableThreadSafePointers)
    __atomic_add_fetch(&refs_, 1, __ATOMIC_RELAXED);
  else
    ++refs_;
}

inline void PtrInterface::deleteRef() const {
  const U32 left = VFPtrInterface::enableThreadSafePointers ? __atomic_sub_fetch(&refs_, 1, __ATOMIC_ACQ_REL)
                                                            : --refs_;
  if (left == 0) lastRefGone();
}

// Raises the framework's range exception for a create that yielded nothing.
template <class T>
const Ptr<T>& validPtr(const Ptr<T>& p) {
  if (!p) throwRangeException("null ValidPtr");
  return p;
}

}  // namespace Vex
