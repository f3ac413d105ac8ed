// The table's locks between programs and between sessions of one process, and the change
// detection through the files' header stamps.

#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/qorvexen.h"
#include "db/support/errors.h"

namespace {

void SleepMilliseconds(int32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The runs (first, count) of consecutive numbers of the ascending list, from the highest record
// down. Higher records lie at lower bytes, and the operating system keeps a file's locks ordered
// by their first byte and finds the one to release by walking that list from its lowest byte:
// released this way, each run is the first it meets, where the ascending order would walk past
// every run still held.
std::vector<std::pair<int32_t, int32_t>> RunsDescending(const std::vector<int32_t>& records) {
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (std::size_t end = records.size(); end > 0;) {
    std::size_t start = end - 1;
    while (start > 0 && records[start - 1] == records[start] - 1) --start;
    runs.emplace_back(records[start], static_cast<int32_t>(end - start));
    end = start;
  }
  return runs;
}

// Releases the runs of held record locks with as few calls as the file's other locks allow (a
// transaction's scattered records mostly with one), then each run that release left held with a
// call of its own; forget(first, count) follows each run released, and fallback(first, count)
// takes a run even its own call could not release.
template <class TForget, class TFallback>
void ReleaseRecordRuns(TDataFile& file, const std::vector<std::pair<int32_t, int32_t>>& runs, TForget forget,
                       TFallback fallback) {
  const std::size_t joined = runs.empty() ? 0 : file.UserWriteUnlockRecordRuns(runs);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto [first, count] = runs[i];
    if (i < joined || file.UserWriteUnlockRecords(first, count)) {
      forget(first, count);
    } else {
      fallback(first, count);
    }
  }
}

bool ValidRecordNumber(int32_t recordNumber) {
  return recordNumber >= 1 && recordNumber <= kestrova::MaxPhysicalRecords;
}

}  // namespace

const TDataSession& TDataTable::LockSession() const {
  if (Directory == nullptr || Directory->Session == nullptr) RaiseTableError(QORVEX_NOTINITIALIZED);
  return *Directory->Session;
}

void TDataTable::CoverRecord(TRecordsBitmap& bitmap, int32_t recordNumber) const {
  int32_t bits = std::max(bitmap.NumOfBits(), recordNumber);
  if (DataFile->IsOpen) bits = std::max(bits, DataFile->GetPhysicalRecordsUsed() + 1);
  if (bits > bitmap.NumOfBits()) bitmap.SetNumOfBits(bits);
}

// ---------------------------------------------------------------------------------------------
// The internal read and write locks.

namespace {

// Change detection runs with the lock just taken. When it raises (a damaged or unreadable
// header), no caller will release a lock whose call failed, so the lock is given back first;
// otherwise other programs would wait on it until the table closes.
template <class TDetect, class TUndo>
bool DetectChangesOrGiveBack(TDetect detect, TUndo giveBack) {
  try {
    return detect();
  } catch (...) {
    try {
      giveBack();
    } catch (...) {
      // The first error is the one to report; closing the file drops whatever stays.
    }
    throw;
  }
}

}  // namespace

void TDataTable::TakeReadSlots(uint16_t& indexSlot, uint16_t& blobSlot) {
  indexSlot = 0;
  blobSlot = 0;
  if (IndexFile->IsOpen && !IndexFile->ReadLock(indexSlot)) {
    indexSlot = 0;
    RaiseTableError(QORVEX_LOCKTIMEOUT);
  }
  if (HasBlobFields() && BlobFile->IsOpen && !BlobFile->ReadLock(blobSlot)) {
    blobSlot = 0;
    if (indexSlot != 0) IndexFile->ReadUnLock(indexSlot);
    indexSlot = 0;
    RaiseTableError(QORVEX_LOCKTIMEOUT);
  }
}

void TDataTable::ReleaseReadSlots(uint16_t indexSlot, uint16_t blobSlot) {
  bool released = true;
  // A slot of 0 was never taken (no BLOB file, or a table without BLOB fields).
  if (blobSlot != 0) released = BlobFile->ReadUnlock(blobSlot);
  if (indexSlot != 0) released = IndexFile->ReadUnLock(indexSlot) && released;
  if (!released) RaiseTableError(QORVEX_UNLOCKFAILED);
}

bool TDataTable::ReadLockTable() {
  if (UserReadLocked || UserWriteLocked || TransactionLocked || WriteLocked || ReadLocked || Exclusive ||
      ReadOnlyAttribute) {
    return false;
  }
  // A remote table holds no files: the server keeps its locks.
  if (GetIsRemote()) return false;
  TakeReadSlots(ReadLockSlot, BlobReadLockSlot);
  ReadLocked = true;
  return DetectChangesOrGiveBack([&] { return PerformChangeDetection(); }, [&] { ReadUnlockTable(); });
}

void TDataTable::ReadUnlockTable() {
  if (!ReadLocked) return;
  const uint16_t indexSlot = ReadLockSlot;
  const uint16_t blobSlot = BlobReadLockSlot;
  ReadLocked = false;
  ResumedUnderReadLock = false;
  ReadLockSlot = 0;
  BlobReadLockSlot = 0;
  ReleaseReadSlots(indexSlot, blobSlot);
}

bool TDataTable::UserReadLockTable() {
  // The internal read lock (ReadLocked) is no reason to skip: it ends with the operation that
  // took it, and the user's lock must outlive it, so the user lock takes slots of its own. The
  // internal write lock is left as a reason: its range covers every slot of this process.
  if (UserReadLocked || UserWriteLocked || TransactionLocked || WriteLocked || Exclusive || ReadOnlyAttribute) {
    return false;
  }
  if (GetIsRemote()) {
    UserReadLocked = true;
    return false;
  }
  TakeReadSlots(UserReadLockSlot, UserBlobReadLockSlot);
  UserReadLocked = true;
  return DetectChangesOrGiveBack([&] { return PerformChangeDetection(); }, [&] { UserReadUnlockTable(); });
}

void TDataTable::UserReadUnlockTable() {
  if (!UserReadLocked) return;
  UserReadLocked = false;
  const uint16_t indexSlot = UserReadLockSlot;
  const uint16_t blobSlot = UserBlobReadLockSlot;
  UserReadLockSlot = 0;
  UserBlobReadLockSlot = 0;
  if (!GetIsRemote()) ReleaseReadSlots(indexSlot, blobSlot);
}

bool TDataTable::WriteLockTable() {
  if (WriteLocked || Exclusive || ReadOnlyAttribute || GetIsRemote()) return false;
  const bool takeData = !TransactionLocked;
  const bool takeIndex = IndexFile->IsOpen;
  if (takeData && !DataFile->WriteLock()) RaiseTableError(QORVEX_LOCKTIMEOUT);
  if (takeIndex && !IndexFile->WriteLock()) {
    if (takeData) DataFile->WriteUnlock();
    RaiseTableError(QORVEX_LOCKTIMEOUT);
  }
  if (HasBlobFields() && BlobFile->IsOpen && !BlobFile->WriteLock()) {
    if (takeIndex) IndexFile->WriteUnLock();
    if (takeData) DataFile->WriteUnlock();
    RaiseTableError(QORVEX_LOCKTIMEOUT);
  }
  WriteLocked = true;
  WriteLockTookData = takeData;
  // Under a transaction this process's caches are the newest state of the table.
  if (TransactionLocked) return false;
  return DetectChangesOrGiveBack(
      [&] {
        const bool changed = PerformChangeDetection();
        // A writer cut off part way left the files out of step: nothing is built on them.
        if (WriteSignLeftByOther()) RaiseTableError(QORVEX_NEEDREPAIR);
        return changed;
      },
      [&] {
        WriteHolds = 0;
        WriteUnlockTable();
      });
}

void TDataTable::WriteUnlockTable() {
  if (!WriteLocked || WriteHolds > 0) return;
  // The change is over: unless this program found it left the files out of step (and marked
  // the table), a sign that a failed write left set goes, while no other program can write.
  if (WriteSignSet) ClearWriteSignAfterFailure();
  WriteLocked = false;
  bool released = true;
  if (HasBlobFields() && BlobFile->IsOpen) released = BlobFile->WriteUnLock();
  if (IndexFile->IsOpen) released = IndexFile->WriteUnLock() && released;
  // A transaction that began meanwhile holds the data file's lock as its own; one that ended
  // meanwhile released it.
  if (WriteLockTookData && !TransactionLocked) released = DataFile->WriteUnlock() && released;
  WriteLockTookData = false;
  if (!released) RaiseTableError(QORVEX_LOCKTIMEOUT);
}

bool TDataTable::HoldWriteLock() {
  const bool changed = WriteLockTable();
  ++WriteHolds;
  return changed;
}

void TDataTable::ReleaseWriteHold() {
  if (WriteHolds == 0) return;
  if (--WriteHolds == 0) WriteUnlockTable();
}

void TDataTable::TransactionWriteLockTable() {
  if (TransactionLocked || ReadOnlyAttribute) return;
  HeadersCheckedUnderLock = false;
  const bool fileLock = !GetIsRemote() && !Exclusive;
  if (fileLock && !DataFile->WriteLock()) RaiseTableError(QORVEX_LOCKTIMEOUT);
  const bool lockedBefore = LockedBeforeTransaction;
  LockedBeforeTransaction = UserWriteLocked;
  TransactionLocked = true;
  if (!fileLock) return;
  DetectChangesOrGiveBack([&] { return PerformChangeDetection(); },
                          [&] {
                            TransactionLocked = false;
                            LockedBeforeTransaction = lockedBefore;
                            DataFile->WriteUnlock();
                          });
}

void TDataTable::TransactionWriteUnlockTable() {
  HeadersCheckedUnderLock = false;
  if (!TransactionLocked) return;
  bool released = true;
  if (!GetIsRemote() && !Exclusive) released = DataFile->WriteUnlock();
  TransactionLocked = false;
  if (!Exclusive) {
    if (!UserWriteLocked) {
      WriteUnlockAllRecords(true);
    } else if (!LockedBeforeTransaction) {
      UserWriteUnlockTable();
    }
  }
  if (!released) RaiseTableError(QORVEX_LOCKTIMEOUT);
}

// ---------------------------------------------------------------------------------------------
// The user's table and record locks.

bool TDataTable::UserWriteLockTable() {
  if (UserWriteLocked || TransactionLocked || Exclusive || ReadOnlyAttribute) return false;
  const bool local = !GetIsRemote();
  if (local) {
    const TDataSession& session = LockSession();
    for (int32_t failures = 0; !DataFile->UserWriteLockTable();) {
      if (++failures > session.LockRetries) RaiseTableError(QORVEX_LOCKED);
      SleepMilliseconds(session.LockWait);
    }
  }
  UserWriteLocked = true;
  PendingTableUnlock = false;
  if (!local) return false;
  return DetectChangesOrGiveBack([&] { return PerformChangeDetection(); },
                                 [&] {
                                   UserWriteLocked = false;
                                   DataFile->UserWriteUnlockTable();
                                 });
}

void TDataTable::UserWriteUnlockTable() {
  if (!UserWriteLocked) return;
  if (CursorRecordWriteLocks.GetTotalBitsSet() > 0) {
    PendingTableUnlock = true;
    return;
  }
  const bool released = GetIsRemote() || DataFile->UserWriteUnlockTable();
  UserWriteLocked = false;
  PendingTableUnlock = false;
  if (!released) RaiseTableError(QORVEX_UNLOCKFAILED);
}

bool TDataTable::UserWriteLockRecord(int32_t recordNumber) {
  if (UserWriteLocked || Exclusive || ReadOnlyAttribute) return false;
  if (!ValidRecordNumber(recordNumber)) RaiseTableError(QORVEX_RECLOCKFAILED);
  if (TransactionLocked && CheckForRecordWriteLock(recordNumber)) {
    // Locked again before the deferred unlock took effect: the lock stays past the transaction.
    PendingRecordUnlocks.ClearBit(recordNumber);
    return false;
  }
  if (GetIsRemote()) {
    AddRecordWriteLock(recordNumber);
    return false;
  }
  const TDataSession& session = LockSession();
  const bool readLock = !session.StrictChangeDetection;
  // Only a read lock taken here is released here; one the caller held stays the caller's.
  bool tookReadLock = false;
  bool changed = false;
  auto takeReadLock = [&] {
    if (!readLock) return;
    const bool held = ReadLocked;
    changed = ReadLockTable() || changed;
    tookReadLock = !held && ReadLocked;
  };
  takeReadLock();
  for (int32_t failures = 0;;) {
    if (DataFile->UserWriteLockRecord(recordNumber)) {
      AddRecordWriteLock(recordNumber);
      return changed;
    }
    if (tookReadLock) {
      tookReadLock = false;
      ReadUnlockTable();
    }
    if (++failures > session.LockRetries) RaiseTableError(QORVEX_RECLOCKFAILED);
    SleepMilliseconds(session.LockWait);
    takeReadLock();
  }
}

void TDataTable::UserWriteUnlockRecord(int32_t recordNumber) {
  if (PendingTableUnlock) {
    PendingTableUnlock = false;
    UserWriteUnlockTable();
    return;
  }
  if (UserWriteLocked || Exclusive || ReadOnlyAttribute) return;
  if (!ValidRecordNumber(recordNumber)) RaiseTableError(QORVEX_UNLOCKFAILED);
  if (TransactionLocked) {
    CoverRecord(PendingRecordUnlocks, recordNumber);
    PendingRecordUnlocks.SetBit(recordNumber);
    return;
  }
  if (!CheckForRecordWriteLock(recordNumber)) RaiseTableError(QORVEX_UNLOCKFAILED);
  if (!GetIsRemote() && !DataFile->UserWriteUnlockRecord(recordNumber)) RaiseTableError(QORVEX_UNLOCKFAILED);
  RemoveRecordWriteLock(recordNumber);
  PendingRecordUnlocks.ClearBit(recordNumber);
}

void TDataTable::UserWriteLockRecords(int32_t first, int32_t count) {
  if (UserWriteLocked || Exclusive || ReadOnlyAttribute || count <= 0) return;
  if (!ValidRecordNumber(first) || first > INT32_MAX - count || !ValidRecordNumber(first + count - 1)) {
    RaiseTableError(QORVEX_RECLOCKFAILED);
  }
  if (!GetIsRemote()) {
    const TDataSession& session = LockSession();
    for (int32_t failures = 0; !DataFile->UserWriteLockRecords(first, count);) {
      if (++failures > session.LockRetries) RaiseTableError(QORVEX_RECLOCKFAILED);
      SleepMilliseconds(session.LockWait);
    }
  }
  for (int32_t recordNumber = first; recordNumber < first + count; ++recordNumber) AddRecordWriteLock(recordNumber);
}

void TDataTable::WriteUnlockAllRecords(bool onlyPending) {
  std::vector<int32_t> records = kestrova::SetRecordNumbers(RecordWriteLocks);
  if (onlyPending) {
    std::erase_if(records, [&](int32_t recordNumber) { return !PendingRecordUnlocks.IsBitSet(recordNumber); });
  }
  // Only where each record's unlock would release it at once may the run go in one call.
  const bool oneByOne = PendingTableUnlock || UserWriteLocked || Exclusive || ReadOnlyAttribute || TransactionLocked;
  if (oneByOne) {
    for (const int32_t recordNumber : records) UserWriteUnlockRecord(recordNumber);
    return;
  }
  const auto forget = [&](int32_t first, int32_t count) {
    for (int32_t recordNumber = first; recordNumber < first + count; ++recordNumber) {
      RemoveRecordWriteLock(recordNumber);
      PendingRecordUnlocks.ClearBit(recordNumber);
    }
  };
  const std::vector<std::pair<int32_t, int32_t>> runs = RunsDescending(records);
  if (GetIsRemote()) {
    for (const auto& [first, count] : runs) forget(first, count);
    return;
  }
  ReleaseRecordRuns(*DataFile, runs, forget, [&](int32_t first, int32_t count) {
    for (int32_t recordNumber = first + count - 1; recordNumber >= first; --recordNumber) {
      UserWriteUnlockRecord(recordNumber);
    }
  });
}

namespace {

// Calls take(first, count) for each run of consecutive numbers of the ascending list, lowest
// first: higher records lie at lower bytes, so each run taken goes in front of the ones before,
// where the operating system's walk for a place to put it ends at once.
template <class TTake>
void ForEachRunAscending(const std::vector<int32_t>& records, TTake take) {
  for (std::size_t start = 0; start < records.size();) {
    std::size_t end = start + 1;
    while (end < records.size() && records[end] == records[end - 1] + 1) ++end;
    take(records[start], static_cast<int32_t>(end - start));
    start = end;
  }
}

}  // namespace

std::vector<int32_t> TDataTable::LockRecordsAhead(const std::vector<int32_t>& records) {
  std::vector<int32_t> taken;
  if (!TransactionLocked || UserWriteLocked || Exclusive || ReadOnlyAttribute || GetIsRemote() ||
      !DataFile->IsOpen) {
    return taken;
  }
  std::vector<int32_t> free;
  free.reserve(records.size());
  for (const int32_t recordNumber : records) {
    if (ValidRecordNumber(recordNumber) && !CheckForRecordWriteLock(recordNumber)) free.push_back(recordNumber);
  }
  CoverRecord(PendingRecordUnlocks, free.empty() ? 1 : free.back());
  ForEachRunAscending(free, [&](int32_t first, int32_t count) {
    if (!DataFile->UserWriteLockRecords(first, count)) return;
    for (int32_t recordNumber = first; recordNumber < first + count; ++recordNumber) {
      AddRecordWriteLock(recordNumber);
      PendingRecordUnlocks.SetBit(recordNumber);
      taken.push_back(recordNumber);
    }
  });
  return taken;
}

void TDataTable::ReleaseRecordsAhead(const std::vector<int32_t>& records) {
  if (records.empty() || !TransactionLocked || UserWriteLocked || Exclusive || ReadOnlyAttribute || GetIsRemote()) {
    return;
  }
  std::vector<int32_t> held;
  for (const int32_t recordNumber : records) {
    if (!CheckForRecordWriteLock(recordNumber) || CheckForCursorRecordWriteLock(recordNumber)) continue;
    CoverRecord(PendingRecordUnlocks, recordNumber);
    if (PendingRecordUnlocks.IsBitSet(recordNumber)) held.push_back(recordNumber);
  }
  ReleaseRecordRuns(
      *DataFile, RunsDescending(held),
      [&](int32_t first, int32_t count) {
        for (int32_t recordNumber = first; recordNumber < first + count; ++recordNumber) {
          RemoveRecordWriteLock(recordNumber);
          PendingRecordUnlocks.ClearBit(recordNumber);
        }
      },
      [](int32_t, int32_t) {
        // A run whose release was refused stays held until the transaction ends.
      });
}

bool TDataTable::UserLockSemaphore(int32_t semaphore) {
  if (semaphore < 1 || semaphore > TDataFile::SemaphoreCount || !DataFile->IsOpen) return false;
  const TDataSession& session = LockSession();
  for (int32_t attempt = 0;; ++attempt) {
    if (DataFile->UserLockSemaphore(semaphore)) return true;
    if (attempt >= session.LockRetries) return false;
    SleepMilliseconds(session.LockWait);
  }
}

bool TDataTable::UserUnlockSemaphore(int32_t semaphore) {
  if (semaphore < 1 || semaphore > TDataFile::SemaphoreCount) return false;
  return DataFile->UserUnlockSemaphore(semaphore);
}

bool TDataTable::RecordIsLocked(int32_t recordNumber) {
  if (UserWriteLocked) return true;
  if (!ValidRecordNumber(recordNumber)) return false;
  if (CheckForRecordWriteLock(recordNumber)) return true;
  if (GetIsRemote()) return false;
  // The process's range list refuses the probe when another table object of this process holds
  // the byte, so the unlock below only ever releases the probe's own lock.
  if (!DataFile->UserWriteLockRecord(recordNumber)) return true;
  DataFile->UserWriteUnlockRecord(recordNumber);
  return false;
}

void TDataTable::AddRecordWriteLock(int32_t recordNumber) {
  CoverRecord(RecordWriteLocks, recordNumber);
  RecordWriteLocks.SetBit(recordNumber);
  PendingRecordUnlocks.ClearBit(recordNumber);
}

void TDataTable::RemoveRecordWriteLock(int32_t recordNumber) {
  CoverRecord(RecordWriteLocks, recordNumber);
  RecordWriteLocks.ClearBit(recordNumber);
}

bool TDataTable::CheckForRecordWriteLock(int32_t recordNumber) {
  CoverRecord(RecordWriteLocks, recordNumber);
  return RecordWriteLocks.IsBitSet(recordNumber);
}

void TDataTable::AddCursorRecordWriteLock(int32_t recordNumber) {
  CoverRecord(CursorRecordWriteLocks, recordNumber);
  CursorRecordWriteLocks.SetBit(recordNumber);
}

void TDataTable::RemoveCursorRecordWriteLock(int32_t recordNumber) {
  CoverRecord(CursorRecordWriteLocks, recordNumber);
  CursorRecordWriteLocks.ClearBit(recordNumber);
}

bool TDataTable::CheckForCursorRecordWriteLock(int32_t recordNumber) {
  CoverRecord(CursorRecordWriteLocks, recordNumber);
  return CursorRecordWriteLocks.IsBitSet(recordNumber);
}

// ---------------------------------------------------------------------------------------------
// Headers checked under the transaction lock. While it is held no other program writes the
// files, so headers that were not read from them since they passed are the ones that passed,
// changed only by this program's own edits.

bool TDataTable::HeadersCheckedInTransaction() const {
  return HeadersCheckedUnderLock && TransactionLocked && !Exclusive && !GetIsRemote() &&
         HeadersCheckedGeneration == LiveRecordsGeneration;
}

void TDataTable::NoteHeadersChecked() {
  HeadersCheckedUnderLock = TransactionLocked && !Exclusive && !GetIsRemote();
  HeadersCheckedGeneration = LiveRecordsGeneration;
}

// ---------------------------------------------------------------------------------------------
// Change detection and closing.

bool TDataTable::PerformChangeDetection() {
  bool changed = false;
  if (IndexFile->IsOpen && IndexFile->CheckForChanges()) {
    // Pages and records belong together: a changed index means changed records.
    IndexFile->FreePageBuffers(false);
    if (DataFile->IsOpen) {
      DataFile->CheckForChanges();
      DataFile->FreeRecordBuffers();
    }
    changed = true;
  } else if (DataFile->IsOpen && DataFile->CheckForChanges()) {
    DataFile->FreeRecordBuffers();
    changed = true;
  }
  if (HasBlobFields() && BlobFile->IsOpen && BlobFile->CheckForChanges()) {
    // Chains still released here (a flush that failed) were noted in the file as it was: another
    // program may have reused or repaired their blocks since. They stay out of use, for the repair.
    BlobFile->DropReleasedChains();
    BlobFile->FreeBlockBuffers();
    changed = true;
  }
  if (changed) ForgetLiveRecords();
  // Under an internal lock no other program is part way through a flush: a sign on disk that is
  // not this table's own was left by one cut off, and nothing is read from the files it left.
  // (The user table lock alone keeps no flush out.)
  const bool flushesKeptOut = ReadLocked || WriteLocked || TransactionLocked || UserReadLocked;
  if (flushesKeptOut) RefuseIfCutOff();
  return changed;
}

void TDataTable::ReleaseAllLocks() {
  auto quietly = [](auto&& release) {
    try {
      release();
    } catch (...) {
      // Closing goes on: the file's close drops whatever lock stays.
    }
  };
  const bool local = !GetIsRemote();
  if (local) {
    if (UserWriteLocked) {
      CursorRecordWriteLocks.ClearBits();
      quietly([&] { UserWriteUnlockTable(); });
    }
    // Deferred or not, every record lock goes now, each run with one call.
    ReleaseRecordRuns(
        *DataFile, RunsDescending(kestrova::SetRecordNumbers(RecordWriteLocks)), [](int32_t, int32_t) {},
        [&](int32_t first, int32_t count) {
          for (int32_t recordNumber = first; recordNumber < first + count; ++recordNumber) {
            quietly([&] { DataFile->UserWriteUnlockRecord(recordNumber); });
          }
        });
    quietly([&] { ReadUnlockTable(); });
    quietly([&] { UserReadUnlockTable(); });
    WriteHolds = 0;
    quietly([&] { WriteUnlockTable(); });
    if (TransactionLocked && !Exclusive) quietly([&] { DataFile->WriteUnlock(); });
  }
  RecordWriteLocks.ClearBits();
  CursorRecordWriteLocks.ClearBits();
  PendingRecordUnlocks.ClearBits();
  HeadersCheckedUnderLock = false;
  UserReadLocked = false;
  UserWriteLocked = false;
  LockedBeforeTransaction = false;
  PendingTableUnlock = false;
  ReadLocked = false;
  ResumedUnderReadLock = false;
  WriteLocked = false;
  TransactionLocked = false;
  ReadLockSlot = 0;
  BlobReadLockSlot = 0;
  UserReadLockSlot = 0;
  UserBlobReadLockSlot = 0;
}
