/*
 * Checks TList, a list of untyped pointers, through its public calls. One test feeds bad arguments
 * and compares the error text and the untouched contents; another runs thousands of random
 * operations on a list and on a std::vector side by side and compares them after each step. The
 * rest cover the order Sort gives and the limits of capacity and count. The pointers made by P are
 * plain numbers and must not be dereferenced; the sort test alone stores addresses of real
 * objects.
 */
#include "platform/base/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"

namespace {

void* P(std::uintptr_t n) {
  return reinterpret_cast<void*>(n);
}

// Copies the list through Count and the index operator, so that a whole list can be compared with
// a vector in one expectation.
std::vector<void*> Contents(const TList& list) {
  std::vector<void*> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
  return items;
}

// Runs f and turns an EListError into its message. Any other exception passes through and fails
// the test, and a call that raises nothing gives a text that matches no expected message.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EListError& e) {
    return e.Message();
  }
  return "no error";
}

}  // namespace

TEST(List, BadIndexesRaiseWithTheIndexAndChangeNothing) {
  TList list;
  list.Add(P(1));
  list.Add(P(2));
  struct Case {
    const char* name;
    std::function<void()> op;
    const char* message;
  };
  const Case cases[] = {
      {"Items(-1)", [&] { list.Items(-1); }, "List index out of bounds (-1)"},
      {"Items(Count)", [&] { list.Items(2); }, "List index out of bounds (2)"},
      {"SetItems", [&] { list.SetItems(2, P(9)); }, "List index out of bounds (2)"},
      {"Insert past end", [&] { list.Insert(3, P(9)); }, "List index out of bounds (3)"},
      {"Insert negative", [&] { list.Insert(-1, P(9)); }, "List index out of bounds (-1)"},
      {"Delete", [&] { list.Delete(2); }, "List index out of bounds (2)"},
      {"Exchange", [&] { list.Exchange(0, 5); }, "List index out of bounds (5)"},
      {"Move to Count", [&] { list.Move(0, 2); }, "List index out of bounds (2)"},
      {"Move from bad", [&] { list.Move(-3, 0); }, "List index out of bounds (-3)"},
      {"SetCount negative", [&] { list.SetCount(-1); }, "List count out of bounds (-1)"},
      {"Capacity below Count", [&] { list.SetCapacity(1); }, "List capacity out of bounds (1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.op), c.message) << c.name;
    // All cases share one list, so it must be unchanged after each of them; otherwise the later
    // indexes and messages would no longer fit.
    EXPECT_EQ(Contents(list), (std::vector<void*>{P(1), P(2)})) << c.name;
  }
  TList empty;
  EXPECT_EQ(ErrorOf([&] { empty.First(); }), "List index out of bounds (0)");
  // Last asks for the item at Count - 1, which is -1 in an empty list, hence the index in the
  // message.
  EXPECT_EQ(ErrorOf([&] { empty.Last(); }), "List index out of bounds (-1)");
}

TEST(List, RandomOperationsMatchAVector) {
  std::mt19937 rng(20240611);
  TList list;
  std::vector<void*> model;
  // Both ends are included: pick(n) gives 0 to n. All choices draw from the one seeded generator,
  // so a failing step number can be reached again.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  for (int step = 0; step < 20000; ++step) {
    void* item = P(pick(12));  // 0 gives nullptr items, which Pack removes
    int n = static_cast<int>(model.size());
    switch (pick(10)) {
      case 0:
      case 1:
        EXPECT_EQ(list.Add(item), n);
        model.push_back(item);
        break;
      case 2: {
        // An index equal to the count is allowed here and appends; the other indexed operations
        // draw from n - 1.
        int index = pick(n);
        list.Insert(index, item);
        model.insert(model.begin() + index, item);
        break;
      }
      case 3:
        if (n > 0) {
          int index = pick(n - 1);
          list.Delete(index);
          model.erase(model.begin() + index);
        }
        break;
      case 4: {
        auto it = std::find(model.begin(), model.end(), item);
        int expected = it == model.end() ? -1 : static_cast<int>(it - model.begin());
        EXPECT_EQ(list.IndexOf(item), expected);
        // Remove reports the index where the item was and Extract the item itself. Both take out
        // the first match, which is why the model erases the iterator found before.
        if (pick(1) == 0) {
          EXPECT_EQ(list.Remove(item), expected);
        } else {
          EXPECT_EQ(list.Extract(item), expected < 0 ? nullptr : item);
        }
        if (it != model.end()) model.erase(it);
        break;
      }
      case 5:
        if (n > 0) {
          int a = pick(n - 1), b = pick(n - 1);
          list.Exchange(a, b);
          std::swap(model[a], model[b]);
        }
        break;
      case 6:
        if (n > 0) {
          int from = pick(n - 1), to = pick(n - 1);
          list.Move(from, to);
          // The target index counts after the item has been taken out: moving 0 to 2 in {a, b, c}
          // leaves {b, c}, then inserts at 2 and gives {b, c, a}.
          void* moved = model[from];
          model.erase(model.begin() + from);
          model.insert(model.begin() + to, moved);
        }
        break;
      case 7:
        if (pick(20) == 0) {
          list.Pack();
          std::erase(model, nullptr);
        } else if (n > 0) {
          int index = pick(n - 1);
          list.SetItems(index, item);
          model[index] = item;
        }
        break;
      case 8: {
        // Up to three more than now, so the list both shrinks and grows; new places must hold
        // nullptr, as in the model.
        int count = pick(n + 3);
        list.SetCount(count);
        model.resize(count, nullptr);
        break;
      }
      case 9:
        // Clearing is kept rare, one in 51 of these draws, so that the list has time to grow.
        if (pick(50) == 0) {
          list.Clear();
          model.clear();
          EXPECT_EQ(list.Capacity(), 0);
        }
        break;
      default:
        if (n > 0) {
          EXPECT_EQ(list.First(), model.front());
          EXPECT_EQ(list.Last(), model.back());
        }
        break;
    }
    ASSERT_EQ(Contents(list), model) << "step " << step;
    ASSERT_GE(list.Capacity(), list.Count());
  }
}

TEST(List, SortIsStableAndUsesTheCompareFunction) {
  struct Entry {
    int key;
    int seq;
  };
  std::mt19937 rng(7);
  std::vector<Entry> entries(500);
  TList list;
  for (int i = 0; i < 500; ++i) {
    // Ten keys over 500 entries make many ties, and seq keeps the order of insertion, which shows
    // whether ties stay in place. The vector has its full size beforehand, so the stored addresses
    // remain valid.
    entries[i] = {std::uniform_int_distribution<int>(0, 9)(rng), i};
    list.Add(&entries[i]);
  }
  // Descending by key.
  list.Sort([](void* a, void* b) { return static_cast<Entry*>(b)->key - static_cast<Entry*>(a)->key; });
  for (int i = 1; i < list.Count(); ++i) {
    auto* prev = static_cast<Entry*>(list[i - 1]);
    auto* cur = static_cast<Entry*>(list[i]);
    ASSERT_GE(prev->key, cur->key);
    if (prev->key == cur->key) {
      ASSERT_LT(prev->seq, cur->seq);
    }
  }
}

TEST(List, CapacityGrowsAndCanBeSetButNeverBelowCount) {
  TList list;
  EXPECT_EQ(list.Capacity(), 0);
  for (int i = 0; i < 1000; ++i) list.Add(P(i + 1));
  EXPECT_GE(list.Capacity(), 1000);
  list.SetCapacity(1000);
  EXPECT_EQ(list.Capacity(), 1000);
  EXPECT_EQ(list[999], P(1000));
  list.SetCapacity(5000);
  EXPECT_EQ(list.Capacity(), 5000);
  EXPECT_THROW(list.SetCapacity(TList::MaxListSize + 1), EListError);
  EXPECT_THROW(list.SetCount(TList::MaxListSize + 1), EListError);
}
