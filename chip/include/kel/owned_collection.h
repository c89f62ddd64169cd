// Owned keyed collections: an owner's collection of objects it made and
// holds, one entry per key. Each entry is a counted holder of one element
// (OwnedEntry); the holder's destructor runs what the owner does when an
// element leaves (a driver's notification switched off, a descriptor
// detached). A removed entry is out of the collection at once, but an
// iterator standing on it keeps it, so the element's removal runs when the
// iterator moves on.
//
// The collection notifies through the `notify` callable its mutators take:
// the owner's per-key notification walk, a no-op for owners nobody observes.
#pragma once

#include <utility>

#include "vex/collections.h"
#include "vex/ptr.h"

namespace Kel {

// A counted hold on an iterator's owner, which so outlives the walk and the
// entry it stands on (listed as the first base, it is let go last); not
// while the owner is being destroyed (at no references), as counting it
// again would destroy it a second time.
class OwnerHold {
 protected:
  explicit OwnerHold(const Vex::PtrInterface* owner) : owner_(owner && owner->references() ? owner : nullptr) {}

 private:
  Vex::Ptr<const Vex::PtrInterface> owner_;
};

template <class T>
class OwnedEntry : public Vex::PtrInterface {
 public:
  using Element = T;
  const Vex::Ptr<T>& element() const { return element_; }

 protected:
  template <class, class, class, class>
  friend class OwnedCollection;
  void elementIs(Vex::Ptr<T> element) { element_ = std::move(element); }
  // Clears the pointer, runs the removal on the element, hands it back.
  template <class Removal>
  Vex::Ptr<T> elementDel(Removal removal) {
    Vex::Ptr<T> old = std::move(element_);
    element_ = nullptr;
    if (old) removal(*old);
    return old;
  }

 private:
  Vex::Ptr<T> element_;
};

// Entry: an OwnedEntry<T> with `Key key() const`, the key it is filed
// under. It may still be incomplete where the collection is declared.
template <class Key, class T, class Entry, class Map = Vex::HashMap<Key, Vex::Ptr<Entry>>>
class OwnedCollection {
 public:
  using Element = T;
  using ElementPtr = Vex::Ptr<T>;
  using EntryPtr = Vex::Ptr<Entry>;

  const Map& map() const { return map_; }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  bool isMember(const Key& key) const { return map_.find(key) != nullptr; }

  EntryPtr entry(const Key& key) const {
    const EntryPtr* e = map_.find(key);
    return e ? *e : nullptr;
  }
  // The element filed under key, null when there is none.
  ElementPtr element(const Key& key) const {
    const EntryPtr* e = map_.find(key);
    return e ? (*e)->element() : nullptr;
  }

  // The instantiating setter: the element filed under key, or else the one
  // `make` (returning a filled entry) brings, filed under the entry's key.
  // "null ValidPtr" when either holds no element.
  template <class Make, class Notify>
  ElementPtr is(const Key& key, Make make, Notify notify) {
    if (const EntryPtr* e = map_.find(key)) return Vex::validPtr((*e)->element());
    return add(make(), notify);
  }
  // Files a filled entry under its key, replacing what was there.
  template <class Notify>
  ElementPtr add(EntryPtr entry, Notify notify) {
    Vex::validPtr(entry);
    ElementPtr element = Vex::validPtr(entry->element());
    const Key key = entry->key();
    map_.insert(key, std::move(entry));
    notify(key);
    return element;
  }

  // Takes the entry out and returns its element (null, and nothing told,
  // when there is none).
  // Observers are told while the element is still as it was; the removal
  // runs after, when the entry goes (or when an iterator holding it moves on).
  template <class Notify>
  ElementPtr del(const Key& key, Notify notify) {
    auto old = map_.erase(key);
    if (!old) return nullptr;
    EntryPtr entry = std::move(*old);
    ElementPtr element = entry->element();
    notify(key);
    return element;
  }

  // The non-instantiating setter, for a collection of values made elsewhere:
  // under the key of `element`, an entry holding that element stays as it
  // is, one holding another takes it, and without an entry `make` brings a
  // new one. Told unless nothing changed.
  template <class Make, class Notify>
  void set(const Key& key, const ElementPtr& element, Make make, Notify notify) {
    if (EntryPtr* e = map_.find(key)) {
      if ((*e)->element().ptr() == element.ptr()) return;
      (*e)->elementIs(element);
      notify(key);
      return;
    }
    add(make(), notify);
  }

  // Stands on one entry at a time, holding it; survives changes of the
  // collection between its steps and resumes after its current key.
  class IteratorConst {
   public:
    explicit IteratorConst(const OwnedCollection& c) : c_(&c), walk_(c.map_.walk()) { load(); }
    bool valid() const { return static_cast<bool>(entry_); }
    bool isMember(const Key& key) const { return c_->isMember(key); }
    const Key& key() const { return key_; }
    Entry* entry() const { return entry_.ptr(); }
    ElementPtr element() const { return entry_ ? entry_->element() : nullptr; }
    IteratorConst& operator++() {
      if (!walk_.done()) walk_.next();
      load();
      return *this;
    }

   private:
    void load() {
      entry_ = nullptr;
      for (; !walk_.done(); walk_.next()) {
        if (const EntryPtr* e = walk_.value()) {
          entry_ = *e;
          key_ = walk_.key();
          return;
        }
      }
    }
    const OwnedCollection* c_;
    typename Map::Walk walk_;
    EntryPtr entry_;
    Key key_{};
  };
  // Also holds the owner (see OwnerHold). An IteratorConst holds no owner:
  // it must not outlive its collection.
  class Iterator : private OwnerHold, public IteratorConst {
   public:
    Iterator(const OwnedCollection& c, const Vex::PtrInterface* owner) : OwnerHold(owner), IteratorConst(c) {}
  };

  template <class Notify>
  ElementPtr del(IteratorConst& it, Notify notify) {
    if (!it.valid()) return nullptr;
    return del(it.key(), notify);
  }
  template <class Notify>
  void delAll(const Vex::PtrInterface* owner, Notify notify) {
    for (Iterator it(*this, owner); it.valid(); ++it) del(it, notify);
  }

 private:
  Map map_;
};

}  // namespace Kel
