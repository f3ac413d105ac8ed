// The blocks cached records live in: one pool per block size for the whole process, so that a
// record dropped by one table serves the next record of that size anywhere, and a table that
// grows by many records takes them from large runs of memory instead of one allocation each.
// Any thread; each size's pool is guarded on its own.
#pragma once

#include <cstddef>

namespace kestrova {

// Blocks are handed out in multiples of this many bytes, aligned to it.
inline constexpr std::size_t RecordBlockGranule = 16;

// A block of at least `bytes` bytes; throws std::bad_alloc when memory runs out.
void* TakeRecordBlock(std::size_t bytes);
// Gives back a block that TakeRecordBlock handed out for the same `bytes`.
void GiveRecordBlock(void* block, std::size_t bytes) noexcept;

}  // namespace kestrova
