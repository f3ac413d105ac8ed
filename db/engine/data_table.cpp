#include "db/engine/data_table.h"

#include <algorithm>

#include "db/engine/blob_file.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/index_file.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/string_functions.h"

TDataTable::TDataTable(TDataDirectory* directory)
    : Directory(directory),
      DataFile(std::make_unique<TDataFile>(this)),
      IndexFile(std::make_unique<TIndexFile>(this)),
      BlobFile(std::make_unique<TBlobFile>(this)) {}

TDataTable::~TDataTable() {
  try {
    // The last close, whoever still counted a use: the database frees a table only when it is
    // done with it.
    if (IsOpen) {
      UseCount = 1;
      TransactionInProgress = false;
      CloseTable(true);
    }
  } catch (...) {
    // The files close with their objects below; a destructor reports nothing.
  }
}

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
// The table's files.

namespace {

constexpr const char* DataExtension = ".DAT";
constexpr const char* IndexExtension = ".IDX";
constexpr const char* BlobExtension = ".BLB";
constexpr const char* DataBackupExtension = ".DBK";
constexpr const char* IndexBackupExtension = ".IBK";
constexpr const char* BlobBackupExtension = ".BBK";

}  // namespace

std::string TDataTable::TableFileName(const std::string& name, const char* extension) const {
  return EnsureFileExt(name, DataExtension, extension);
}

void TDataTable::AssignTableParams() {
  const std::string path = Directory != nullptr ? Directory->DirectoryPath : std::string();
  TFileHandler* files[] = {DataFile.get(), IndexFile.get(), BlobFile.get()};
  const char* extensions[] = {DataExtension, IndexExtension, BlobExtension};
  for (int i = 0; i < 3; ++i) {
    files[i]->FileName = path + TableFileName(TableName, extensions[i]);
    files[i]->Exclusive = Exclusive;
    files[i]->InMemory = InMemory;
    files[i]->Temporary = IsTemporary;
    files[i]->OpenedReadOnly = ReadOnly;
  }
}

bool TDataTable::HasBlobFields() const {
  return DataFile->GetBlobFieldCount() > 0;
}

int32_t TDataTable::GetBlobFieldCount() const {
  return DataFile->GetBlobFieldCount();
}

int64_t TDataTable::GetBlobFileSize() const {
  return HasBlobFields() ? BlobFile->GetFileSize() : 0;
}

int32_t TDataTable::GetLastBlobUpdateStamp() const {
  return HasBlobFields() ? BlobFile->GetLastUpdateStamp() : 0;
}

void TDataTable::OpenTable() {
  IncUseCount();
  if (IsOpen) return;
  if (GetIsRemote()) {
    IsOpen = true;
    return;
  }
  try {
    IndexMissing = false;
    IsOpen = true;
    AssignTableParams();
    DataFile->OpenFile();
    try {
      IndexFile->OpenFile();
    } catch (const EQORVEXEngineError& error) {
      if (error.ErrorCode != QORVEX_OSENOENT) throw;
      // A table without its index file is usable once the indexes are rebuilt from the records,
      // which the first cursor does.
      IndexMissing = true;
      IndexFile->CreateFile();
      IndexFile->WriteHeader(true);
      IndexFile->CloseFile();
      IndexFile->OpenFile();
    }
    if (HasBlobFields()) {
      BlobFile->SetBlockSize(DataFile->GetBlobBlockSize());
      BlobFile->OpenFile();
    }
  } catch (...) {
    CloseTable(true);
    throw;
  }
  ReadOnly = false;
  ReadOnlyAttribute = false;
  const TFileHandler* files[] = {DataFile.get(), IndexFile.get(), BlobFile.get()};
  for (const TFileHandler* file : files) {
    if (!file->IsOpen) continue;
    ReadOnly = ReadOnly || file->OpenedReadOnly || file->ReadOnlyAttribute;
    ReadOnlyAttribute = ReadOnlyAttribute || file->ReadOnlyAttribute;
  }
  ReadLockSlot = 0;
}

void TDataTable::CloseTable(bool discard) {
  if (!IsOpen) return;
  DecUseCount();
  if (TransactionInProgress || UseCount > 0) return;
  try {
    RollbackTransaction();
  } catch (...) {
    // The files close whatever the rollback met; its changes were only in the caches.
  }
  if (GetIsRemote()) {
    UserReadLocked = false;
    UserWriteLocked = false;
    IsOpen = false;
    return;
  }
  if (Exclusive && !ReadOnly) {
    if (IsTemporary && discard) {
      FreeBuffers(true, false);
    } else {
      FlushBuffers(true, false, false, false, false);
    }
  }
  CloseFiles();
}

void TDataTable::CloseFiles() {
  // Locks go with the handles; they are released first so that the file objects, which other
  // tables of the process may share, do not keep them.
  ReleaseAllLocks();
  IndexFile->CloseFile();
  if (BlobFile->IsOpen) BlobFile->CloseFile();
  DataFile->CloseFile();
  IndexMissing = false;
  HeadersWritten = false;
  IsOpen = false;
}

void TDataTable::CreateTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                             uint16_t userMinorVersion, bool encrypted, const std::string& password,
                             const std::string& description, uint16_t blobBlockSize,
                             std::span<const TFieldDefinition> fields, uint8_t secondaryIndexCount,
                             std::span<const TIndexDefinition, kestrova::IndexSlotCount> indexes,
                             bool /*allowNoPrimaryIndex*/) {
  IncUseCount();
  IsOpen = true;
  if (GetIsRemote()) return;
  TFileHandler* created[3] = {};
  try {
    AssignTableParams();
    DataFile->CreateDataFile(languageId, sortId, userMajorVersion, userMinorVersion, encrypted, password,
                             description, blobBlockSize, fields);
    created[0] = DataFile.get();
    IndexFile->CreateFile();
    created[1] = IndexFile.get();
    IndexFile->AddPrimaryIndex(indexes[0]);
    // One past the secondary slots at most: the index file refuses a 31st secondary index.
    const int32_t last = std::min<int32_t>(secondaryIndexCount, kestrova::IndexSlotCount - 2);
    for (int32_t slot = 1; slot <= last; ++slot) IndexFile->AddSecondaryIndex(indexes[slot]);
    IndexFile->SetIndexDefinition(kestrova::IndexSlotCount - 1, indexes[kestrova::IndexSlotCount - 1]);
    if (HasBlobFields()) {
      BlobFile->SetBlockSize(DataFile->GetBlobBlockSize());
      BlobFile->CreateFile();
      created[2] = BlobFile.get();
    }
  } catch (...) {
    // Half a table is no table: the files made here hold no header yet and would only be
    // refused as damaged when opened.
    CloseFiles();
    DecUseCount();
    for (TFileHandler* file : created) {
      if (file == nullptr) continue;
      try {
        if (file->Exists()) file->DeleteFile();
      } catch (...) {
      }
    }
    throw;
  }
}

void TDataTable::DeleteTable() {
  if (GetIsRemote()) return;
  AssignTableParams();
  DataFile->DeleteFile();
  // A table may lack its index file (opening makes a new one), and has a BLOB file only with
  // BLOB fields.
  if (IndexFile->Exists()) IndexFile->DeleteFile();
  if (BlobFile->Exists()) BlobFile->DeleteFile();
}

void TDataTable::RenameTable(const std::string& newName, bool backup) {
  if (GetIsRemote()) return;
  AssignTableParams();
  const std::string base = ContainsDirectory(newName) || InMemory
                               ? newName
                               : (Directory != nullptr ? Directory->DirectoryPath : std::string()) + newName;
  TFileHandler* files[] = {DataFile.get(), IndexFile.get(), BlobFile.get()};
  const char* extensions[] = {DataExtension, IndexExtension, BlobExtension};
  const char* backupExtensions[] = {DataBackupExtension, IndexBackupExtension, BlobBackupExtension};
  for (int i = 0; i < 3; ++i) {
    const std::string target = TableFileName(base, backup ? backupExtensions[i] : extensions[i]);
    if (backup) {
      // A rename never replaces a file: the older backup goes first.
      TFileHandler old;
      old.FileName = target;
      old.InMemory = InMemory;
      if (old.Exists()) old.DeleteFile();
    }
    if (files[i]->Exists()) files[i]->RenameFile(target);
  }
}

void TDataTable::EmptyTable() {
  ClearHeaders();
  FreeBuffers(true, false);
}

void TDataTable::ClearHeaders() {
  if (DataFile->IsOpen) DataFile->ClearHeader();
  if (IndexFile->IsOpen) IndexFile->ClearHeader();
  if (HasBlobFields() && BlobFile->IsOpen) BlobFile->ClearHeader();
}

void TDataTable::CheckHeaders() {
  DataFile->CheckHeader();
  if (!IndexMissing) IndexFile->CheckHeader();
  if (HasBlobFields()) BlobFile->CheckHeader();
}

// ---------------------------------------------------------------------------------------------

bool TDataTable::GetNoPrimaryIndex() const {
  return IndexFile->GetNoPrimaryIndex();
}

void TDataTable::SetNoPrimaryIndex(bool value) {
  IndexFile->SetNoPrimaryIndex(value);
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
  if (HasBlobFields() && BlobFile->IsOpen) {
    bool written = BlobFile->FlushBlockBuffers();
    written = BlobFile->WriteHeader(blobStamp) || written;
    if (written && (force || Directory->Session->ForceBufferFlush)) BlobFile->Flush();
    if (adjust) BlobFile->AdjustBlockBuffers();
  }
}

void TDataTable::UpdateHeaderStamps(bool data, bool index, bool blob) {
  if (data && DataFile->IsOpen) DataFile->UpdateHeaderStamp();
  if (index && IndexFile->IsOpen) IndexFile->UpdateHeaderStamp();
  if (blob && HasBlobFields() && BlobFile->IsOpen) BlobFile->UpdateHeaderStamp();
}

void TDataTable::FreeBuffers(bool adjust, bool reread) {
  if (DataFile->IsOpen) {
    DataFile->FreeRecordBuffers();
    if (adjust) DataFile->AdjustRecordBuffers();
    if (reread) DataFile->ReadHeader();
  }
  if (IndexFile->IsOpen) {
    IndexFile->FreePageBuffers(false);
    if (adjust) IndexFile->AdjustPageBuffers();
    if (reread) IndexFile->ReadHeader();
  }
  if (HasBlobFields() && BlobFile->IsOpen) {
    BlobFile->FreeBlockBuffers();
    if (adjust) BlobFile->AdjustBlockBuffers();
    if (reread) BlobFile->ReadHeader();
  }
}

void TDataTable::FlushOSBuffers() {
  if (ReadOnly || Directory->Session->ForceBufferFlush) return;
  if (DataFile->IsOpen) DataFile->Flush();
  if (IndexFile->IsOpen) IndexFile->Flush();
  if (HasBlobFields() && BlobFile->IsOpen) BlobFile->Flush();
}

int32_t TDataTable::Unpack(void* destination, int32_t capacity) {
  if (Directory == nullptr || Directory->Session == nullptr) RaiseError(QORVEX_UNCOMPRESS);
  return Directory->Session->Unpack(destination, capacity);
}

void TDataTable::RaiseTableError(uint16_t code) const {
  RaiseError(code, {}, {}, GetProperDataDirectoryName(), TableName);
}
