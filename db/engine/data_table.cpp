#include "db/engine/data_table.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_header.h"
#include "db/engine/data_session.h"
#include "db/engine/index_file.h"
#include "db/engine/index_header.h"
#include "db/engine/page.h"
#include "db/engine/record.h"
#include "db/engine/table_file_moves.h"
#include "db/engine/tables_needing_repair.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/string_functions.h"
#include "platform/io/file_system.h"

namespace {

// Sets a flag for a scope and gives it back its value at the end, however the scope ends.
class TFlagForScope {
 public:
  TFlagForScope(bool& flag, bool value) : FFlag(flag), FBefore(flag) { FFlag = value; }
  TFlagForScope(const TFlagForScope&) = delete;
  TFlagForScope& operator=(const TFlagForScope&) = delete;
  ~TFlagForScope() { FFlag = FBefore; }

 private:
  bool& FFlag;
  const bool FBefore;
};

}  // namespace

TDataTable::TDataTable(TDataDirectory* directory)
    : Directory(directory),
      DataFile(std::make_unique<TDataFile>(this)),
      IndexFile(std::make_unique<TIndexFile>(this)),
      BlobFile(std::make_unique<TBlobFile>(this)) {}

TDataTable::~TDataTable() {
  try {
    // The last close, whoever still counted a use: the database frees a table only when it is
    // done with it.
    KeepWhenClosed = false;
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
  if (UseCount == MaxUseCount) RaiseTableError(QORVEX_TABLEUSELIMIT);
  ++UseCount;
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

std::string TDataTable::TablePath() const {
  return (Directory != nullptr ? Directory->DirectoryPath : std::string()) + TableName;
}

bool TDataTable::HasBlobFields() const {
  return DataFile->GetBlobFieldCount() > 0;
}

void TDataTable::OpenTable(bool notForRepair) {
  IncUseCount();
  if (IsOpen) return;
  if (GetIsRemote()) {
    IsOpen = true;
    return;
  }
  // A mark of a table that another program deleted since goes here, not at every change.
  kestrova::ForgetMarksOfUnnamedFiles();
  if (Kept) {
    // The resume takes the read-only state from the files itself, before its lock.
    if (notForRepair && ResumeKeptFiles()) return;
    DropKeptState();
  }
  ForgetLiveRecords();
  // Files that a kill left part way through a replacement or a rename are whole again first.
  if (!InMemory) kestrova::RecoverTableFileMoves(TablePath(), false);
  try {
    IndexMissing = false;
    OpenedForRepair = !notForRepair;
    IsOpen = true;
    AssignTableParams();
    DataFile->OpenFile(notForRepair);
    try {
      IndexFile->OpenFile(notForRepair);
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
    // Repair takes the BLOB file that is there: the count that asks for it may be the damage.
    if (notForRepair ? HasBlobFields() : BlobFile->Exists()) {
      BlobFile->SetBlockSize(DataFile->GetBlobBlockSize());
      BlobFile->OpenFile(notForRepair);
    }
  } catch (...) {
    // An index file this open made holds nothing yet: it goes with the failed open, so that the
    // next open makes it again and rebuilds it. Nothing of a failed open is kept.
    DiscardIndexFile = IndexMissing;
    KeepWhenClosed = false;
    CloseTable(true);
    throw;
  }
  TakeReadOnlyFromFiles();
  if (!notForRepair) return;
  try {
    CheckWriteSignAtOpen();
  } catch (...) {
    KeepWhenClosed = false;
    CloseTable(true);
    throw;
  }
}

void TDataTable::TakeUpCreated(bool clientUse) {
  // Written out as the close of the creation writes it: the files then hold the headers that
  // the checks of the open compare with the files' sizes.
  if (Exclusive && !ReadOnly) FlushBuffers(true, false, false, false, false);
  ForgetLiveRecords();
  IndexMissing = false;
  OpenedForRepair = false;
  TakeReadOnlyFromFiles();
  if (clientUse) IncClientUseCount();
  KeepWhenClosed = !GetIsRemote();
  if (Directory != nullptr && Directory->InTransaction) StartTransaction();
}

void TDataTable::TakeReadOnlyFromFiles() {
  ReadOnly = false;
  ReadOnlyAttribute = false;
  const TFileHandler* files[] = {DataFile.get(), IndexFile.get(), BlobFile.get()};
  for (const TFileHandler* file : files) {
    if (!file->IsOpen) continue;
    ReadOnly = ReadOnly || file->OpenedReadOnly || file->ReadOnlyAttribute;
    ReadOnlyAttribute = ReadOnlyAttribute || file->ReadOnlyAttribute;
  }
  // No slot of an earlier use of this object may pass for a lock of this one.
  ReadLockSlot = 0;
  BlobReadLockSlot = 0;
  UserReadLockSlot = 0;
  UserBlobReadLockSlot = 0;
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
    // The server holds the locks themselves; this forgets the table and record locks and the
    // cursors' record locks, so a reopened table starts with none.
    ReleaseAllLocks();
    IsOpen = false;
    return;
  }
  if (Exclusive && !ReadOnly) {
    try {
      if ((IsTemporary && discard) || ChangesDroppedAtClose) {
        FreeBuffers(true, false);
      } else {
        FlushBuffers(true, false, false, false, false);
      }
    } catch (...) {
      // The last use has ended: a write that fails here is raised, but no use is left to close
      // the files later, so they close now, without what was not written. The blocks of new
      // chains that no record written names go back to the free chain first; the chains that
      // the records written replaced are freed still.
      ReturnNewBlobBlocks();
      try {
        FreeUnnamedBlobChains(true, false, ForcedFlushes());
      } catch (...) {
        // The chains stay out of use until the repair.
        MarkNeedingRepair();
      }
      CloseFiles();
      throw;
    }
  }
  // Chains still released name no record on disk, but without this table's changes nothing
  // frees them, and another program may have repaired the file meanwhile: they stay out of use
  // until the repair.
  if (HasBlobFields()) BlobFile->DropReleasedChains();
  // Written out, the caches are what the files hold.
  if (GetCanKeep()) {
    KeepFiles();
    return;
  }
  CloseFiles();
}

void TDataTable::CloseFiles() {
  // The last change is over: a sign that a failed write left set goes unless this program found
  // the files out of step (and marked the table). Releasing the write lock below does the same.
  if (WriteSignSet && !ReadOnly) ClearWriteSignAfterFailure();
  WriteSignSet = false;
  // Locks go with the handles; they are released first so that the file objects, which other
  // tables of the process may share, do not keep them.
  ReleaseAllLocks();
  const bool discardIndex = DiscardIndexFile && !ReadOnly;
  IndexFile->CloseFile();
  if (BlobFile->IsOpen) BlobFile->CloseFile();
  DataFile->CloseFile();
  if (discardIndex) {
    try {
      if (IndexFile->Exists()) IndexFile->DeleteFile();
    } catch (...) {
      // A file that stays is refused by no open; the table then shows no records until repaired.
    }
  }
  IndexMissing = false;
  DiscardIndexFile = false;
  CreatingFiles = false;
  ChangesDroppedAtClose = false;
  HeadersWritten = false;
  IsOpen = false;
}

void TDataTable::CreateTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                             uint16_t userMinorVersion, bool encrypted, const std::string& password,
                             const std::string& description, uint16_t blobBlockSize,
                             std::span<const TFieldDefinition> fields, uint8_t secondaryIndexCount,
                             std::span<const TIndexDefinition, kestrova::IndexSlotCount> indexes,
                             bool /*allowNoPrimaryIndex*/) {
  DropKeptState();
  if (!GetIsRemote() && !InMemory) kestrova::RecoverTableFileMoves(TablePath(), false);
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
    // Another program or a later open sees the table only once it is whole; nobody else sees a
    // temporary or in-memory one, whose headers wait for the first flush.
    if (!IsTemporary && !InMemory) WriteCreatedFiles();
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
  // New files: whatever a failed write left under the name is gone.
  NoteBackInStep();
}

void TDataTable::WriteCreatedFiles() {
  // Everything but the data file's header now: until the flush that ends the creation writes
  // that header, last, the data file holds a header of zeros, which is no table (see
  // TDataDirectory::DataTableExists). A creation cut off part way, the changes it makes to the
  // new table before that flush included, leaves nothing that an open would take for a damaged
  // table. Whole new files, not a change to a table: no write sign meanwhile.
  CreatingFiles = true;
  const bool sync = ForcedFlushes();
  if (HasBlobFields()) {
    BlobFile->WriteHeader(true);
    if (sync) BlobFile->Flush();
  }
  IndexFile->WriteHeader(true);
  if (sync) IndexFile->Flush();
  // The definitions behind a header of zeros: the file has its whole fixed part.
  DataFile->WriteFields();
  if (sync) DataFile->Flush();
  // The new files' names, which a power cut could otherwise take with the changes saved in them.
  if (sync) kestrova::FsSyncDirectory(kestrova::FsParentDirectory(DataFile->FileName));
}

void TDataTable::DeleteFilesWhenClosed() {
  TFileHandler* files[] = {DataFile.get(), IndexFile.get(), BlobFile.get()};
  for (TFileHandler* file : files) {
    if (file->IsOpen) file->SetDeleteOnClose();
  }
}

void TDataTable::DeleteTable() {
  DropKeptState();
  if (GetIsRemote()) return;
  // A replacement or a rename a kill cut is whole first, so that no file of it stays behind.
  if (!InMemory) kestrova::RecoverTableFileMoves(TablePath(), false);
  AssignTableParams();
  // Another table made under the name later is another file: the marks of this one go with it.
  TFileIdentity file;
  const bool identified = kestrova::AnyTableNeedsRepair() && DataFile->GetIdentity(file);
  DataFile->DeleteFile();
  if (identified) kestrova::ClearTableNeedingRepair(file);
  // A table may lack its index file (opening makes a new one), and has a BLOB file only with
  // BLOB fields.
  if (IndexFile->Exists()) IndexFile->DeleteFile();
  if (BlobFile->Exists()) BlobFile->DeleteFile();
}

void TDataTable::RenameTable(const std::string& newName, bool backup) {
  DropKeptState();
  if (GetIsRemote()) return;
  AssignTableParams();
  const std::string directory = Directory != nullptr ? Directory->DirectoryPath : std::string();
  const std::string base = ContainsDirectory(newName) || InMemory ? newName : directory + newName;
  TFileHandler* files[] = {DataFile.get(), IndexFile.get(), BlobFile.get()};
  const char* extensions[] = {DataExtension, IndexExtension, BlobExtension};
  const char* backupExtensions[] = {DataBackupExtension, IndexBackupExtension, BlobBackupExtension};
  // A rename keeps the file, and its marks with it, unless it had to copy the file to another
  // file system, going or coming back: the marks then go to the copy.
  TFileIdentity oldDataFile;
  const bool identified = kestrova::AnyTableNeedsRepair() && DataFile->GetIdentity(oldDataFile);
  const auto keepMarks = [&] {
    TFileIdentity dataFile;
    if (identified && DataFile->GetIdentity(dataFile))
      kestrova::MoveTableNeedingRepair(oldDataFile, dataFile, DataFile->FileName);
  };
  std::string targets[3];
  for (int i = 0; i < 3; ++i) targets[i] = TableFileName(base, backup ? backupExtensions[i] : extensions[i]);
  if (InMemory) {
    RenameInMemoryFiles(targets, backup);
    keepMarks();
    return;
  }
  // Both names are whole before the files move: a rename a kill cut is completed or taken back.
  kestrova::RecoverTableFileMoves(TablePath(), false);
  if (!backup) kestrova::RecoverTableFileMoves(base, false);
  if (backup) {
    // A rename never replaces a file: the older backup goes first.
    for (const std::string& target : targets) {
      TFileHandler old;
      old.FileName = target;
      if (old.Exists()) old.DeleteFile();
    }
  }
  if (!backup) RefuseRenameOntoFiles(targets);
  std::vector<std::string> journalTables = {TablePath()};
  if (!backup) journalTables.push_back(base);
  // One set of moves, the data file first: once it has moved, a kill is completed at the next
  // look at either name, and before, taken back; a table split between two names opens under
  // neither.
  kestrova::TTableFileMoves moves(std::move(journalTables), ForcedFlushes());
  for (int i = 0; i < 3; ++i) moves.AddMove(files[i]->FileName, targets[i]);
  try {
    moves.Run();
  } catch (...) {
    try {
      keepMarks();
    } catch (...) {
      // Only memory can fail here; the rename's own error is the one to report.
    }
    throw;
  }
  for (int i = 0; i < 3; ++i) files[i]->FileName = targets[i];
  keepMarks();
}

void TDataTable::RefuseRenameOntoFiles(const std::string (&targets)[3]) {
  const TFileHandler* files[] = {DataFile.get(), IndexFile.get(), BlobFile.get()};
  for (int i = 0; i < 3; ++i) {
    TFileHandler source;
    source.FileName = files[i]->FileName;
    TFileHandler target;
    target.FileName = targets[i];
    TFileIdentity from;
    TFileIdentity to;
    // A rename never replaces a file; one that only changes the letter case finds its own file.
    if (!source.GetIdentity(from) || !target.GetIdentity(to) || from == to) continue;
    RaiseError(QORVEX_TABLEEXISTS, {}, {}, GetProperDataDirectoryName(), ToShortString(targets[i]));
  }
}

void TDataTable::RenameInMemoryFiles(const std::string (&targets)[3], bool backup) {
  TFileHandler* files[] = {DataFile.get(), IndexFile.get(), BlobFile.get()};
  // The files renamed so far with their old names: a table split between two names opens under
  // neither, so a rename that fails takes the others back.
  std::vector<std::pair<TFileHandler*, std::string>> renamed;
  try {
    for (int i = 0; i < 3; ++i) {
      if (backup) {
        // A rename never replaces a file: the older backup goes first.
        TFileHandler old;
        old.FileName = targets[i];
        old.InMemory = true;
        if (old.Exists()) old.DeleteFile();
      }
      if (!files[i]->Exists()) continue;
      std::string oldName = files[i]->FileName;
      files[i]->RenameFile(targets[i]);
      renamed.emplace_back(files[i], std::move(oldName));
    }
  } catch (...) {
    for (auto file = renamed.rbegin(); file != renamed.rend(); ++file) {
      try {
        file->first->RenameFile(file->second);
      } catch (...) {
        // The rename's own error is the one to report; the others still go back.
      }
    }
    throw;
  }
}

void TDataTable::CheckHeaders(int64_t dataFileSize) {
  if (dataFileSize < 0) {
    DataFile->CheckHeader();
  } else {
    DataFile->CheckHeader(dataFileSize);
  }
  if (!IndexMissing) IndexFile->CheckHeader();
  if (HasBlobFields()) BlobFile->CheckHeader();
}

void TDataTable::RepairHeaders(TDataCursor* cursor, bool verifyOnly, bool& dataHeaderGood, bool& indexHeaderGood,
                               bool& blobHeaderGood) {
  dataHeaderGood = DataFile->RepairHeader(cursor, verifyOnly);
  indexHeaderGood = IndexFile->RepairHeader(cursor, verifyOnly);
  // BLOB fields without their file cannot be sound; a file without BLOB fields is not read.
  blobHeaderGood = !HasBlobFields() || (BlobFile->IsOpen && BlobFile->RepairHeader(cursor, verifyOnly));
}

void TDataTable::EmptyIndex() {
  IndexFile->ClearHeader();
  IndexFile->FreePageBuffers(false);
}

std::string TDataTable::IndexBackupName() const {
  const std::string path = Directory != nullptr ? Directory->DirectoryPath : std::string();
  return path + TableFileName(TableName, IndexBackupExtension);
}

void TDataTable::InternalBackupIndex() {
  FlushBuffers(false, false, false, false, false);
  IndexFile->CopyToFile(IndexBackupName(), false, 0, nullptr, 0);
}

void TDataTable::InternalRestoreIndex(bool skipCopy, bool deleteBackup) {
  const std::string backupName = IndexBackupName();
  if (!skipCopy && IndexFile->IsOpen) {
    // The cached pages and the header belong to the index being replaced: written later, they
    // would overwrite the restored trees.
    IndexFile->FreePageBuffers(true);
    IndexFile->FreePageBuffers(false);
    IndexFile->CopyFromFile(backupName, false, 0, nullptr, 0);
    IndexFile->ReadHeader();
  }
  if (deleteBackup) {
    TFileHandler backup;
    backup.FileName = backupName;
    backup.InMemory = InMemory;
    if (backup.Exists()) backup.DeleteFile();
  }
}

void TDataTable::SetTableName(const std::string& value) {
  if (TableName != value) TableName = value;
}

void TDataTable::SetExclusive(bool value) {
  Exclusive = value;
}

void TDataTable::SetReadOnly(bool value) {
  ReadOnly = value;
}

void TDataTable::SetInMemory(bool value) {
  InMemory = value;
}

void TDataTable::SetIsTemporary(bool value) {
  IsTemporary = value;
}

bool TDataTable::GetConnected() const {
  return Directory != nullptr && Directory->Session != nullptr && Directory->Session->Connected;
}

int32_t TDataTable::Pack(const void* source, int32_t count) {
  if (Directory == nullptr || Directory->Session == nullptr) RaiseError(QORVEX_NOTINITIALIZED);
  return Directory->Session->Pack(source, count);
}

void TDataTable::UnpackStaticTableInfo() {
  uint8_t flag = 0;
  if (Directory->Session->RemoteEngineVersion.Scaled() >= ReadOnlyFlagServerVersion) {
    if (Unpack(&flag, 1) != 1) RaiseError(QORVEX_UNCOMPRESS);
    ReadOnly = flag != 0;
  }
  if (Unpack(&flag, 1) != 1) RaiseError(QORVEX_UNCOMPRESS);
  ReadOnlyAttribute = flag != 0;
  if (ReadOnlyAttribute) ReadOnly = true;
  DataFile->UnpackStaticTableInfo();
  IndexFile->UnpackStaticTableInfo();
  BlobFile->UnpackStaticTableInfo();
}

void TDataTable::UnpackVariableTableInfo() {
  DataFile->UnpackVariableTableInfo();
  IndexFile->UnpackVariableTableInfo();
}

void TDataTable::LocalUnpackVariableTableInfo(TDataCursor& cursor) {
  DataFile->LocalUnpackVariableTableInfo(cursor);
  IndexFile->LocalUnpackVariableTableInfo(cursor);
}

// ---------------------------------------------------------------------------------------------
// The operations through which cursors reach the files.

int32_t TDataTable::GetFieldCount() const { return DataFile->GetFieldCount(); }
int32_t TDataTable::GetBlobFieldCount() const { return DataFile->GetBlobFieldCount(); }
int32_t TDataTable::GetRecordSize() const { return DataFile->GetRecordSize(); }
int32_t TDataTable::GetBlobBlockSize() const { return DataFile->GetBlobBlockSize(); }
uint16_t TDataTable::GetLanguageID() const { return DataFile->GetLanguageID(); }
uint16_t TDataTable::GetSortID() const { return DataFile->GetSortID(); }
uint16_t TDataTable::GetUserMajorVersion() const { return DataFile->GetUserMajorVersion(); }
uint16_t TDataTable::GetUserMinorVersion() const { return DataFile->GetUserMinorVersion(); }
uint8_t TDataTable::GetVersionNum() const { return DataFile->GetVersionNum(); }
std::string TDataTable::GetDescription() const { return DataFile->GetDescription(); }
double TDataTable::GetLastUpdated() const { return DataFile->GetLastUpdated(); }
bool TDataTable::GetEncrypted() const { return DataFile->GetEncrypted(); }
std::string TDataTable::GetPassword() const { return DataFile->GetPassword(); }

bool TDataTable::GetFieldDefinitionByPos(int32_t position, TFieldDefinition& definition) const {
  return DataFile->GetFieldDefinitionByPos(position, definition);
}

void TDataTable::UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& definition) {
  DataFile->UpdateFieldDefinitionByPos(position, definition);
}

bool TDataTable::GetFieldDefinitionByNumber(uint16_t fieldNo, TFieldDefinition& definition) const {
  return DataFile->GetFieldDefinitionByNumber(fieldNo, definition);
}

uint64_t TDataTable::GetFieldsStamp() const { return DataFile->GetFieldsStamp(); }

bool TDataTable::GetFieldDefinitionByName(const std::string& name, TFieldDefinition& definition) const {
  return DataFile->GetFieldDefinitionByName(name, definition);
}

int32_t TDataTable::GetFieldNumber(const std::string& name) const { return DataFile->GetFieldNumber(name); }
int32_t TDataTable::GetLastRecordID() const { return DataFile->GetLastRecordID(); }
int32_t TDataTable::GetNextFreeRecordID() { return DataFile->GetNextFreeRecordID(); }
void TDataTable::SetNextFreeRecordID(int32_t id) { DataFile->SetNextFreeRecordID(id); }
int32_t TDataTable::GetNextFreeBlobSignature() { return DataFile->GetNextFreeBlobSignature(); }
int32_t TDataTable::GetNextFreeRecordNumber() const { return DataFile->GetNextFreeRecordNumber(); }
void TDataTable::SetNextFreeRecordNumber(int32_t recordNumber) { DataFile->SetNextFreeRecordNumber(recordNumber); }

bool TDataTable::GetNextFreeRecord(TDataCursor* cursor, TRecord*& record) {
  return DataFile->GetNextFreeRecord(cursor, record);
}

void TDataTable::SetNextFreeRecord(TRecord& record) { DataFile->SetNextFreeRecord(record); }

bool TDataTable::GetRecord(TDataCursor* cursor, int32_t recordNumber, bool readAhead, bool cursorReadAhead,
                           int32_t direction, TRecord*& record) {
  return DataFile->GetRecord(cursor, recordNumber, readAhead, cursorReadAhead, direction, record);
}

void TDataTable::PutRecord(TRecord* record) { DataFile->PutRecord(record); }
std::unique_ptr<TRecord> TDataTable::GetNewRecordInstance() { return DataFile->GetNewRecordInstance(); }
void TDataTable::ReturnRecordInstance(std::unique_ptr<TRecord>& record) { DataFile->ReturnRecordInstance(record); }

void TDataTable::UpdateDataHeader(const std::string& password, const std::string& description,
                                  int32_t lastRecordId, uint16_t userMajorVersion, uint16_t userMinorVersion) {
  DataFile->UpdateHeader(password, description, lastRecordId, userMajorVersion, userMinorVersion);
}

void TDataTable::GetDataHeader(TDataHeader& header) const { DataFile->GetHeader(header); }
int64_t TDataTable::GetDataFileSize() const { return DataFile->GetFileSize(); }

void TDataTable::SortRecordBuffers(int32_t fieldCount, std::span<const TFieldDefinition* const> fields,
                                   bool caseInsensitive, bool removeDuplicates, intptr_t userData, bool grouping,
                                   pSortCallback groupCallback, bool finishing, pSortCallback finishCallback,
                                   bool filtering, pSortCallback filterCallback, int32_t maxRecords,
                                   std::vector<int32_t>* sortedRecordIDs) {
  // The sort writes the records itself, and they may name new BLOB chains: those go first, as in
  // every flush. A temporary table (a query's own result) is no other program's, and its files
  // are gone at its close, so that no kill leaves its records to be read.
  if (!IsTemporary) WriteNewBlobBlocks();
  DataFile->SortRecordBuffers(fieldCount, fields, caseInsensitive, removeDuplicates, userData, grouping,
                              groupCallback, finishing, finishCallback, filtering, filterCallback, maxRecords,
                              sortedRecordIDs);
}

int32_t TDataTable::GetActualRecordCount() const { return IndexFile->GetActualRecordCount(); }
void TDataTable::SetActualRecordCount(int32_t count) { IndexFile->SetActualRecordCount(count); }
void TDataTable::IncActualRecordCount() { IndexFile->IncActualRecordCount(); }
void TDataTable::DecActualRecordCount() { IndexFile->DecActualRecordCount(); }
int32_t TDataTable::GetIndexCount() const { return IndexFile->GetIndexCount(); }
void TDataTable::SetIndexCount(int32_t count) { IndexFile->SetIndexCount(count); }

void TDataTable::GetIndexDefinition(int32_t slot, TIndexDefinition& definition) const {
  IndexFile->GetIndexDefinition(slot, definition);
}

void TDataTable::SetIndexDefinition(int32_t slot, const TIndexDefinition& definition) {
  IndexFile->SetIndexDefinition(slot, definition);
}

void TDataTable::UpdateIndexDefinition(int32_t slot, const TIndexDefinition& definition) {
  IndexFile->UpdateIndexDefinition(slot, definition);
}

void TDataTable::ClearIndexDefinition(TIndexDefinition& definition) const {
  TIndexFile::ClearIndexDefinition(definition);
}

bool TDataTable::IndexExists(const std::string& name) const { return IndexFile->IndexExists(name); }
void TDataTable::AddPrimaryIndex(const TIndexDefinition& definition) { IndexFile->AddPrimaryIndex(definition); }
void TDataTable::AddSecondaryIndex(const TIndexDefinition& definition) { IndexFile->AddSecondaryIndex(definition); }
void TDataTable::DeleteIndex(int32_t slot, bool remove) { IndexFile->DeleteIndex(slot, remove); }
void TDataTable::GetKeyFields(int32_t slot, TKeyFields& keyFields) const { IndexFile->GetKeyFields(slot, keyFields); }
int32_t TDataTable::GetRootPageNumber(int32_t slot) const { return IndexFile->GetRootPageNumber(slot); }

void TDataTable::SetRootPageNumber(int32_t slot, int32_t pageNumber) {
  IndexFile->SetRootPageNumber(slot, pageNumber);
}

int32_t TDataTable::GetDataRootPageNumber(int32_t slot) const { return IndexFile->GetDataRootPageNumber(slot); }

void TDataTable::SetDataRootPageNumber(int32_t slot, int32_t pageNumber) {
  IndexFile->SetDataRootPageNumber(slot, pageNumber);
}

int32_t TDataTable::GetNextFreePageNumber(int32_t slot) const { return IndexFile->GetNextFreePageNumber(slot); }

void TDataTable::SetNextFreePageNumber(int32_t slot, int32_t pageNumber) {
  IndexFile->SetNextFreePageNumber(slot, pageNumber);
}

bool TDataTable::GetNextFreePage(TDataCursor* cursor, TPage*& page) { return IndexFile->GetNextFreePage(cursor, page); }
void TDataTable::SetNextFreePage(TDataCursor* cursor, TPage& page) { IndexFile->SetNextFreePage(cursor, page); }

bool TDataTable::GetRootPage(TDataCursor* cursor, TPage*& page, bool& changed) {
  return IndexFile->GetRootPage(cursor, page, changed);
}

bool TDataTable::GetDataRootPage(TDataCursor* cursor, TPage*& page, bool& changed) {
  return IndexFile->GetDataRootPage(cursor, page, changed);
}

bool TDataTable::GetPage(TDataCursor* cursor, int32_t pageNumber, bool blank, TPage*& page) {
  return IndexFile->GetPage(cursor, pageNumber, blank, page);
}

void TDataTable::PutPage(TPage* page) { IndexFile->PutPage(page); }
std::unique_ptr<TPage> TDataTable::GetNewPageInstance() { return IndexFile->GetNewPageInstance(); }
void TDataTable::ReturnPageInstance(std::unique_ptr<TPage>& page) { IndexFile->ReturnPageInstance(page); }
void TDataTable::ClearIndexHeader() { IndexFile->ClearHeader(); }
void TDataTable::GetIndexHeader(TIndexHeader& header) const { IndexFile->GetHeader(header); }
int64_t TDataTable::GetIndexFileSize() const { return IndexFile->GetFileSize(); }

void TDataTable::GetNextFreeBlock(TDataCursor* cursor, TBlock*& block) { BlobFile->GetNextFreeBlock(cursor, block); }
void TDataTable::SetNextFreeBlock(TBlock& block) { BlobFile->SetNextFreeBlock(block); }

bool TDataTable::GetBlock(TDataCursor* cursor, int32_t blockNumber, bool readAhead, int32_t count, TBlock*& block) {
  return BlobFile->GetBlock(cursor, blockNumber, readAhead, count, block);
}

void TDataTable::PutBlock(TBlock* block) { BlobFile->PutBlock(block); }

void TDataTable::GetBlobHeader(TBlobHeader& header) const {
  if (HasBlobFields()) BlobFile->GetHeader(header);
}

int64_t TDataTable::GetBlobFileSize() const {
  return HasBlobFields() ? BlobFile->GetFileSize() : 0;
}

void TDataTable::FreeBlobBlocks(TDataCursor* cursor, int32_t& firstBlock, int32_t signature, int32_t recordNumber,
                                bool adoptSignature) {
  if (HasBlobFields() && BlobFile->IsOpen) {
    BlobFile->FreeBlobBlocks(cursor, firstBlock, signature, recordNumber, adoptSignature);
  }
}

void TDataTable::FreeNextBlocks(TDataCursor* cursor, TBlock* block, bool adoptSignature, int32_t recordNumber,
                                int32_t signature, int32_t readAheadCount) {
  if (HasBlobFields() && BlobFile->IsOpen) {
    BlobFile->FreeNextBlocks(cursor, block, adoptSignature, recordNumber, signature, readAheadCount);
  }
}

bool TDataTable::RepairBlobBlocks(TDataCursor* cursor, bool verifyOnly, int32_t& firstBlock, int32_t signature,
                                  int32_t recordNumber, bool adoptSignature) {
  if (!HasBlobFields() || !BlobFile->IsOpen) return true;
  return BlobFile->RepairBlobBlocks(cursor, verifyOnly, firstBlock, signature, recordNumber, adoptSignature);
}

int32_t TDataTable::GetLastDataUpdateStamp() const { return DataFile->GetLastUpdateStamp(); }
int32_t TDataTable::GetLastIndexUpdateStamp() const { return IndexFile->GetLastUpdateStamp(); }

int32_t TDataTable::GetLastBlobUpdateStamp() const {
  return HasBlobFields() ? BlobFile->GetLastUpdateStamp() : 0;
}

int64_t TDataTable::GetDataRecordCacheHits() const { return DataFile->GetRecordCacheHits(); }
int64_t TDataTable::GetDataRecordCacheMisses() const { return DataFile->GetRecordCacheMisses(); }
int64_t TDataTable::GetDataRecordReads() const { return DataFile->GetRecordReads(); }
int64_t TDataTable::GetDataRecordWrites() const { return DataFile->GetRecordWrites(); }
int64_t TDataTable::GetIndexPageCacheHits() const { return IndexFile->GetPageCacheHits(); }
int64_t TDataTable::GetIndexPageCacheMisses() const { return IndexFile->GetPageReadRequests(); }
int64_t TDataTable::GetIndexPageReads() const { return IndexFile->GetPageReads(); }
int64_t TDataTable::GetIndexPageWrites() const { return IndexFile->GetPageWrites(); }
int64_t TDataTable::GetBlobBlockCacheHits() const { return BlobFile->GetBlockCacheHits(); }
int64_t TDataTable::GetBlobBlockCacheMisses() const { return BlobFile->GetBlockReadRequests(); }
int64_t TDataTable::GetBlobBlockReads() const { return BlobFile->GetBlockReads(); }
int64_t TDataTable::GetBlobBlockWrites() const { return BlobFile->GetBlockWrites(); }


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
    KeepChangesCached(dataStamp, indexStamp, blobStamp);
    return;
  }
  const bool sync = force || ForcedFlushes();
  // The sign goes to disk as durably as the writes it guards, until the watch below is done.
  const TFlagForScope syncing(SyncingFlush, SyncingFlush || sync);
  TFlushWatch watch(*this);
  const bool blobs = HasBlobFields() && BlobFile->IsOpen;
  const bool linking = blobs && !FreedBlobBlocksWait && (BlobFile->HasReleasedChains() || BlobFile->HasFreedBlocks());
  // The blocks of new chains and the header that takes them from the free chain, before any
  // record names them: a failure or crash before the records are written leaves the records on
  // disk with the chains they name, the new blocks at most out of use. The stamp goes with the
  // header's last write.
  if (blobs) WriteBlobFile(blobStamp && !linking, sync);
  // Records before the headers: another program that sees the new stamps finds the records. A
  // failure cuts off the records written past the count of the header on disk. The data header
  // goes before the index pages, as a failure there must find them unwritten; it keeps the write
  // sign, which a last write clears once the index is written too. A creation's first flush
  // writes the data header last: it makes the files a table.
  // Where neither the index nor the freeing of released BLOB chains has anything to do, the data
  // header is the flush's last write and clears the sign itself: no write, nor sync, of its own
  // for that. Should the index write after all, its first write sets the sign again, and the
  // clearing below takes it away.
  const bool indexWrites = IndexFile->IsOpen && IndexFile->HasWritesWaiting(indexStamp);
  const bool freeing = blobs && (BlobFile->HasReleasedChains() || BlobFile->HasFreedBlocks());
  const bool lastWriteIsData = !indexWrites && !freeing;
  bool dataWritten = false;
  try {
    if (DataFile->IsOpen) {
      dataWritten = DataFile->FlushRecordBuffers();
      dataWritten = DataFile->WriteFields() || dataWritten;
      if (!CreatingFiles) {
        dataWritten = EndFilesWrite(dataStamp, lastWriteIsData) || dataWritten;
        if (dataWritten && sync) DataFile->Flush();
      }
    }
    if (IndexFile->IsOpen) {
      // Pages before the header, for the same reason.
      bool written = IndexFile->FlushPageBuffers(false);
      written = IndexFile->WriteHeader(indexStamp) || written;
      if (written && sync) IndexFile->Flush();
      if (adjust) IndexFile->AdjustPageBuffers();
    }
    if (CreatingFiles) {
      dataWritten = EndFilesWrite(dataStamp, true) || dataWritten;
      if (dataWritten && sync) DataFile->Flush();
    }
  } catch (...) {
    if (DataFile->IsOpen) DataFile->CutToStoredHeader();
    throw;
  }
  watch.RecordsAndPagesWritten();
  if (DataFile->IsOpen && adjust) DataFile->AdjustRecordBuffers();
  // The records written name none of the chains released before: their blocks may be reused.
  // Only now, with the records and pages on disk: a failure before it has the change undone, and
  // the old records must find their chains unfreed. Still under the sign: until the BLOB header
  // that takes the freed blocks onto the free chain is written, no record names them and the
  // free chain does not hold them, which only a repair would find and put right. Until the sign
  // is cleared, a failure has the change undone all the same: the freeing is taken back with it.
  try {
    FreeUnnamedBlobChains(!FreedBlobBlocksWait, blobStamp, sync, false);
    // The change is whole on disk: the sign goes. A failure to clear it is raised (the sign
    // stays for the next flush, unlock or close to clear), and the change may be undone like
    // any other. Freed blocks left to wait in memory are on no free chain on disk yet, and no
    // record names them: the sign stays until the flush that writes them.
    if (!(blobs && BlobFile->HasFreedBlocks())) ClearWriteSign();
  } catch (...) {
    if (blobs) BlobFile->RestoreFreedChains();
    throw;
  }
  if (blobs) BlobFile->KeepFreedChains();
  if (blobs && adjust) BlobFile->AdjustBlockBuffers();
}

void TDataTable::FlushToFreeBlobChains(bool dataStamp, bool indexStamp, bool blobStamp) {
  FreedBlobBlocksWait = true;
  try {
    FlushBuffers(false, dataStamp, indexStamp, blobStamp, false);
  } catch (...) {
    FreedBlobBlocksWait = false;
    throw;
  }
  FreedBlobBlocksWait = false;
}

void TDataTable::KeepChangesCached(bool dataStamp, bool indexStamp, bool blobStamp) {
  UpdateHeaderStamps(dataStamp, indexStamp, blobStamp);
  // Chains that no record on disk names serve the changes that follow at once; a read that fails
  // leaves them released and is raised.
  FreeUnnamedBlobChains(false, false, false);
}

void TDataTable::FreeUnnamedBlobChains(bool write, bool stamp, bool sync, bool keep) {
  if (!HasBlobFields() || !BlobFile->IsOpen) return;
  if (!BlobFile->HasReleasedChains() && !(write && BlobFile->HasFreedBlocks())) return;
  BlobFile->FreeUnnamedChains();
  if (write) {
    // A write that fails takes the freeing back, and the chains stay released.
    try {
      BlobFile->LinkFreedBlocks();
      WriteBlobFile(stamp, sync);
    } catch (...) {
      BlobFile->RestoreFreedChains();
      throw;
    }
  }
  if (keep) BlobFile->KeepFreedChains();
}

void TDataTable::WriteBlobFile(bool stamp, bool sync) {
  bool written = BlobFile->FlushBlockBuffers();
  written = BlobFile->WriteHeader(stamp) || written;
  if (written && sync) BlobFile->Flush();
}

void TDataTable::WriteNewBlobBlocks() {
  if (ReadOnly || TransactionLocked || !HasBlobFields() || !BlobFile->IsOpen) return;
  WriteBlobFile(false, ForcedFlushes());
}

bool TDataTable::ManyBlobChainsReleased() const {
  // Enough to write the caches only every so many changes of large BLOBs.
  constexpr std::size_t ManyChains = 32;
  return !TransactionInProgress && HasBlobFields() && BlobFile->IsOpen &&
         BlobFile->ReleasedChainCount() >= ManyChains;
}

void TDataTable::ReturnNewBlobBlocks() noexcept {
  try {
    if (!HasBlobFields() || !BlobFile->IsOpen || !BlobFile->HasTakenBlocks()) return;
    BlobFile->ReturnTakenBlocks();
    WriteBlobFile(false, ForcedFlushes());
  } catch (...) {
    // The blocks stay out of use, which the table's check reports, until the repair; the failure
    // being reported is the caller's.
    MarkNeedingRepair();
  }
}

bool TDataTable::ForcedFlushes() const {
  return Directory != nullptr && Directory->Session != nullptr && Directory->Session->ForceBufferFlush;
}

void TDataTable::UpdateHeaderStamps(bool data, bool index, bool blob) {
  if (data && DataFile->IsOpen) DataFile->UpdateHeaderStamp();
  if (index && IndexFile->IsOpen) IndexFile->UpdateHeaderStamp();
  if (blob && HasBlobFields() && BlobFile->IsOpen) BlobFile->UpdateHeaderStamp();
}

void TDataTable::FreeBuffers(bool adjust, bool reread) {
  ForgetLiveRecords();
  ++CacheGeneration;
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
