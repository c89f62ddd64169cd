// The framework's collections.
//  - HashMap: a hash table that iterates in hash order. A walk holds its
//    current key, not a position, so entries may be added and removed under
//    it: the walk resumes after its current key.
//  - RbTreeMap: ascending keys, with the greatest-key-not-above search; its
//    walk, like the HashMap's, resumes after its current key.
//  - Array: fixed slots with an empty value and a change counter.
#pragma once

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "vex/base.h"

namespace Vex {

// A hash table whose buckets split the hash values into ranges by their top
// bits, each bucket's chain kept in (hash, key) order: the table as a whole
// is then in (hash, key) order whatever its size, so a walk can find the
// entry after any key, present or not, and growing the table keeps every
// walk's place. Finding, inserting and removing cost O(1) on average.
template <class K, class V, class Hash = std::hash<K>>
class HashMap {
  struct Node {
    std::size_t hash;
    K key;
    V value;
    Node* next;
  };
  static bool before(std::size_t ha, const K& a, std::size_t hb, const K& b) {
    return ha != hb ? ha < hb : a < b;
  }
  static constexpr unsigned hashBits = std::numeric_limits<std::size_t>::digits;
  static constexpr unsigned firstBucketBits = 3;

 public:
  HashMap() : buckets_(std::size_t{1} << firstBucketBits, nullptr), bucketBits_(firstBucketBits) {}
  ~HashMap() { clear(); }
  HashMap(const HashMap& o) : HashMap() {
    o.forEach([this](const K& k, const V& v) { insert(k, v); });
  }
  HashMap& operator=(const HashMap& o) {
    if (this != &o) {
      HashMap copy(o);
      swap(copy);
    }
    return *this;
  }
  HashMap(HashMap&& o) noexcept : HashMap() { swap(o); }
  HashMap& operator=(HashMap&& o) noexcept {
    swap(o);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const V* find(const K& k) const {
    const Node* n = findNode(Hash{}(k), k);
    return n ? &n->value : nullptr;
  }
  V* find(const K& k) {
    Node* n = findNode(Hash{}(k), k);
    return n ? &n->value : nullptr;
  }
  // Inserts or replaces; true when the key is new.
  bool insert(const K& k, V v) {
    const std::size_t h = Hash{}(k);
    Node** link = &buckets_[bucketOf(h)];
    while (*link && before((*link)->hash, (*link)->key, h, k)) link = &(*link)->next;
    if (*link && (*link)->hash == h && (*link)->key == k) {
      (*link)->value = std::move(v);
      return false;
    }
    *link = new Node{h, k, std::move(v), *link};
    if (++size_ > buckets_.size()) grow();
    return true;
  }
  // Removes and returns the value, if any.
  std::optional<V> erase(const K& k) {
    const std::size_t h = Hash{}(k);
    Node** link = &buckets_[bucketOf(h)];
    while (*link && before((*link)->hash, (*link)->key, h, k)) link = &(*link)->next;
    Node* n = *link;
    if (!n || n->hash != h || !(n->key == k)) return std::nullopt;
    *link = n->next;
    --size_;
    std::optional<V> v(std::move(n->value));
    delete n;
    return v;
  }
  void clear() {
    for (Node*& head : buckets_) {
      while (Node* n = head) {
        head = n->next;
        delete n;
      }
    }
    size_ = 0;
  }

  // A walk that survives changes of the map between its steps.
  class Walk {
   public:
    explicit Walk(const HashMap& m) : m_(&m) { land(m_->firstFrom(0)); }
    bool done() const { return !cur_.has_value(); }
    const K& key() const { return cur_->second; }
    // The current entry's value, null when it went away.
    const V* value() const {
      const Node* n = m_->findNode(cur_->first, cur_->second);
      return n ? &n->value : nullptr;
    }
    void next() { land(m_->after(cur_->first, cur_->second)); }

   private:
    void land(const Node* n) {
      if (n)
        cur_.emplace(n->hash, n->key);
      else
        cur_.reset();
    }
    const HashMap* m_;
    std::optional<std::pair<std::size_t, K>> cur_;
  };
  Walk walk() const { return Walk(*this); }

  template <class F>
  void forEach(F&& f) const {
    for (auto w = walk(); !w.done(); w.next())
      if (const V* v = w.value()) f(w.key(), *v);
  }

 private:
  std::size_t bucketOf(std::size_t h) const { return h >> (hashBits - bucketBits_); }
  const Node* findNode(std::size_t h, const K& k) const {
    const Node* n = buckets_[bucketOf(h)];
    while (n && before(n->hash, n->key, h, k)) n = n->next;
    return n && n->hash == h && n->key == k ? n : nullptr;
  }
  Node* findNode(std::size_t h, const K& k) {
    return const_cast<Node*>(static_cast<const HashMap*>(this)->findNode(h, k));
  }
  const Node* firstFrom(std::size_t bucket) const {
    for (; bucket < buckets_.size(); ++bucket)
      if (buckets_[bucket]) return buckets_[bucket];
    return nullptr;
  }
  // The first entry after (h, k) in the table's order; (h, k) need not be in it.
  const Node* after(std::size_t h, const K& k) const {
    const std::size_t bucket = bucketOf(h);
    for (const Node* n = buckets_[bucket]; n; n = n->next)
      if (before(h, k, n->hash, n->key)) return n;
    return firstFrom(bucket + 1);
  }
  // Each bucket splits in two by its next hash bit, keeping its order.
  void grow() {
    if (bucketBits_ + 1 >= hashBits) return;
    std::vector<Node*> wider(buckets_.size() * 2, nullptr);
    ++bucketBits_;
    std::vector<Node**> tails(wider.size());
    for (std::size_t i = 0; i < wider.size(); ++i) tails[i] = &wider[i];
    for (Node* head : buckets_) {
      while (Node* n = head) {
        head = n->next;
        n->next = nullptr;
        Node**& tail = tails[bucketOf(n->hash)];
        *tail = n;
        tail = &n->next;
      }
    }
    buckets_.swap(wider);
  }
  void swap(HashMap& o) noexcept {
    buckets_.swap(o.buckets_);
    std::swap(bucketBits_, o.bucketBits_);
    std::swap(size_, o.size_);
  }

  std::vector<Node*> buckets_;
  unsigned bucketBits_;
  std::size_t size_ = 0;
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
