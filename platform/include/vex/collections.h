// The framework's collections.
//  - HashMap: iterates in hash order. A walk holds its current key, not a
//    position, so entries may be added and removed under it: the walk resumes
//    after its current key.
//  - RbTreeMap: ascending keys, with the greatest-key-not-above search; its
//    walk, like the HashMap's, resumes after its current key.
//  - Array: fixed slots with an empty value and a change counter.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>

#include "vex/base.h"

namespace Vex {

template <class K, class V, class Hash = std::hash<K>>
class HashMap {
  struct Key {
    std::size_t hash;
    K key;
    friend bool operator<(const Key& a, const Key& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.key < b.key;
    }
  };
  using Map = std::map<Key, V>;

 public:
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  const V* find(const K& k) const {
    auto it = map_.find(keyOf(k));
    return it == map_.end() ? nullptr : &it->second;
  }
  V* find(const K& k) {
    auto it = map_.find(keyOf(k));
    return it == map_.end() ? nullptr : &it->second;
  }
  // Inserts or replaces; true when the key is new.
  bool insert(const K& k, V v) {
    auto [it, added] = map_.insert_or_assign(keyOf(k), std::move(v));
    (void)it;
    return added;
  }
  // Removes and returns the value, if any.
  std::optional<V> erase(const K& k) {
    auto it = map_.find(keyOf(k));
    if (it == map_.end()) return std::nullopt;
    V v = std::move(it->second);
    map_.erase(it);
    return v;
  }

  // A walk that survives changes of the map between its steps.
  class Walk {
   public:
    explicit Walk(const HashMap& m) : m_(&m) {
      auto it = m_->map_.begin();
      if (it != m_->map_.end()) cur_ = it->first;
    }
    bool done() const { return !cur_.has_value(); }
    const K& key() const { return cur_->key; }
    // The current entry's value, null when it went away.
    const V* value() const {
      auto it = m_->map_.find(*cur_);
      return it == m_->map_.end() ? nullptr : &it->second;
    }
    void next() {
      auto it = m_->map_.upper_bound(*cur_);
      if (it == m_->map_.end())
        cur_.reset();
      else
        cur_ = it->first;
    }

   private:
    const HashMap* m_;
    std::optional<Key> cur_;
  };
  Walk walk() const { return Walk(*this); }

  template <class F>
  void forEach(F&& f) const {
    for (auto w = walk(); !w.done(); w.next())
      if (const V* v = w.value()) f(w.key(), *v);
  }

 private:
  static Key keyOf(const K& k) { return Key{Hash{}(k), k}; }
  Map map_;
};

template <class K, class V>
class RbTreeMap {
 public:
  using Map = std::map<K, V>;
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const V* find(const K& k) const {
    auto it = map_.find(k);
    return it == map_.end() ? nullptr : &it->second;
  }
  V* find(const K& k) {
    auto it = map_.find(k);
    return it == map_.end() ? nullptr : &it->second;
  }
  bool insert(const K& k, V v) { return map_.insert_or_assign(k, std::move(v)).second; }
  std::optional<V> erase(const K& k) {
    auto it = map_.find(k);
    if (it == map_.end()) return std::nullopt;
    V v = std::move(it->second);
    map_.erase(it);
    return v;
  }
  // The entry with the greatest key not above k, if any.
  const std::pair<const K, V>* greatestNotAbove(const K& k) const {
    auto it = map_.upper_bound(k);
    if (it == map_.begin()) return nullptr;
    --it;
    return &*it;
  }
  const std::pair<const K, V>* first() const { return map_.empty() ? nullptr : &*map_.begin(); }
  const Map& map() const { return map_; }

  class Walk {
   public:
    explicit Walk(const RbTreeMap& m) : m_(&m) {
      if (!m_->map_.empty()) cur_ = m_->map_.begin()->first;
    }
    bool done() const { return !cur_.has_value(); }
    const K& key() const { return *cur_; }
    const V* value() const { return m_->find(*cur_); }
    void next() {
      auto it = m_->map_.upper_bound(*cur_);
      if (it == m_->map_.end())
        cur_.reset();
      else
        cur_ = it->first;
    }

   private:
    const RbTreeMap* m_;
    std::optional<K> cur_;
  };
  Walk walk() const { return Walk(*this); }
  void clear() { map_.clear(); }

 private:
  Map map_;
};

// Fixed array of N slots indexed by Index (anything with a value() that is a
// slot number below N). A slot holding Empty counts as empty.
template <class T, class Index, std::size_t N, T Empty>
class Array {
 public:
  Array() { slots_.fill(Empty); }
  static constexpr std::size_t size() { return N; }
  const T& operator[](const Index& i) const { return slots_[static_cast<std::size_t>(i.value())]; }
  const T& at(std::size_t slot) const { return slots_[slot]; }
  T* data() { return slots_.data(); }
  const T* data() const { return slots_.data(); }
  U32 changeCount() const { return changes_; }

  // Stores v; false when the slot already held it.
  bool set(const Index& i, T v) {
    T& s = slots_[static_cast<std::size_t>(i.value())];
    if (s == v) return false;
    s = v;
    ++changes_;
    return true;
  }

  // Iteration over slot positions; past the last slot it stands on none.
  class IteratorConst {
   public:
    explicit IteratorConst(const Array* a, std::size_t slot = 0) : a_(a), slot_(slot) {}
    bool valid() const { return slot_ < N; }
    std::size_t slot() const { return slot_; }
    const T& value() const { return a_->slots_[slot_]; }
    IteratorConst& operator++() { if (slot_ < N) ++slot_; return *this; }

   protected:
    const Array* a_;
    std::size_t slot_;
  };
  class Iterator : public IteratorConst {
   public:
    explicit Iterator(Array* a, std::size_t slot = 0) : IteratorConst(a, slot) {}
  };

 private:
  std::array<T, N> slots_;
  U32 changes_ = 1;
};

}  // namespace Vex
