#include "db/engine/record_pool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KESTROVA_POISON(address, size) __asan_poison_memory_region((address), (size))
#define KESTROVA_UNPOISON(address, size) __asan_unpoison_memory_region((address), (size))
#else
#define KESTROVA_POISON(address, size) ((void)(address), (void)(size))
#define KESTROVA_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace kestrova {

namespace {

// Larger blocks (records of more than about 4 KB) come from the general allocator.
constexpr std::size_t MaxPooledBytes = 4096;
constexpr std::size_t SizeCount = MaxPooledBytes / RecordBlockGranule;
// A size's first run of memory; each further run is twice the last, up to the largest, so a
// size used by a few records costs little and one used by a million asks seldom.
constexpr std::size_t FirstRunBytes = 16 * 1024;
constexpr std::size_t LargestRunBytes = 2 * 1024 * 1024;

struct TFreeBlock {
  TFreeBlock* Next;
};

struct TSizePool {
  std::mutex Lock;
  TFreeBlock* Free = nullptr;
  uint8_t* Unused = nullptr;
  uint8_t* End = nullptr;
  std::size_t NextRunBytes = FirstRunBytes;
  // Every run taken, kept for the life of the process: blocks given back serve again.
  std::vector<void*> Runs;
};

// Made once and never destroyed: records may be dropped while the process ends.
TSizePool* Pools() {
  static TSizePool* const pools = new TSizePool[SizeCount];
  return pools;
}

std::size_t SizeIndex(std::size_t bytes) {
  return (bytes + RecordBlockGranule - 1) / RecordBlockGranule - 1;
}

void* TakeFromRun(TSizePool& pool, std::size_t blockBytes) {
  if (pool.Unused == nullptr || static_cast<std::size_t>(pool.End - pool.Unused) < blockBytes) {
    const std::size_t runBytes = std::max(pool.NextRunBytes, blockBytes);
    pool.Runs.reserve(pool.Runs.size() + 1);
    void* run = std::aligned_alloc(RecordBlockGranule, runBytes);
    if (run == nullptr) throw std::bad_alloc();
    pool.Runs.push_back(run);
    // What is not handed out may not be touched: the address checker then finds a record
    // used after it went back as it would with blocks of their own.
    KESTROVA_POISON(run, runBytes);
    pool.Unused = static_cast<uint8_t*>(run);
    pool.End = pool.Unused + runBytes;
    pool.NextRunBytes = std::min(pool.NextRunBytes * 2, LargestRunBytes);
  }
  void* block = pool.Unused;
  pool.Unused += blockBytes;
  KESTROVA_UNPOISON(block, blockBytes);
  return block;
}

}  // namespace

void* TakeRecordBlock(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes > MaxPooledBytes) return ::operator new (bytes, std::align_val_t{RecordBlockGranule});
  const std::size_t index = SizeIndex(bytes);
  TSizePool& pool = Pools()[index];
  const std::lock_guard<std::mutex> guard(pool.Lock);
  const std::size_t blockBytes = (index + 1) * RecordBlockGranule;
  if (TFreeBlock* block = pool.Free; block != nullptr) {
    KESTROVA_UNPOISON(block, blockBytes);
    pool.Free = block->Next;
    return block;
  }
  return TakeFromRun(pool, blockBytes);
}

void GiveRecordBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes == 0) bytes = 1;
  if (bytes > MaxPooledBytes) {
    ::operator delete (block, std::align_val_t{RecordBlockGranule});
    return;
  }
  const std::size_t index = SizeIndex(bytes);
  TSizePool& pool = Pools()[index];
  const std::lock_guard<std::mutex> guard(pool.Lock);
  auto* freed = static_cast<TFreeBlock*>(block);
  freed->Next = pool.Free;
  pool.Free = freed;
  KESTROVA_POISON(block, (index + 1) * RecordBlockGranule);
}

}  // namespace kestrova
