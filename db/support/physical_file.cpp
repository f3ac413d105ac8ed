#include "db/support/physical_file.h"

#include <cerrno>
#include <mutex>

namespace {

// The status of the operating system's last error: the negated engine code.
int32_t LastErrorStatus() {
  return -static_cast<int32_t>(OSLastNativeError());
}

uint8_t OpenMode(bool readOnly, bool exclusive) {
  if (readOnly) return exclusive ? 16 : 64;
  return exclusive ? 18 : 66;
}

}  // namespace

TPhysicalFile::TPhysicalFile(const void* owner) : TAbstractFile(owner) {}

TPhysicalFile::~TPhysicalFile() {
  if (OSHandle != OSInvalidHandle) OSFileClose(OSHandle);
}

bool TPhysicalFile::GetIdentity(TFileIdentity& identity) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (OSHandle == OSInvalidHandle) return false;
  identity.InMemory = false;
  return OSFileIdentity(OSHandle, identity.Device, identity.Number);
}

int64_t TPhysicalFile::GetFileSize() {
  std::lock_guard<TCriticalSection> lock(Section);
  if (OSHandle == OSInvalidHandle) return OSSizeOfFile(FileName);
  return OSFileSeek(OSHandle, 0, 2);
}

int32_t TPhysicalFile::CreateNew() {
  std::lock_guard<TCriticalSection> lock(Section);
  if (OSHandle != OSInvalidHandle) {
    OSFileClose(OSHandle);
    OSHandle = OSInvalidHandle;
    Locks.Clear();
  }
  const int32_t handle = OSFileCreate(FileName, Temporary);
  if (handle == OSInvalidHandle) return LastErrorStatus();
  OSHandle = handle;
  ReadOnly = false;
  ReadOnlyAttribute = false;
  return TAbstractFile::CreateNew();
}

int32_t TPhysicalFile::Open() {
  std::lock_guard<TCriticalSection> lock(Section);
  if (OSHandle == OSInvalidHandle) {
    ReadOnly = false;
    ReadOnlyAttribute = false;
    OSHandle = OSFileOpenWritable(FileName, OpenMode(false, Exclusive), Temporary);
    if (OSHandle != OSInvalidHandle) return TAbstractFile::Open();
    const int32_t attributes = OSFileAttr(FileName);
    if (attributes == -1) return LastErrorStatus();
    if ((attributes & OSAttrReadOnly) != 0) {
      ReadOnly = true;
      ReadOnlyAttribute = true;
    }
    int32_t handle = OSFileOpen(FileName, OpenMode(ReadOnly, Exclusive), Temporary);
    if (handle == OSInvalidHandle) {
      if (ReadOnly) return LastErrorStatus();
      handle = OSFileOpen(FileName, OpenMode(true, Exclusive), Temporary);
      if (handle == OSInvalidHandle) return LastErrorStatus();
      ReadOnly = true;
    }
    OSHandle = handle;
  }
  return TAbstractFile::Open();
}

void TPhysicalFile::Close(int32_t handleId) {
  std::lock_guard<TCriticalSection> lock(Section);
  TAbstractFile::Close(handleId);
  if (OpenCount == 0 && OSHandle != OSInvalidHandle) {
    OSFileClose(OSHandle);
    OSHandle = OSInvalidHandle;
    // The system released the locks with the descriptor.
    Locks.Clear();
  }
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (!OSFileRename(FileName, newName)) return LastErrorStatus();
  FileName = newName;
  return 0;
}

int32_t TPhysicalFile::Delete() {
  std::lock_guard<TCriticalSection> lock(Section);
  if (!OSFileDelete(FileName)) return LastErrorStatus();
  return 0;
}

void TPhysicalFile::SetDeleteOnClose() {
  std::lock_guard<TCriticalSection> lock(Section);
  if (OSHandle != OSInvalidHandle) OSFileDeleteOnClose(OSHandle, FileName);
}

int32_t TPhysicalFile::Read(int32_t handleId, void* buffer, int32_t count) {
  std::lock_guard<TCriticalSection> lock(Section);
  int64_t position = 0;
  if (count < 0 || !HandlePosition(handleId, position) || OSHandle == OSInvalidHandle) {
    errno = EBADF;
    return -1;
  }
  if (OSFileSeek(OSHandle, position, 0) < 0) return -1;
  const int32_t done = OSFileRead(OSHandle, buffer, count);
  if (done > 0) SetHandlePosition(handleId, position + done);
  return done;
}

int32_t TPhysicalFile::Write(int32_t handleId, const void* buffer, int32_t count) {
  std::lock_guard<TCriticalSection> lock(Section);
  int64_t position = 0;
  if (count < 0 || !HandlePosition(handleId, position) || OSHandle == OSInvalidHandle) {
    errno = EBADF;
    return -1;
  }
  if (ReadOnly) {
    errno = EACCES;
    return -1;
  }
  if (OSFileSeek(OSHandle, position, 0) < 0) return -1;
  if (count == 0) return OSSetEndOfFile(OSHandle) ? 0 : -1;
  const int32_t done = OSFileWrite(OSHandle, buffer, count);
  if (done > 0) {
    SetHandlePosition(handleId, position + done);
  } else if (done < 0) {
    // A write that failed after storing some bytes leaves the position after them, as the
    // system's own does: the caller can tell a write cut short from one that stored nothing.
    const int error = errno;
    const int64_t reached = OSFileSeek(OSHandle, 0, 1);
    if (reached > position) SetHandlePosition(handleId, reached);
    errno = error;
  }
  return done;
}

bool TPhysicalFile::Flush() {
  std::lock_guard<TCriticalSection> lock(Section);
  if (OSHandle == OSInvalidHandle) {
    errno = EBADF;
    return false;
  }
  // A temporary file is deleted when its last handle closes: nothing in it outlives a crash, so
  // nothing in it is made durable.
  if (Temporary) return true;
  return OSFileFlush(OSHandle);
}

bool TPhysicalFile::Lock(int64_t offset, int64_t length, bool shared) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (OSHandle == OSInvalidHandle || !Locks.RangeIsFree(offset, length)) return false;
  if (LocksBetweenPrograms()) {
    // A file that others may write but this program could open only for reading holds its
    // descriptor for reading: it can hold shared locks, which other programs see, and no
    // exclusive ones. Refusing those is the only safe answer: a lock that other programs cannot
    // see must never be reported as taken.
    const bool exclusive = !(shared && ReadOnly);
    if (exclusive && ReadOnly) {
      errno = EBADF;
      return false;
    }
    if (!OSFileLock(OSHandle, offset, length, exclusive)) return false;
  }
  Locks.Add(offset, length);
  return true;
}

bool TPhysicalFile::Unlock(int64_t offset, int64_t length) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (!Locks.Holds(offset, length) || OSHandle == OSInvalidHandle) return false;
  if (LocksBetweenPrograms() && !OSFileUnlock(OSHandle, offset, length)) return false;
  Locks.Remove(offset, length);
  return true;
}

bool TPhysicalFile::LockBytes(int64_t offset, int64_t count) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (OSHandle == OSInvalidHandle || !Locks.RangeIsFree(offset, count)) return false;
  if (LocksBetweenPrograms()) {
    // Record locks are exclusive, which a descriptor open for reading cannot hold.
    if (ReadOnly) {
      errno = EBADF;
      return false;
    }
    if (!OSFileLock(OSHandle, offset, count, true)) return false;
  }
  Locks.AddBytes(offset, count);
  return true;
}

bool TPhysicalFile::UnlockBytes(int64_t offset, int64_t count) {
  std::lock_guard<TCriticalSection> lock(Section);
  if (count <= 0 || OSHandle == OSInvalidHandle || !Locks.HoldsBytes(offset, count)) return false;
  // Every byte of the run is this file object's own: releasing the run releases no lock of
  // another table object of this process.
  if (LocksBetweenPrograms() && !OSFileUnlock(OSHandle, offset, count)) return false;
  Locks.RemoveBytes(offset, count);
  return true;
}

std::size_t TPhysicalFile::UnlockByteRuns(const std::vector<std::pair<int64_t, int64_t>>& runs) {
  std::lock_guard<TCriticalSection> lock(Section);
  const auto held = [&](std::size_t run) {
    return runs[run].second > 0 && Locks.HoldsBytes(runs[run].first, runs[run].second);
  };
  std::size_t released = 0;
  while (released < runs.size()) {
    if (OSHandle == OSInvalidHandle || !held(released)) return released;
    // The list holds every lock of the descriptor in the engine's lock bytes: bytes between two
    // runs that it holds free are held by nothing of this process, and the one call that
    // releases both runs leaves every other lock, this process's and other programs', as it was.
    std::size_t end = released + 1;
    while (end < runs.size()) {
      const int64_t gapStart = runs[end - 1].first + runs[end - 1].second;
      const int64_t gap = runs[end].first - gapStart;
      if (gap < 0 || !held(end) || (gap > 0 && !Locks.RangeIsFree(gapStart, gap))) break;
      ++end;
    }
    const int64_t first = runs[released].first;
    const int64_t length = runs[end - 1].first + runs[end - 1].second - first;
    if (LocksBetweenPrograms() && !OSFileUnlock(OSHandle, first, length)) return released;
    for (; released < end; ++released) {
      const auto& [offset, count] = runs[released];
      Locks.RemoveBytes(offset, count);
    }
  }
  return released;
}

bool TPhysicalFile::LocksBetweenPrograms() const {
  return !ReadOnlyAttribute;
}
