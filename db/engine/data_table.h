// TDataTable, one physical table of a database, shared by every cursor of the session that opens
// it: it owns the table's files and keeps the table's lock and transaction state. Used by its
// session's thread only; other programs are kept apart by the files' locks and update stamps.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"
#include "db/support/qorvexcn.h"

#include "db/support/records_bitmap.h"

class TBlobFile;
class TBlock;
class TDataCursor;
class TDataDirectory;
class TDataSession;
class TDataFile;
class TIndexFile;
class TPage;
class TRecord;
struct TBlobHeader;
struct TDataHeader;
struct TIndexHeader;
namespace kestrova {
struct TTableIdentity;
}

class TDataTable {
 public:
  // The server version from which the static table information starts with the ReadOnly flag:
  // 3.08.
  static constexpr int64_t ReadOnlyFlagServerVersion = 30800;

  explicit TDataTable(TDataDirectory* directory);
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;
  virtual ~TDataTable();

  bool GetIsRemote() const;
  std::string GetProperDataDirectoryName() const;

  // Gives the three file objects their names (the database's directory and the table name with
  // the file's extension) and the table's flags.
  void AssignTableParams();

  // Counts one use and opens the files at the first one. A missing index file is created empty
  // and IndexMissing set, so that the first cursor rebuilds the indexes. On any failure the
  // table is closed again. With notForRepair false the files open as table repair needs them
  // (TDataFile::OpenFile, TIndexFile::OpenFile).
  void OpenTable(bool notForRepair = true);
  // Takes up the table a cursor has just created and keeps open as the directory's open of it by
  // name would after a close: written out as that close writes it, nothing left of a repair, the live records forgotten, read-only
  // state and lock slots from the files, the client use counted when asked, and the directory's
  // transaction joined.
  void TakeUpCreated(bool clientUse);
  // Counts one use less and closes the files when the last use ends outside a transaction. An
  // exclusive table writes its cached changes first; with discard a temporary one drops them.
  // A table that may be kept (see GetCanKeep) closes its files but keeps its caches and headers.
  void CloseTable(bool discard);
  // The last close drops what the caches and headers hold unwritten, as for a temporary table,
  // discard or not: for a repair that keeps nothing of what it did.
  void DropChangesAtClose() { ChangesDroppedAtClose = true; }
  // Whether the last close keeps the caches: a shared, writable, not temporary table on disk
  // opened for use (not for repair), asked to (KeepWhenClosed), that this use did not write. A
  // kept table holds no handle and no lock; any open of it for use may take the caches back.
  bool GetCanKeep() const;
  // Forgets a kept table's caches and headers, as a close would have.
  void DropKeptState();
  // Creates the table's files; the table is then open with one use. When the creation fails the
  // files it made are closed and removed and the table is left closed.
  void CreateTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                   bool encrypted, const std::string& password, const std::string& description,
                   uint16_t blobBlockSize, std::span<const TFieldDefinition> fields,
                   uint8_t secondaryIndexCount,
                   std::span<const TIndexDefinition, kestrova::IndexSlotCount> indexes,
                   bool allowNoPrimaryIndex);
  // The files a creation made for a temporary table that stays open go at their last close, as
  // they would once opened again by name. Requires: the table is open, local and on disk.
  void DeleteFilesWhenClosed();
  // Deletes the data file and the index and BLOB files that exist. Requires: the table is closed.
  void DeleteTable();
  // Renames the table's existing files to newName (in the database's directory unless it names
  // one), or with backup to its backup names, replacing an older backup. On disk the files move as
  // one set (see table_file_moves.h): a kill part way leaves the table whole under one of its
  // names at the next look. Requires: the table is closed.
  void RenameTable(const std::string& newName, bool backup);
  // Empties the table: clears the open files' headers and drops the caches.
  void EmptyTable();
  void ClearHeaders();
  // Checks the data header, the index header unless it is missing, and the BLOB header when the
  // table has BLOB fields; raises at the first fault. A negative size asks the data file's size
  // of the file.
  void CheckHeaders(int64_t dataFileSize = -1);
  // Whether the last open resumed the kept table under the read lock it still holds, having
  // found the stored headers, definitions and sizes as they were kept; dataFileSize is the data
  // file's size read then. Asking hands the lock over: the caller releases it.
  bool HandOverResumeLock(int64_t& dataFileSize);
  // Whether the state a resume under the read lock found unchanged already passed CheckHeaders
  // after an earlier resume: the checks would read the same bytes and size again.
  bool KeptStateChecked() const { return KeptStatePassedChecks && !KeptStoredState.empty(); }
  // After the headers of a table resumed under the read lock passed CheckHeaders.
  void NoteKeptStateChecked() { KeptStatePassedChecks = !KeptStoredState.empty(); }
  // Whether the headers passed those checks under the transaction lock still held and have not
  // been read from the files since (an open, a reread and another program's change each forget
  // the live records): they are then this program's own, and a cursor opened later in the
  // transaction need not check them again.
  bool HeadersCheckedInTransaction() const;
  // After the headers passed their checks: remembered while the transaction lock is held.
  void NoteHeadersChecked();
  // Repairs the three headers (only checks them with verifyOnly), logging through the cursor;
  // each result tells whether that header was sound. Without BLOB fields the BLOB result is true.
  void RepairHeaders(TDataCursor* cursor, bool verifyOnly, bool& dataHeaderGood, bool& indexHeaderGood,
                     bool& blobHeaderGood);

  // The index file alone: its header cleared and its page cache dropped.
  void EmptyIndex();
  // Copies the index file, after a flush that changes no stamp, to the table's index backup
  // (".IBK") in its directory, replacing an older backup.
  void InternalBackupIndex();
  // Copies the index backup back over the index file unless skipCopy; with deleteBackup then
  // deletes the backup when it is on disk.
  void InternalRestoreIndex(bool skipCopy, bool deleteBackup);

  void SetTableName(const std::string& value);
  void SetExclusive(bool value);
  void SetReadOnly(bool value);
  void SetInMemory(bool value);
  void SetIsTemporary(bool value);
  bool GetConnected() const;
  // The next item of a request being built (see TDataSession::Pack).
  int32_t Pack(const void* source, int32_t count);

  // The header copies a database server sends. Static: from a server of 3.08 or later the
  // ReadOnly byte, then (from every server) the ReadOnlyAttribute byte, which makes the table
  // read-only when set, then the data, index and BLOB files' information. Variable: the data
  // file's and then the index file's, from the session's reply or from a local cursor's copy.
  void UnpackStaticTableInfo();
  void UnpackVariableTableInfo();
  void LocalUnpackVariableTableInfo(TDataCursor& cursor);

  // ---- The data file.
  int32_t GetFieldCount() const;
  int32_t GetBlobFieldCount() const;
  int32_t GetRecordSize() const;
  int32_t GetBlobBlockSize() const;
  uint16_t GetLanguageID() const;
  uint16_t GetSortID() const;
  uint16_t GetUserMajorVersion() const;
  uint16_t GetUserMinorVersion() const;
  uint8_t GetVersionNum() const;
  std::string GetDescription() const;
  double GetLastUpdated() const;
  bool GetEncrypted() const;
  std::string GetPassword() const;
  bool GetFieldDefinitionByPos(int32_t position, TFieldDefinition& definition) const;
  void UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& definition);
  bool GetFieldDefinitionByNumber(uint16_t fieldNo, TFieldDefinition& definition) const;
  // The data file's stamp of its field definitions (TDataFile::GetFieldsStamp).
  uint64_t GetFieldsStamp() const;
  bool GetFieldDefinitionByName(const std::string& name, TFieldDefinition& definition) const;
  int32_t GetFieldNumber(const std::string& name) const;
  int32_t GetLastRecordID() const;
  int32_t GetNextFreeRecordID();
  void SetNextFreeRecordID(int32_t id);
  int32_t GetNextFreeBlobSignature();
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t recordNumber);
  bool GetNextFreeRecord(TDataCursor* cursor, TRecord*& record);
  void SetNextFreeRecord(TRecord& record);
  bool GetRecord(TDataCursor* cursor, int32_t recordNumber, bool readAhead, bool cursorReadAhead, int32_t direction,
                 TRecord*& record);
  void PutRecord(TRecord* record);
  std::unique_ptr<TRecord> GetNewRecordInstance();
  void ReturnRecordInstance(std::unique_ptr<TRecord>& record);
  void UpdateDataHeader(const std::string& password, const std::string& description, int32_t lastRecordId,
                        uint16_t userMajorVersion, uint16_t userMinorVersion);
  void GetDataHeader(TDataHeader& header) const;
  int64_t GetDataFileSize() const;
  // The data file's record sort (see TDataFile::SortRecordBuffers).
  void SortRecordBuffers(int32_t fieldCount, std::span<const TFieldDefinition* const> fields, bool caseInsensitive,
                         bool removeDuplicates, intptr_t userData, bool grouping, pSortCallback groupCallback,
                         bool finishing, pSortCallback finishCallback, bool filtering, pSortCallback filterCallback,
                         int32_t maxRecords, std::vector<int32_t>* sortedRecordIDs = nullptr);

  // ---- The index file.
  int32_t GetActualRecordCount() const;
  void SetActualRecordCount(int32_t count);
  void IncActualRecordCount();
  void DecActualRecordCount();
  int32_t GetIndexCount() const;
  void SetIndexCount(int32_t count);
  void GetIndexDefinition(int32_t slot, TIndexDefinition& definition) const;
  void SetIndexDefinition(int32_t slot, const TIndexDefinition& definition);
  void UpdateIndexDefinition(int32_t slot, const TIndexDefinition& definition);
  void ClearIndexDefinition(TIndexDefinition& definition) const;
  bool IndexExists(const std::string& name) const;
  void AddPrimaryIndex(const TIndexDefinition& definition);
  void AddSecondaryIndex(const TIndexDefinition& definition);
  void DeleteIndex(int32_t slot, bool remove);
  void GetKeyFields(int32_t slot, TKeyFields& keyFields) const;
  int32_t GetRootPageNumber(int32_t slot) const;
  void SetRootPageNumber(int32_t slot, int32_t pageNumber);
  int32_t GetDataRootPageNumber(int32_t slot) const;
  void SetDataRootPageNumber(int32_t slot, int32_t pageNumber);
  int32_t GetNextFreePageNumber(int32_t slot) const;
  void SetNextFreePageNumber(int32_t slot, int32_t pageNumber);
  bool GetNextFreePage(TDataCursor* cursor, TPage*& page);
  void SetNextFreePage(TDataCursor* cursor, TPage& page);
  bool GetRootPage(TDataCursor* cursor, TPage*& page, bool& changed);
  bool GetDataRootPage(TDataCursor* cursor, TPage*& page, bool& changed);
  bool GetPage(TDataCursor* cursor, int32_t pageNumber, bool blank, TPage*& page);
  void PutPage(TPage* page);
  std::unique_ptr<TPage> GetNewPageInstance();
  void ReturnPageInstance(std::unique_ptr<TPage>& page);
  void ClearIndexHeader();
  void GetIndexHeader(TIndexHeader& header) const;
  int64_t GetIndexFileSize() const;

  // ---- The BLOB file.
  void GetNextFreeBlock(TDataCursor* cursor, TBlock*& block);
  void SetNextFreeBlock(TBlock& block);
  bool GetBlock(TDataCursor* cursor, int32_t blockNumber, bool readAhead, int32_t count, TBlock*& block);
  void PutBlock(TBlock* block);
  // The BLOB operations below leave the header untouched, give size 0 and report success for a
  // table without BLOB fields; the block operations also when the BLOB file is not open.
  void GetBlobHeader(TBlobHeader& header) const;
  // 0 for a table without BLOB fields.
  int64_t GetBlobFileSize() const;
  void FreeBlobBlocks(TDataCursor* cursor, int32_t& firstBlock, int32_t signature, int32_t recordNumber,
                      bool adoptSignature);
  void FreeNextBlocks(TDataCursor* cursor, TBlock* block, bool adoptSignature, int32_t recordNumber,
                      int32_t signature, int32_t readAheadCount);
  bool RepairBlobBlocks(TDataCursor* cursor, bool verifyOnly, int32_t& firstBlock, int32_t signature,
                        int32_t recordNumber, bool adoptSignature);

  // ---- Header stamps (the BLOB one 0 without BLOB fields) and cache counters.
  int32_t GetLastDataUpdateStamp() const;
  int32_t GetLastIndexUpdateStamp() const;
  int32_t GetLastBlobUpdateStamp() const;
  // Moves on whenever the caches are dropped (a rollback above all): the headers read again may
  // bring back stamps a cursor already saw inside the transaction, which the next write then
  // moves to values it saw too, so the stamps alone would not tell it that the table changed.
  uint64_t GetCacheGeneration() const { return CacheGeneration; }
  int64_t GetDataRecordCacheHits() const;
  int64_t GetDataRecordCacheMisses() const;
  int64_t GetDataRecordReads() const;
  int64_t GetDataRecordWrites() const;
  int64_t GetIndexPageCacheHits() const;
  int64_t GetIndexPageCacheMisses() const;
  int64_t GetIndexPageReads() const;
  int64_t GetIndexPageWrites() const;
  int64_t GetBlobBlockCacheHits() const;
  int64_t GetBlobBlockCacheMisses() const;
  int64_t GetBlobBlockReads() const;
  int64_t GetBlobBlockWrites() const;

  // Use counts: every open of the session, and the opens of ordinary cursors (whose result-set
  // and source-table flags are equal). They never go below 0. An open past MaxUseCount is refused
  // (9500, naming the table) and counts nothing: uncounted, it would be left holding a table that
  // the last counted close frees. The client count, which frees nothing, stops at its ceiling.
  static constexpr uint16_t MaxUseCount = UINT16_MAX;
  void IncUseCount();
  void DecUseCount();
  void IncClientUseCount();
  void DecClientUseCount();

  // ---- Transactions (data_table_transactions.cpp). Nothing for a read-only table; in a remote
  // session only the flags change (the server holds the files).

  // Takes the transaction lock (the data file's internal write lock: other programs can read
  // but not write until the transaction ends); from then on flushes only change the stamps in
  // memory and record unlocks wait for the end. An exclusive table first writes its caches, so
  // that a rollback returns to what they hold now.
  void StartTransaction();
  // Takes the index and BLOB files' internal write locks for the commit.
  void BeginCommitTransaction();
  // Writes the transaction's changes. A failure is raised; the transaction's changes are then
  // dropped at EndCommitTransaction, so that no later flush writes what was never committed.
  void CommitTransaction(bool endTransaction, bool forceFlush);
  // Releases the commit's locks, and with endTransaction the transaction lock and the deferred
  // record unlocks; without it the transaction goes on.
  void EndCommitTransaction(bool endTransaction);
  // Drops every change kept in the caches, re-reads the headers and releases the transaction's
  // locks. Never writes.
  void RollbackTransaction();
  bool GetTransactionInProgress() const { return TransactionInProgress; }
  // Whether a running transaction holds the table: its files then hold none of the changes
  // waiting in the caches, which would be lost with the table object, and a rollback could not
  // give back what a call did to the files. A temporary table is its one user's alone.
  bool HeldByTransaction() const { return TransactionInProgress && !IsTemporary; }

  // Whether slot 0 of the index header holds no primary index (the index file keeps the flag).
  // A table without one never reuses deleted record slots, so its physical order stays the
  // order of insertion.
  bool GetNoPrimaryIndex() const;
  void SetNoPrimaryIndex(bool value);

  // ---- Locks (data_table_locks.cpp). Every lock result that is a bool tells whether another
  // program changed the table since this one last looked (the stale caches are then dropped).
  // An exclusive table and a table read-only on disk take none of the read, write, user-table
  // and user-record locks. Errors carry the table and its database as contexts; a failed lock
  // leaves none of its locks behind.

  // The internal read lock: a read-lock slot of the index file (and of the BLOB file), for a
  // consistent view of the table. Nothing (false) when a stronger or equal lock is held. Raises
  // 10249 when the lock cannot be had.
  bool ReadLockTable();
  // Raises 10242 when the lock cannot be released.
  void ReadUnlockTable();
  // The internal write lock of all three files (the data file's is the transaction's while one
  // runs). Raises 10249. A caller holding the read lock releases it first: the write range
  // covers its own read slot.
  bool WriteLockTable();
  void WriteUnlockTable();
  // Takes the internal write lock as WriteLockTable does and keeps it for a whole statement:
  // until the last ReleaseWriteHold, WriteUnlockTable leaves it held (closing the table releases
  // it all the same). What WriteLockTable returns.
  bool HoldWriteLock();
  void ReleaseWriteHold();
  // The lock a transaction holds: the data file's internal write lock. Raises 10249.
  void TransactionWriteLockTable();
  void TransactionWriteUnlockTable();
  // A read lock that a user holds across operations, in slots of its own; as ReadLockTable.
  bool UserReadLockTable();
  void UserReadUnlockTable();
  // The user's table lock, which no other program's record or table lock overlaps; tries the
  // session's LockRetries + 1 times, LockWait milliseconds apart, then raises 10241.
  bool UserWriteLockTable();
  // Releases the table lock, or defers that while cursors of this process hold record locks
  // (the unlock of the last one releases it). Raises 10242.
  void UserWriteUnlockTable();
  // The user's lock of record n, tried as the table lock; raises 10258 for record 0 and when
  // the lock is still refused. On success the internal read lock is left held (unless the
  // session's strict change detection already held it) for the caller, who reads the record
  // and releases it.
  bool UserWriteLockRecord(int32_t recordNumber);
  // Raises 10242 for record 0 and for a record this table does not hold. During a transaction
  // the unlock waits for the transaction's end.
  void UserWriteUnlockRecord(int32_t recordNumber);
  // Records first .. first + count - 1 locked with one call, all or none, tried as one record's
  // lock; raises 10258 when a number lies outside 1 .. 200,000,000 or the run stays refused.
  // Requires: the table holds none of them. Nothing for a table that takes no record locks.
  void UserWriteLockRecords(int32_t first, int32_t count);
  // Releases every record lock of the table, or only the deferred ones: each run of consecutive
  // record numbers with one call.
  void WriteUnlockAllRecords(bool onlyPending);
  // A statement's rows (ascending) locked before it changes them, under the transaction that
  // holds the table: each run of consecutive numbers with one call, tried once; a run refused
  // and records already held are left to the change's own lock. Their unlocks wait for the
  // transaction's end, as a change's own would. Answers the records locked here.
  std::vector<int32_t> LockRecordsAhead(const std::vector<int32_t>& records);
  // Gives back at once those of LockRecordsAhead's records (ascending) that the transaction
  // still holds only for that: rows the statement did not change after all.
  void ReleaseRecordsAhead(const std::vector<int32_t>& records);
  // A numbered semaphore (1 to 1,024) shared by every user of the table: false outside that
  // range or when it stays taken; never raises. Not recorded: closing the file drops it.
  bool UserLockSemaphore(int32_t semaphore);
  bool UserUnlockSemaphore(int32_t semaphore);
  bool TableIsLocked() const { return UserWriteLocked; }
  // Whether this process or another program holds record n's lock. Probes by locking, which
  // the process's own range list refuses for a lock another table object holds, so the probe
  // never releases a lock it did not take.
  bool RecordIsLocked(int32_t recordNumber);
  void AddRecordWriteLock(int32_t recordNumber);
  void RemoveRecordWriteLock(int32_t recordNumber);
  bool CheckForRecordWriteLock(int32_t recordNumber);
  void AddCursorRecordWriteLock(int32_t recordNumber);
  void RemoveCursorRecordWriteLock(int32_t recordNumber);
  bool CheckForCursorRecordWriteLock(int32_t recordNumber);
  // Compares the stamps on disk with the known ones and drops the caches they show stale (a
  // changed index header drops the pages and the records); true when anything changed. Under a
  // lock that keeps other programs' flushes out, raises 8964 when the files carry the sign of a
  // writer cut off (see RefuseIfCutOff).
  bool PerformChangeDetection();

  // The live records as a cursor of this process last found them (data_table_live_records.cpp),
  // kept with the state of the table they belong to, so that the next cursor copies them instead
  // of walking the index of all slots, and kept in step with this process's own deletes and
  // appends. The table's thread only.
  struct TLiveRecordsState {
    int32_t DataStamp = 0;
    int32_t IndexStamp = 0;
    int32_t ActualRecords = 0;
    int32_t PhysicalRecords = 0;
    int32_t NextFreeRecord = 0;
    uint64_t Generation = 0;
    bool operator==(const TLiveRecordsState&) const = default;
  };
  TLiveRecordsState GetLiveRecordsState() const;
  // Copies the kept live records into bitmap (sized by the caller) when they belong to the
  // table's present state; false otherwise.
  bool CopyKnownLiveRecords(TRecordsBitmap& bitmap) const;
  void KeepLiveRecords(const TRecordsBitmap& bitmap);
  // After this process's own change of one record from the state before: the kept records
  // follow when they belonged to that state, and are forgotten otherwise.
  void FollowLiveRecordChange(const TLiveRecordsState& before, int32_t recordNumber, bool live);
  // Whatever the table holds now may differ from what was kept: headers read again or reset.
  void ForgetLiveRecords() { ++LiveRecordsGeneration; }
  // A change of the index of all slots: forgets the kept records unless a record edit that
  // follows them (FollowingLiveChange) is making it.
  void NoteLiveRecordsIndexChange() {
    if (!FollowingLiveChange) ForgetLiveRecords();
  }
  bool FollowingLiveChange = false;

  // Writes the cached changes and, with the stamp flags or when changed, the headers; with force
  // (or the session's ForceBufferFlush) also the operating system's buffers of files written;
  // with adjust the caches shrink back to the session's limits. During a transaction only the
  // stamps change in memory. Nothing for a read-only table.
  void FlushBuffers(bool adjust, bool dataStamp, bool indexStamp, bool blobStamp, bool force);
  // A flush whose changes wait in the caches (a transaction's, an exclusive table's): the stamps
  // change in memory, and the released BLOB chains that no record on disk names are freed in the
  // cache, for the changes that follow to reuse (see TBlobFile::ReleaseChain).
  void KeepChangesCached(bool dataStamp, bool indexStamp, bool blobStamp);
  // For an exclusive table whose changes wait in its caches while so many replaced BLOB chains
  // wait for the records replacing them that its BLOB file would grow (ManyBlobChainsReleased):
  // writes the caches as FlushBuffers does, and the blocks of the chains freed then serve the
  // table's next changes before they reach the free chain (see TBlobFile::FreeUnnamedChains).
  void FlushToFreeBlobChains(bool dataStamp, bool indexStamp, bool blobStamp);
  // ---- A table left out of step (data_table_repair_marks.cpp): a flush that failed after it
  // wrote some of the records or index pages, and before it wrote them all, leaves the table
  // needing a repair, and the table takes no change until then; reading goes on. The mark stays
  // with the table's data file in this process (see tables_needing_repair.h), over its closes,
  // whatever path reaches it.
  bool NeedsRepair() const;
  // Raises 8964, naming the table, when it needs a repair; a table opened for its repair takes
  // the repair's writes.
  void CheckNoRepairNeeded() const;
  // The table as a mark names it; false when its data file cannot be identified.
  bool GetIdentity(kestrova::TTableIdentity& identity) const;
  // Marks the table by its data file as it stands, after a failure that left the files out of
  // step and that what follows cannot mend (a flush that wrote part of a change; blocks of BLOB
  // chains that no record names and that could not be given back): the table takes no change
  // until it is repaired. Only running out of memory leaves it unmarked, which the failure being
  // raised must not make worse by raising.
  void MarkNeedingRepair() noexcept;
  // The files are in step again: a failed change was undone and written whole, or the table was
  // created anew in them.
  void NoteBackInStep();
  // ---- The write sign (data_table_write_sign.cpp): while a change is being written the data
  // header's WriteSign is set on disk, so that a writer cut off part way (a kill, a crash)
  // leaves a sign that every later open and every other program's next lock reads. The sign
  // goes with the last write of the change, the data header's; a table that needs a repair
  // keeps it until the repair.

  // Called by the table's files before each of their writes: the first write of a change sets
  // the sign (made durable first when the session forces flushes). Nothing for a table no other
  // program or later open sees (in memory, temporary), nor while the sign is being written.
  void BeforeFilesWrite();
  // Whether a data header written now carries the sign: the files are being changed, or need a
  // repair.
  bool KeepsWriteSign() const;
  // Whether the table's writes carry the sign: the table is one that other programs and later
  // opens see, and its files are a table.
  bool SignsWrites() const;
  // The last write of a change: the data header, written with dataStamp or when changed, and
  // whenever the sign is set, which it then clears (unless the table needs a repair). Whether
  // it wrote. Not last, the header keeps the sign for the writes still to come.
  bool EndFilesWrite(bool dataStamp, bool last = true);
  // A change that ended with no header write of its own (emptying, an image written): the sign
  // is cleared alone.
  void ClearWriteSign();
  // After a change that failed and left the files in step (nothing of it stayed, or what stayed
  // counts for nothing): the sign is cleared when it can be. Never raises.
  void ClearWriteSignAfterFailure() noexcept;
  // A table opened for use whose stored sign is set: another program may be writing it, so the
  // sign is judged under the read lock, which waits for that program's flush. A sign still set
  // then was left by a writer cut off: the open is refused with 8964, as every open is until a
  // repair clears the sign.
  void CheckWriteSignAtOpen();
  // A repair: the sign found on disk is this table's to clear with the repair's last write.
  void TakeOverWriteSign();
  // Under a lock that keeps other programs' flushes out, the data header read last: a sign set
  // there, and not by this table, was left by a writer cut off, and the table needs a repair.
  bool WriteSignLeftByOther() const;
  // Under such a lock: raises 8964 when the sign was left by a writer cut off, so that nothing is
  // read from files out of step; a table this program marked after its own failed write is read
  // on (its mark refuses its changes).
  void RefuseIfCutOff() const;

  // Writes the BLOB blocks and the BLOB header, so that records naming new chains may be written
  // after them; nothing during a transaction or for a table without BLOB fields.
  void WriteNewBlobBlocks();
  // Whether so many BLOB chains wait to be freed (see TBlobFile::ReleaseChain) that the table
  // should be flushed even where its changes could wait.
  bool ManyBlobChainsReleased() const;
  // After a flush that failed: the blocks of the new chains that no record written names go
  // back to the free chain and are written so (see TBlobFile::ReturnTakenBlocks). Requires: the
  // caches are dropped afterwards. Never raises.
  void ReturnNewBlobBlocks() noexcept;
  // Increments the stamps in memory and marks the headers changed.
  void UpdateHeaderStamps(bool data, bool index, bool blob);
  // Drops the open files' caches, unwritten changes too; with adjust shrinks them to the
  // session's limits, with reread reads the headers again.
  void FreeBuffers(bool adjust, bool reread);
  // Asks the operating system to write the open files' buffers; nothing for a read-only table or
  // when every flush already does it (the session's ForceBufferFlush).
  void FlushOSBuffers();

  // The next item of the session's server reply (see TDataSession::Unpack).
  int32_t Unpack(void* destination, int32_t capacity);

  // ---- The table image (data_table_image.cpp): the data, index and (with BLOB fields) BLOB
  // files in one buffer, each behind its int32 size, zero-padded to a multiple of 4,096 bytes.
  // Nothing happens on a closed table; the image operations of a server's table are not built.

  // Writes the cached changes, takes the read lock and the files' sections and reads the image.
  void BeginBufferLoad();
  // Copies up to count bytes from position; the number copied.
  int32_t LoadFromBuffer(uint8_t* destination, int32_t position, int32_t count);
  // Frees the image and releases what BeginBufferLoad took.
  void EndBufferLoad();
  // Takes the write lock and the files' sections for an image to be written into the table.
  void BeginBufferSave();
  // Stores count bytes at position, growing the image; count 0 sizes the image to position (0
  // empties it). The number taken.
  int32_t SaveToBuffer(const uint8_t* source, int32_t position, int32_t count);
  // Replaces the table by the image: an empty image empties the table; any other is checked
  // against the table (sizes, version, record layout, fields, indexes, encryption) before a
  // byte is written (8961 otherwise), and each file is cut to its part. The stamps move past
  // those other programs saw. With discard nothing is written. Locks are released and the
  // image freed on every path.
  void EndBufferSave(bool discard = false);
  // The image's size while the table is open, else 0.
  int32_t GetBufferSize() const;
  // Grows the image to size rounded up to 4,096 bytes (zero-filled); a size below 1 frees it.
  void ResizeMemoryBuffer(int32_t size);

  // Not owned: the database owns its tables.
  TDataDirectory* const Directory;
  uint16_t UseCount = 0;
  uint16_t ClientUseCount = 0;
  std::string TableName;
  bool IsOpen = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyAttribute = false;
  bool InMemory = false;
  bool IsTemporary = false;
  std::unique_ptr<TDataFile> DataFile;
  std::unique_ptr<TIndexFile> IndexFile;
  std::unique_ptr<TBlobFile> BlobFile;
  // The index file did not exist at the opening and was created empty.
  bool IndexMissing = false;
  // The rebuild of such a file failed: it holds nothing of the table and is deleted at the
  // close, so that the next open makes and rebuilds it again.
  bool DiscardIndexFile = false;
  // Records whose lock this table holds; records a cursor of this process locked for editing;
  // records whose unlock waits for the end of the transaction.
  TRecordsBitmap RecordWriteLocks;
  TRecordsBitmap CursorRecordWriteLocks;
  TRecordsBitmap PendingRecordUnlocks;
  bool UserReadLocked = false;
  bool UserWriteLocked = false;
  // The user table lock was held already when the transaction lock was taken.
  bool LockedBeforeTransaction = false;
  // The user table lock's release waits for the cursors' record locks to end.
  bool PendingTableUnlock = false;
  bool ReadLocked = false;
  bool WriteLocked = false;
  // The holds of the write lock for statements (HoldWriteLock), and whether the write lock took
  // the data file's lock itself (outside a transaction, whose lock it otherwise is).
  int32_t WriteHolds = 0;
  bool WriteLockTookData = false;
  // The slots of the internal read lock and of the user read lock in the index and BLOB files.
  uint16_t ReadLockSlot = 0;
  uint16_t BlobReadLockSlot = 0;
  uint16_t UserReadLockSlot = 0;
  uint16_t UserBlobReadLockSlot = 0;
  // The data file's internal write lock is held for a transaction.
  bool TransactionLocked = false;
  bool TransactionInProgress = false;
  // The commit's flush failed: the transaction's changes are dropped when the commit ends.
  bool CommitFailed = false;
  // A file of the table was written or a header stamp changed since the table was opened.
  bool HeadersWritten = false;
  // The database keeps the table's caches across its closes (data_table_keeping.cpp); Kept is
  // set while the files are closed with their caches kept.
  bool KeepWhenClosed = false;
  bool Kept = false;
  // The table image and what its Begin operation took (see BeginBufferLoad, BeginBufferSave).
  std::vector<uint8_t> ImageBuffer;
  enum class TImageState : uint8_t { None, Loading, Saving };
  TImageState ImageState = TImageState::None;

 private:
  // Watches one flush: unless told that every record, index page and header is written, a
  // failure after a record or index page that the headers on disk count was written (by this
  // flush, or by a cache making room since the last flush that wrote them all) leaves the table
  // needing a repair. Records and pages added past the stored ends, which no stored header
  // reaches, leave it in step.
  class TFlushWatch {
   public:
    explicit TFlushWatch(TDataTable& table);
    TFlushWatch(const TFlushWatch&) = delete;
    TFlushWatch& operator=(const TFlushWatch&) = delete;
    ~TFlushWatch();
    void RecordsAndPagesWritten();

   private:
    TDataTable& FTable;
    const int FExceptions;
    bool FDone = false;
  };

  // Raises code with the table's database and name as contexts.
  [[noreturn]] void RaiseTableError(uint16_t code) const;
  bool HasBlobFields() const;
  // The BLOB file's changed blocks and header, with sync its buffers; afterwards the header counts
  // every block taken.
  void WriteBlobFile(bool stamp, bool sync);
  // Frees the released BLOB chains that no record on disk names (see TBlobFile::ReleaseChain);
  // with write the freed blocks go on the free chain, and they and the header are written at
  // once: a write that fails takes the freeing back and is raised. Unless keep, the freeing may
  // still be taken back (TBlobFile::RestoreFreedChains) until TBlobFile::KeepFreedChains.
  void FreeUnnamedBlobChains(bool write, bool stamp, bool sync, bool keep = true);
  // Whether every flush also makes the written data durable (the session's ForceBufferFlush).
  bool ForcedFlushes() const;
  // Whether the sign is made durable as it is written: in every flush of a session that forces
  // flushes, and in a flush its caller forces.
  bool DurableSign() const;
  // Makes durable what went to the table's files since their last sync.
  void SyncWrittenFiles();
  // The name of one of the table's files for the table name given: the expected ".DAT" ending
  // replaced by extension, or extension appended.
  std::string TableFileName(const std::string& name, const char* extension) const;
  // The database's directory followed by the table name, as the table's files are named.
  std::string TablePath() const;
  // Raises 13060 before anything moves when a file of the table would go onto a file that is
  // there (a rename never replaces one).
  void RefuseRenameOntoFiles(const std::string (&targets)[3]);
  // RenameTable's moves between in-memory files, which no kill can leave half done.
  void RenameInMemoryFiles(const std::string (&targets)[3], bool backup);
  // Closes the files without writing anything and clears the open state.
  void CloseFiles();
  // Keeping (data_table_keeping.cpp): the files' handles close and the caches stay; the stored
  // headers, definitions and sizes are noted so that the next open can tell whether another
  // program or session changed anything in between. Resuming reopens the handles and keeps the
  // caches only when nothing changed; false leaves the handles closed and the table kept, for
  // DropKeptState.
  void KeepFiles();
  // ReadOnly and ReadOnlyAttribute from the open files; the lock slots cleared.
  void TakeReadOnlyFromFiles();
  bool ResumeKeptFiles();
  // The read lock for the resume's comparison, taken when ReadLockTable would take it; false
  // when not taken. Giving it back never raises.
  bool LockForResume();
  void UnlockAfterResume() noexcept;
  bool UnchangedSinceResume() const;
  void CloseHandles();
  // A temporary index lives in a work file of this use only: such a table is not kept.
  bool HasTemporaryIndex() const;
  std::vector<uint8_t> KeptStoredState;
  // What the last resume found unchanged: the live records' generation (which every read of the
  // headers moves on) and the known stamps. A use that wrote and read nothing anew since then
  // keeps KeptStoredState again at its close without reading the files.
  uint64_t ResumedGeneration = 0;
  std::vector<int32_t> ResumedStamps;
  // The resume took the read lock and still holds it (see HandOverResumeLock).
  bool ResumedUnderReadLock = false;
  // KeptStoredState passed the header checks at a resume: a later resume that finds the same
  // stored state gives the checks the same headers, definitions and size (see
  // KeptStateChecked()).
  bool KeptStatePassedChecks = false;
  bool OpenedForRepair = false;
  // See DropChangesAtClose().
  bool ChangesDroppedAtClose = false;
  // The write sign: set on disk by this table and not cleared yet; being written; the last
  // write of the change, which clears it, under way.
  bool WriteSignSet = false;
  bool WritingSign = false;
  bool EndingFilesWrite = false;
  void SetWriteSign();
  bool StillNeedsRepair() const;
  // From a creation (WriteCreatedFiles) to the flush that writes the new data file's header:
  // the files are no table yet and carry no sign.
  bool CreatingFiles = false;
  void WriteCreatedFiles();
  // Set while FlushToFreeBlobChains writes the caches.
  bool FreedBlobBlocksWait = false;
  // Set while a flush that makes its writes durable writes them.
  bool SyncingFlush = false;
  std::unique_ptr<TRecordsBitmap> KnownLiveRecords;
  TLiveRecordsState KnownLiveState;
  uint64_t LiveRecordsGeneration = 1;
  // See HeadersCheckedInTransaction: the live records' generation when the headers passed.
  bool HeadersCheckedUnderLock = false;
  uint64_t HeadersCheckedGeneration = 0;
  uint64_t CacheGeneration = 1;
  // The index backup's name: the table's name with ".IBK" in its database's directory.
  std::string IndexBackupName() const;

  // Releases, as closing requires, the user table lock, the record locks, the cursors' record
  // locks, the read locks and the write locks; never raises.
  void ReleaseAllLocks();
  // Takes a read lock (the internal or the user one) in the index and the BLOB file.
  void TakeReadSlots(uint16_t& indexSlot, uint16_t& blobSlot);
  void ReleaseReadSlots(uint16_t indexSlot, uint16_t blobSlot);
  // Sizes a lock bitmap to cover the table's records and record n; never shrinks it.
  void CoverRecord(TRecordsBitmap& bitmap, int32_t recordNumber) const;
  const TDataSession& LockSession() const;

  // The table image's steps.
  void LockImageFiles(bool lock);
  void EndImage();
  // A server's table: the image from the reply of request 83, and into the request 86.
  void LoadRemoteImage();
  void PackRemoteImage();
  void ReplaceFilesByImage();
  void EmptyTableByImage();
};
