#include "db/engine/data_table.h"

#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/index_file.h"
#include "db/support/errors.h"

TDataTable::TDataTable(TDataDirectory* directory)
    : Directory(directory),
      DataFile(std::make_unique<TDataFile>(this)),
      IndexFile(std::make_unique<TIndexFile>(this)) {}

TDataTable::~TDataTable() = default;

bool TDataTable::GetIsRemote() const {
  return Directory != nullptr && Directory->Session != nullptr && Directory->Session->IsRemote;
}

std::string TDataTable::GetProperDataDirectoryName() const {
  return Directory != nullptr ? Directory->GetProperDataDirectoryName() : std::string();
}

bool TDataTable::GetNoPrimaryIndex() const {
  return IndexFile->GetNoPrimaryIndex();
}

void TDataTable::SetNoPrimaryIndex(bool value) {
  IndexFile->SetNoPrimaryIndex(value);
}

bool TDataTable::ReadLockTable() {
  if (UserReadLocked || UserWriteLocked || TransactionLocked || WriteLocked || ReadLocked || Exclusive ||
      ReadOnlyAttribute) {
    return false;
  }
  if (IndexFile->IsOpen && !IndexFile->ReadLock(ReadLockSlot)) RaiseTableError(QORVEX_LOCKTIMEOUT);
  ReadLocked = true;
  return PerformChangeDetection();
}

void TDataTable::ReadUnlockTable() {
  if (!ReadLocked) return;
  if (IndexFile->IsOpen && !IndexFile->ReadUnLock(ReadLockSlot)) RaiseTableError(QORVEX_UNLOCKFAILED);
  ReadLocked = false;
}

bool TDataTable::PerformChangeDetection() {
  if (IndexFile->IsOpen && IndexFile->CheckForChanges()) {
    // Pages and records belong together: a changed index means changed records.
    IndexFile->FreePageBuffers(false);
    if (DataFile->IsOpen) {
      DataFile->CheckForChanges();
      DataFile->FreeRecordBuffers();
    }
    return true;
  }
  if (!DataFile->IsOpen || !DataFile->CheckForChanges()) return false;
  DataFile->FreeRecordBuffers();
  return true;
}

void TDataTable::FlushBuffers(bool adjust, bool dataStamp, bool indexStamp, bool blobStamp, bool force) {
  if (ReadOnly) return;
  if (TransactionInProgress) {
    UpdateHeaderStamps(dataStamp, indexStamp, blobStamp);
    return;
  }
  if (DataFile->IsOpen) {
    // Records before the header: another program that sees the new stamp finds the records.
    bool written = DataFile->FlushRecordBuffers();
    written = DataFile->WriteHeader(dataStamp) || written;
    written = DataFile->WriteFields() || written;
    if (written && (force || Directory->Session->ForceBufferFlush)) DataFile->Flush();
    if (adjust) DataFile->AdjustRecordBuffers();
  }
  if (IndexFile->IsOpen) {
    // Pages before the header, for the same reason.
    bool written = IndexFile->FlushPageBuffers(false);
    written = IndexFile->WriteHeader(indexStamp) || written;
    if (written && (force || Directory->Session->ForceBufferFlush)) IndexFile->Flush();
    if (adjust) IndexFile->AdjustPageBuffers();
  }
}

void TDataTable::UpdateHeaderStamps(bool data, bool index, bool /*blob*/) {
  if (data && DataFile->IsOpen) DataFile->UpdateHeaderStamp();
  if (index && IndexFile->IsOpen) IndexFile->UpdateHeaderStamp();
}

int32_t TDataTable::Unpack(void* destination, int32_t capacity) {
  if (Directory == nullptr || Directory->Session == nullptr) RaiseError(QORVEX_UNCOMPRESS);
  return Directory->Session->Unpack(destination, capacity);
}

void TDataTable::RaiseTableError(uint16_t code) const {
  RaiseError(code, {}, {}, GetProperDataDirectoryName(), TableName);
}
