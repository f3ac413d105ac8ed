/*
 * Exercises a bitmap of record numbers, where record n is bit (n - 1) % 32 of word (n - 1) / 32,
 * and the pool that recycles such bitmaps. Small cases fix exact results, and a long random run
 * repeats each operation on a std::vector<bool> and compares the two. Two invariants are checked
 * throughout: no bit is set past NumOfBits, and no nonzero word lies outside the span from LowWord
 * up to, but not including, HighWord. Counts and scans rely on both, so whatever changes bits or
 * size has to keep them. Further tests cover a callback that decides records lazily during a
 * forward scan, and pool use from several threads.
 */
#include "db/support/records_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

// The simple model: model[n] is the bit of record n; index 0 is unused.
using TModel = std::vector<bool>;

// Reads the bitmap record by record through IsBitSet, so comparing the result with a model
// compares sizes as well as bits.
TModel ModelOf(const TRecordsBitmap& bitmap) {
  TModel model(bitmap.NumOfBits() + 1, false);
  for (int32_t n = 1; n <= bitmap.NumOfBits(); ++n) {
    model[n] = bitmap.IsBitSet(n);
  }
  return model;
}

int32_t ModelCount(const TModel& model, int32_t first, int32_t last) {
  int32_t count = 0;
  // Both ends are clamped to the table, so a probe of -1 (last = -2) gives 0 and one past the end
  // gives the full count.
  for (int32_t n = std::max(first, 1); n <= last && n < static_cast<int32_t>(model.size()); ++n) {
    count += model[n] ? 1 : 0;
  }
  return count;
}

// The bits stored past NumOfBits anywhere in the buffer.
int StrayBits(const TRecordsBitmap& bitmap) {
  int stray = 0;
  const auto& words = bitmap.Bits();
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (unsigned b = 0; b < 32; ++b) {
      // Record numbers start at 1, hence the + 1: bit 0 of word 1 is record 33.
      const int64_t record = static_cast<int64_t>(i) * 32 + b + 1;
      if (record > bitmap.NumOfBits() && ((words[i] >> b) & 1u)) {
        ++stray;
      }
    }
  }
  return stray;
}

// Whether every word outside the bitmap's span is clear, as its scans and counts assume.
bool SpanHoldsEverySetWord(const TRecordsBitmap& bitmap) {
  const auto& words = bitmap.Bits();
  // The span is half-open, so equal bounds mean an empty one. HighWord may reach WordCount, but
  // not the spare words of the buffer behind it.
  if (bitmap.LowWord() > bitmap.HighWord() || bitmap.HighWord() > bitmap.WordCount()) {
    return false;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != 0 && (i < bitmap.LowWord() || i >= bitmap.HighWord())) {
      return false;
    }
  }
  return true;
}

void Fill(TRecordsBitmap& bitmap, int32_t size, std::initializer_list<int32_t> records) {
  // The size has to come first, because SetBit ignores records beyond NumOfBits.
  bitmap.SetNumOfBits(size);
  for (const int32_t n : records) {
    bitmap.SetBit(n);
  }
}

}  // namespace

TEST(RecordsBitmap, SizingRoundsToWordsAndGrowsInWholeBlocks) {
  TRecordsBitmap bitmap;
  EXPECT_EQ(bitmap.NumOfBits(), 0);
  EXPECT_EQ(bitmap.BufferSize(), 0u);
  // 33 records need two words, or 8 bytes, yet the buffer takes a whole block of 256 bytes, enough
  // for 2048 records.
  bitmap.SetNumOfBits(33);
  EXPECT_EQ(bitmap.RoundedBits(), 64u);
  EXPECT_EQ(bitmap.WordCount(), 2u);
  EXPECT_EQ(bitmap.BufferSize(), 256u);
  bitmap.SetBit(33);
  // Record 2049 needs a 65th word, 260 bytes, and so a second block. Record 33, set before, must
  // survive the move to the larger buffer.
  bitmap.SetNumOfBits(2049);
  EXPECT_EQ(bitmap.BufferSize(), 512u);
  EXPECT_TRUE(bitmap.IsBitSet(33));
  bitmap.SetNumOfBits(10);
  EXPECT_EQ(bitmap.BufferSize(), 512u) << "the buffer never shrinks";
  // Zero is the one size that gives the buffer back.
  bitmap.SetNumOfBits(0);
  EXPECT_EQ(bitmap.BufferSize(), 0u);
  EXPECT_TRUE(bitmap.Bits().empty());
}

TEST(RecordsBitmap, UncoveringKeepsASmallBufferClearAndFreesALargeOne) {
  TRecordsBitmap bitmap;
  bitmap.SetNumOfBits(3000);
  bitmap.SetBits();
  bitmap.ClearBit(77);
  const uint32_t kept = bitmap.BufferSize();
  // Uncover must count as a change even though the buffer stays, so the stamp is taken just before
  // it.
  const uint64_t stamp = bitmap.ChangeStamp();
  bitmap.Uncover();
  EXPECT_NE(bitmap.ChangeStamp(), stamp);
  EXPECT_EQ(bitmap.NumOfBits(), 0);
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 0);
  EXPECT_EQ(bitmap.BufferSize(), kept);
  // The kept words must already be zero, since the next SetNumOfBits covers them again and may
  // show no old record.
  EXPECT_TRUE(std::all_of(bitmap.Bits().begin(), bitmap.Bits().end(), [](uint32_t word) { return word == 0; }));
  bitmap.SetNumOfBits(100);
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 0);
  EXPECT_FALSE(bitmap.IsBitSet(1));
  int32_t position = 0;
  int32_t counter = 0;
  EXPECT_FALSE(bitmap.GetNextBitsSet(position, 1, counter));

  // The limit is in bytes, so eight times the limit is the number of records it holds; one more
  // forces a buffer above it.
  const int32_t large = static_cast<int32_t>(TRecordsBitmap::KeptBufferLimit) * 8 + 1;
  bitmap.SetNumOfBits(large);
  bitmap.SetBit(large);
  bitmap.Uncover();
  EXPECT_EQ(bitmap.BufferSize(), 0u) << "a buffer above the limit is not kept";
  EXPECT_TRUE(bitmap.Bits().empty());
  bitmap.SetNumOfBits(large);
  EXPECT_FALSE(bitmap.IsBitSet(large));
}

TEST(RecordsBitmap, RecordNumbersOutsideTheTableAreIgnored) {
  TRecordsBitmap bitmap;
  bitmap.SetNumOfBits(40);
  bitmap.SetBit(0);
  bitmap.SetBit(-5);
  // Record 41 would fall on bit 8 of the second word, which exists for records 33 to 40. The check
  // must therefore use NumOfBits, not the storage.
  bitmap.SetBit(41);
  bitmap.SetBit(1000000);
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 0);
  EXPECT_FALSE(bitmap.IsBitSet(0));
  EXPECT_FALSE(bitmap.IsBitSet(41));
  EXPECT_EQ(StrayBits(bitmap), 0);
}

TEST(RecordsBitmap, CountsAndScansAFewRecords) {
  TRecordsBitmap bitmap;
  Fill(bitmap, 20, {3, 5, 9});
  int32_t position = 0;
  int32_t counter = 10;
  // Looking for the second set record after 0 passes 3 and stops at 5; the counter goes up by the
  // two records met, from 10 to 12.
  EXPECT_TRUE(bitmap.GetNextBitsSet(position, 2, counter));
  EXPECT_EQ(position, 5);
  EXPECT_EQ(counter, 12);
  position = 5;
  // Only record 9 lies after 5, so five cannot be found. Position and counter are set afresh
  // before later checks and not read after a failure.
  EXPECT_FALSE(bitmap.GetNextBitsSet(position, 5, counter));
  position = 9;
  counter = 3;
  // Going backwards the counter falls by the number of records met.
  EXPECT_TRUE(bitmap.GetPreviousBitsSet(position, 1, counter));
  EXPECT_EQ(position, 5);
  EXPECT_EQ(counter, 2);
  position = 1;
  EXPECT_FALSE(bitmap.GetPreviousBitsSet(position, 1, counter));
  // The record asked about is not counted itself: before 9 there are 3 and 5.
  EXPECT_EQ(bitmap.GetPreviousTotalBitsSet(9), 2);
  EXPECT_EQ(bitmap.GetPreviousTotalBitsSet(1), 0);
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 3);
}

TEST(RecordsBitmap, SetAndNotNeverCountOrReachRecordsPastTheTable) {
  TRecordsBitmap bitmap;
  bitmap.SetNumOfBits(40);
  // 40 records fill word 0 and the low 8 bits of word 1; the other 24 bits must stay clear or the
  // count would be 64.
  bitmap.SetBits();
  EXPECT_EQ(bitmap.GetTotalBitsSet(), 40);
  EXPECT_EQ(StrayBits(bitmap), 0);

  // An all-set last word would let a scan jump 32 records at once, past record 40.
  TRecordsBitmap full;
  full.SetNumOfBits(64);
  full.ClearBits();
  full.NotBits();
  // Shrinking from 64 has to clear the bits of records 41 to 64, which share a word with records
  // that remain.
  full.SetNumOfBits(40);
  EXPECT_EQ(full.GetTotalBitsSet(), 40);
  // From 32 exactly eight records are left, 33 to 40; asking for a ninth below must fail instead
  // of running into the tail of the word.
  int32_t position = 32;
  int32_t counter = 0;
  EXPECT_TRUE(full.GetNextBitsSet(position, 8, counter));
  EXPECT_EQ(position, 40);
  position = 32;
  EXPECT_FALSE(full.GetNextBitsSet(position, 9, counter));
  position = 0;
  counter = 0;
  EXPECT_TRUE(full.GetNextBitsSet(position, 40, counter));
  EXPECT_EQ(position, 40);
  EXPECT_EQ(counter, 40);

  // Growing again brings no stale bits back.
  full.SetNumOfBits(64);
  EXPECT_EQ(full.GetTotalBitsSet(), 40);
  EXPECT_FALSE(full.IsBitSet(41));

  // A larger bitmap or-ed in brings none of its records past this table's end.
  TRecordsBitmap small;
  small.SetNumOfBits(40);
  small.OrBits(full);
  // At this point small and bitmap both hold records 1 to 40, so the xor empties small and the
  // next or fills it again.
  small.XorBits(bitmap);
  small.OrBits(full);
  EXPECT_EQ(StrayBits(small), 0);
  EXPECT_EQ(small.GetTotalBitsSet(), 40);
}

TEST(RecordsBitmap, SetOperationsWithASmallerBitmapTreatItsMissingWordsAsClear) {
  TRecordsBitmap large;
  large.SetNumOfBits(100);
  large.SetBits();
  TRecordsBitmap small;
  small.SetNumOfBits(10);
  small.SetBits();
  large.OrBits(small);
  EXPECT_EQ(large.GetTotalBitsSet(), 100);
  // large has four words and small only one. The three words without a counterpart must be zeroed,
  // not left as they are, to bring the count to 10.
  large.AndBits(small);
  EXPECT_EQ(large.GetTotalBitsSet(), 10);
}

TEST(RecordsBitmap, AssignMakesAnExactCopy) {
  TRecordsBitmap source;
  Fill(source, 3000, {1, 32, 33, 2999, 3000});
  TRecordsBitmap copy;
  // Gives the target a smaller size and a record of its own, neither of which may survive the
  // assignment.
  Fill(copy, 50, {7});
  copy.Assign(source);
  EXPECT_EQ(copy.NumOfBits(), 3000);
  EXPECT_EQ(copy.BufferSize(), source.BufferSize());
  EXPECT_EQ(copy.Bits(), source.Bits());
  // Assigning a bitmap to itself must not clear the words before they are read.
  copy.Assign(copy);
  EXPECT_EQ(copy.Bits(), source.Bits());
}

// Random operations on bitmaps of awkward sizes, checked after each against std::vector<bool>.
TEST(RecordsBitmap, RandomOperationsAgreeWithASimpleModel) {
  // The fixed seed makes a failing round and step come back on a rerun with the same library.
  std::mt19937 random(20240317);
  auto pick = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  for (int round = 0; round < 60; ++round) {
    TRecordsBitmap bitmap;
    TRecordsBitmap other;
    int32_t size = pick(1, 400);
    bitmap.SetNumOfBits(size);
    TModel model(size + 1, false);
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step << " size " << size);
      // 0 to 2 set a record, 3 clears one, 4 complements, 5 fills or empties, 6 resizes, 7 to 9
      // combine and 10 copies. 11 to 14 change nothing and only repeat the checks with new random
      // probes.
      const int op = pick(0, 14);
      if (op <= 2) {
        // Reaches two records past either end, where the call must leave both bitmap and model
        // unchanged.
        const int32_t n = pick(-2, size + 2);
        bitmap.SetBit(n);
        if (n >= 1 && n <= size) {
          model[n] = true;
        }
      } else if (op == 3) {
        const int32_t n = pick(-2, size + 2);
        bitmap.ClearBit(n);
        if (n >= 1 && n <= size) {
          model[n] = false;
        }
      } else if (op == 4) {
        bitmap.NotBits();
        for (int32_t n = 1; n <= size; ++n) {
          model[n] = !model[n];
        }
      } else if (op == 5) {
        if (pick(0, 1) == 0) {
          bitmap.SetBits();
        } else {
          bitmap.ClearBits();
        }
        // Either call leaves all records alike, so record 1 gives the value for the whole model.
        // With size 0 the range is empty.
        std::fill(model.begin() + 1, model.end(), bitmap.IsBitSet(1));
      } else if (op == 6) {
        // Resize: bits of records kept stay, newly covered records are clear.
        const int32_t newSize = pick(0, 400);
        if (pick(0, 3) == 0) {
          // Covering no record keeps the buffer; what is covered again starts clear.
          bitmap.Uncover();
          // The model keeps its old length here; the resize below brings it to the new size.
          std::fill(model.begin(), model.end(), false);
          ASSERT_EQ(bitmap.NumOfBits(), 0);
          ASSERT_EQ(bitmap.GetTotalBitsSet(), 0);
        }
        bitmap.SetNumOfBits(newSize);
        model.resize(newSize + 1, false);
        std::fill(model.begin() + std::min(size, newSize) + 1, model.end(), false);
        size = newSize;
      } else if (op <= 9) {
        // Combine with a random bitmap at least as large, often with its own stray-looking tail.
        other.SetNumOfBits(size + pick(0, 70));
        // other lives for the whole round, so records from an earlier combination must go first.
        other.ClearBits();
        if (pick(0, 1) == 0) {
          other.SetBits();
        }
        for (int k = pick(0, 80); k > 0; --k) {
          const int32_t n = pick(1, other.NumOfBits());
          if (pick(0, 1) == 0) {
            other.SetBit(n);
          } else {
            other.ClearBit(n);
          }
        }
        // 0 is and, 1 is or, 2 is xor.
        const int kind = op - 7;
        if (kind == 0) {
          bitmap.AndBits(other);
        } else if (kind == 1) {
          bitmap.OrBits(other);
        } else {
          bitmap.XorBits(other);
        }
        for (int32_t n = 1; n <= size; ++n) {
          const bool b = other.IsBitSet(n);
          model[n] = kind == 0 ? (model[n] && b) : kind == 1 ? (model[n] || b) : (model[n] != b);
        }
      } else if (op == 10) {
        TRecordsBitmap copy;
        // Starts from an unrelated size, so Assign has to grow or shrink the target. The round
        // trip leaves the records as they were, and the model needs no update.
        copy.SetNumOfBits(pick(0, 50));
        copy.Assign(bitmap);
        bitmap.Assign(copy);
      }

      ASSERT_EQ(bitmap.NumOfBits(), size);
      ASSERT_EQ(ModelOf(bitmap), model);
      ASSERT_EQ(StrayBits(bitmap), 0);
      ASSERT_TRUE(SpanHoldsEverySetWord(bitmap));
      ASSERT_TRUE(SpanHoldsEverySetWord(other));
      ASSERT_EQ(bitmap.GetTotalBitsSet(), ModelCount(model, 1, size));
      const int32_t probe = pick(-1, size + 2);
      // The count excludes the probe itself, hence probe - 1 in the model.
      ASSERT_EQ(bitmap.GetPreviousTotalBitsSet(probe), ModelCount(model, 1, probe - 1));

      // Scans forwards and backwards against a naive walk of the model.
      const int32_t start = pick(-1, size + 2);
      // A walk's one-record step as often as longer ones.
      const int32_t count = pick(0, 1) == 0 ? 1 : pick(1, 80);
      {
        int32_t expectedPosition = start;
        int32_t met = 0;
        // The walk begins after start, so a start of 0 or below begins at record 1.
        for (int32_t n = std::max(start + 1, 1); n <= size && met < count; ++n) {
          if (model[n]) {
            expectedPosition = n;
            ++met;
          }
        }
        int32_t position = start;
        // A counter that does not start at zero shows that the scan adds to it and does not
        // overwrite it.
        int32_t counter = 5;
        const bool found = bitmap.GetNextBitsSet(position, count, counter);
        ASSERT_EQ(found, met == count) << "next from " << start << " count " << count;
        if (found) {
          ASSERT_EQ(position, expectedPosition);
          ASSERT_EQ(counter, 5 + count);
          ASSERT_LE(position, size);
        }
      }
      {
        int32_t expectedPosition = start;
        int32_t met = 0;
        // Backwards the walk begins before start, so size + 1 still reaches the last record, and a
        // start beyond that is clamped to it.
        for (int32_t n = std::min(start - 1, size); n >= 1 && met < count; --n) {
          if (model[n]) {
            expectedPosition = n;
            ++met;
          }
        }
        int32_t position = start;
        int32_t counter = 100;
        const bool found = bitmap.GetPreviousBitsSet(position, count, counter);
        ASSERT_EQ(found, met == count) << "previous from " << start << " count " << count;
        if (found) {
          ASSERT_EQ(position, expectedPosition);
          ASSERT_EQ(counter, 100 - count);
        }
      }
    }
  }
}

TEST(RecordsBitmap, ZeroCountIsFoundWithoutMoving) {
  TRecordsBitmap bitmap;
  Fill(bitmap, 10, {4});
  int32_t position = 2;
  int32_t counter = 0;
  // Nothing has to be met, so the call succeeds at once, even though record 2 is not set.
  EXPECT_TRUE(bitmap.GetNextBitsSet(position, 0, counter));
  EXPECT_TRUE(bitmap.GetPreviousBitsSet(position, 0, counter));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(counter, 0);
}

// An owner that decides records lazily, as a filter walk does: a record passes when its number is
// not a multiple of three; asked about a record, it also decides the next few after it, as one
// read brings them. It counts how often it is asked and how often it really tests.
struct TLazyOwner {
  TRecordsBitmap* Bitmap = nullptr;
  std::vector<bool> Decided;
  int32_t Ahead = 0;
  int32_t Asked = 0;
  int32_t Tested = 0;

  void Test(int32_t n) {
    // Read-ahead can meet a record again; leaving early keeps Tested a count of distinct records.
    if (Decided[n]) return;
    Decided[n] = true;
    ++Tested;
    if (n % 3 == 0) Bitmap->ClearBit(n);
  }
  // Static, with the owner passed as void*, so that it can serve as a plain function pointer for
  // SetDecision.
  static bool Decide(void* owner, int32_t n) {
    auto& self = *static_cast<TLazyOwner*>(owner);
    ++self.Asked;
    // The read-ahead stops at the last record, and records already cleared are passed over.
    for (int32_t k = n; k <= std::min(n + self.Ahead, self.Bitmap->NumOfBits()); ++k) {
      if (self.Bitmap->HasBit(k)) self.Test(k);
    }
    // The answer is the bit as the tests left it: asked about record 6, it is cleared and the
    // result is false.
    return self.Bitmap->HasBit(n);
  }
};

TEST(RecordsBitmap, AForwardScanDecidesOnlyTheRecordsItNeeds) {
  for (const int32_t ahead : {0, 3, 40}) {
    for (const int32_t step : {1, 2, 5}) {
      SCOPED_TRACE(testing::Message() << "ahead " << ahead << ", step " << step);
      constexpr int32_t Size = 200;
      TRecordsBitmap bitmap;
      bitmap.SetNumOfBits(Size);
      bitmap.SetBits();
      TLazyOwner owner{&bitmap, std::vector<bool>(Size + 1, false), ahead};
      // The bitmap now calls back into owner while it scans, so owner must outlive the setting; it
      // is taken off again at the end of the pass.
      bitmap.SetDecision(TLazyOwner::Decide, &owner);
      std::vector<int32_t> met;
      int32_t position = 0;
      int32_t counter = 0;
      // The first records only: nothing past them is tested beyond what one decision reads ahead.
      ASSERT_TRUE(bitmap.GetNextBitsSet(position, step, counter));
      // With step 5 the first hit is record 7 (1, 2, 4, 5, 7), so at most 7 records plus the
      // read-ahead may have been tested.
      EXPECT_LE(owner.Tested, position + ahead);
      for (;;) {
        met.push_back(position);
        if (!bitmap.GetNextBitsSet(position, step, counter)) break;
      }
      // Every step-th passing record, as without a decision.
      std::vector<int32_t> passing;
      for (int32_t n = 1; n <= Size; ++n) {
        if (n % 3 != 0) passing.push_back(n);
      }
      std::vector<int32_t> wanted;
      // Passing records are 1, 2, 4, 5, 7, 8 and so on; step 2 takes indexes 1, 3, 5, which are
      // records 2, 5 and 8.
      for (std::size_t i = static_cast<std::size_t>(step) - 1; i < passing.size(); i += static_cast<std::size_t>(step)) {
        wanted.push_back(passing[i]);
      }
      EXPECT_EQ(met, wanted);
      // The last, failing scan runs to the end of the table, so every record has been tested by
      // then, each of them once.
      EXPECT_EQ(owner.Tested, Size);
      // Each record is asked about about once, not once per record before it in its word.
      EXPECT_LE(owner.Asked, Size + Size / 32 + 1);
      // Detaches the callback before owner goes out of scope.
      bitmap.SetDecision(nullptr, nullptr);
    }
  }
}

// The pool is shared by the whole process, so each test frees what may be left, starts with an
// empty pool and frees it again.
class RecordsBitmapPool : public testing::Test {
 protected:
  void SetUp() override {
    FreeRecordsBitmapPool();
    InitializeRecordsBitmapPool();
  }
  void TearDown() override { FreeRecordsBitmapPool(); }
};

TEST_F(RecordsBitmapPool, ReusedBitmapsComeBackClearedAtTheirLastSize) {
  auto bitmap = GetNewRecordsBitmapInstance();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->NumOfBits(), 0);
  bitmap->SetNumOfBits(500);
  bitmap->SetBits();
  TRecordsBitmap* const address = bitmap.get();
  // The bitmap goes back to the pool and the caller's variable is emptied, so it cannot be used by
  // mistake afterwards.
  ReturnRecordsBitmapInstance(bitmap);
  EXPECT_EQ(bitmap, nullptr);

  auto again = GetNewRecordsBitmapInstance();
  EXPECT_EQ(again.get(), address) << "the most recently returned bitmap is reused";
  // The size of the last use is kept while the records are cleared, so whoever takes a pooled
  // bitmap has to set its own size.
  EXPECT_EQ(again->NumOfBits(), 500);
  EXPECT_EQ(again->GetTotalBitsSet(), 0);
  ReturnRecordsBitmapInstance(again);

  std::unique_ptr<TRecordsBitmap> none;
  // Returning an empty variable is allowed and does nothing.
  ReturnRecordsBitmapInstance(none);
  EXPECT_EQ(none, nullptr);
}

TEST_F(RecordsBitmapPool, KeepsAtMost64IdleBitmaps) {
  // A stack of its own, apart from the shared pool, so its idle count depends on this test alone.
  TRecordsBitmapStack stack;
  // The 65th bitmap is above the limit and is not kept.
  for (int i = 0; i < 65; ++i) {
    stack.Give(std::make_unique<TRecordsBitmap>());
  }
  EXPECT_EQ(stack.IdleCount(), 64u);
  stack.Give(nullptr);
  EXPECT_EQ(stack.IdleCount(), 64u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_NE(stack.Take(), nullptr);
  }
  EXPECT_EQ(stack.IdleCount(), 0u);
  EXPECT_NE(stack.Take(), nullptr) << "an empty pool makes a new bitmap";
}

TEST_F(RecordsBitmapPool, WorksWithoutAPoolAndFromManyThreads) {
  FreeRecordsBitmapPool();
  // With no pool in place a bitmap is still handed out, and returning it still empties the
  // variable.
  auto loose = GetNewRecordsBitmapInstance();
  ASSERT_NE(loose, nullptr);
  ReturnRecordsBitmapInstance(loose);
  EXPECT_EQ(loose, nullptr);

  InitializeRecordsBitmapPool();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        auto bitmap = GetNewRecordsBitmapInstance();
        // The bitmap may come from another thread with a size between 64 and 71 and all bits set;
        // it must still arrive cleared.
        EXPECT_EQ(bitmap->GetTotalBitsSet(), 0);
        bitmap->SetNumOfBits(64 + t);
        bitmap->SetBits();
        ReturnRecordsBitmapInstance(bitmap);
      }
    });
  }
  for (auto& thread : threads) {
    // All threads must be done before TearDown frees the pool they use.
    thread.join();
  }
}

// A table-sized bitmap narrowed to the few records an index range found: counts, scans and the
// set operations see exactly those records, at the table's edges and in its middle alike.
TEST(RecordsBitmap, AFewRecordsOfALargeTableAreFoundOverTheirOwnWords) {
  const int32_t size = 25'000;
  // The lists cover no record, both ends, the middle and neighbours across a word border: 32 and
  // 33 lie in words 0 and 1, 64 and 65 in words 1 and 2.
  const std::vector<std::vector<int32_t>> cases = {
      {}, {1}, {size}, {12'345}, {1, size}, {31, 32, 33}, {4'000, 4'001, 20'000}, {64, 65, 24'977}};
  for (const auto& records : cases) {
    SCOPED_TRACE(testing::Message() << "records " << records.size());
    TRecordsBitmap found;
    found.SetNumOfBits(size);
    for (const int32_t n : records) {
      found.SetBit(n);
    }
    TRecordsBitmap live;
    live.SetNumOfBits(size);
    live.SetBits();
    // live starts with a span over all 782 words, and the and must leave one that still encloses
    // each record found.
    live.AndBits(found);
    ASSERT_TRUE(SpanHoldsEverySetWord(live));
    ASSERT_EQ(live.GetTotalBitsSet(), static_cast<int32_t>(records.size()));
    std::vector<int32_t> forwards;
    // The scan is the loop condition: it starts before record 1 and moves position to the next set
    // record until none is left.
    for (int32_t position = 0, counter = 0; live.GetNextBitsSet(position, 1, counter);) {
      forwards.push_back(position);
    }
    ASSERT_EQ(forwards, records);
    std::vector<int32_t> backwards;
    for (int32_t position = size + 1, counter = 0; live.GetPreviousBitsSet(position, 1, counter);) {
      // Inserting at the front turns the descending order back into the ascending order of
      // records.
      backwards.insert(backwards.begin(), position);
    }
    ASSERT_EQ(backwards, records);
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Only records before the one asked about count, so the i-th of the list has i before it.
      ASSERT_EQ(live.GetPreviousTotalBitsSet(records[i]), static_cast<int32_t>(i));
    }
    // A record changed into the range far from the others, then the found ones taken out again.
    live.SetBit(size / 2);
    // live held the found records plus 12500, so the xor leaves just 12500. Had the list held
    // 12500 already, nothing would be left, which is the 0 in the count below.
    live.XorBits(found);
    ASSERT_TRUE(SpanHoldsEverySetWord(live));
    ASSERT_EQ(live.GetTotalBitsSet(), std::count(records.begin(), records.end(), size / 2) != 0 ? 0 : 1);
    live.OrBits(found);
    live.ClearBits();
    ASSERT_EQ(live.GetTotalBitsSet(), 0);
    ASSERT_EQ(StrayBits(live), 0);
    ASSERT_EQ(ModelOf(live), TModel(size + 1, false));
  }
}

// Records deleted in order, from either end, leave the span around the records still set, so a
// scan for the first or last record does not pass the deleted ones; the copy of such a bitmap
// into one with a wider span is exact.
TEST(RecordsBitmap, ClearingRecordsInOrderNarrowsTheSpan) {
  const int32_t size = 26'000;
  // Ascending clears records from 1 upwards, otherwise from the last one downwards; Cleared says
  // how many.
  struct TCase {
    bool Ascending;
    int32_t Cleared;
  };
  // Clearing 31 leaves record 32 in word 0, and clearing 32 empties that word. Size - 1 leaves one
  // record, and size leaves none.
  const std::vector<TCase> cases = {{true, 31}, {true, 32}, {true, 20'000}, {true, size - 1}, {true, size},
                                    {false, 1}, {false, 33}, {false, 20'000}, {false, size}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.Ascending ? "ascending " : "descending ") << c.Cleared);
    TRecordsBitmap bitmap;
    bitmap.SetNumOfBits(size);
    bitmap.SetBits();
    for (int32_t i = 0; i < c.Cleared; ++i) {
      bitmap.ClearBit(c.Ascending ? i + 1 : size - i);
    }
    ASSERT_TRUE(SpanHoldsEverySetWord(bitmap));
    const int32_t left = size - c.Cleared;
    ASSERT_EQ(bitmap.GetTotalBitsSet(), left);
    // The records left are consecutive, so they touch at most one word more than their rounded-up
    // number of words. With 20000 cleared from the front, 6000 remain in 188 words, and the bound
    // is 189.
    ASSERT_LE(bitmap.HighWord() - bitmap.LowWord(), static_cast<uint32_t>((left + 31) / 32 + 1));
    const int32_t first = c.Ascending ? c.Cleared + 1 : 1;
    int32_t position = 0;
    int32_t counter = 0;
    ASSERT_EQ(bitmap.GetNextBitsSet(position, 1, counter), left > 0);
    if (left > 0) {
      ASSERT_EQ(position, first);
    }

    TRecordsBitmap copy;
    copy.SetNumOfBits(size + 5'000);
    // The target is larger and full, so every word the source does not set has to be cleared, and
    // the span has to shrink to the source's.
    copy.SetBits();
    copy.Assign(bitmap);
    ASSERT_EQ(copy.NumOfBits(), size);
    ASSERT_EQ(copy.BufferSize(), bitmap.BufferSize());
    ASSERT_EQ(copy.Bits(), bitmap.Bits());
    ASSERT_EQ(copy.LowWord(), bitmap.LowWord());
    ASSERT_EQ(copy.HighWord(), bitmap.HighWord());
    ASSERT_TRUE(SpanHoldsEverySetWord(copy));
    // Setting a record again far outside the span widens it.
    copy.SetBit(c.Ascending ? 1 : size);
    ASSERT_TRUE(copy.IsBitSet(c.Ascending ? 1 : size));
    ASSERT_TRUE(SpanHoldsEverySetWord(copy));
    ASSERT_EQ(copy.GetTotalBitsSet(), left + 1);
  }
}

// The complement of a table whose first and last records are deleted spans only the live ones.
TEST(RecordsBitmap, TheComplementSpansItsSetRecordsOnly) {
  const int32_t size = 10'000;
  // Numbers of records deleted at the front and at the back. {size, 0} leaves none alive, and
  // {4999, 5000} leaves record 5000 alone.
  const std::vector<std::pair<int32_t, int32_t>> deleted = {{0, 0}, {1, 0}, {64, 0}, {0, 100}, {3'000, 5'000},
                                                            {size, 0}, {size - 1, 0}, {4'999, 5'000}};
  for (const auto& [leading, trailing] : deleted) {
    SCOPED_TRACE(testing::Message() << "leading " << leading << " trailing " << trailing);
    TRecordsBitmap bitmap;
    bitmap.SetNumOfBits(size);
    for (int32_t n = 1; n <= size; ++n) {
      if (n <= leading || n > size - trailing) bitmap.SetBit(n);
    }
    // The bitmap held the deleted records and now holds the live ones. The last word has only 16
    // records, so its upper half must stay clear.
    bitmap.NotBits();
    ASSERT_TRUE(SpanHoldsEverySetWord(bitmap));
    const int32_t live = std::max(size - leading - trailing, 0);
    ASSERT_EQ(bitmap.GetTotalBitsSet(), live);
    if (live == 0) {
      // With nothing set the span must be empty; where it lies does not matter.
      ASSERT_EQ(bitmap.LowWord(), bitmap.HighWord());
      continue;
    }
    // The first live record is leading + 1, which lies in word leading / 32: with 64 deleted that
    // is word 2.
    ASSERT_EQ(bitmap.LowWord(), static_cast<uint32_t>(leading / 32));
    // HighWord is one past the last word in use. With 100 deleted at the back the last live record
    // is 9900, in word 309, and the formula gives 310.
    ASSERT_EQ(bitmap.HighWord(), static_cast<uint32_t>((size - trailing + 31) / 32));
    // Complementing again brings back the deleted records, so a span narrowed to the middle must
    // widen to both ends.
    bitmap.NotBits();
    ASSERT_TRUE(SpanHoldsEverySetWord(bitmap));
    ASSERT_EQ(bitmap.GetTotalBitsSet(), size - live);
  }
}
