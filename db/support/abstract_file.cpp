/*
 * Keeps a file's handle positions, size and byte-range locks without moving data: Read and Write
 * here leave the buffer alone and work out only counts and positions. Open hands out an id, which
 * Read, Write and Seek turn into a position through HandlePosition and store back through
 * SetHandlePosition. Each handle has its own position, while FileSize and Locks are shared by all
 * handles of the object.
 */
#include "db/support/abstract_file.h"

#include <algorithm>
#include <climits>
#include <mutex>

TAbstractFile::TAbstractFile(const void* /*owner*/) {}

TAbstractFile::~TAbstractFile() = default;

int32_t TAbstractFile::GetHandlePos(int32_t handleId) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (OpenCount == 0) return -1;
  for (size_t i = 0; i < Handles.size(); ++i) {
    if (Handles[i].HandleID == handleId) return static_cast<int32_t>(i);
  }
  return -1;
}

bool TAbstractFile::GetIdentity(TFileIdentity& /*identity*/) {
  return false;
}

int64_t TAbstractFile::GetFileSize() {
  std::lock_guard<TCriticalSection> lock(Section);
  return FileSize;
}

int32_t TAbstractFile::CreateNew() {
  std::lock_guard<TCriticalSection> lock(Section);
  FileSize = 0;
  // The qualified call runs this class's bookkeeping even where a derived class overrides Open.
  return TAbstractFile::Open();
}

int32_t TAbstractFile::Open() {
  std::lock_guard<TCriticalSection> lock(Section);
  ++OpenCount;
  ++LastHandleID;
  Handles.push_back({LastHandleID, 0});
  return LastHandleID;
}

void TAbstractFile::Close(int32_t handleId) {
  std::lock_guard<TCriticalSection> lock(Section);
  const int32_t index = TAbstractFile::GetHandlePos(handleId);
  if (index < 0) return;
  Handles.erase(Handles.begin() + index);
  --OpenCount;
}

int32_t TAbstractFile::Rename(const std::string& newName) {
  std::lock_guard<TCriticalSection> lock(Section);
  FileName = newName;
  return 0;
}

int32_t TAbstractFile::Delete() {
  return 0;
}

void TAbstractFile::SetDeleteOnClose() {}

int32_t TAbstractFile::Read(int32_t handleId, void* /*buffer*/, int32_t count) {
  std::lock_guard<TCriticalSection> lock(Section);
  int64_t position = 0;
  if (count < 0 || !HandlePosition(handleId, position)) return -1;
  if (position < 0 || position >= FileSize) return 0;
  // With FileSize 100 and position 90, a count of 20 gives 10 and leaves the position at 100.
  const int32_t done = static_cast<int32_t>(std::min<int64_t>(count, FileSize - position));
  SetHandlePosition(handleId, position + done);
  return done;
}

int32_t TAbstractFile::Write(int32_t handleId, const void* /*buffer*/, int32_t count) {
  std::lock_guard<TCriticalSection> lock(Section);
  int64_t position = 0;
  if (count < 0 || !HandlePosition(handleId, position) || position < 0) return -1;
  if (count == 0) {
    // Other handles keep their positions, so one may now lie past the end, where Read gives 0.
    FileSize = position;
    return 0;
  }
  // Tested by subtraction, because position + count could itself overflow.
  if (position > INT64_MAX - count) return -1;
  // Writing inside the file never shrinks it; 10 bytes at position 150 of a 100-byte file make it
  // 160.
  FileSize = std::max(FileSize, position + count);
  SetHandlePosition(handleId, position + count);
  return count;
}

bool TAbstractFile::Flush() {
  return true;
}

int64_t TAbstractFile::Seek(int32_t handleId, int64_t offset, int32_t origin) {
  std::lock_guard<TCriticalSection> lock(Section);
  int64_t position = 0;
  if (!HandlePosition(handleId, position)) return 0;
  int64_t base = 0;
  switch (origin) {
    case 0:
      break;
    case 1:
      base = position;
      break;
    case 2:
      // A virtual call, so a derived class's own size counts; a negative one is a failure.
      base = GetFileSize();
      if (base < 0) return -1;
      break;
    default:
      return position;
  }
  // A position before the start would make -1 ambiguous and a later write land nowhere.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
  SetHandlePosition(handleId, base + offset);
  return base + offset;
}

bool TAbstractFile::Lock(int64_t offset, int64_t length, bool /*shared*/) {
  std::lock_guard<TCriticalSection> lock(Section);
  // Test and Add share one hold of Section, or two threads could both find the range free.
  if (!Locks.RangeIsFree(offset, length)) return false;
  Locks.Add(offset, length);
  return true;
}

bool TAbstractFile::Unlock(int64_t offset, int64_t length) {
  std::lock_guard<TCriticalSection> lock(Section);
  return Locks.Remove(offset, length);
}

bool TAbstractFile::LockBytes(int64_t offset, int64_t count) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (!Locks.RangeIsFree(offset, count)) return false;
  Locks.AddBytes(offset, count);
  return true;
}

bool TAbstractFile::UnlockBytes(int64_t offset, int64_t count) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (count <= 0 || !Locks.HoldsBytes(offset, count)) return false;
  Locks.RemoveBytes(offset, count);
  return true;
}

// Section is taken anew for each run, so another thread may act between two of them. If the second
// of three runs is refused, the result is 1 and the third is not tried.
std::size_t TAbstractFile::UnlockByteRuns(const std::vector<std::pair<int64_t, int64_t>>& runs) {
  std::size_t released = 0;
  while (released < runs.size() && UnlockBytes(runs[released].first, runs[released].second)) ++released;
  return released;
}

// Call with Section held: the index is used after GetHandlePos has given up its own hold, and a
// Close in between would shift the handles.
bool TAbstractFile::HandlePosition(int32_t handleId, int64_t& position) {
  const int32_t index = TAbstractFile::GetHandlePos(handleId);
  if (index < 0) return false;
  position = Handles[static_cast<size_t>(index)].Position;
  return true;
}

void TAbstractFile::SetHandlePosition(int32_t handleId, int64_t position) {
  const int32_t index = TAbstractFile::GetHandlePos(handleId);
  if (index >= 0) Handles[static_cast<size_t>(index)].Position = position;
}
