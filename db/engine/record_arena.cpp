/*
 * Hands out record memory in equal blocks carved from large chunks, with a header before each
 * block that leads it back to its arena. Allocate reuses the free list first, then carves, and
 * turns to the heap for a size that differs while carved blocks are out. Owner and blocks share
 * the arena's lifetime: whichever lets go last deletes it.
 */
#include "db/engine/record_arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kestrova {

void TRecordArena::TAbandon::operator()(TRecordArena* arena) const noexcept {
  if (arena->FInUse == 0) {
    delete arena;
    return;
  }
  arena->FAbandoned = true;
}

TRecordArena::TOwned TRecordArena::Create() {
  return TOwned(new TRecordArena());
}

void* TRecordArena::Allocate(std::size_t size) {
  // Rounded up so that the next carved header stays aligned: with an alignment of 16, 100 bytes
  // become 112.
  const std::size_t rounded = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                              alignof(std::max_align_t);
  const std::size_t total = HeaderSize + rounded;
  // A file's records change size only when its structure does, and by then the cache has let go
  // of the old ones: the chunks then serve the new size.
  if (total != FBlockSize && FInUse == FFromHeap) {
    Reset();
    FBlockSize = total;
  }
  if (total == FBlockSize) return Carve();
  void* block = std::malloc(total);
  if (block == nullptr) throw std::bad_alloc();
  ::new (block) THeader{this, false, true};
  ++FInUse;
  ++FFromHeap;
  return static_cast<std::byte*>(block) + HeaderSize;
}

void* TRecordArena::Carve() {
  std::byte* block = FFree;
  if (block != nullptr) {
    std::memcpy(&FFree, block + HeaderSize, sizeof(FFree));
  } else {
    // Only the last chunk can be partly carved; ReleaseAll counts on the earlier ones being full.
    if (FChunks.empty() || FCarvedInLast == BlocksPerChunk()) {
      FChunks.push_back(std::make_unique_for_overwrite<std::byte[]>(BlocksPerChunk() * FBlockSize));
      FCarvedInLast = 0;
    }
    block = FChunks.back().get() + FCarvedInLast * FBlockSize;
    ++FCarvedInLast;
  }
  ::new (block) THeader{this, true, true};
  ++FInUse;
  return block + HeaderSize;
}

void TRecordArena::Free(void* block) noexcept {
  if (block == nullptr) return;
  auto* header = reinterpret_cast<THeader*>(static_cast<std::byte*>(block) - HeaderSize);
  header->Arena->GiveBack(header);
}

bool TRecordArena::Made(const void* block) const {
  const auto* header = reinterpret_cast<const THeader*>(static_cast<const std::byte*>(block) - HeaderSize);
  return header->Arena == this;
}

void TRecordArena::GiveBack(THeader* header) noexcept {
  header->InUse = false;
  --FInUse;
  if (!header->Carved) {
    --FFromHeap;
    std::free(header);
  } else {
    auto* block = reinterpret_cast<std::byte*>(header);
    // The link overwrites the caller's bytes but leaves the header, whose InUse flag ReleaseAll
    // still reads.
    std::memcpy(block + HeaderSize, &FFree, sizeof(FFree));
    FFree = block;
  }
  // Must stay the last step, as no member may be touched afterwards.
  if (FAbandoned && FInUse == 0) delete this;
}

std::size_t TRecordArena::BlocksPerChunk() const {
  // A block larger than ChunkBytes gets a chunk to itself.
  return std::max<std::size_t>(1, ChunkBytes / FBlockSize);
}

void TRecordArena::Reset() {
  FChunks.clear();
  FCarvedInLast = 0;
  FFree = nullptr;
  FBlockSize = 0;
  // Heap blocks outlive the chunks and are still counted down when they come back.
  FInUse = FFromHeap;
}

}  // namespace kestrova
