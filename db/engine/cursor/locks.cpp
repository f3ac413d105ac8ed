// TDataCursor: the table's locks as a cursor takes them. An exclusive cursor and a table that is
// read-only on disk take none; a lock that finds the table changed meanwhile brings range,
// filters and position up to date; and a record is held for editing by one cursor of the
// process at a time.
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/support/errors.h"

namespace {

bool SkipsLocks(const TDataCursor& cursor) {
  return cursor.Exclusive || cursor.ReadOnlyAttribute || cursor.Table == nullptr;
}

}  // namespace

bool TDataCursor::ReadLockTable() {
  if (SkipsLocks(*this) || GetIsRemote()) return false;
  const bool changed = Table->ReadLockTable();
  // While the cursor rebuilds its own range or bitmaps, the rebuild starts again instead; the
  // stamps stay behind, so the next operation brings the position up to date.
  if (FResyncBlocked > 0 || !IsOpen) return changed;
  if (!changed && !PerformChangeDetection()) return false;
  SynchLastUpdateStamps();
  Resynchronize();
  return true;
}

void TDataCursor::ReadUnlockTable() {
  if (SkipsLocks(*this) || GetIsRemote()) return;
  Table->ReadUnlockTable();
}

bool TDataCursor::WriteLockTable() {
  if (SkipsLocks(*this) || GetIsRemote()) return false;
  const bool changed = Table->WriteLockTable();
  if (FResyncBlocked > 0 || !IsOpen || (!changed && !PerformChangeDetection())) return false;
  SynchLastUpdateStamps();
  Resynchronize();
  return true;
}

void TDataCursor::WriteUnlockTable() {
  if (SkipsLocks(*this) || GetIsRemote()) return;
  Table->WriteUnlockTable();
}

void TDataCursor::UserReadLockTable() {
  if (SkipsLocks(*this)) return;
  const bool changed = Table->UserReadLockTable();
  if (GetIsRemote() || (!changed && !PerformChangeDetection())) return;
  SynchLastUpdateStamps();
  Resynchronize();
}

void TDataCursor::UserReadUnlockTable() {
  if (SkipsLocks(*this)) return;
  Table->UserReadUnlockTable();
}

void TDataCursor::UserWriteLockTable() {
  if (SkipsLocks(*this)) return;
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_WRITELOCKTABLE, [] {});
    UnpackCursorInfo();
  }
  const bool changed = Table->UserWriteLockTable();
  if (!changed && !PerformChangeDetection()) return;
  SynchLastUpdateStamps();
  Resynchronize();
}

void TDataCursor::UserWriteUnlockTable() {
  if (SkipsLocks(*this)) return;
  if (GetIsRemote()) SendCursorRequest(REQUEST_WRITEUNLOCKTABLE, [] {});
  Table->UserWriteUnlockTable();
}

void TDataCursor::UserWriteLockRecord(int32_t recordNumber) {
  if (SkipsLocks(*this)) return;
  if (recordNumber == 0 && CurrentRecord) recordNumber = CurrentRecord->RecordNumber;
  // Two cursors of one process never edit the same record; the second is refused at once.
  if (Table->CheckForCursorRecordWriteLock(recordNumber)) RaiseCursorError(QORVEX_RECLOCKFAILED);
  const bool changed = Table->UserWriteLockRecord(recordNumber);
  Table->AddCursorRecordWriteLock(recordNumber);
  EditLockRecord = recordNumber;
  if (GetIsRemote() || (!changed && !PerformChangeDetection())) return;
  SynchLastUpdateStamps();
  Resynchronize();
}

void TDataCursor::UserWriteUnlockRecord(int32_t recordNumber, bool clientOnly) {
  if (SkipsLocks(*this)) return;
  if (recordNumber == 0) recordNumber = GetIsRemote() ? PhysicalRecordNumber
                                                      : (CurrentRecord ? CurrentRecord->RecordNumber : 0);
  if (GetIsRemote() && !clientOnly) {
    SendCursorRequest(REQUEST_WRITEUNLOCKRECORD, [&] {
      PackPosition();
      Directory->Pack(&recordNumber, sizeof(recordNumber));
    });
  }
  Table->RemoveCursorRecordWriteLock(recordNumber);
  EditLockRecord = 0;
  Table->UserWriteUnlockRecord(recordNumber);
}

bool TDataCursor::TableIsLocked() {
  if (SkipsLocks(*this)) return false;
  if (GetIsRemote()) return RemoteFlag(REQUEST_TABLEISLOCKED, [] {});
  return Table->TableIsLocked();
}

bool TDataCursor::RecordIsLocked() {
  if (SkipsLocks(*this)) return false;
  if (GetIsRemote()) return RemoteFlag(REQUEST_RECORDISLOCKED, [&] { PackPosition(); });
  return Table->RecordIsLocked(CurrentRecord ? CurrentRecord->RecordNumber : PhysicalRecordNumber);
}

bool TDataCursor::UserLockSemaphore(int32_t semaphore) {
  if (GetIsRemote())
    return RemoteFlag(REQUEST_LOCKSEMAPHORE, [&] { Directory->Pack(&semaphore, sizeof(semaphore)); });
  return OpenTable().UserLockSemaphore(semaphore);
}

bool TDataCursor::UserUnlockSemaphore(int32_t semaphore) {
  if (GetIsRemote())
    return RemoteFlag(REQUEST_UNLOCKSEMAPHORE, [&] { Directory->Pack(&semaphore, sizeof(semaphore)); });
  return OpenTable().UserUnlockSemaphore(semaphore);
}
