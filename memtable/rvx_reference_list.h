// TrvxReferenceList: the rows of one memory-table index in index order, as a list of record
// pointers that reads any position in constant time and inserts or erases at any position by
// moving at most half a block and one reference per later block, not half the list. One thread
// at a time, under the store's lock as its index is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "memtable/rvxmemtable.h"

namespace kestrova {

// The references lie in blocks of BlockSize slots, every block but the last one full, so that a
// position's block is the position shifted and its slot the position masked. Each block is a
// ring: an insert shifts at most half of one block, and each block after it passes its last
// reference to the next one by moving its ring's start, not its slots; an erase the reverse.
class TrvxReferenceList {
 public:
  // Walks the references in order; invalidated by any change of the list.
  class TConstIterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = PrvxRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = const PrvxRecord*;
    using reference = const PrvxRecord&;

    TConstIterator() = default;
    TConstIterator(const TrvxReferenceList* list, int32_t position) : FList(list), FPosition(position) {}
    reference operator*() const { return FList->Slot(FPosition); }
    reference operator[](difference_type offset) const {
      return FList->Slot(FPosition + static_cast<int32_t>(offset));
    }
    TConstIterator& operator++() { return *this += 1; }
    TConstIterator operator++(int) {
      TConstIterator was = *this;
      ++*this;
      return was;
    }
    TConstIterator& operator--() { return *this -= 1; }
    TConstIterator operator--(int) {
      TConstIterator was = *this;
      --*this;
      return was;
    }
    TConstIterator& operator+=(difference_type offset) {
      FPosition += static_cast<int32_t>(offset);
      return *this;
    }
    TConstIterator& operator-=(difference_type offset) { return *this += -offset; }
    friend TConstIterator operator+(TConstIterator at, difference_type offset) { return at += offset; }
    friend TConstIterator operator+(difference_type offset, TConstIterator at) { return at += offset; }
    friend TConstIterator operator-(TConstIterator at, difference_type offset) { return at -= offset; }
    friend difference_type operator-(const TConstIterator& a, const TConstIterator& b) {
      return difference_type{a.FPosition} - b.FPosition;
    }
    friend bool operator==(const TConstIterator& a, const TConstIterator& b) {
      return a.FPosition == b.FPosition;
    }
    friend auto operator<=>(const TConstIterator& a, const TConstIterator& b) {
      return a.FPosition <=> b.FPosition;
    }

   private:
    const TrvxReferenceList* FList = nullptr;
    int32_t FPosition = 0;
  };

  // A power of two; large enough that a list of a few blocks has few to pass references
  // through, small enough that the shift inside one stays short.
  static constexpr int32_t BlockShift = 10;
  static constexpr int32_t BlockSize = int32_t{1} << BlockShift;

  TrvxReferenceList() = default;
  TrvxReferenceList(const TrvxReferenceList&) = delete;
  TrvxReferenceList& operator=(const TrvxReferenceList&) = delete;
  ~TrvxReferenceList() = default;

  int32_t Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  // Requires: 0 <= position < Count.
  PrvxRecord operator[](int32_t position) const { return Slot(position); }
  // Requires: 0 <= position < Count.
  void Set(int32_t position, PrvxRecord record) { Slot(position) = record; }
  // Puts the record at the position; those from it on move up one place.
  // Requires: 0 <= position <= Count.
  void Insert(int32_t position, PrvxRecord record);
  // Requires: 0 <= position < Count.
  void Erase(int32_t position);
  void PushBack(PrvxRecord record) {
    // Loads append row by row: the last block takes the record at once while it has a free slot.
    const uint32_t offset = static_cast<uint32_t>(FCount) & (BlockSize - 1);
    if (offset != 0 && offset <= FBlocks.back().Mask) {
      FBlocks.back().At(offset) = record;
      ++FCount;
      return;
    }
    Insert(FCount, record);
  }
  // Empties the list and gives its memory back.
  void Clear();
  // The first position holding the record, or -1.
  int32_t IndexOf(PrvxRecord record) const;
  // A flat copy of the references first .. last (every one by default), for a caller that
  // works on a contiguous array.
  std::vector<PrvxRecord> ToVector() const { return ToVector(0, FCount - 1); }
  // Requires: 0 <= first and last < Count; nothing when last < first.
  std::vector<PrvxRecord> ToVector(int32_t first, int32_t last) const;
  // Overwrites the references from `first` on with the records.
  // Requires: first + records.size() <= Count.
  void Replace(int32_t first, const std::vector<PrvxRecord>& records);
  // Makes the list hold exactly the records.
  void Assign(const std::vector<PrvxRecord>& records);

  TConstIterator begin() const { return {this, 0}; }
  TConstIterator end() const { return {this, FCount}; }

 private:
  // One block: a ring of Mask + 1 slots (a power of two) whose first reference is at Head. Only
  // the last block may have fewer slots than BlockSize, so that a short list stays small.
  struct TBlock {
    std::unique_ptr<PrvxRecord[]> Slots;
    uint32_t Head = 0;
    uint32_t Mask = 0;

    PrvxRecord& At(uint32_t offset) const { return Slots[(Head + offset) & Mask]; }
  };

  // Writable through a const list too, for the list's own writers: what the public reads
  // hand out are copies or const references.
  PrvxRecord& Slot(int32_t position) const {
    const auto at = static_cast<uint32_t>(position);
    const TBlock& block = FBlocks[at >> BlockShift];
    // The block's slot count divides BlockSize, so the masked sum is the offset in the block.
    return block.Slots[(block.Head + at) & block.Mask];
  }
  // How many references the block holds.
  uint32_t BlockCount(std::size_t block) const;
  // A block of the capacity holding nothing.
  static TBlock MakeBlock(uint32_t capacity);
  // Doubles the slots of a full block that holds fewer than BlockSize.
  static void Grow(TBlock& block, uint32_t count);
  // Moves the references at offsets from .. to - 1 of a block one place up or down.
  static void MoveUp(TBlock& block, uint32_t from, uint32_t to);
  static void MoveDown(TBlock& block, uint32_t from, uint32_t to);
  // Calls visit(slots, length) for each contiguous run of the slots of positions first .. last.
  template <class Visit>
  void ForEachRun(int32_t first, int32_t last, Visit visit) const;
  // Puts the record at the offset of a block holding `count` references, fewer than its slots,
  // moving the shorter side of the offset.
  static void InsertInBlock(TBlock& block, uint32_t count, uint32_t offset, PrvxRecord record);
  // Takes the reference at the offset out of a block holding `count`, moving the shorter side;
  // the free slot is then the one after the block's last reference.
  static void EraseInBlock(TBlock& block, uint32_t count, uint32_t offset);

  std::vector<TBlock> FBlocks;
  int32_t FCount = 0;
};

}  // namespace kestrova
