// The cache shape the record and block caches share, driven directly against a plain model: an
// ordered map of the cached numbers, a list in recency order and the list of objects the
// eviction search set aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/engine/numbered_cache.h"
#include "db/engine/engine_test_support.h"
#include "db/support/errors.h"

namespace {

struct TItem {
  int32_t Number = 0;
  bool Modified = false;
  int32_t UseCount = 0;
  TItem* Newer = nullptr;
  TItem* Older = nullptr;
  bool Parked = false;
  TItem* Higher = nullptr;
};

struct TLinks {
  static int32_t Number(const TItem& item) { return item.Number; }
  static TItem*& Newer(TItem& item) { return item.Newer; }
  static TItem*& Older(TItem& item) { return item.Older; }
  static bool& Parked(TItem& item) { return item.Parked; }
  static TItem*& Higher(TItem& item) { return item.Higher; }
  static constexpr uint16_t CorruptCode = QORVEX_FILECORRUPT;
};

using TCache = kestrova::TNumberedCache<TItem, TLinks>;

std::unique_ptr<TItem> Make(int32_t number) {
  auto item = std::make_unique<TItem>();
  item->Number = number;
  return item;
}

// Numbers in runs, as reads ahead bring them, scattered over a wide range, near the limits and
// a power of two apart, so that probe chains cross the end of the slot table, long clusters
// form and numbers share their home.
int32_t PickNumber(std::mt19937& random) {
  switch (random() % 5) {
    case 0: return 1 + static_cast<int32_t>(random() % 64);
    case 1: return 1 + static_cast<int32_t>(random() % 5000);
    case 2: return INT32_MAX - static_cast<int32_t>(random() % 64);
    case 3: return 7 + 4096 * static_cast<int32_t>(random() % 256);
    default: return 1 + static_cast<int32_t>(random() % INT32_MAX);
  }
}

TEST(NumberedCacheTest, RandomUseAgreesWithAnOrderedMapAndARecencyList) {
  std::mt19937 random(77);
  TCache cache;
  std::map<int32_t, TItem*> model;
  std::list<TItem*> recency;  // most recent first
  std::list<TItem*> parked;   // most recently set aside first
  const auto evictable = [](const TItem* item) { return !item->Modified && item->UseCount == 0; };
  const auto touch = [&](TItem* item) {
    recency.remove(item);
    parked.remove(item);
    recency.push_front(item);
  };
  // The search from the least recent end sets aside what it passes.
  const auto expectedVictim = [&]() -> TItem* {
    while (!recency.empty()) {
      TItem* item = recency.back();
      if (evictable(item)) return item;
      recency.pop_back();
      parked.push_front(item);
    }
    return nullptr;
  };
  for (int step = 0; step < 40000; ++step) {
    const unsigned op = random() % 100;
    if (op < 45 || model.empty()) {
      const int32_t number = PickNumber(random);
      if (model.count(number) != 0) continue;
      TItem* added = cache.Add(Make(number));
      model[number] = added;
      recency.push_front(added);
    } else if (op < 76) {
      auto victim = model.begin();
      std::advance(victim, random() % model.size());
      TItem* item = victim->second;
      std::unique_ptr<TItem> owned = cache.Take(item);
      ASSERT_EQ(owned.get(), item) << step;
      EXPECT_EQ(item->Newer, nullptr);
      EXPECT_EQ(item->Older, nullptr);
      EXPECT_EQ(item->Higher, nullptr);
      recency.remove(item);
      parked.remove(item);
      model.erase(victim);
    } else if (op < 80) {
      // A search for a victim, as an append or a read into a full cache makes it.
      TItem* victim = expectedVictim();
      ASSERT_EQ(cache.FindToDelete(), victim) << step;
    } else if (op < 84) {
      // The last user puts an object back unchanged: set aside, it is the most recent again.
      auto picked = model.begin();
      std::advance(picked, random() % model.size());
      TItem* item = picked->second;
      if (item->UseCount == 0) continue;
      item->UseCount = 0;
      const bool wasParked = item->Parked;
      cache.Release(item, [](std::unique_ptr<TItem>&) { FAIL() << "a cached object given away"; });
      if (wasParked && !item->Modified) touch(item);
    } else if (op < 85) {
      // A flush: the changes nobody holds are written; the set-aside objects now unchanged go
      // back to the least recent end in the order they had.
      for (auto& [number, item] : model) {
        if (item->UseCount == 0) item->Modified = false;
      }
      cache.ReturnUnchanged();
      for (auto it = parked.begin(); it != parked.end();) {
        if (evictable(*it)) {
          recency.push_back(*it);
          it = parked.erase(it);
        } else {
          ++it;
        }
      }
    } else if (op < 92) {
      auto picked = model.begin();
      std::advance(picked, random() % model.size());
      cache.MoveToFirst(picked->second);
      touch(picked->second);
      picked->second->Modified = random() % 3 == 0;
      picked->second->UseCount = random() % 4 == 0 ? 1 : 0;
    } else {
      const int32_t number = PickNumber(random);
      const auto found = model.find(number);
      EXPECT_EQ(cache.Find(number), found == model.end() ? nullptr : found->second) << step;
      // The lookup of a forward walk: the most recent number and the one after it are found when
      // cached and certainly not otherwise; the one before it is left to the slots.
      if (recency.empty()) continue;
      for (const int64_t offset : {-1, 0, 1}) {
        const int64_t near = int64_t{recency.front()->Number} + offset;
        if (near < INT32_MIN || near > INT32_MAX) continue;
        const auto nearFound = model.find(static_cast<int32_t>(near));
        const TItem* expected = offset < 0 || nearFound == model.end() ? nullptr : nearFound->second;
        EXPECT_EQ(cache.FindRecent(static_cast<int32_t>(near), 1), expected) << step;
      }
    }
    ASSERT_EQ(cache.Count(), static_cast<int32_t>(model.size()));
    if (step % 97 != 0) continue;
    // The full views, now and then: every number found, the order, the highest, the recency.
    for (const auto& [number, item] : model) ASSERT_EQ(cache.Find(number), item) << step;
    // Each object links exactly the object numbered one more.
    for (const auto& [number, item] : model) {
      const auto higher = number < INT32_MAX ? model.find(number + 1) : model.end();
      ASSERT_EQ(item->Higher, higher == model.end() ? nullptr : higher->second) << step;
    }
    const std::vector<TItem*> sorted = cache.Sorted();
    ASSERT_EQ(sorted.size(), model.size());
    ASSERT_TRUE(std::equal(sorted.begin(), sorted.end(), model.begin(),
                           [](const TItem* item, const auto& entry) { return item == entry.second; }));
    EXPECT_EQ(cache.Highest(), model.empty() ? 0 : model.rbegin()->first);
    EXPECT_EQ(cache.MostRecent(), recency.empty() ? nullptr : recency.front());
    // The recency list walked from its most recent end matches the model's.
    std::vector<TItem*> walked;
    for (TItem* item = cache.MostRecent(); item != nullptr; item = item->Older) walked.push_back(item);
    ASSERT_TRUE(std::equal(walked.begin(), walked.end(), recency.begin(), recency.end())) << step;
    TItem* victim = expectedVictim();
    EXPECT_EQ(cache.FindToDelete(), victim);
    for (TItem* item : parked) EXPECT_TRUE(item->Parked) << step;
    std::vector<TItem*> expectedDirty;
    for (const auto& [number, item] : model) {
      if (item->Modified && item->UseCount == 0) expectedDirty.push_back(item);
    }
    EXPECT_EQ(cache.Dirty([](int32_t number) { return int64_t{number}; }, 0, 0), expectedDirty);
  }
  for (auto& [number, item] : model) item->UseCount = 0;
  int32_t given = 0;
  cache.Clear([&](std::unique_ptr<TItem>& item) {
    ++given;
    item.reset();
  });
  EXPECT_EQ(given, static_cast<int32_t>(model.size()));
  EXPECT_TRUE(cache.Empty());
  EXPECT_EQ(cache.Find(model.empty() ? 1 : model.begin()->first), nullptr);
  EXPECT_EQ(cache.Highest(), 0);
}

// Numbers without gaps (a transaction's appends) are ordered by their place in the run, any
// others by comparison: both views in number order whatever the order of adding, at the limits
// of the numbers as well, and with one number missing or one past the run.
TEST(NumberedCacheTest, RunsAndScatteredNumbersComeInNumberOrder) {
  struct TCase {
    int32_t First;
    int32_t Count;
    int32_t Missing;  // an offset in the run left out, or -1
    int32_t Extra;    // a number added besides the run, or 0
  };
  const TCase cases[] = {
      {1, 1, -1, 0},          {1, 2, -1, 0},         {1, 5000, -1, 0},        {-40, 100, -1, 0},
      {INT32_MAX - 99, 100, -1, 0}, {INT32_MIN, 100, -1, 0}, {1, 5000, 2500, 0},      {1, 5000, -1, 5002},
      {10, 300, 0, 9},        {INT32_MAX - 9, 10, -1, INT32_MIN},
  };
  std::mt19937 random(5);
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::to_string(test.First) + " + " + std::to_string(test.Count));
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < test.Count; ++i) {
      if (i != test.Missing) numbers.push_back(static_cast<int32_t>(int64_t{test.First} + i));
    }
    if (test.Extra != 0) numbers.push_back(test.Extra);
    std::vector<int32_t> expected = numbers;
    std::sort(expected.begin(), expected.end());
    std::shuffle(numbers.begin(), numbers.end(), random);
    TCache cache;
    for (int32_t number : numbers) cache.Add(Make(number))->Modified = true;
    const auto numbersOf = [](const std::vector<TItem*>& items) {
      std::vector<int32_t> result;
      for (const TItem* item : items) result.push_back(item->Number);
      return result;
    };
    EXPECT_EQ(numbersOf(cache.Sorted()), expected);
    EXPECT_EQ(numbersOf(cache.Dirty([](int32_t number) { return int64_t{number}; }, 0, 0)), expected);
    cache.Clear([](std::unique_ptr<TItem>& item) { item.reset(); });
  }
}

// Renumbered behind the cache's back, two objects share a number: the view still holds both.
TEST(NumberedCacheTest, ARenumberedObjectStillComesInTheView) {
  TCache cache;
  cache.Add(Make(1));
  TItem* second = cache.Add(Make(2));
  cache.Add(Make(3));
  second->Number = 1;
  std::vector<int32_t> numbers;
  for (const TItem* item : cache.Sorted()) numbers.push_back(item->Number);
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 1, 3}));
  second->Number = 2;
}

TEST(NumberedCacheTest, AnObjectNotWhereItsNumberSaysIsNotTaken) {
  TCache cache;
  TItem* first = cache.Add(Make(5));
  cache.Add(Make(6));
  TItem stray;
  stray.Number = 5;
  EXPECT_EQ(cache.Take(&stray), nullptr);
  first->Number = 7;  // renumbered behind the cache's back
  EXPECT_EQ(cache.Take(first), nullptr);
  EXPECT_EQ(cache.Count(), 2);
}

// A second object of a number the cache holds is refused with the engine error, whatever the
// first one's state, and leaves the cache as it was: the first object, its links and its view.
TEST(NumberedCacheTest, ASecondObjectOfACachedNumberIsRefused) {
  const struct {
    const char* what;
    int32_t number;
    bool modified;
    int32_t useCount;
    bool parked;
  } cases[] = {
      {"plain", 5, false, 0, false},       {"changed", 6, true, 0, false},  {"held", 4, false, 1, false},
      {"set aside", 5, true, 0, true},     {"negative", -3, false, 0, false},
      {"far number", 1 << 20, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TCache cache;
    std::vector<TItem*> items;
    for (int32_t number : {4, 5, 6, -3, 1 << 20}) items.push_back(cache.Add(Make(number)));
    TItem* first = cache.Find(c.number);
    ASSERT_NE(first, nullptr);
    first->Modified = c.modified;
    first->UseCount = c.useCount;
    if (c.parked) {
      // The eviction search sets aside the changed objects it passes, this one among them.
      items[0]->Modified = true;
      EXPECT_EQ(cache.FindToDelete(), items[2]);
      EXPECT_TRUE(first->Parked);
    }
    EXPECT_EQ(kestrova::engine_tests::RaisedCode([&] { cache.Add(Make(c.number)); }), QORVEX_FILECORRUPT);
    EXPECT_EQ(cache.Count(), 5);
    EXPECT_EQ(cache.Find(c.number), first);
    std::vector<int32_t> numbers;
    for (const TItem* item : cache.Sorted()) numbers.push_back(item->Number);
    EXPECT_EQ(numbers, (std::vector<int32_t>{-3, 4, 5, 6, 1 << 20}));
    EXPECT_EQ(cache.Find(4)->Higher, cache.Find(5));
    EXPECT_EQ(cache.Find(5)->Higher, cache.Find(6));
    for (TItem* item : items) {
      item->UseCount = 0;
      item->Modified = false;
    }
  }
}

TEST(NumberedCacheTest, ObjectsHeldWhenClearedGoBackWhenReleased) {
  TCache cache;
  TItem* held = cache.Add(Make(3));
  held->UseCount = 1;
  cache.Add(Make(4));
  std::vector<int32_t> given;
  const auto give = [&](std::unique_ptr<TItem>& item) {
    given.push_back(item->Number);
    item.reset();
  };
  cache.Clear(give);
  EXPECT_EQ(given, std::vector<int32_t>{4});
  EXPECT_EQ(held->Number, 3);  // still alive while held
  held->UseCount = 0;
  cache.Release(held, give);
  EXPECT_EQ(given, (std::vector<int32_t>{4, 3}));
}

}  // namespace
