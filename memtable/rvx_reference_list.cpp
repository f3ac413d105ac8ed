/*
 * Keeps a row order as a chain of ring blocks: a change shifts references inside one block, then
 * passes a single reference through each later one. Insert carries a block's last reference
 * forward, Erase pulls the next block's first one back, and both leave FCount alone until the
 * blocks are done, because BlockCount derives the last block's fill from it. Searches, flat copies
 * and bulk overwrites go through ForEachRun, which turns ring order into plain arrays.
 */
#include "memtable/rvx_reference_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrova {

namespace {

// The slots of a list's first block: most memory tables hold a handful of rows.
constexpr uint32_t FirstBlockSlots = 8;

}  // namespace

uint32_t TrvxReferenceList::BlockCount(std::size_t block) const {
  if (block + 1 < FBlocks.size()) return BlockSize;
  // With 2500 references in three blocks, the last holds 2500 - 2048 = 452.
  return static_cast<uint32_t>(FCount) - static_cast<uint32_t>(block << BlockShift);
}

TrvxReferenceList::TBlock TrvxReferenceList::MakeBlock(uint32_t capacity) {
  TBlock block;
  block.Slots = std::make_unique<PrvxRecord[]>(capacity);
  // Works as a mask only for a power of two: 8 slots give 7, so offset 8 wraps back to the head.
  block.Mask = capacity - 1;
  return block;
}

void TrvxReferenceList::Grow(TBlock& block, uint32_t count) {
  TBlock grown = MakeBlock((block.Mask + 1) * 2);
  for (uint32_t i = 0; i < count; ++i) grown.Slots[i] = block.At(i);
  block = std::move(grown);
}

void TrvxReferenceList::MoveUp(TBlock& block, uint32_t from, uint32_t to) {
  // From the top down, in runs that wrap neither where they are read nor where they are written.
  while (to > from) {
    // With Head 6, Mask 7 and offsets 0 .. 3 in slots 6, 7, 0, 1: slots 0 and 1 move first, then
    // slot 7 wraps into slot 0, then slot 6 moves to 7.
    const uint32_t source = (block.Head + to - 1) & block.Mask;
    if (source == block.Mask) {
      block.Slots[0] = block.Slots[source];
      --to;
      continue;
    }
    const uint32_t run = std::min(to - from, source + 1);
    PrvxRecord* start = &block.Slots[source + 1 - run];
    std::memmove(start + 1, start, run * sizeof(PrvxRecord));
    to -= run;
  }
}

// Goes from the bottom up, the mirror of MoveUp, so that no reference is overwritten before it has
// moved; the one at offset from - 1 is replaced.
void TrvxReferenceList::MoveDown(TBlock& block, uint32_t from, uint32_t to) {
  while (from < to) {
    const uint32_t source = (block.Head + from) & block.Mask;
    if (source == 0) {
      block.Slots[block.Mask] = block.Slots[0];
      ++from;
      continue;
    }
    const uint32_t run = std::min(to - from, block.Mask + 1 - source);
    PrvxRecord* start = &block.Slots[source];
    std::memmove(start - 1, start, run * sizeof(PrvxRecord));
    from += run;
  }
}

void TrvxReferenceList::InsertInBlock(TBlock& block, uint32_t count, uint32_t offset, PrvxRecord record) {
  if (offset < count - offset) {
    // The ring starts one slot earlier and the references before the offset move down into it.
    block.Head = (block.Head - 1) & block.Mask;
    // Head has already moved, so the old offsets 0 .. offset - 1 are now 1 .. offset.
    MoveDown(block, 1, offset + 1);
  } else {
    MoveUp(block, offset, count);
  }
  block.At(offset) = record;
}

void TrvxReferenceList::EraseInBlock(TBlock& block, uint32_t count, uint32_t offset) {
  if (offset < count - 1 - offset) {
    MoveUp(block, 0, offset);
    block.Head = (block.Head + 1) & block.Mask;
  } else {
    MoveDown(block, offset + 1, count);
  }
}

void TrvxReferenceList::Insert(int32_t position, PrvxRecord record) {
  std::size_t block = static_cast<uint32_t>(position) >> BlockShift;
  auto offset = static_cast<uint32_t>(position) & (BlockSize - 1);
  PrvxRecord carried = record;
  // A full block takes the record in and hands its last reference on to the next block, as
  // that block's first; the first block with room keeps what reaches it.
  for (;; ++block, offset = 0) {
    if (block == FBlocks.size()) {
      FBlocks.push_back(MakeBlock(block == 0 ? FirstBlockSlots : BlockSize));
      FBlocks.back().At(0) = carried;
      break;
    }
    TBlock& into = FBlocks[block];
    const uint32_t count = BlockCount(block);
    if (count < static_cast<uint32_t>(BlockSize)) {
      // InsertInBlock needs a free slot. Doubling from 8 reaches BlockSize exactly, so a block
      // does not outgrow it.
      if (count == into.Mask + 1) Grow(into, count);
      InsertInBlock(into, count, offset, carried);
      break;
    }
    // Saved first, because the insert treats the block as one short of full and reuses this
    // reference's slot whichever side it shifts. In the blocks after the first one touched the
    // offset is 0, so only Head steps back and one slot is written.
    const PrvxRecord last = into.At(count - 1);
    InsertInBlock(into, count - 1, offset, carried);
    carried = last;
  }
  ++FCount;
}

void TrvxReferenceList::Erase(int32_t position) {
  std::size_t block = static_cast<uint32_t>(position) >> BlockShift;
  const auto offset = static_cast<uint32_t>(position) & (BlockSize - 1);
  EraseInBlock(FBlocks[block], BlockCount(block), offset);
  // Every block after it gives its first reference to the end of the block before, so that
  // all but the last stay full.
  for (++block; block < FBlocks.size(); ++block) {
    TBlock& from = FBlocks[block];
    FBlocks[block - 1].At(BlockSize - 1) = from.At(0);
    from.Head = (from.Head + 1) & from.Mask;
  }
  --FCount;
  // Rounds up to the blocks still needed: going from 1025 to 1024 references gives 2047 >> 10 = 1,
  // so the emptied second block goes. BlockCount and PushBack rely on the last block being the one
  // in use.
  if (FBlocks.size() > static_cast<std::size_t>(FCount + BlockSize - 1) >> BlockShift) FBlocks.pop_back();
}

void TrvxReferenceList::Clear() {
  FBlocks.clear();
  FCount = 0;
}

template <class Visit>
void TrvxReferenceList::ForEachRun(int32_t first, int32_t last, Visit visit) const {
  auto position = static_cast<uint32_t>(first);
  // An exclusive end: for first 0 and last -1 it wraps to 0, so an empty list yields no run.
  const auto end = static_cast<uint32_t>(last) + 1;
  while (position < end) {
    const TBlock& block = FBlocks[position >> BlockShift];
    const uint32_t slot = (block.Head + position) & block.Mask;
    const uint32_t blockEnd = ((position >> BlockShift) + 1) << BlockShift;
    const uint32_t run = std::min({end - position, blockEnd - position, block.Mask + 1 - slot});
    visit(&block.Slots[slot], run);
    position += run;
  }
}

int32_t TrvxReferenceList::IndexOf(PrvxRecord record) const {
  int32_t result = -1;
  int32_t position = 0;
  ForEachRun(0, FCount - 1, [&](const PrvxRecord* run, uint32_t length) {
    // The walk has no early stop, so later runs are passed over and the first match stands.
    if (result >= 0) return;
    const PrvxRecord* found = std::find(run, run + length, record);
    if (found != run + length) result = position + static_cast<int32_t>(found - run);
    position += static_cast<int32_t>(length);
  });
  return result;
}

std::vector<PrvxRecord> TrvxReferenceList::ToVector(int32_t first, int32_t last) const {
  std::vector<PrvxRecord> result;
  if (last < first) return result;
  result.reserve(static_cast<std::size_t>(last - first + 1));
  ForEachRun(first, last, [&result](const PrvxRecord* run, uint32_t length) {
    result.insert(result.end(), run, run + length);
  });
  return result;
}

void TrvxReferenceList::Replace(int32_t first, const std::vector<PrvxRecord>& records) {
  const PrvxRecord* from = records.data();
  ForEachRun(first, first + static_cast<int32_t>(records.size()) - 1,
             [&from](PrvxRecord* run, uint32_t length) {
               // Runs arrive in position order, so one advancing source pointer is enough.
               std::copy(from, from + length, run);
               from += length;
             });
}

void TrvxReferenceList::Assign(const std::vector<PrvxRecord>& records) {
  Clear();
  for (PrvxRecord record : records) PushBack(record);
}

}  // namespace kestrova
