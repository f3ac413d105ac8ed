// TDataDirectory, one open database of a session: a directory of table files, the in-memory
// database "Memory", or a database that a server holds for a remote session. It owns the tables
// open in it, shares them among the session's cursors, and runs transactions over them. Used by
// its session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"

class TDataCursor;
class TDataSession;
class TDataTable;
class TQueryStatementBase;
class TStrings;

// Table operations return a status: 0 for success, otherwise the negated engine error code
// (-11013 access denied, -11010 no such table); the cursor that called raises the code with its
// table and database as contexts. A table matches a name when its trimmed name equals the trimmed
// name ignoring case and it lies in the same kind of file (disk or memory); the first match in
// list order counts.
class TDataDirectory {
 public:
  // The name of the in-memory database (any letter case).
  static constexpr char MemoryDatabaseName[] = "Memory";
  // The extension of a table's data file, which names the table, and of its index file.
  static constexpr char TableExtension[] = ".DAT";
  static constexpr char IndexExtension[] = ".IDX";

  explicit TDataDirectory(TDataSession* session);
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;
  // A local database first rolls back a running transaction; a server's session's database frees
  // its query statements and cursors, any other cuts them loose; then every table is freed.
  virtual ~TDataDirectory();

  // The most uses UseCount holds. A use past it is refused rather than left uncounted: the closes
  // would otherwise bring the count to 0 while a use it missed still holds the database.
  static constexpr uint16_t MaxUseCount = UINT16_MAX;
  // Counts never go below 0. Raises 9499, naming the database, and counts nothing when the count
  // is at MaxUseCount.
  void IncUseCount();
  void DecUseCount();
  bool GetHasOpenTables() const;
  // Whether this is the in-memory database.
  bool GetIsMemory() const;

  // Cursors and query statements register on creation and deregister on destruction. The
  // database of a server's session frees both when it is freed; any other database cuts loose
  // the statements and then the cursors still registered then (TQueryStatementBase::
  // LeaveDirectory, TDataCursor::LeaveDirectory), each letting go of its tables while they live.
  void AddDataCursor(TDataCursor* cursor);
  void RemoveDataCursor(TDataCursor* cursor);
  void AddQueryStatement(TQueryStatementBase* statement);
  void RemoveQueryStatement(TQueryStatementBase* statement);
  // Takes the first registered statement off the list and ends it: a server's session frees it,
  // any other cuts it loose. Nothing of this database may be touched afterwards: a freed
  // statement gives back its use of the database, which may have been the last.
  // Requires: a statement is registered.
  void EndFirstQueryStatement();
  // Gives the registered query statements the new user value; only in a server's session, whose
  // statements the server points at the request it serves.
  void CheckCallbacks(intptr_t userData);

  // The database context of error messages: the database name in a remote session or a
  // server's session, otherwise the directory path.
  std::string GetProperDataDirectoryName() const;
  // Clears the list and fills it with the names of the database's tables, without directory and
  // extension.
  void ListTableNames(TStrings& list);

  // Creates a table and keeps it open exclusively (use count 1); the table receives it. Refused
  // (-11013) while a matching table is in use or held by a transaction; a matching table that is
  // neither is reused. A failed create frees the table it made and raises its error.
  int16_t CreateDataTable(const std::string& tableName, uint16_t languageId, uint16_t sortId,
                          uint16_t userMajorVersion, uint16_t userMinorVersion, bool encrypted,
                          const std::string& password, const std::string& description, uint16_t blobBlockSize,
                          std::span<const TFieldDefinition> fields, uint8_t secondaryIndexCount,
                          std::span<const TIndexDefinition, kestrova::IndexSlotCount> indexes,
                          bool allowNoPrimaryIndex, bool inMemory, bool isTemporary, TDataTable*& table);
  // Opens or shares a table; the table receives it. A table in use is shared, except that an
  // exclusive open (asked, or of the open table) of a table in use is refused (-11013) unless
  // overrideExclusive is set. A failed open frees the table it made and raises its error.
  // notForRepair false opens the files of a table that is not in use as repair needs them
  // (TDataTable::OpenTable).
  int16_t OpenDataTable(const std::string& tableName, TDataTable*& table, bool notForRepair, bool exclusive,
                        bool overrideExclusive, bool inMemory, bool isTemporary, bool isResultSet,
                        bool isSourceTable);
  // Closes one use of the table and frees it when no use and no transaction holds it; -11010
  // for a table the database does not hold.
  int16_t CloseDataTable(TDataTable* table, bool discard, bool isResultSet, bool isSourceTable);
  // Refused (-11013) while a matching table is in use or held by a transaction
  // (TDataTable::HeldByTransaction). Nothing in a remote session, whose server does it for the
  // cursor.
  int16_t RenameDataTable(const std::string& oldName, const std::string& newName, bool backup, bool inMemory);
  int16_t DeleteDataTable(const std::string& tableName, bool inMemory);
  // Whether a transaction of this database holds the table (TDataTable::HeldByTransaction), or
  // would take it up as it is opened: one runs on the database.
  bool HoldsInTransaction(const std::string& tableName, bool inMemory) const;
  // Whether a running transaction holds the open table of that name: one it has used.
  bool TransactionHoldsOpenTable(const std::string& tableName, bool inMemory) const;
  // Whether the table exists: among the open tables first, then as a file (or on the server).
  bool DataTableExists(const std::string& tableName, bool inMemory);
  // A table name, without directory, that no table of the database has: the first five digits of
  // the calling thread's id, a counter from 0, and ".DAT". On disk the name is reserved before it
  // is handed out: its index file is created empty and exclusively (never through a symbolic
  // link), and a name whose index file another program created first is skipped. The table is
  // then created over that file.
  std::string GetTempDataTableName(bool inMemory);
  // Gives back a name GetTempDataTableName reserved on disk when no table was made under it, or
  // the one made is gone: the index file that held the name goes, unless a table of the name
  // exists, whose file it then is.
  void ReleaseTempDataTableName(const std::string& tableName) noexcept;

  // A transaction over all open tables, and the tables opened while it runs. With
  // endTransaction false a commit writes the changes so far and the tables stay in their
  // transactions, but the database's transaction ends all the same.
  void StartTransaction(bool clientOnly);
  void CommitTransaction(bool endTransaction, bool forceFlush, bool clientOnly);
  void RollbackTransaction(bool clientOnly);

  // The session's request building and reply reading (see TDataSession).
  void SetRequestCode(uint16_t code);
  void BeginPack();
  int32_t Pack(const void* source, int32_t count);
  void EndPack();
  void SendReceive();
  int32_t Unpack(void* destination, int32_t capacity);
  void CheckForConnection();
  void CheckForDataError();
  bool GetIsRemote() const;
  bool GetIsLAN() const;
  bool GetConnected() const;
  // Whether the session makes what it writes durable (its ForceBufferFlush).
  bool GetForcedFlushes() const;

  // Not owned: the session owns its databases.
  TDataSession* const Session;
  // The server's handle of the database in a remote session.
  int32_t RemoteHandle = 0;
  // The name given when the database was opened, as given.
  std::string DatabaseName;
  // The resolved directory with a trailing "/", or empty (remote, or "Memory" without a
  // directory).
  std::string DirectoryPath;
  // The open tables, owned.
  std::vector<std::unique_ptr<TDataTable>> DataTables;
  // Tables closed with their caches kept for the session's next open of them, oldest first, at
  // most MaxKeptTables; they hold no file handle and no lock (see TDataTable::GetCanKeep).
  static constexpr std::size_t MaxKeptTables = 16;
  std::vector<std::unique_ptr<TDataTable>> KeptTables;
  // The cursors registered on the database.
  std::vector<TDataCursor*> DataCursors;
  // The registered statements; a server's session's are freed with the database.
  std::vector<TQueryStatementBase*> QueryStatements;
  uint16_t UseCount = 0;
  bool InTransaction = false;

 private:
  // Completes or takes back each set of table file moves a kill cut off in the directory.
  void RecoverCutTableFileMoves();
  // The index in DataTables of the first table that matches, or -1.
  int32_t FindTable(const std::string& tableName, bool inMemory) const;
  int32_t IndexOfTable(const TDataTable* table) const;
  // Frees the table at the index and removes it from the list; a table closed with its caches
  // kept moves to KeptTables instead.
  void FreeTable(std::size_t index);
  // Moves the kept table that matches back into DataTables; its index there, or -1.
  int32_t TakeKeptTable(const std::string& tableName, bool inMemory);
  // Frees the kept table that matches, if any.
  void ForgetKeptTable(const std::string& tableName, bool inMemory);
  // Whether the temporary name's index file could be created exclusively; false when another
  // program took the name. Raises the operating system's error otherwise.
  bool ReserveTempTableFile(const std::string& tableName);
  // Sends a request of this database: its handle, then the items already packed by pack.
  void PackHandle();
};
