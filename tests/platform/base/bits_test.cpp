/*
 * Checks a bit set that grows when a bit past its end is written, covering index errors, resizing
 * and the search for the first clear bit. A long random run applies the same changes to a
 * std::vector<bool> and compares the two after each step.
 */
#include "platform/base/bits.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <random>
#include <vector>

#include "platform/base/exceptions.h"

TEST(Bits, NegativeIndexesAndReadsPastTheEndRaise) {
  TBits bits;
  bits.SetBits(3, true);
  // Setting bit 3 made the size 4, so 4 is the first index a read may not use.
  for (auto op : std::initializer_list<std::function<void()>>{[&] { bits.Bits(-1); }, [&] { bits.Bits(4); },
                                                              [&] { bits.SetBits(-1, true); },
                                                              [&] { bits.SetSize(-1); }}) {
    try {
      op();
      ADD_FAILURE() << "no error";
    } catch (const EBitsError& e) {
      EXPECT_EQ(e.Message(), "Bits index out of range");
    }
  }
  EXPECT_EQ(bits.Size(), 4);
}

TEST(Bits, RandomOperationsMatchAVectorOfBool) {
  std::mt19937 rng(99);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  TBits bits;
  std::vector<bool> model;
  for (int step = 0; step < 5000; ++step) {
    int op = pick(9);
    if (op < 7) {
      int index = pick(300);
      bool value = op < 5;  // mostly sets, so that OpenBit moves
      bits.SetBits(index, value);
      if (index >= static_cast<int>(model.size())) model.resize(index + 1, false);
      model[index] = value;
    } else if (op == 7) {
      int size = pick(320);
      bits.SetSize(size);
      model.resize(size, false);
    } else {
      // The bound is drawn anew on each pass, so the number of clears varies. An index equal to
      // the size is skipped, which keeps this branch from growing the set and covers an empty one.
      for (int i = 0; i < pick(64); ++i) {
        int index = pick(static_cast<int>(model.size()));
        if (index < static_cast<int>(model.size())) {
          bits.SetBits(index, false);
          model[index] = false;
        }
      }
    }
    ASSERT_EQ(bits.Size(), static_cast<int>(model.size()));
    for (int i = 0; i < bits.Size(); ++i) ASSERT_EQ(bits[i], model[i]) << "step " << step << " bit " << i;
    int open = 0;
    while (open < static_cast<int>(model.size()) && model[open]) ++open;
    // With all bits set, the expected answer is the size itself.
    ASSERT_EQ(bits.OpenBit(), open) << "step " << step;
  }
}

TEST(Bits, ShrinkingForgetsBitsSoGrowingAgainReadsClear) {
  TBits bits;
  for (int i = 0; i < 130; ++i) bits.SetBits(i, true);
  EXPECT_EQ(bits.OpenBit(), 130);
  // Cutting at 65 falls inside a byte, so leftover bits there would show after growing again.
  bits.SetSize(65);
  EXPECT_EQ(bits.OpenBit(), 65);
  bits.SetSize(200);
  for (int i = 65; i < 200; ++i) ASSERT_FALSE(bits[i]) << i;
  EXPECT_EQ(bits.OpenBit(), 65);
}
