// TLockList against a naive list of ranges: random locks and releases, some next to each other,
// some far out near the largest offsets, with invalid ranges refused.
#include "db/support/lock_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

using kestrova::TLockList;

namespace {

using TRange = std::pair<int64_t, int64_t>;  // offset, length

bool NaiveFree(const std::vector<TRange>& held, int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0 || offset > INT64_MAX - length) return false;
  return std::none_of(held.begin(), held.end(), [&](const TRange& range) {
    // Compared as inclusive ends, which cannot overflow for valid ranges.
    return offset <= range.first + (range.second - 1) && range.first <= offset + (length - 1);
  });
}

// Adds the range to both lists when the naive one finds it free, after checking that the lock
// list agrees whether it is.
void AddWhenFree(TLockList& list, std::vector<TRange>& held, int64_t offset, int64_t length) {
  const bool free = NaiveFree(held, offset, length);
  ASSERT_EQ(list.RangeIsFree(offset, length), free) << offset << " " << length;
  if (free) {
    list.Add(offset, length);
    held.emplace_back(offset, length);
  }
}

TEST(LockListTest, AgreesWithANaiveList) {
  for (const int64_t base : {int64_t{0}, int64_t{4'294'967'000}, INT64_MAX - 300}) {
    std::mt19937 random(static_cast<uint32_t>(base % 1000) + 5);
    TLockList list;
    std::vector<TRange> held;
    for (int step = 0; step < 4000; ++step) {
      const int64_t offset = base + static_cast<int64_t>(random() % 300);
      const int64_t length = static_cast<int64_t>(random() % 12) + (step % 50 == 0 ? -1 : 1);
      SCOPED_TRACE(testing::Message() << "base " << base << ", step " << step);
      const uint32_t kind = random() % 5;
      if (kind < 3) {
        ASSERT_NO_FATAL_FAILURE(AddWhenFree(list, held, offset, length));
      } else {
        const bool exact = !held.empty() && kind == 3;
        const TRange range = exact ? held[random() % held.size()] : TRange{offset, length};
        const auto it = std::find(held.begin(), held.end(), range);
        ASSERT_EQ(list.Holds(range.first, range.second), it != held.end());
        ASSERT_EQ(list.Remove(range.first, range.second), it != held.end());
        if (it != held.end()) held.erase(it);
      }
      ASSERT_EQ(list.Count(), held.size());
    }
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(list.RangeIsFree(base, 300));
  }
}

bool NaiveHoldsBytes(const std::vector<TRange>& held, int64_t offset, int64_t count) {
  if (offset < 0 || count <= 0 || offset > INT64_MAX - count) return false;
  for (int64_t byte = offset; byte < offset + count; ++byte) {
    if (std::find(held.begin(), held.end(), TRange{byte, 1}) == held.end()) return false;
  }
  return true;
}

// Takes or gives back each byte of the run with one call, where the naive list finds every
// byte free or held as a one-byte range.
void BytesAsOneCall(TLockList& list, std::vector<TRange>& held, int64_t offset, int64_t count, bool take) {
  if (take) {
    const bool free = NaiveFree(held, offset, count);
    ASSERT_EQ(list.RangeIsFree(offset, count), free);
    if (!free) return;
    list.AddBytes(offset, count);
    for (int64_t byte = offset; byte < offset + count; ++byte) held.emplace_back(byte, 1);
    return;
  }
  const bool holds = NaiveHoldsBytes(held, offset, count);
  ASSERT_EQ(list.RemoveBytes(offset, count), holds);
  if (!holds) return;
  std::erase_if(held, [&](const TRange& range) {
    return range.second == 1 && range.first >= offset && range.first < offset + count;
  });
}

// Record locks are one-byte ranges taken one by one or a run at once and kept as runs: bytes
// locked and released in every order next to each other and beside longer ranges, each answer
// as the naive list's.
TEST(LockListTest, RunsOfOneByteRangesAgreeWithANaiveList) {
  std::mt19937 random(11);
  TLockList list;
  std::vector<TRange> held;
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const int64_t offset = static_cast<int64_t>(random() % 120);
    const int64_t length = random() % 10 == 0 ? static_cast<int64_t>(random() % 4) + 2 : 1;
    const uint32_t kind = random() % 8;
    if (kind < 3) {
      ASSERT_NO_FATAL_FAILURE(AddWhenFree(list, held, offset, length));
    } else if (kind < 5) {
      const TRange range = kind == 3 && !held.empty() ? held[random() % held.size()] : TRange{offset, length};
      const auto it = std::find(held.begin(), held.end(), range);
      ASSERT_EQ(list.Holds(range.first, range.second), it != held.end());
      ASSERT_EQ(list.Remove(range.first, range.second), it != held.end());
      if (it != held.end()) held.erase(it);
    } else if (kind < 6) {
      const int64_t count = static_cast<int64_t>(random() % 8);
      ASSERT_EQ(list.HoldsBytes(offset, count), NaiveHoldsBytes(held, offset, count))
          << offset << " " << count;
    } else {
      const int64_t count = static_cast<int64_t>(random() % 6) + 1;
      ASSERT_NO_FATAL_FAILURE(BytesAsOneCall(list, held, offset, count, kind == 6));
    }
    ASSERT_EQ(list.Count(), held.size());
    ASSERT_EQ(list.Empty(), held.empty());
  }
}

// A transaction's appends lock record after record and release them from the highest down.
TEST(LockListTest, AscendingLocksReleasedFromTheTop) {
  TLockList list;
  constexpr int64_t Base = 1'000'000;
  for (int64_t byte = Base; byte < Base + 5000; ++byte) {
    ASSERT_TRUE(list.RangeIsFree(byte, 1));
    list.Add(byte, 1);
  }
  EXPECT_TRUE(list.HoldsBytes(Base, 5000));
  EXPECT_FALSE(list.HoldsBytes(Base, 5001));
  EXPECT_FALSE(list.RangeIsFree(Base + 4999, 2));
  EXPECT_FALSE(list.Holds(Base, 5000));
  EXPECT_TRUE(list.RangeIsFree(Base + 5000, 1));
  for (int64_t byte = Base + 4999; byte >= Base; --byte) ASSERT_TRUE(list.Remove(byte, 1));
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
