#include "db/engine/data_table.h"

#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/support/errors.h"

TDataTable::TDataTable(TDataDirectory* directory)
    : Directory(directory), DataFile(std::make_unique<TDataFile>(this)) {}

TDataTable::~TDataTable() = default;

bool TDataTable::GetIsRemote() const {
  return Directory != nullptr && Directory->Session != nullptr && Directory->Session->IsRemote;
}

std::string TDataTable::GetProperDataDirectoryName() const {
  return Directory != nullptr ? Directory->GetProperDataDirectoryName() : std::string();
}

bool TDataTable::GetNoPrimaryIndex() const {
  return FNoPrimaryIndex;
}

void TDataTable::SetNoPrimaryIndex(bool value) {
  FNoPrimaryIndex = value;
}

bool TDataTable::ReadLockTable() {
  if (UserReadLocked || UserWriteLocked || TransactionLocked || WriteLocked || ReadLocked || Exclusive ||
      ReadOnlyAttribute) {
    return false;
  }
  // The read-lock bytes lie in the index and BLOB files; while the table holds only its data
  // file there is nothing to lock, and its header alone tells of changes.
  ReadLocked = true;
  return PerformChangeDetection();
}

void TDataTable::ReadUnlockTable() {
  ReadLocked = false;
}

bool TDataTable::PerformChangeDetection() {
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
}

void TDataTable::UpdateHeaderStamps(bool data, bool /*index*/, bool /*blob*/) {
  if (data && DataFile->IsOpen) DataFile->UpdateHeaderStamp();
}

int32_t TDataTable::Unpack(void* destination, int32_t capacity) {
  if (Directory == nullptr || Directory->Session == nullptr) RaiseError(QORVEX_UNCOMPRESS);
  return Directory->Session->Unpack(destination, capacity);
}
