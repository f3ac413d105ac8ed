/*
 * Exercises the record block pool by filling each block taken with one byte value and checking
 * that value just before the block is given back, so a write through an overlapping block shows up
 * as a changed byte. One random routine does this for both the single-threaded and the
 * multi-threaded test, collecting faults as text instead of asserting. A separate test pins down
 * reuse by comparing addresses.
 */
#include "db/engine/record_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace kestrova;

namespace {

struct THeld {
  uint8_t* Block;
  std::size_t Bytes;
  uint8_t Fill;
};

bool Intact(const THeld& held) {
  for (std::size_t i = 0; i < held.Bytes; ++i) {
    if (held.Block[i] != held.Fill) return false;
  }
  return true;
}

// Takes and gives back blocks of random sizes in random order; every block held keeps what was
// written into it, is aligned, and overlaps no other block held.
void RandomSteps(uint32_t seed, int32_t steps, std::vector<std::string>& faults) {
  std::mt19937 random(seed);
  std::vector<THeld> held;
  const std::size_t sizes[] = {1, 15, 16, 17, 64, 100, 208, 1000, 4095, 4096, 4097, 9000};
  for (int32_t step = 0; step < steps; ++step) {
    // With nothing held a take is forced; otherwise about two steps in three take, so 20000 steps
    // leave roughly 6700 blocks for the final loop.
    if (held.empty() || random() % 3 != 0) {
      const std::size_t bytes = sizes[random() % std::size(sizes)];
      auto* block = static_cast<uint8_t*>(TakeRecordBlock(bytes));
      if (reinterpret_cast<uintptr_t>(block) % RecordBlockGranule != 0) faults.push_back("unaligned");
      const auto fill = static_cast<uint8_t>(random());
      std::memset(block, fill, bytes);
      held.push_back({block, bytes, fill});
    } else {
      const std::size_t at = random() % held.size();
      if (!Intact(held[at])) faults.push_back("overwritten");
      GiveRecordBlock(held[at].Block, held[at].Bytes);
      // The last entry fills the gap, so removal shifts nothing; the order of held blocks does not
      // matter.
      held[at] = held.back();
      held.pop_back();
    }
  }
  for (const THeld& block : held) {
    if (!Intact(block)) faults.push_back("overwritten at the end");
    GiveRecordBlock(block.Block, block.Bytes);
  }
}

TEST(RecordPoolTest, BlocksHeldAtOnceNeverShareBytes) {
  std::vector<std::string> faults;
  RandomSteps(7, 20000, faults);
  // The message is evaluated only on failure, so front() is never called on an empty list.
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
}

TEST(RecordPoolTest, ABlockGivenBackServesTheNextOfItsSize) {
  void* first = TakeRecordBlock(200);
  GiveRecordBlock(first, 200);
  // Sizes within one granule share the pool.
  void* again = TakeRecordBlock(193);
  EXPECT_EQ(again, first);
  // The first block is held again, so the same size must now yield a different address.
  void* other = TakeRecordBlock(200);
  EXPECT_NE(other, again);
  GiveRecordBlock(again, 193);
  GiveRecordBlock(other, 200);
  GiveRecordBlock(nullptr, 200);
}

TEST(RecordPoolTest, ThreadsTakeAndGiveAtTheSameTime) {
  constexpr int32_t ThreadCount = 4;
  // Sized before any thread starts, so each thread appends to its own list without a lock and the
  // references stay valid.
  std::vector<std::vector<std::string>> faults(ThreadCount);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < ThreadCount; ++t) {
    threads.emplace_back([t, &faults] {
      RandomSteps(100 + static_cast<uint32_t>(t), 5000, faults[static_cast<std::size_t>(t)]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& found : faults) EXPECT_TRUE(found.empty()) << found.size() << " faults";
}

}  // namespace
