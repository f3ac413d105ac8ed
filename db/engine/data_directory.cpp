#include "db/engine/data_directory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <exception>

#include "db/engine/data_cursor.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/qorvexen.h"
#include "db/engine/table_file_moves.h"
#include "db/engine/unfinished_creation.h"
#include "db/support/errors.h"
#include "db/support/os_layer.h"
#include "db/support/sql_services.h"
#include "db/support/string_functions.h"
#include "platform/io/strings.h"
#include "platform/base/text.h"

namespace {

// The temporary names of one thread end with a 16-bit counter.
constexpr uint32_t TempTableNameCount = 65536;

// A table name with the data file's extension, for comparing names of tables.
std::string WithTableExtension(const std::string& tableName) {
  return EnsureFileExt(tableName, TDataDirectory::TableExtension, TDataDirectory::TableExtension);
}

// Collects the first failure of a sequence of steps that must all be tried.
class TFirstFailure {
 public:
  template <typename Step>
  void Try(Step&& step) {
    try {
      step();
    } catch (...) {
      if (!FFailure) FFailure = std::current_exception();
    }
  }
  void RaiseIfAny() const {
    if (FFailure) std::rethrow_exception(FFailure);
  }

 private:
  std::exception_ptr FFailure;
};

// The index in the list of the first table that matches, or -1.
int32_t FindNamed(const std::vector<std::unique_ptr<TDataTable>>& tables, const std::string& tableName,
                  bool inMemory) {
  const std::string wanted = Trim(tableName);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const TDataTable& table = *tables[i];
    if (table.InMemory == inMemory && SameText(Trim(table.TableName), wanted)) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

TDataDirectory::TDataDirectory(TDataSession* session) : Session(session) {}

TDataDirectory::~TDataDirectory() {
  if (!GetIsRemote()) {
    // A rollback only drops cached changes and releases locks, which closing the tables releases
    // as well; there is nobody left to tell of a failure.
    try {
      RollbackTransaction(false);
    } catch (...) {
    }
  }
  // Each is taken out of its list before it is freed, so that its own deregistration finds
  // nothing left to do. Statements first: they free or cut loose their result cursors
  // themselves, and their source tables' cursors, while the tables still live.
  while (!QueryStatements.empty()) EndFirstQueryStatement();
  if (Session != nullptr && Session->ServerSession) {
    while (!DataCursors.empty()) {
      std::unique_ptr<TDataCursor> cursor(DataCursors.front());
      DataCursors.erase(DataCursors.begin());
    }
  }
  // Any other cursor still here belongs to a caller who kept it past the database (a clone, say):
  // it lets go of its table while the tables still live, and forgets the database, so that its
  // later use is refused instead of reaching freed memory.
  while (!DataCursors.empty()) {
    TDataCursor* cursor = DataCursors.back();
    DataCursors.pop_back();
    cursor->LeaveDirectory();
  }
  while (!DataTables.empty()) {
    std::unique_ptr<TDataTable> table = std::move(DataTables.front());
    DataTables.erase(DataTables.begin());
  }
  KeptTables.clear();
}

// ---------------------------------------------------------------------------------------------
// Counts, registrations and names.

void TDataDirectory::IncUseCount() {
  if (UseCount == MaxUseCount) RaiseError(QORVEX_DATABASEUSELIMIT, {}, {}, GetProperDataDirectoryName());
  ++UseCount;
}

void TDataDirectory::DecUseCount() {
  if (UseCount > 0) --UseCount;
}

bool TDataDirectory::GetHasOpenTables() const {
  return !DataTables.empty();
}

bool TDataDirectory::GetIsMemory() const {
  return SameText(Trim(DatabaseName), MemoryDatabaseName);
}

void TDataDirectory::AddDataCursor(TDataCursor* cursor) {
  if (cursor != nullptr) DataCursors.push_back(cursor);
}

void TDataDirectory::RemoveDataCursor(TDataCursor* cursor) {
  // Searched from the back: the cursors made last, a statement's, usually go first.
  const auto found = std::find(DataCursors.rbegin(), DataCursors.rend(), cursor);
  if (found != DataCursors.rend()) DataCursors.erase(std::next(found).base());
}

void TDataDirectory::AddQueryStatement(TQueryStatementBase* statement) {
  if (statement != nullptr) QueryStatements.push_back(statement);
}

void TDataDirectory::RemoveQueryStatement(TQueryStatementBase* statement) {
  const auto found = std::find(QueryStatements.begin(), QueryStatements.end(), statement);
  if (found != QueryStatements.end()) QueryStatements.erase(found);
}

void TDataDirectory::EndFirstQueryStatement() {
  TQueryStatementBase* statement = QueryStatements.front();
  QueryStatements.erase(QueryStatements.begin());
  if (Session != nullptr && Session->ServerSession) {
    // The server owns its sessions' statements.
    std::unique_ptr<TQueryStatementBase> owned(statement);
    return;
  }
  // Any other statement belongs to a caller who kept it past the database.
  statement->LeaveDirectory();
}

void TDataDirectory::CheckCallbacks(intptr_t userData) {
  if (Session == nullptr || !Session->ServerSession) return;
  for (TQueryStatementBase* statement : QueryStatements) statement->CheckCallbacks(userData);
}

std::string TDataDirectory::GetProperDataDirectoryName() const {
  if (Session != nullptr && (Session->IsRemote || Session->ServerSession)) return DatabaseName;
  return DirectoryPath;
}

void TDataDirectory::ListTableNames(TStrings& list) {
  list.Clear();
  if (!GetIsRemote()) {
    if (!GetIsMemory()) RecoverCutTableFileMoves();
    ListFiles(list, DirectoryPath + "*" + TableExtension, GetIsMemory(), false);
    return;
  }
  CheckForConnection();
  SetRequestCode(REQUEST_GETTABLENAMES);
  BeginPack();
  PackHandle();
  EndPack();
  SendReceive();
  CheckForDataError();
  int32_t count = 0;
  // Each name is read as a whole item, so a count larger than the reply fails at the first item
  // that is missing, before anything is added for it.
  if (Unpack(&count, sizeof(count)) != sizeof(count) || count < 0) RaiseError(QORVEX_UNCOMPRESS);
  char name[ShortStringMax];
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = Unpack(name, sizeof(name));
    list.Add(std::string(name, static_cast<std::size_t>(length)));
  }
}

// A table whose files a kill left part way through a replacement or a rename is listed as the
// moves' completion or undoing leaves it: under one name, and even while its data file is aside.
void TDataDirectory::RecoverCutTableFileMoves() {
  std::vector<std::string> journals;
  OSListFiles(journals, DirectoryPath + "*" + kestrova::TableMovesJournalExtension, false);
  for (const std::string& table : journals) kestrova::RecoverTableFileMoves(DirectoryPath + table, false);
}

// ---------------------------------------------------------------------------------------------
// Tables.

int32_t TDataDirectory::FindTable(const std::string& tableName, bool inMemory) const {
  return FindNamed(DataTables, tableName, inMemory);
}

int32_t TDataDirectory::IndexOfTable(const TDataTable* table) const {
  for (std::size_t i = 0; i < DataTables.size(); ++i) {
    if (DataTables[i].get() == table) return static_cast<int32_t>(i);
  }
  return -1;
}

void TDataDirectory::FreeTable(std::size_t index) {
  // Out of the list first: whatever the table's destructor reaches sees it gone.
  std::unique_ptr<TDataTable> table = std::move(DataTables[index]);
  DataTables.erase(DataTables.begin() + static_cast<std::ptrdiff_t>(index));
  if (table->Kept) {
    KeptTables.push_back(std::move(table));
    if (KeptTables.size() > MaxKeptTables) KeptTables.erase(KeptTables.begin());
  }
}


int32_t TDataDirectory::TakeKeptTable(const std::string& tableName, bool inMemory) {
  const int32_t kept = FindNamed(KeptTables, tableName, inMemory);
  if (kept < 0) return -1;
  DataTables.push_back(std::move(KeptTables[static_cast<std::size_t>(kept)]));
  KeptTables.erase(KeptTables.begin() + kept);
  return static_cast<int32_t>(DataTables.size()) - 1;
}

void TDataDirectory::ForgetKeptTable(const std::string& tableName, bool inMemory) {
  const int32_t kept = FindNamed(KeptTables, tableName, inMemory);
  if (kept >= 0) KeptTables.erase(KeptTables.begin() + kept);
}

int16_t TDataDirectory::CreateDataTable(const std::string& tableName, uint16_t languageId, uint16_t sortId,
                                        uint16_t userMajorVersion, uint16_t userMinorVersion, bool encrypted,
                                        const std::string& password, const std::string& description,
                                        uint16_t blobBlockSize, std::span<const TFieldDefinition> fields,
                                        uint8_t secondaryIndexCount,
                                        std::span<const TIndexDefinition, kestrova::IndexSlotCount> indexes,
                                        bool allowNoPrimaryIndex, bool inMemory, bool isTemporary,
                                        TDataTable*& table) {
  ForgetKeptTable(tableName, inMemory);
  const int32_t index = FindTable(tableName, inMemory);
  if (index >= 0) {
    TDataTable& existing = *DataTables[static_cast<std::size_t>(index)];
    if (existing.UseCount > 0 || existing.TransactionInProgress)
      return -static_cast<int16_t>(QORVEX_OSEACCES);
    existing.Exclusive = true;
    existing.InMemory = inMemory;
    existing.IsTemporary = isTemporary;
    existing.CreateTable(languageId, sortId, userMajorVersion, userMinorVersion, encrypted, password,
                         description, blobBlockSize, fields, secondaryIndexCount, indexes,
                         allowNoPrimaryIndex);
    table = &existing;
    return 0;
  }
  auto created = std::make_unique<TDataTable>(this);
  created->TableName = ToShortString(tableName);
  created->Exclusive = true;
  created->InMemory = inMemory;
  created->IsTemporary = isTemporary;
  created->CreateTable(languageId, sortId, userMajorVersion, userMinorVersion, encrypted, password,
                       description, blobBlockSize, fields, secondaryIndexCount, indexes, allowNoPrimaryIndex);
  DataTables.push_back(std::move(created));
  table = DataTables.back().get();
  return 0;
}

int16_t TDataDirectory::OpenDataTable(const std::string& tableName, TDataTable*& table, bool notForRepair,
                                      bool exclusive, bool overrideExclusive, bool inMemory, bool isTemporary,
                                      bool isResultSet, bool isSourceTable) {
  TDataTable* opened = nullptr;
  int32_t index = FindTable(tableName, inMemory);
  bool wasKept = false;
  if (index < 0 && !GetIsRemote()) {
    index = TakeKeptTable(tableName, inMemory);
    wasKept = index >= 0;
  }
  if (index >= 0) {
    TDataTable& existing = *DataTables[static_cast<std::size_t>(index)];
    if (existing.UseCount > 0 || existing.TransactionInProgress) {
      // A table held open only by a running transaction may still be opened exclusively.
      if ((exclusive || existing.Exclusive) && existing.UseCount > 0 && !overrideExclusive) {
        return -static_cast<int16_t>(QORVEX_OSEACCES);
      }
      existing.OpenTable();
    } else {
      existing.Exclusive = exclusive;
      existing.InMemory = inMemory;
      existing.IsTemporary = isTemporary;
      try {
        existing.OpenTable(notForRepair);
      } catch (...) {
        // A kept table that no longer opens is no table of the database.
        if (wasKept) FreeTable(static_cast<std::size_t>(IndexOfTable(&existing)));
        throw;
      }
      if (InTransaction) {
        try {
          existing.StartTransaction();
        } catch (...) {
          // The caller sees the open fail, so the use it counted must not stay behind.
          try {
            existing.CloseTable(true);
          } catch (...) {
          }
          throw;
        }
      }
    }
    opened = &existing;
  } else {
    auto created = std::make_unique<TDataTable>(this);
    created->TableName = ToShortString(tableName);
    created->Exclusive = exclusive;
    created->InMemory = inMemory;
    created->IsTemporary = isTemporary;
    created->OpenTable(notForRepair);
    if (InTransaction) created->StartTransaction();
    DataTables.push_back(std::move(created));
    opened = DataTables.back().get();
  }
  if (isResultSet == isSourceTable) opened->IncClientUseCount();
  opened->KeepWhenClosed = !GetIsRemote();
  table = opened;
  return 0;
}

int16_t TDataDirectory::CloseDataTable(TDataTable* table, bool discard, bool isResultSet,
                                       bool isSourceTable) {
  const int32_t index = IndexOfTable(table);
  if (index < 0) return -static_cast<int16_t>(QORVEX_OSENOENT);
  if (table->UseCount > 0) table->CloseTable(discard);
  if (table->UseCount == 0 && !table->TransactionInProgress) {
    // A table whose last use ended inside a transaction is still open: it closes now, and is
    // kept when it may be.
    if (table->IsOpen && table->GetCanKeep()) {
      table->IncUseCount();
      table->CloseTable(discard);
    }
    FreeTable(static_cast<std::size_t>(index));
  } else if (isResultSet == isSourceTable) {
    table->DecClientUseCount();
  }
  return 0;
}

int16_t TDataDirectory::RenameDataTable(const std::string& oldName, const std::string& newName, bool backup,
                                        bool inMemory) {
  if (GetIsRemote()) return 0;
  ForgetKeptTable(oldName, inMemory);
  ForgetKeptTable(newName, inMemory);
  const int32_t index = FindTable(oldName, inMemory);
  if (index >= 0) {
    TDataTable& existing = *DataTables[static_cast<std::size_t>(index)];
    if (existing.UseCount > 0 || existing.HeldByTransaction()) return -static_cast<int16_t>(QORVEX_OSEACCES);
    existing.RenameTable(newName, backup);
    // The object still names the old files.
    FreeTable(static_cast<std::size_t>(index));
    return 0;
  }
  TDataTable transient(this);
  transient.TableName = ToShortString(oldName);
  transient.InMemory = inMemory;
  transient.RenameTable(newName, backup);
  return 0;
}

int16_t TDataDirectory::DeleteDataTable(const std::string& tableName, bool inMemory) {
  if (GetIsRemote()) return 0;
  ForgetKeptTable(tableName, inMemory);
  const int32_t index = FindTable(tableName, inMemory);
  if (index >= 0) {
    TDataTable& existing = *DataTables[static_cast<std::size_t>(index)];
    if (existing.UseCount > 0 || existing.HeldByTransaction()) return -static_cast<int16_t>(QORVEX_OSEACCES);
    existing.DeleteTable();
    FreeTable(static_cast<std::size_t>(index));
    return 0;
  }
  TDataTable transient(this);
  transient.TableName = ToShortString(tableName);
  transient.InMemory = inMemory;
  transient.DeleteTable();
  return 0;
}

bool TDataDirectory::HoldsInTransaction(const std::string& tableName, bool inMemory) const {
  return InTransaction || TransactionHoldsOpenTable(tableName, inMemory);
}

bool TDataDirectory::TransactionHoldsOpenTable(const std::string& tableName, bool inMemory) const {
  const int32_t index = FindTable(tableName, inMemory);
  return index >= 0 && DataTables[static_cast<std::size_t>(index)]->HeldByTransaction();
}

namespace {

// A data file whose header no creation wrote holds no table, and a new creation takes its place
// (see kestrova::IsUnfinishedCreation): only a file that holds no record can be such a one.
bool HeaderNeverWritten(const std::string& path) {
  return kestrova::IsUnfinishedCreation(path);
}

}  // namespace

bool TDataDirectory::DataTableExists(const std::string& tableName, bool inMemory) {
  // Both sides with the extension: an open table's name usually has none.
  const std::string wanted = WithTableExtension(tableName);
  for (const auto& table : DataTables) {
    if (table->InMemory == inMemory && SameText(WithTableExtension(table->TableName), wanted)) return true;
  }
  if (!GetIsRemote()) {
    const std::string path = DirectoryPath + wanted;
    // A table whose files a kill left part way through a replacement or a rename exists as the
    // moves' completion or undoing leaves it.
    if (!inMemory) kestrova::RecoverTableFileMoves(path, false);
    return FileNameExists(path, inMemory) && (inMemory || !HeaderNeverWritten(path));
  }
  CheckForConnection();
  SetRequestCode(REQUEST_TABLEEXISTS);
  BeginPack();
  PackHandle();
  const std::string name = ToShortString(tableName);
  Pack(name.data(), static_cast<int32_t>(name.size()));
  const uint8_t memoryFlag = inMemory ? 1 : 0;
  Pack(&memoryFlag, sizeof(memoryFlag));
  EndPack();
  SendReceive();
  CheckForDataError();
  uint8_t exists = 0;
  if (Unpack(&exists, sizeof(exists)) != sizeof(exists)) RaiseError(QORVEX_UNCOMPRESS);
  return exists != 0;
}

std::string TDataDirectory::GetTempDataTableName(bool inMemory) {
  const bool reserve = !inMemory && !GetIsRemote();
  for (uint32_t counter = 0; counter < TempTableNameCount; ++counter) {
    const std::string candidate = kestrova::TempFileCandidate({}, TableExtension, counter);
    // Names only grow with the counter, and a cut name would name another file.
    if (DirectoryPath.size() + candidate.size() > ShortStringMax) {
      RaiseError(QORVEX_OSENOENT, {}, {}, GetProperDataDirectoryName(), ToShortString(candidate));
    }
    if (DataTableExists(candidate, inMemory)) continue;
    if (!reserve || ReserveTempTableFile(candidate)) return candidate;
  }
  RaiseError(QORVEX_OSEACCES, {}, {}, GetProperDataDirectoryName(), {}, {}, {},
             "no temporary table name is free");
}

void TDataDirectory::ReleaseTempDataTableName(const std::string& tableName) noexcept {
  if (GetIsRemote()) return;
  try {
    if (DataTableExists(tableName, false)) return;
    OSFileDelete(DirectoryPath + EnsureFileExt(tableName, TableExtension, IndexExtension));
  } catch (...) {
    // A name left reserved is skipped by the next temporary name; the failure that freed it is
    // the one to report.
  }
}

bool TDataDirectory::ReserveTempTableFile(const std::string& tableName) {
  // The index file holds the name: a data file would make the table exist, and the creation
  // that follows would count as replacing an existing table.
  const std::string fileName = DirectoryPath + EnsureFileExt(tableName, TableExtension, IndexExtension);
  const int32_t handle = OSFileCreateNew(fileName);
  if (handle == OSInvalidHandle) {
    // Another program holds the name, or its table appeared between the test and the create.
    if (OSLastError() == EEXIST) return false;
    RaiseError(OSLastNativeError(), {}, {}, GetProperDataDirectoryName(), tableName);
  }
  OSFileClose(handle);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Transactions.

void TDataDirectory::StartTransaction(bool clientOnly) {
  if (InTransaction) return;
  try {
    if (GetIsRemote() && !clientOnly) {
      CheckForConnection();
      SetRequestCode(REQUEST_STARTTXN);
      BeginPack();
      PackHandle();
      EndPack();
      SendReceive();
      CheckForDataError();
    }
    for (const auto& table : DataTables) table->StartTransaction();
  } catch (...) {
    // The first failure is the one to report.
    for (const auto& table : DataTables) {
      try {
        table->RollbackTransaction();
      } catch (...) {
      }
    }
    throw;
  }
  InTransaction = true;
}

void TDataDirectory::CommitTransaction(bool endTransaction, bool forceFlush, bool clientOnly) {
  if (GetIsRemote() && !clientOnly) {
    CheckForConnection();
    SetRequestCode(REQUEST_COMMITTXN);
    BeginPack();
    PackHandle();
    const uint8_t flags[2] = {static_cast<uint8_t>(endTransaction ? 1 : 0),
                              static_cast<uint8_t>(forceFlush ? 1 : 0)};
    Pack(&flags[0], 1);
    Pack(&flags[1], 1);
    EndPack();
    SendReceive();
    CheckForDataError();
  }
  TFirstFailure failure;
  // Every table is locked before any is written, so that other programs see all the changes
  // or none.
  failure.Try([&] {
    for (std::size_t i = DataTables.size(); i-- > 0;) DataTables[i]->BeginCommitTransaction();
    for (std::size_t i = DataTables.size(); i-- > 0;)
      DataTables[i]->CommitTransaction(endTransaction, forceFlush);
  });
  // Whatever failed, every table releases its commit locks; one table's failure must not leave
  // the others locked. Closing a table removes only that one, behind the walk.
  for (std::size_t i = DataTables.size(); i-- > 0;) {
    TDataTable* table = DataTables[i].get();
    failure.Try([&] { table->EndCommitTransaction(endTransaction); });
    if (table->UseCount == 0) failure.Try([&] { CloseDataTable(table, true, false, false); });
  }
  InTransaction = false;
  failure.RaiseIfAny();
}

void TDataDirectory::RollbackTransaction(bool clientOnly) {
  if (GetIsRemote() && !clientOnly) {
    CheckForConnection();
    SetRequestCode(REQUEST_ROLLBACKTXN);
    BeginPack();
    PackHandle();
    EndPack();
    SendReceive();
    CheckForDataError();
  }
  TFirstFailure failure;
  for (std::size_t i = DataTables.size(); i-- > 0;) {
    TDataTable* table = DataTables[i].get();
    failure.Try([&] { table->RollbackTransaction(); });
    if (table->UseCount == 0) failure.Try([&] { CloseDataTable(table, true, false, false); });
  }
  InTransaction = false;
  failure.RaiseIfAny();
}

// ---------------------------------------------------------------------------------------------
// The session's request building and reply reading.

void TDataDirectory::PackHandle() {
  Pack(&RemoteHandle, sizeof(RemoteHandle));
}

void TDataDirectory::SetRequestCode(uint16_t code) {
  Session->SetRequestCode(code);
}

void TDataDirectory::BeginPack() {
  Session->BeginPack();
}

int32_t TDataDirectory::Pack(const void* source, int32_t count) {
  return Session->Pack(source, count);
}

void TDataDirectory::EndPack() {
  Session->EndPack();
}

void TDataDirectory::SendReceive() {
  Session->SendReceive();
}

int32_t TDataDirectory::Unpack(void* destination, int32_t capacity) {
  return Session->Unpack(destination, capacity);
}

void TDataDirectory::CheckForConnection() {
  Session->CheckForConnection();
}

void TDataDirectory::CheckForDataError() {
  Session->CheckForDataError();
}

bool TDataDirectory::GetIsRemote() const {
  return Session != nullptr && Session->IsRemote;
}

bool TDataDirectory::GetIsLAN() const {
  return Session->IsLAN;
}

bool TDataDirectory::GetForcedFlushes() const {
  return Session != nullptr && Session->ForceBufferFlush;
}

bool TDataDirectory::GetConnected() const {
  return Session->Connected;
}
