// The arena of a data file's records: blocks handed out, reused and given back whole, against a
// list of the blocks a caller holds, and an arena that outlives its owner while a block is out.
#include "db/engine/record_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>

using kestrova::TRecordArena;

namespace {

constexpr std::size_t BlockSize = 200;
constexpr std::size_t OtherSize = 72;

// Every block a caller holds is filled with its own tag: a block handed out twice, or one that
// overlaps another, shows as a tag overwritten.
struct THeld {
  std::size_t Size;
  uint8_t Tag;
};

bool HoldsTag(void* block, const THeld& held) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  return std::all_of(bytes, bytes + held.Size, [&held](uint8_t byte) { return byte == held.Tag; });
}

TEST(RecordArenaTest, BlocksAgreeWithTheCallersListAndGoBackWhole) {
  TRecordArena::TOwned arena = TRecordArena::Create();
  std::mt19937 random(61);
  std::map<void*, THeld> held;
  std::size_t carved = 0;
  for (int step = 0; step < 20000; ++step) {
    if (held.empty() || random() % 3 != 0) {
      // Now and then a block of another size, which comes from the heap while blocks of the
      // arena's size are out.
      const std::size_t size = carved > 0 && random() % 50 == 0 ? OtherSize : BlockSize;
      if (size == BlockSize) ++carved;
      void* block = arena->Allocate(size);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
      ASSERT_EQ(held.count(block), 0u);
      const THeld entry{size, static_cast<uint8_t>(random())};
      std::memset(block, entry.Tag, size);
      held[block] = entry;
    } else {
      auto it = held.begin();
      std::advance(it, static_cast<long>(random() % held.size()));
      ASSERT_TRUE(HoldsTag(it->first, it->second));
      if (it->second.Size == BlockSize) --carved;
      TRecordArena::Free(it->first);
      held.erase(it);
    }
    ASSERT_EQ(arena->InUse(), held.size());
    ASSERT_EQ(arena->InUseFromHeap(), held.size() - carved);
  }
  // The blocks of the other size go back one by one; the rest go back whole, each passed to
  // the destroyer once.
  for (auto it = held.begin(); it != held.end();) {
    ASSERT_TRUE(HoldsTag(it->first, it->second));
    if (it->second.Size == OtherSize) {
      TRecordArena::Free(it->first);
      it = held.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(arena->InUseFromHeap(), 0u);
  std::set<void*> destroyed;
  arena->ReleaseAll([&](void* block) { EXPECT_TRUE(destroyed.insert(block).second); });
  std::set<void*> expected;
  for (const auto& [block, entry] : held) expected.insert(block);
  EXPECT_EQ(destroyed, expected);
  EXPECT_EQ(arena->InUse(), 0u);
  // Empty again, the arena serves any size from its chunks.
  void* block = arena->Allocate(OtherSize);
  TRecordArena::Free(block);
  EXPECT_EQ(arena->InUseFromHeap(), 0u);
}

TEST(RecordArenaTest, EachBlockKnowsTheArenaThatMadeIt) {
  TRecordArena::TOwned one = TRecordArena::Create();
  TRecordArena::TOwned other = TRecordArena::Create();
  void* carved = one->Allocate(BlockSize);
  void* fromHeap = one->Allocate(OtherSize);
  void* elsewhere = other->Allocate(BlockSize);
  EXPECT_TRUE(one->Made(carved));
  EXPECT_TRUE(one->Made(fromHeap));
  EXPECT_FALSE(one->Made(elsewhere));
  EXPECT_TRUE(other->Made(elsewhere));
  for (void* block : {carved, fromHeap, elsewhere}) TRecordArena::Free(block);
}

TEST(RecordArenaTest, AnArenaLetGoOfLastsUntilItsLastBlockComesBack) {
  TRecordArena::TOwned arena = TRecordArena::Create();
  void* first = arena->Allocate(BlockSize);
  void* second = arena->Allocate(OtherSize);
  arena.reset();
  std::memset(first, 1, BlockSize);
  std::memset(second, 2, OtherSize);
  TRecordArena::Free(first);
  std::memset(second, 3, OtherSize);
  TRecordArena::Free(second);
}

}  // namespace
