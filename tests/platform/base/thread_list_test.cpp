/*
 * Checks TThreadList, a TList behind a lock. Add and Remove take the lock themselves; to read the
 * items a caller holds it, either with a TLocked object for a scope or with LockList paired with
 * UnlockList. The last test lets several threads use one list at once.
 */
#include "platform/base/thread_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/exceptions.h"

namespace {

void* P(std::uintptr_t n) {
  return reinterpret_cast<void*>(n);
}

}  // namespace

TEST(ThreadList, DuplicatesAreIgnoredByDefaultAcceptedOrRefusedWhenSet) {
  struct Case {
    TDuplicates mode;
    int countAfterSecondAdd;
    bool raises;
  };
  const Case cases[] = {{dupIgnore, 1, false}, {dupAccept, 2, false}, {dupError, 1, true}};
  for (const auto& c : cases) {
    TThreadList list;
    EXPECT_EQ(list.Duplicates(), dupIgnore);
    list.SetDuplicates(c.mode);
    list.Add(P(7));
    if (c.raises) {
      EXPECT_THROW(list.Add(P(7)), EListError);
    } else {
      list.Add(P(7));
    }
    // Declared after the list, so the lock is released before the list is destroyed.
    TThreadList::TLocked locked(list);
    EXPECT_EQ(locked->Count(), c.countAfterSecondAdd) << c.mode;
  }
}

TEST(ThreadList, RemoveAndClear) {
  TThreadList list;
  list.SetDuplicates(dupAccept);
  for (int i : {1, 2, 1, 3}) list.Add(P(i));
  // Only the first equal item goes, leaving 2, 1, 3. Removing the absent 9 changes nothing.
  list.Remove(P(1));
  list.Remove(P(9));
  {
    TThreadList::TLocked locked(list);
    ASSERT_EQ(locked->Count(), 3);
    EXPECT_EQ(locked->Items(0), P(2));
    EXPECT_EQ(locked->Items(1), P(1));
  }
  list.Clear();
  EXPECT_EQ(list.LockList().Count(), 0);
  list.UnlockList();
}

TEST(ThreadList, TheThreadHoldingTheLockMayStillAddAndRemove) {
  TThreadList list;
  TList& locked = list.LockList();
  // The lock must be recursive for this: with a plain mutex the thread would wait for itself.
  list.Add(P(1));
  list.Add(P(2));
  list.Remove(P(1));
  EXPECT_EQ(locked.Count(), 1);
  list.UnlockList();
}

TEST(ThreadList, ConcurrentAddsAndRemovesLoseNothing) {
  TThreadList list;
  constexpr int Threads = 4;
  constexpr int PerThread = 2000;
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([&list, t] {
      for (int i = 1; i <= PerThread; ++i) {
        // Blocks of 100000 keep the threads' items distinct, so none is dropped as a duplicate;
        // counting from 1 avoids a null item.
        std::uintptr_t item = static_cast<std::uintptr_t>(t) * 100000 + i;
        list.Add(P(item));
        // Every other item goes again, and a reader walks the list meanwhile.
        if (i % 2 == 0) list.Remove(P(item));
        if (i % 100 == 0) {
          TThreadList::TLocked locked(list);
          for (int k = 0; k < locked->Count(); ++k) ASSERT_NE(locked->Items(k), nullptr);
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  TThreadList::TLocked locked(list);
  // The odd items remain, 1000 from each of the four threads.
  ASSERT_EQ(locked->Count(), Threads * PerThread / 2);
  std::set<void*> seen;
  for (int k = 0; k < locked->Count(); ++k) seen.insert(locked->Items(k));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(Threads * PerThread / 2));
}
