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

void TDataTable::IncUseCount() {
  if (UseCount < UINT16_MAX) ++UseCount;
}

void TDataTable::DecUseCount() {
  if (UseCount > 0) --UseCount;
}

void TDataTable::IncClientUseCount() {
  if (ClientUseCount < UINT16_MAX) ++ClientUseCount;
}

void TDataTable::DecClientUseCount() {
  if (ClientUseCount > 0) --ClientUseCount;
}

// ---------------------------------------------------------------------------------------------
// Opening, creating, renaming and deleting the table's files, and its transactions, are not
// built yet: each raises an engine error naming the table.

namespace {

[[noreturn]] void RaiseNotAvailable(const TDataTable& table) {
  RaiseError(QORVEX_OSUNKNOWN, {}, {}, table.GetProperDataDirectoryName(), table.TableName, {}, {},
             "not available yet");
}

}  // namespace

void TDataTable::OpenTable() {
  RaiseNotAvailable(*this);
}

void TDataTable::CloseTable(bool /*discard*/) {
  if (!IsOpen) return;
  RaiseNotAvailable(*this);
}

void TDataTable::CreateTable(uint16_t /*languageId*/, uint16_t /*sortId*/, uint16_t /*userMajorVersion*/,
                             uint16_t /*userMinorVersion*/, bool /*encrypted*/,
                             const std::string& /*password*/, const std::string& /*description*/,
                             uint16_t /*blobBlockSize*/, std::span<const TFieldDefinition> /*fields*/,
                             uint8_t /*secondaryIndexCount*/,
                             std::span<const TIndexDefinition, kestrova::IndexSlotCount> /*indexes*/,
                             bool /*allowNoPrimaryIndex*/) {
  RaiseNotAvailable(*this);
}

void TDataTable::DeleteTable() {
  RaiseNotAvailable(*this);
}

void TDataTable::RenameTable(const std::string& /*newName*/, bool /*backup*/) {
  RaiseNotAvailable(*this);
}

void TDataTable::StartTransaction() {
  if (ReadOnly || TransactionInProgress) return;
  RaiseNotAvailable(*this);
}

void TDataTable::BeginCommitTransaction() {
  if (ReadOnly || !TransactionInProgress) return;
  RaiseNotAvailable(*this);
}

void TDataTable::CommitTransaction(bool /*endTransaction*/, bool /*forceFlush*/) {
  if (ReadOnly || !TransactionInProgress) return;
  RaiseNotAvailable(*this);
}

void TDataTable::EndCommitTransaction(bool /*endTransaction*/) {
  if (ReadOnly || !TransactionInProgress) return;
  RaiseNotAvailable(*this);
}

void TDataTable::RollbackTransaction() {
  if (ReadOnly || !TransactionInProgress) return;
  RaiseNotAvailable(*this);
}

// ---------------------------------------------------------------------------------------------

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
