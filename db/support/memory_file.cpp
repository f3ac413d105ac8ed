#include "db/support/memory_file.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "db/support/os_layer.h"

namespace {

uint64_t NextMemoryFileNumber() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

TMemoryFile::TMemoryFile(const void* owner) : TAbstractFile(owner), Number(NextMemoryFileNumber()) {}

TMemoryFile::~TMemoryFile() = default;

bool TMemoryFile::GetIdentity(TFileIdentity& identity) {
  std::lock_guard<TCriticalSection> lock(Section);
  identity = {true, 0, Number};
  return true;
}

int32_t TMemoryFile::CreateNew() {
  std::lock_guard<TCriticalSection> lock(Section);
  Buffer.reset();
  BufferSize = 0;
  // Created again, the file is another one: nothing known of the old one holds for it.
  Number = NextMemoryFileNumber();
  return TAbstractFile::CreateNew();
}

int32_t TMemoryFile::Read(int32_t handleId, void* buffer, int32_t count) {
  std::lock_guard<TCriticalSection> lock(Section);
  int64_t position = 0;
  if (!HandlePosition(handleId, position)) return -1;
  const int32_t done = TAbstractFile::Read(handleId, buffer, count);
  if (done > 0) std::memcpy(buffer, Buffer.get() + position, static_cast<size_t>(done));
  return done;
}

int32_t TMemoryFile::Write(int32_t handleId, const void* buffer, int32_t count) {
  std::lock_guard<TCriticalSection> lock(Section);
  int64_t position = 0;
  if (count < 0 || !HandlePosition(handleId, position) || position < 0) return -1;
  const int64_t end = position + count;
  if (end > INT32_MAX) return -1;
  if (count == 0) {
    if (end == 0) {
      ResizeBuffer(0, BufferStep, Buffer, BufferSize);
    } else if (end > FileSize && !Grow(end, end)) {
      return -1;
    }
    return TAbstractFile::Write(handleId, buffer, 0);
  }
  if (end > FileSize && !Grow(end, position)) return -1;
  std::memcpy(Buffer.get() + position, buffer, static_cast<size_t>(count));
  return TAbstractFile::Write(handleId, buffer, count);
}

void TMemoryFile::Close(int32_t handleId) {
  std::lock_guard<TCriticalSection> lock(Section);
  TAbstractFile::Close(handleId);
  if (OpenCount == 0) Locks.Clear();
}

int64_t TMemoryFile::GrownCapacity(int64_t size) const {
  // The largest whole number of steps a 32-bit size holds.
  constexpr int64_t largest = int64_t{INT32_MAX} / BufferStep * BufferStep;
  const int64_t doubled = std::min(int64_t{BufferSize} * 2, largest);
  return std::max(size, doubled);
}

bool TMemoryFile::Grow(int64_t size, int64_t from) {
  if (size > BufferSize) {
    // Only the file's bytes move to the larger buffer, and nothing is cleared: bytes past the
    // end are never read, and a write beyond it zeroes its gap below. Clearing the whole new
    // buffer cost most of each result table's creation.
    if (size > INT32_MAX) return false;
    const auto keep = static_cast<int32_t>(FileSize);
    try {
      GrowBufferForOverwrite(static_cast<int32_t>(GrownCapacity(size)), BufferStep, Buffer, BufferSize, keep);
    } catch (const std::bad_alloc&) {
      // The doubled capacity may be more than memory spares where the size itself is not.
      try {
        GrowBufferForOverwrite(static_cast<int32_t>(size), BufferStep, Buffer, BufferSize, keep);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
  }
  if (from > FileSize) std::memset(Buffer.get() + FileSize, 0, static_cast<size_t>(from - FileSize));
  return true;
}
