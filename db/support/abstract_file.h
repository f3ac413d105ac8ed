// TAbstractFile, one file of the open-file registry shared by every handler of the process that
// has it open, with its virtual handles (TFileHandleRecord) and its in-process lock list
// (TLockRecord). Any thread: every operation holds the object's own re-entrant section; the
// registry's section, when needed, is entered before it, never after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/support/lock_list.h"
#include "platform/base/critical_section.h"

// One virtual handle on a file object and its position.
struct TFileHandleRecord {
  int32_t HandleID = 0;
  int64_t Position = 0;
};
using pFileHandleRecord = TFileHandleRecord*;

// One byte range locked in the process; EndOffset is inclusive (StartOffset + Length - 1). The
// file object keeps its ranges in a kestrova::TLockList.
struct TLockRecord {
  int64_t StartOffset = 0;
  int64_t EndOffset = 0;
  int64_t Length = 0;
};
using pLockRecord = TLockRecord*;

// Which file a file object is, however its name was spelled: on disk the file system's device
// and the file's number there (see OSFileIdentity); in memory a number that no other in-memory
// file of the process has had, given anew when the file is created again.
struct TFileIdentity {
  bool InMemory = false;
  uint64_t Device = 0;
  uint64_t Number = 0;
  bool operator==(const TFileIdentity&) const = default;
};

// The common part of disk and in-memory files. Statuses are 0 or more on success and the negated
// engine error code on failure; Read and Write give the bytes moved or -1.
class TAbstractFile {
 public:
  // The owner is accepted for the engine's callers and not kept.
  explicit TAbstractFile(const void* owner = nullptr);
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;
  virtual ~TAbstractFile();

  // Whether this is an in-memory file (else a disk file); the two kinds are separate entries.
  virtual bool IsInMemory() const = 0;
  // False when the file has none: the base class knows none, a disk file has one while open.
  virtual bool GetIdentity(TFileIdentity& identity);

  // The index of the handle in Handles, or -1.
  virtual int32_t GetHandlePos(int32_t handleId);
  virtual int64_t GetFileSize();
  // Empties the file and opens a new handle at position 0; the handle id, or a negated code.
  virtual int32_t CreateNew();
  // Opens a new handle at position 0; the handle id, or a negated code.
  virtual int32_t Open();
  // Removes the handle; an unknown id does nothing.
  virtual void Close(int32_t handleId);
  virtual int32_t Rename(const std::string& newName);
  virtual int32_t Delete();
  // Makes the last close delete a disk file made as a temporary one, as it deletes one opened
  // temporary. An in-memory file stays until it is deleted, whatever is asked here.
  virtual void SetDeleteOnClose();
  // At the handle's position, which moves past the bytes moved. A read at a negative position or
  // past the end gives 0. A write of 0 bytes cuts or extends the file to the position.
  virtual int32_t Read(int32_t handleId, void* buffer, int32_t count);
  virtual int32_t Write(int32_t handleId, const void* buffer, int32_t count);
  virtual bool Flush();
  // origin 0 from the start, 1 from the handle's position, 2 from the end; any other origin
  // leaves the position. The new position; 0 for an unknown handle; -1, the position unchanged,
  // when the size cannot be had or the result would lie before the start or overflow.
  virtual int64_t Seek(int32_t handleId, int64_t offset, int32_t origin);
  // Locks offset .. offset + length - 1 unless it overlaps a range locked through any handle of
  // the file, the caller's own included. Unlock releases only a range locked with exactly that
  // offset and length. A shared lock (the read-lock slots of the table files) may be held
  // through a file that this program can only read; other programs' exclusive locks exclude it.
  virtual bool Lock(int64_t offset, int64_t length, bool shared = false);
  virtual bool Unlock(int64_t offset, int64_t length);
  // A run of one-byte locks (record locks) taken or released together, with one call to the
  // system: each byte of offset .. offset + count - 1 is held as a range of its own, so that Unlock
  // of one byte still releases it alone. Taking needs every byte free and takes all or none;
  // releasing needs every byte held as a one-byte range and releases all or none.
  virtual bool LockBytes(int64_t offset, int64_t count);
  virtual bool UnlockBytes(int64_t offset, int64_t count);
  // Runs of one-byte locks (offset, count), ascending and apart, each held as LockBytes takes it,
  // released with as few calls to the system as the file's other locks allow: neighbouring runs
  // go in one call when the bytes between them hold no range of the file. The number of runs
  // released, from the first; a run not held or a refused call leaves it and the later ones held.
  virtual std::size_t UnlockByteRuns(const std::vector<std::pair<int64_t, int64_t>>& runs);

  // Guards every operation; the engine also holds it across a seek and the read or write after.
  TCriticalSection Section;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyAttribute = false;
  bool Temporary = false;
  // The registered name, trimmed, a short string.
  std::string FileName;
  // Kept by the base class and by in-memory files; a disk file asks the operating system.
  int64_t FileSize = 0;
  kestrova::TLockList Locks;
  int32_t OpenCount = 0;
  std::vector<TFileHandleRecord> Handles;
  // Ids are 1, 2, 3, ... and never given twice in the object's life.
  int32_t LastHandleID = 0;

 protected:
  // The handle's position, or false for an unknown handle.
  bool HandlePosition(int32_t handleId, int64_t& position);
  void SetHandlePosition(int32_t handleId, int64_t position);
};
