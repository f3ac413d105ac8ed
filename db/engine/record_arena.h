// TRecordArena, where one data file's records live: blocks of one size carved from large
// chunks, reused through a free list, and given back to the heap a chunk at a time when the
// file lets go of all its records. A table's cache holds tens of thousands of records; handing
// each back to the heap on its own was most of the cost of dropping a table. Every block starts
// with a header naming its arena, so that a record deleted anywhere finds its way back, and an
// arena whose file is gone lives on until its last block comes back. Used by the thread of the
// table that owns the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova {

class TRecordArena {
 public:
  // Ends the owner's hold on the arena: it is freed at once when no block is in use, else when
  // the last one comes back.
  struct TAbandon {
    void operator()(TRecordArena* arena) const noexcept;
  };
  using TOwned = std::unique_ptr<TRecordArena, TAbandon>;

  static TOwned Create();
  TRecordArena(const TRecordArena&) = delete;
  TRecordArena& operator=(const TRecordArena&) = delete;

  // A block of size bytes, aligned as the heap aligns, from the arena when size is its block
  // size (which the first block of an empty arena sets), else from the heap on its own. Raises
  // bad_alloc when memory runs out.
  void* Allocate(std::size_t size);
  // Gives back a block from any arena's Allocate; null does nothing.
  static void Free(void* block) noexcept;

  // Whether the block (from any arena's Allocate) was handed out by this arena.
  bool Made(const void* block) const;
  // Blocks handed out and not given back, whether carved here or taken from the heap.
  std::size_t InUse() const { return FInUse; }
  // Of those, the ones taken from the heap on their own.
  std::size_t InUseFromHeap() const { return FFromHeap; }
  // Calls destroy(block) for every carved block in use, in the order they lie in memory, then
  // gives every chunk back to the heap: the owner has let go of every block without giving them
  // back one by one. Requires: no block is in use but those the owner holds, and none is taken
  // from the heap.
  template <class TDestroy>
  void ReleaseAll(TDestroy destroy) {
    for (const std::unique_ptr<std::byte[]>& chunk : FChunks) {
      const std::size_t carved = chunk.get() == FChunks.back().get() ? FCarvedInLast : BlocksPerChunk();
      for (std::size_t i = 0; i < carved; ++i) {
        std::byte* at = chunk.get() + i * FBlockSize;
        if (HeaderOf(at)->InUse) destroy(static_cast<void*>(at + HeaderSize));
      }
    }
    Reset();
  }

 private:
  // What lies before the caller's part of every block.
  struct alignas(std::max_align_t) THeader {
    TRecordArena* Arena;
    // Carved from the arena (else taken from the heap on its own).
    bool Carved;
    bool InUse;
  };
  static constexpr std::size_t HeaderSize = sizeof(THeader);
  // Chunks hold about this many bytes.
  static constexpr std::size_t ChunkBytes = std::size_t{256} << 10;

  TRecordArena() = default;
  static THeader* HeaderOf(std::byte* block) { return reinterpret_cast<THeader*>(block); }
  std::size_t BlocksPerChunk() const;
  void* Carve();
  void GiveBack(THeader* header) noexcept;
  void Reset();

  // Bytes per carved block, the header included; 0 while the arena holds no chunk.
  std::size_t FBlockSize = 0;
  std::vector<std::unique_ptr<std::byte[]>> FChunks;
  std::size_t FCarvedInLast = 0;
  // Given-back carved blocks, linked through their first bytes after the header.
  std::byte* FFree = nullptr;
  std::size_t FInUse = 0;
  std::size_t FFromHeap = 0;
  bool FAbandoned = false;
};

}  // namespace kestrova
