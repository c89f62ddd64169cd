// The framework's collections.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vex/collections.h"

namespace {

// Hash order equals numeric order, so a test can tell what lies behind and
// what lies ahead of a walk.
struct IdentityHash {
  std::size_t operator()(int k) const { return static_cast<std::size_t>(k); }
};
using Ordered = Vex::HashMap<int, std::string, IdentityHash>;

// Lists the keys in walk order, which IdentityHash makes ascending.
std::vector<int> keysOf(const Ordered& m) {
  std::vector<int> out;
  m.forEach([&](int k, const std::string&) { out.push_back(k); });
  return out;
}

TEST(HashMap, InsertFindErase) {
  Ordered m;
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(m.insert(2, "two"));
  // The result tells whether the key was new, not whether the value was stored: it is false here,
  // yet find() then gives "deux".
  EXPECT_FALSE(m.insert(2, "deux"));  // replaced
  ASSERT_NE(m.find(2), nullptr);
  EXPECT_EQ(*m.find(2), "deux");
  EXPECT_EQ(m.find(3), nullptr);
  // Erasing hands back the removed value, so nullopt means the key was absent.
  EXPECT_EQ(m.erase(3), std::nullopt);
  EXPECT_EQ(m.erase(2), std::optional<std::string>("deux"));
  EXPECT_EQ(m.size(), 0u);
  EXPECT_TRUE(m.walk().done());
}

TEST(HashMap, WalkResumesAfterItsCurrentKeyWhileTheMapChanges) {
  Ordered m;
  for (int k : {10, 20, 30, 40, 50, 60, 70}) m.insert(k, std::to_string(k));
  std::vector<int> seen;
  for (auto w = m.walk(); !w.done(); w.next()) {
    seen.push_back(w.key());
    if (w.key() == 40) {
      m.erase(40);  // the current entry
      // The walk outlives its entry: value() turns null, and next() still goes on from 40.
      EXPECT_EQ(w.value(), nullptr);
      m.erase(60);         // ahead: never reached
      m.insert(35, "35");  // behind: not visited
      m.insert(45, "45");  // ahead: visited
      // Key 20 has been passed already, so its new value does not bring it up again.
      m.insert(20, "new twenty");
    }
  }
  // After 40 come 45, 50 and 70, since 60 went and 45 joined in time. 35 shows up only in the
  // fresh walk below, where 40 is missing.
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40, 45, 50, 70}));
  EXPECT_EQ(keysOf(m), (std::vector<int>{10, 20, 30, 35, 45, 50, 70}));
}

TEST(HashMap, WalkEndsWhenEverythingAheadIsGone) {
  Ordered m;
  for (int k : {1, 2, 3, 4}) m.insert(k, "");
  auto w = m.walk();
  ASSERT_FALSE(w.done());
  EXPECT_EQ(w.key(), 1);
  // The walk still stands on 1. Its next step has to look at what the map holds now, not at a
  // successor chosen earlier, or it would land on the erased 2.
  for (int k : {2, 3, 4}) m.erase(k);
  w.next();
  EXPECT_TRUE(w.done());
}

TEST(HashMap, CurrentKeyRemovedAndPutBackIsNotVisitedTwice) {
  Ordered m;
  for (int k : {1, 2, 3}) m.insert(k, "");
  std::vector<int> seen;
  m.forEach([&](int k, const std::string&) {
    seen.push_back(k);
    if (k == 2) {
      // The new entry has the same key as the one the walk stands on. Moving on means going past
      // key 2, so the walk continues with 3.
      m.erase(2);
      m.insert(2, "back");
    }
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(HashMap, ErasingEveryEntryDuringAWalkVisitsEachOnce) {
  Vex::HashMap<Vex::Name, int> m;
  for (int i = 0; i < 50; ++i) m.insert(Vex::Name(Vex::format("entry%d", i)), i);
  // The order of hashed names is not known here, so visits are counted. A multiset keeps repeats:
  // 50 visits with 50 distinct values means none was missed or seen twice.
  std::multiset<int> seen;
  m.forEach([&](const Vex::Name& k, int v) {
    seen.insert(v);
    m.erase(k);
  });
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 50u);
  EXPECT_TRUE(m.empty());
}

TEST(HashMap, NamesWithTheSameTextAreOneKey) {
  Vex::HashMap<Vex::Name, int> m;
  m.insert(Vex::Name("chip0"), 1);
  // Keys match by text, whatever string type the name was built from, so this replaces the value 1
  // with 2.
  EXPECT_FALSE(m.insert(Vex::Name(std::string("chip0")), 2));
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(*m.find(Vex::Name(Vex::String8("chip0"))), 2);
}

TEST(RbTreeMap, GreatestKeyNotAbove) {
  Vex::RbTreeMap<int, std::string> m;
  EXPECT_EQ(m.greatestNotAbove(5), nullptr);
  EXPECT_EQ(m.first(), nullptr);
  for (int k : {30, 10, 20}) m.insert(k, std::to_string(k));
  struct Case {
    int probe;
    std::optional<int> found;
  };
  // The probes fall below, on, between and above the keys 10, 20 and 30. For example 29 gives 20,
  // 30 gives itself, and 5 gives null because no key is that small.
  for (const Case& c : {Case{5, std::nullopt}, Case{10, 10}, Case{15, 10}, Case{20, 20}, Case{29, 20},
                        Case{30, 30}, Case{1000, 30}, Case{-1, std::nullopt}}) {
    const auto* e = m.greatestNotAbove(c.probe);
    if (!c.found) {
      EXPECT_EQ(e, nullptr) << c.probe;
    } else {
      ASSERT_NE(e, nullptr) << c.probe;
      EXPECT_EQ(e->first, *c.found) << c.probe;
      EXPECT_EQ(e->second, std::to_string(*c.found));
    }
  }
  ASSERT_NE(m.first(), nullptr);
  EXPECT_EQ(m.first()->first, 10);
  std::vector<int> order;
  for (const auto& [k, v] : m.map()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(m.erase(20), std::optional<std::string>("20"));
  // With 20 gone, the greatest key not above 25 is 10.
  EXPECT_EQ(m.greatestNotAbove(25)->first, 10);
}

// An index type for Array, which reads the position through value().
struct Slot {
  std::size_t v;
  std::size_t value() const { return v; }
};
using Bytes = Vex::Array<Vex::U8, Slot, 8, 0>;

// The last template argument is what an unset slot holds: 0 for Bytes, -1 for Wide.
TEST(Array, StartsEmptyWithChangeCounterOne) {
  Bytes a;
  EXPECT_EQ(Bytes::size(), 8u);
  EXPECT_EQ(a.changeCount(), 1u);
  for (std::size_t i = 0; i < Bytes::size(); ++i) EXPECT_EQ(a.at(i), 0);
  using Wide = Vex::Array<int, Slot, 3, -1>;
  Wide w;
  EXPECT_EQ(w[Slot{2}], -1);
}

TEST(Array, SetCountsOnlyChanges) {
  Bytes a;
  EXPECT_TRUE(a.set(Slot{5}, 7));
  EXPECT_EQ(a[Slot{5}], 7);
  EXPECT_EQ(a.changeCount(), 2u);
  EXPECT_FALSE(a.set(Slot{5}, 7));
  EXPECT_EQ(a.changeCount(), 2u);
  // The slot held 7, so writing the empty value is a change and the counter goes from 2 to 3. Slot
  // 6 already holds 0, so the same write there counts for nothing.
  EXPECT_TRUE(a.set(Slot{5}, 0));  // back to empty
  EXPECT_EQ(a.changeCount(), 3u);
  EXPECT_FALSE(a.set(Slot{6}, 0));
  EXPECT_EQ(a.changeCount(), 3u);
  a.set(Slot{0}, 1);
  a.set(Slot{7}, 9);
  EXPECT_EQ(a.data()[0], 1);
  EXPECT_EQ(a.data()[7], 9);
}

TEST(Array, IteratorStandsOnNoSlotPastTheEnd) {
  Bytes a;
  a.set(Slot{3}, 4);
  std::vector<std::size_t> filled;
  Bytes::IteratorConst it(&a);
  for (; it.valid(); ++it)
    if (it.value() != 0) filled.push_back(it.slot());
  EXPECT_EQ(filled, (std::vector<std::size_t>{3}));
  EXPECT_FALSE(it.valid());
  // The end position equals the size, 8, and a further step stays there instead of running on.
  EXPECT_EQ(it.slot(), 8u);
  ++it;
  EXPECT_EQ(it.slot(), 8u);
  // Starts on the last slot, so a single step ends it.
  Bytes::Iterator m(&a, 7);
  EXPECT_TRUE(m.valid());
  ++m;
  EXPECT_FALSE(m.valid());
}

}  // namespace
