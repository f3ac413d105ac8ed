/*
 * Keeps the stream's bytes in one heap block, with a size, a position and a capacity that move
 * separately. Write grows the stream through SetSize, which has Reserve pick a new capacity and
 * Reallocate move the bytes; the loads enter at SetSize too. Shrinking leaves the block allocated,
 * and Clear gives it up.
 */
#include "platform/io/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/io/file_stream.h"

namespace {

// Capacity grows in whole blocks of this size.
constexpr std::int64_t MemoryDelta = 0x2000;
// Keeps size arithmetic far from overflow; no stream of this program comes near it.
constexpr std::int64_t MaxMemorySize = std::numeric_limits<std::int64_t>::max() / 4;

}  // namespace

// Short reads are normal: with size 10 and position 7, a request for 5 bytes copies 3 and returns
// 3.
std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (FPosition < 0 || count <= 0 || FPosition >= FSize) return 0;
  std::int64_t done = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FMemory.get() + FPosition, static_cast<std::size_t>(done));
  FPosition += done;
  return done;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  // Subtracting from the limit keeps the test itself from overflowing, as FPosition + count could
  // after a far seek.
  if (count > MaxMemorySize - FPosition) throw EStreamError("Out of memory while expanding memory stream");
  std::int64_t end = FPosition + count;
  // SetSize also zeroes any gap between the old size and FPosition, so this must precede the copy.
  if (end > FSize) SetSize(end);
  std::memcpy(FMemory.get() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case soBeginning:
      base = 0;
      break;
    case soCurrent:
      base = FPosition;
      break;
    case soEnd:
      base = FSize;
      break;
    default:
      return FPosition;
  }
  constexpr auto Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto Min = std::numeric_limits<std::int64_t>::min();
  // Tested before adding, since signed overflow is undefined. A negative result is accepted here;
  // Read and Write then return 0.
  if ((offset > 0 && base > Max - offset) || (offset < 0 && base < Min - offset)) {
    throw EStreamError("Stream position out of range");
  }
  FPosition = base + offset;
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0 || size > MaxMemorySize) throw EStreamError("Stream size out of range");
  if (size > FSize) {
    // Can throw, so it runs before FSize and FPosition change.
    Reserve(size);
    // Bytes left in the allocation by an earlier, larger size must not reappear.
    std::memset(FMemory.get() + FSize, 0, static_cast<std::size_t>(size - FSize));
  }
  FSize = size;
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
  FMemory.reset();
  FCapacity = 0;
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const std::int64_t count = stream.Size();
  SetSize(count);
  // An empty source is not read at all, as FMemory may still be null.
  if (count > 0) stream.ReadBuffer(FMemory.get(), count);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TMemoryStream::SaveToStream(TStream& stream) const {
  if (FSize > 0) stream.WriteBuffer(FMemory.get(), FSize);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

void TMemoryStream::Reserve(std::int64_t size) {
  if (size <= FCapacity) return;
  // At least half again the current capacity, so a stream written piece by piece is copied a
  // logarithmic number of times rather than once per block.
  std::int64_t wanted = std::max(size, FCapacity + FCapacity / 2);
  // Rounds up to whole blocks: at capacity 8192, a request for 8193 gives wanted = 12288 and
  // allocates 16384.
  Reallocate((wanted + MemoryDelta - 1) / MemoryDelta * MemoryDelta);
}

void TMemoryStream::Reallocate(std::int64_t capacity) {
  std::unique_ptr<std::uint8_t[]> memory;
  try {
    // The new block is uninitialised; only the first FSize bytes are filled below, and SetSize
    // zeroes what it adds. If allocation fails, the old block and capacity are untouched.
    memory = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(capacity));
  } catch (const std::bad_alloc&) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  if (FSize > 0) std::memcpy(memory.get(), FMemory.get(), static_cast<std::size_t>(FSize));
  FMemory = std::move(memory);
  FCapacity = capacity;
}
