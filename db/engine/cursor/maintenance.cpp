// TDataCursor: operations on whole tables (headers, delete, rename, empty, optimise, copy) and
// the progress and log reports of long operations.
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "db/engine/blob_file.h"
#include "db/engine/cursor/close_after_failure.h"
#include "db/engine/cursor/progress_report.h"
#include "db/engine/cursor/remote_items.h"
#include "db/engine/cursor/table_copy.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/filter.h"
#include "db/engine/index_file.h"
#include "db/engine/index_header.h"
#include "db/engine/index_keys.h"
#include "db/engine/table_replacement.h"
#include "db/support/errors.h"
#include "db/support/file_handler.h"
#include "db/support/key_encodings.h"
#include "db/support/scrambler.h"
#include "db/support/string_functions.h"

namespace {

constexpr uint8_t CurrentDataVersion = kestrova::CurrentTableVersion;
// The right to create tables in a database (bit 4 of a server session's rights).
constexpr uint8_t CreateRight = 4;

bool HasTextIndexDefinition(const TDataCursor& cursor) {
  TIndexDefinition text;
  cursor.GetIndexDefinition(TDataCursor::TextIndexPosition, text);
  return text.KeyFieldCount != 0;
}

// After a sort: the index of all slots names each record in its new place. The sort wrote the
// records 1 to ids.size() and left out every deleted one; the index is emptied and filled in key
// order (status, then record ID), so that each key goes to the end of the tree.
void IndexSortedRecords(TDataCursor& cursor, const std::vector<int32_t>& ids) {
  const uint8_t position = cursor.IndexPosition;
  cursor.EmptyIndex();
  cursor.SetActualRecordCount(static_cast<int32_t>(ids.size()));
  std::vector<int32_t> order(ids.size());
  std::iota(order.begin(), order.end(), 0);
  // Output numbered afresh is in order already.
  if (!std::is_sorted(ids.begin(), ids.end())) {
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return ids[static_cast<std::size_t>(a)] < ids[static_cast<std::size_t>(b)];
    });
  }
  cursor.InternalSetIndexPos(TDataCursor::DeletedIndexPosition);
  std::array<uint8_t, kestrova::MaxKeySize> key{};
  key[0] = kestrova::RecordLive;
  for (const int32_t place : order) {
    FlipIntegerBits(ids[static_cast<std::size_t>(place)], key.data() + 1);
    cursor.AddIndexKey(key.data(), place + 1);
  }
  cursor.InternalSetIndexPos(position);
}

// Deletes a table built for a copy that did not complete; never raises.
void DropTable(TDataDirectory& directory, const std::string& name, bool inMemory) {
  try {
    directory.DeleteDataTable(name, inMemory);
  } catch (...) {
  }
}

// The database a rewritten table is built in: "Memory" under the process's id for an in-memory
// table, otherwise the session's private directory; the cursor's own without a session. Closed
// with the object.
class TWorkDatabase {
 public:
  TWorkDatabase(TDataDirectory& own, bool inMemory) : FOwn(own), FSession(own.Session) {
    if (FSession == nullptr) return;
    if (inMemory) {
      std::string processId;
      FSession->DoGetProcessID(processId);
      FOpened = FSession->OpenDataDirectory(TDataDirectory::MemoryDatabaseName, processId, true);
    } else {
      FOpened = FSession->OpenDataDirectory({}, FSession->GetPrivateDirectory(), true);
    }
  }
  ~TWorkDatabase() {
    if (FOpened != nullptr) FSession->CloseDataDirectory(FOpened, true);
  }
  TWorkDatabase(const TWorkDatabase&) = delete;
  TWorkDatabase& operator=(const TWorkDatabase&) = delete;
  TDataDirectory& Directory() const { return FOpened != nullptr ? *FOpened : FOwn; }

 private:
  TDataDirectory& FOwn;
  TDataSession* FSession;
  TDataDirectory* FOpened = nullptr;
};

// The database a copy goes to: "Memory" (any letter case) is the in-memory database; in a
// server's session the name is a database whose directory and rights the session's callbacks
// give, and the right to create tables is required; otherwise the name is a directory. Empty
// names the source's. Closed with the object.
class TTargetDatabase {
 public:
  TTargetDatabase(const TDataCursor& source, const std::string& name) : FSession(source.Directory->Session) {
    if (FSession == nullptr) RaiseError(QORVEX_OSUNKNOWN, {}, {}, {}, {}, {}, {}, "the copy has no session");
    if (SameText(Trim(name), TDataDirectory::MemoryDatabaseName)) {
      FInMemory = true;
      std::string processId;
      FSession->DoGetProcessID(processId);
      FOpened = FSession->OpenDataDirectory(TDataDirectory::MemoryDatabaseName, processId, true);
    } else if (FSession->ServerSession) {
      const std::string database = Trim(name).empty() ? source.Directory->DatabaseName : name;
      std::string path;
      FSession->DoGetPath(database, path);
      FOpened = FSession->OpenDataDirectory(database, path, true);
      CheckCreateRight(database);
    } else {
      FOpened = FSession->OpenDataDirectory({}, Trim(name).empty() ? source.Directory->DirectoryPath : name, true);
    }
  }
  ~TTargetDatabase() { FSession->CloseDataDirectory(FOpened, true); }
  TTargetDatabase(const TTargetDatabase&) = delete;
  TTargetDatabase& operator=(const TTargetDatabase&) = delete;
  TDataDirectory& Directory() const { return *FOpened; }
  bool InMemory() const { return FInMemory; }

 private:
  // A right the callbacks refuse stops the copy before anything is created.
  void CheckCreateRight(const std::string& database) {
    uint8_t rights = 0xFF;
    if (FSession->GetRightsCallback != nullptr) FSession->DoGetRights(database, rights);
    bool granted = (rights & (1u << CreateRight)) != 0;
    if (granted && FSession->CheckRightsCallback != nullptr)
      granted = FSession->CheckRightsCallback(FSession->CheckRightsUserData, FOpened, CreateRight);
    if (granted) return;
    FSession->CloseDataDirectory(FOpened, true);
    RaiseError(QORVEX_NOTSUFFTABLERIGHTS, {}, {}, database);
  }

  TDataSession* FSession;
  TDataDirectory* FOpened = nullptr;
  bool FInMemory = false;
};

}  // namespace

void TDataCursor::GetDataHeader(TDataHeader& header) {
  if (Table != nullptr) {
    Table->GetDataHeader(header);
    return;
  }
  if (GetIsRemote()) {
    TDataSession& session = RemoteSession();
    SendCursorRequest(REQUEST_GETDATAHEADER, [&] {
      kestrova::PackRemoteText(session, TableName);
      kestrova::PackRemoteFlag(session, InMemory);
    });
    header = TDataHeader{};
    UnpackExact(&header, kestrova::DataHeaderSize);
  } else {
    ReadClosedDataHeader(header);
  }
  if (header.VersionNum != CurrentDataVersion) {
    // An older table shows only its version, which tells the caller to upgrade it.
    const uint8_t version = header.VersionNum;
    header = TDataHeader{};
    header.VersionNum = version;
    return;
  }
  if (header.Encrypted != 0) {
    std::string password = header.Password.Get();
    if (!password.empty()) DecryptBuffer(password.data(), password.size(), TScramblerSeeds::GetTextSeeds());
    CheckTablePassword(password);
  }
}

void TDataCursor::ReadClosedDataHeader(TDataHeader& header) {
  TFileHandler file;
  file.FileName = OwnDirectory().DirectoryPath +
                  EnsureFileExt(TableName, TDataDirectory::TableExtension, TDataDirectory::TableExtension);
  file.InMemory = InMemory;
  file.OpenFile();
  header = TDataHeader{};
  try {
    file.LockFileHandler();
    try {
      if (file.Seek(0, 0) != 0) RaiseCursorError(QORVEX_READERR);
      // A file shorter than a header reads as a header of no version.
      file.Read(&header, kestrova::DataHeaderSize, true);
    } catch (...) {
      file.UnlockFileHandler();
      throw;
    }
    file.UnlockFileHandler();
  } catch (...) {
    file.CloseFile();
    throw;
  }
  file.CloseFile();
}

void TDataCursor::GetIndexHeader(TIndexHeader& header) {
  if (Table != nullptr) Table->GetIndexHeader(header);
}

void TDataCursor::GetBlobHeader(TBlobHeader& header) {
  if (Table != nullptr) Table->GetBlobHeader(header);
}

void TDataCursor::DeleteTable() {
  CheckNotOpen();
  CheckNotHeldByTransaction();
  // Reading the header makes the session prove the password of an encrypted table.
  TDataHeader header;
  GetDataHeader(header);
  const int16_t status = OwnDirectory().DeleteDataTable(TableName, InMemory);
  if (status < 0) RaiseCursorError(static_cast<uint16_t>(-status));
  if (!GetIsRemote()) return;
  TDataSession& session = RemoteSession();
  SendCursorRequest(REQUEST_DELETETABLE, [&] {
    kestrova::PackRemoteText(session, TableName);
    kestrova::PackRemoteFlag(session, InMemory);
  });
}

void TDataCursor::RenameTable(const std::string& newName) {
  CheckNotOpen();
  CheckNotHeldByTransaction();
  TDataHeader header;
  GetDataHeader(header);
  const int16_t status = OwnDirectory().RenameDataTable(TableName, newName, false, InMemory);
  if (status < 0) RaiseCursorError(static_cast<uint16_t>(-status));
  if (!GetIsRemote()) return;
  TDataSession& session = RemoteSession();
  SendCursorRequest(REQUEST_RENAMETABLE, [&] {
    kestrova::PackRemoteText(session, TableName);
    kestrova::PackRemoteFlag(session, InMemory);
    kestrova::PackRemoteText(session, newName);
  });
}

void TDataCursor::InternalBackupTable() {
  CheckNotOpen();
  CheckNotHeldByTransaction();
  const int16_t status = OwnDirectory().RenameDataTable(TableName, TableName, true, InMemory);
  if (status < 0) RaiseCursorError(static_cast<uint16_t>(-status));
}

void TDataCursor::EmptyTable() {
  CheckExclusive();
  CheckNotReadOnly();
  CheckNoRepairNeeded();
  CheckNotInTransaction();
  if (GetIsRemote()) {
    SendCursorRequest(REQUEST_EMPTYTABLE, [] {});
    UnpackCursorInfo();
    return;
  }
  TDataTable& table = OpenTable();
  // The text-index parameters live in the index file that is emptied: read now, they are
  // written again when the cursor closes.
  const bool textIndexed = HasTextIndexDefinition(*this);
  if (textIndexed) GetTextIndexParams();
  table.EmptyTable();
  if (textIndexed) TextParamsModified = true;
  RefreshRangeAndFilters();
  SetToBegin();
}

void TDataCursor::OptimizeTable(const std::string& indexName, bool noBackup, bool reportProgress) {
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  CheckNotInTransaction();
  if (GetIsRemote()) {
    TDataSession& session = RemoteSession();
    SendCursorRequest(REQUEST_OPTIMIZETABLE, [&] {
      kestrova::PackRemoteText(session, TableName);
      kestrova::PackRemoteFlag(session, InMemory);
      kestrova::PackRemoteText(session, indexName);
      kestrova::PackRemoteFlag(session, noBackup);
      kestrova::PackRemoteFlag(session, reportProgress);
    });
    return;
  }
  TWorkDatabase work(OwnDirectory(), InMemory);
  kestrova::TProgressReport progress(*this, &TDataCursor::DoOptimizeProgress);
  std::string newName;
  try {
    OpenCursor();
    // The copy reads the rows through the index, which a table needing a repair no longer agrees
    // with: only the repair's rebuild from the records mends it.
    CheckNoRepairNeeded();
    SetIndexName(indexName);
    newName = work.Directory().GetTempDataTableName(InMemory);
    {
      TDataCursor target(&work.Directory());
      target.SetTableName(newName);
      target.SetExclusive(true);
      target.SetInMemory(InMemory);
      kestrova::TTableCopy copy(*this, target, false, true);
      copy.Create();
      copy.Run(&progress);
      target.CloseCursor(false);
    }
    CloseCursor(false);
    kestrova::ReplaceTableFiles(Directory->DirectoryPath + TableName, work.Directory().DirectoryPath + newName,
                                InMemory, !noBackup, Directory->GetForcedFlushes());
    newName.clear();
  } catch (...) {
    // The source is as it was; what was built of the copy goes.
    if (!newName.empty()) DropTable(work.Directory(), newName, InMemory);
    kestrova::CloseAfterFailure(*this);
    throw;
  }
  // Complete only once the rewritten table is in place.
  progress.Finish();
}

void TDataCursor::CopyTable(const std::string& databaseName, const std::string& tableName, bool copyIndexes,
                            bool reportProgress) {
  if (GetIsRemote()) {
    TDataSession& session = RemoteSession();
    SendCursorRequest(REQUEST_COPYTABLE, [&] {
      kestrova::PackRemoteText(session, databaseName);
      kestrova::PackRemoteText(session, tableName);
      kestrova::PackRemoteFlag(session, copyIndexes);
      kestrova::PackRemoteFlag(session, reportProgress);
    });
    UnpackCursorInfo();
    return;
  }
  TDataTable& table = OpenTable();
  TTargetDatabase database(*this, databaseName);
  const bool heldBefore = table.ReadLocked;
  if (!heldBefore) table.ReadLockTable();
  try {
    TDataCursor target(&database.Directory());
    target.SetTableName(tableName);
    target.SetExclusive(true);
    target.SetInMemory(database.InMemory());
    kestrova::TTableCopy copy(*this, target, true, copyIndexes);
    kestrova::TProgressReport progress(*this, &TDataCursor::DoCopyProgress);
    copy.Create();
    copy.Run(&progress);
    progress.Finish();
    target.CloseCursor(false);
  } catch (...) {
    if (!heldBefore) table.ReadUnlockTable();
    throw;
  }
  if (!heldBefore) table.ReadUnlockTable();
}

void TDataCursor::CheckCallbacks(intptr_t userData) {
  // Only the callbacks in use take the value: a setter's value stays with an empty slot.
  auto take = [userData](auto& slot) {
    if (slot.Function != nullptr) slot.UserData = userData;
  };
  take(PasswordCallback);
  take(RepairProgressCallback);
  take(RepairLogCallback);
  take(UpgradeProgressCallback);
  take(UpgradeLogCallback);
  take(IndexProgressCallback);
  take(CopyProgressCallback);
  take(OptimizeProgressCallback);
  take(RestructureProgressCallback);
  take(DataLostCallback);
  take(ImportProgressCallback);
  take(ExportProgressCallback);
  take(BackupProgressCallback);
  take(RestoreProgressCallback);
  for (const std::unique_ptr<TFilter>& filter : FilterList) {
    if (filter->Callback != nullptr) filter->UserData = userData;
  }
}

void TDataCursor::DoIndexProgress(uint16_t percent) {
  if (IndexProgressCallback.Function != nullptr)
    IndexProgressCallback.Function(IndexProgressCallback.UserData, this, percent);
}

void TDataCursor::DoRepairLog(const std::string& text) {
  if (RepairLogCallback.Function != nullptr) RepairLogCallback.Function(RepairLogCallback.UserData, this, text);
}

void TDataCursor::DoCopyProgress(uint16_t percent) {
  if (CopyProgressCallback.Function != nullptr) CopyProgressCallback.Function(CopyProgressCallback.UserData, this, percent);
}

void TDataCursor::DoOptimizeProgress(uint16_t percent) {
  if (OptimizeProgressCallback.Function != nullptr)
    OptimizeProgressCallback.Function(OptimizeProgressCallback.UserData, this, percent);
}

void TDataCursor::DoRestructureProgress(uint16_t percent) {
  if (RestructureProgressCallback.Function != nullptr)
    RestructureProgressCallback.Function(RestructureProgressCallback.UserData, this, percent);
}

void TDataCursor::DoImportProgress(uint16_t percent) {
  if (ImportProgressCallback.Function != nullptr)
    ImportProgressCallback.Function(ImportProgressCallback.UserData, this, percent);
}

void TDataCursor::DoExportProgress(uint16_t percent) {
  if (ExportProgressCallback.Function != nullptr)
    ExportProgressCallback.Function(ExportProgressCallback.UserData, this, percent);
}

void TDataCursor::DoBackupProgress(uint16_t percent) {
  if (BackupProgressCallback.Function != nullptr)
    BackupProgressCallback.Function(BackupProgressCallback.UserData, this, percent);
}

void TDataCursor::DoRestoreProgress(uint16_t percent) {
  if (RestoreProgressCallback.Function != nullptr)
    RestoreProgressCallback.Function(RestoreProgressCallback.UserData, this, percent);
}

void TDataCursor::DoRepairProgress(const std::string& step, uint16_t percent) {
  if (RepairProgressCallback.Function != nullptr)
    RepairProgressCallback.Function(RepairProgressCallback.UserData, this, step, percent);
}

void TDataCursor::DoUpgradeProgress(const std::string& step, uint16_t percent) {
  if (UpgradeProgressCallback.Function != nullptr)
    UpgradeProgressCallback.Function(UpgradeProgressCallback.UserData, this, step, percent);
}

void TDataCursor::DoUpgradeLog(const std::string& text) {
  if (UpgradeLogCallback.Function != nullptr) UpgradeLogCallback.Function(UpgradeLogCallback.UserData, this, text);
}

void TDataCursor::DoDataLost(uint8_t cause, const std::string& contextInfo, bool& continueRestructure,
                             bool& stopAsking) {
  if (DataLostCallback.Function != nullptr)
    DataLostCallback.Function(DataLostCallback.UserData, this, cause, contextInfo, continueRestructure, stopAsking);
}

void TDataCursor::UpdateDataHeader(const std::string& password, const std::string& description, int32_t lastRecordId,
                                   uint16_t userMajorVersion, uint16_t userMinorVersion) {
  OpenTable().UpdateDataHeader(password, description, lastRecordId, userMajorVersion, userMinorVersion);
}

void TDataCursor::SortRecordBuffers(int32_t fieldCount, std::span<const TFieldDefinition* const> fields,
                                    bool caseInsensitive, bool removeDuplicates, intptr_t userData, bool grouping,
                                    pSortCallback groupCallback, bool finishing, pSortCallback finishCallback,
                                    bool filtering, pSortCallback filterCallback, int32_t maxRecords) {
  CheckExclusive();
  CheckNoRepairNeeded();
  TDataTable& table = OpenTable();
  // Indexes would name the records by their old places; the index of all slots alone is made
  // anew below.
  if (!table.GetNoPrimaryIndex() || table.GetIndexCount() > 0 || HasTextIndexDefinition(*this)) return;
  CheckNotInTransaction();
  // Every record may move: the cursor's place names none of them afterwards, whatever happens.
  struct TPlaceForgotten {
    TDataCursor& Cursor;
    ~TPlaceForgotten() { Cursor.ResetIndexPosition(); }
  } forgotten{*this};
  // A table without a record slot is left as it is, its files untouched.
  if (GetPhysicalRecordsUsed() == 0) return;
  std::vector<int32_t> sortedIDs;
  table.SortRecordBuffers(fieldCount, fields, caseInsensitive, removeDuplicates, userData, grouping, groupCallback,
                          finishing, finishCallback, filtering, filterCallback, maxRecords, &sortedIDs);
  try {
    IndexSortedRecords(*this, sortedIDs);
  } catch (...) {
    // The records stand in their new places, which the index does not name yet (a temporary
    // table, a statement's own, is emptied by its next run). A header write that failed part-way
    // is written whole again by the next flush, so that the table still opens to be read and
    // repaired.
    if (!table.IsTemporary) table.MarkNeedingRepair();
    table.IndexFile->Header.HeaderModified = 1;
    throw;
  }
}

bool TDataCursor::RepairProgressBridge(intptr_t userData, TDataCursor* /*cursor*/, const std::string& step,
                                       uint16_t percent) {
  reinterpret_cast<TDataCursor*>(userData)->DoUpgradeProgress(step, percent);
  return true;
}

bool TDataCursor::RepairLogBridge(intptr_t userData, TDataCursor* /*cursor*/, const std::string& text) {
  reinterpret_cast<TDataCursor*>(userData)->DoUpgradeLog(text);
  return true;
}
