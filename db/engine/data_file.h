// TDataFile, the record file (".DAT") of a table: its header, its field definitions, its
// fixed-size records with the deleted-record chain and record IDs, and the record cache through
// which every record is read and written (the cache's members live in record_cache.cpp). Owned
// by its TDataTable and used by that table's thread only.
#pragma once

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/qorvexen.h"
#include "db/engine/numbered_cache.h"
#include "db/engine/record.h"
#include "db/engine/record_arena.h"
#include "db/engine/record_stack.h"
#include "db/support/file_handler.h"

class TDataCursor;
class TDataSession;
class TDataTable;
class TRecord;

namespace kestrova {

// The record sort merges at most this many runs at once, and so holds at most this many run
// files open (and one more that it writes): well below the descriptors a process may hold
// (1,024 by default), whatever the number of runs, while the runs of a million records of 100
// bytes still meet in one merge. A process-wide setting rather than a constant so that tests can
// force several merge levels with few records; values below 2 count as 2.
inline constexpr int32_t DefaultSortMergeFanIn = 128;
inline std::atomic<int32_t> SortMergeFanIn{DefaultSortMergeFanIn};
// A sorted run holds at most this many bytes, and so do the sort's read and write buffers.
inline constexpr int32_t SortRunBytes = 1048576;

}  // namespace kestrova

class TDataFile : public TFileHandler {
 public:
  // One read-ahead reads at most this many bytes.
  static constexpr int32_t ReadAheadBytes = 8192;
  // The read and write buffers grow in steps of this many bytes.
  static constexpr int32_t IOBufferStep = 4096;
  // The lock bytes, all above the largest data file. Record n locks RecordLockBase - n; the user
  // table lock covers every record byte (and one below them), so it conflicts with every record
  // lock; the semaphores lie below it and the internal write lock is the single byte above all.
  static constexpr int64_t RecordLockBase = 0xFFFFFFFE;
  static constexpr int64_t TableLockOffset = 0xF4143DFD;
  static constexpr int64_t TableLockLength = 200000001;
  static constexpr int64_t SemaphoreBase = 0xF4143DFC;
  static constexpr int32_t SemaphoreCount = 1024;
  static constexpr int64_t WriteLockOffset = 0xFFFFFFFF;

  explicit TDataFile(TDataTable* table);
  ~TDataFile() override;

  // ---- Header and file. Errors carry the table's database and name as contexts.

  // Opens the file and loads its header and field definitions; nothing when open. A header of
  // another version raises 12035; one that cannot describe this file (a record size below the
  // record's fixed part, more than 1,024 fields, definitions or records counted past the end of
  // the file, counters beyond the table's limits, encrypted without a password) raises 8961. What
  // a cut creation left (see kestrova::IsUnfinishedCreation) raises 11010, as a missing file. On
  // any failure the file is closed again.
  void OpenFile() override;
  // With notForRepair false, the open of table repair: past the checks that repair reports,
  // but never past a header it cannot read safely. It still refuses a file shorter than a
  // header and definitions it cannot read (more than 1,024, or past the end of the file) with
  // 8961, an Encrypted byte and password that contradict each other when the definitions do
  // not tell which is right (see TakeEncryptionForRepair) with 8961, and another version with
  // 12035 unless the version byte is all that is wrong.
  void OpenFile(bool notForRepair);
  // Drops the definitions and every cached record (unwritten changes too) and closes the file.
  void CloseFile() override;
  // Creates the file with a header built from the arguments and a copy of each definition,
  // and opens it exclusively. The header and definitions reach the disk with the next
  // WriteHeader and WriteFields. Raises 10015 for an encrypted table without a password, 9492
  // for more than 1,024 fields, 9498 for more than 128 BLOB fields and 9477 for a record of more
  // than 65,535 bytes; nothing is changed then.
  void CreateDataFile(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                      uint16_t userMinorVersion, bool encrypted, const std::string& password,
                      const std::string& description, uint16_t blobBlockSize,
                      std::span<const TFieldDefinition> fields);
  void ReadHeader();
  // Writes the header with a new stamp, engine version and time when forced or changed; whether
  // it wrote.
  bool WriteHeader(bool force);
  void UpdateHeaderStamp();
  // Re-reads the header; when another program changed the stamp, takes the header read and
  // returns true (the caller drops the caches). Raises 8961 when the header read is damaged.
  bool CheckForChanges();
  // Empties the table: writes the header of an empty table (WriteEmptiedHeader), then cuts the
  // file after the definitions (CutBehindHeader). A table takes the two steps for its three files
  // together (TDataTable::ClearHeaders).
  void ClearHeader();
  // Writes the header of an empty table, its counters reset, in place of the stored one; the
  // records behind it stay, unused. A failure puts the header in memory back as it was and
  // raises; afterwards, the function returned puts it back so.
  std::function<void()> WriteEmptiedHeader();
  // Cuts the file after the definitions, durably when the session forces flushes.
  void CutBehindHeader();
  // After a flush that failed before its header was written: the records it wrote past those
  // the header on disk counts are cut off again, so that the file agrees with that header (a
  // file holding more records than its header counts is refused at the open), and those still
  // cached are changes again, for the next flush to write with the header. Records the cache no
  // longer holds are on disk alone and stay, with those before them. Never raises.
  void CutToStoredHeader() noexcept;
  void ReadFields();
  // Writes the definitions when they changed; whether it wrote.
  bool WriteFields();
  void GetHeader(TDataHeader& header) const;
  // Raises 10015, changing nothing, when the table is encrypted and the password empty.
  void UpdateHeader(const std::string& password, const std::string& description, int32_t lastRecordId,
                    uint16_t userMajorVersion, uint16_t userMinorVersion);
  void CheckHeaderVersion();
  // Raises at the first rule the header breaks (12035 another version, 8961 a damaged header).
  // The file's size is asked of the file, or given by a caller that read it under the table's
  // lock still held.
  void CheckHeader() const;
  void CheckHeader(int64_t fileSize) const;
  // Walks the header's rules, logging every fault through the cursor, and unless verifyOnly
  // corrects what can be corrected; true when nothing was wrong.
  bool RepairHeader(TDataCursor* cursor, bool verifyOnly);

  int32_t GetFieldCount() const { return Header.FieldCount; }
  int32_t GetBlobFieldCount() const { return Header.BlobFieldCount; }
  int32_t GetRecordSize() const { return Header.RecordSize; }
  uint16_t GetLanguageID() const { return Header.LanguageID; }
  uint16_t GetSortID() const { return Header.SortID; }
  uint16_t GetUserMajorVersion() const { return Header.UserMajorVersion; }
  uint16_t GetUserMinorVersion() const { return Header.UserMinorVersion; }
  uint8_t GetVersionNum() const { return Header.VersionNum; }
  bool GetEncrypted() const { return Header.Encrypted != 0; }
  int32_t GetLastRecordID() const { return Header.LastRecordID; }
  int32_t GetLastUpdateStamp() const { return Header.LastUpdateStamp; }
  uint32_t GetCreationStamp() const;
  int32_t GetBlobBlockSize() const;
  // A damaged counter below 1 counts no records rather than overflowing.
  int32_t GetPhysicalRecordsUsed() const { return Header.NextNewRecord > 0 ? Header.NextNewRecord - 1 : 0; }
  int64_t GetFileSize() const;
  double GetLastUpdated() const;
  std::string GetDescription() const;
  // Empty for a table that is not encrypted.
  std::string GetPassword() const;
  std::string GetTableName() const;
  std::string GetProperDataDirectoryName() const;

  // ---- Locks between programs; whether they succeeded. The user locks try once; WriteLock
  // tries as every internal lock does (see kestrova::InternalLockAttempts).

  // The first byte of record n's lock (n from 1 to 200,000,000) and of semaphore s (1 to 1,024).
  static constexpr int64_t RecordLockOffset(int32_t n) { return RecordLockBase - n; }
  static constexpr int64_t SemaphoreOffset(int32_t s) { return SemaphoreBase - s; }
  bool UserWriteLockRecord(int32_t recordNumber);
  bool UserWriteUnlockRecord(int32_t recordNumber);
  // Records first .. first + count - 1 locked or released with one call: all or none.
  bool UserWriteLockRecords(int32_t first, int32_t count);
  bool UserWriteUnlockRecords(int32_t first, int32_t count);
  // Runs (first record, count) of held record locks, from the highest records down, released
  // with as few calls as the file's other locks allow; the number of runs released, from the
  // first.
  std::size_t UserWriteUnlockRecordRuns(const std::vector<std::pair<int32_t, int32_t>>& runs);
  bool UserWriteLockTable();
  bool UserWriteUnlockTable();
  bool UserLockSemaphore(int32_t semaphore);
  bool UserUnlockSemaphore(int32_t semaphore);
  bool WriteLock();
  bool WriteUnlock();

  // ---- Field definitions, by 1-based position.

  // Copies the definition; false (output untouched) for a position outside the table.
  bool GetFieldDefinitionByPos(int32_t position, TFieldDefinition& definition) const;
  // Copy the first definition with that number, or name (case-insensitive), with Position set;
  // false, output untouched, when there is none.
  bool GetFieldDefinitionByNumber(uint16_t fieldNo, TFieldDefinition& definition) const;
  bool GetFieldDefinitionByName(const std::string& name, TFieldDefinition& definition) const;
  // The first definition with that number, in place (Position not set), or null: for reads per
  // record, valid until the definitions are next loaded or changed. Fields are numbered by their
  // place, so that one is looked at first, here: a condition reads a column this way per record.
  const TFieldDefinition* FindFieldDefinition(uint16_t fieldNo) const {
    if (fieldNo >= 1 && fieldNo <= FFieldDefinitions.size() && FFieldDefinitions[fieldNo - 1].FieldNo == fieldNo) {
      return &FFieldDefinitions[fieldNo - 1];
    }
    return SearchFieldDefinition(fieldNo);
  }
  // The definition at that position, in place (Position not set), or null outside the table;
  // valid as FindFieldDefinition's.
  const TFieldDefinition* FieldDefinitionAt(int32_t position) const;
  // The position of the field with that name, 0 when none.
  int32_t GetFieldNumber(const std::string& name) const;
  // Takes only the number, name, subtype, description, required flag and the minimum, maximum
  // and default texts: never the type, sizes, offset or case.
  void UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& definition);
  // Changes whenever the definitions are loaded, replaced, changed or cleared, and is never the
  // same for two lists of definitions, of this file or another: a copy of a definition taken
  // under one stamp is still exact while the stamp stays.
  uint64_t GetFieldsStamp() const { return FFieldsStamp; }

  // ---- Record numbers and record IDs.

  // The chain's head when the table has a primary index and a deleted record to reuse,
  // otherwise the next new record.
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t recordNumber);
  // Takes the record for the next insertion through the cache (appending a new one, or the
  // head of the deleted-record chain, whose link becomes the new head) with its use count
  // raised. False, and no record, when the table was found changed on the way. Raises 8962 when
  // the chain's head is not a deleted record of the table.
  bool GetNextFreeRecord(TDataCursor* cursor, TRecord*& record);
  // Marks the record deleted and puts it at the head of the deleted-record chain.
  void SetNextFreeRecord(TRecord& record);
  // The next record ID (1 to 2,147,483,647). Raises 9492 once the last one has been handed out:
  // an ID is the auto-increment value and makes keys of non-unique indexes distinct, so it is
  // never handed out twice.
  int32_t GetNextFreeRecordID();
  void SetNextFreeRecordID(int32_t id);
  // The next BLOB signature, starting again at 1 after 2,147,483,647.
  int32_t GetNextFreeBlobSignature();

  // ---- The header and definitions of a table that a database server holds.

  void UnpackStaticTableInfo();
  void UnpackVariableTableInfo();
  void LocalUnpackVariableTableInfo(TDataCursor& cursor);

  // ---- The record cache (record_cache.cpp).

  // The cached record with that physical number, its use count raised; give it back with
  // PutRecord. The number of the next new record appends a blank record (9479 past the table's
  // limits). A miss first takes the cursor's read lock (unless the session's strict change
  // detection already holds it): when that finds the table changed, the result is false and no
  // record. A miss reads ahead: with readAhead up to ReadAheadRecords in the direction (1
  // forward, else backward), as many as the cursor will read when cursorReadAhead. Raises 8962
  // for a number outside the table or a record that cannot be read. cursor may be null.
  bool GetRecord(TDataCursor* cursor, int32_t recordNumber, bool readAhead, bool cursorReadAhead,
                 int32_t direction, TRecord*& record);
  // Lowers the record's use count; nothing for none.
  void PutRecord(TRecord* record);
  // Called for each record of a run with its bytes as a cached record holds them (read only);
  // the answer tells whether the record stays in the cache as the most recently used one.
  using TRecordVisit = bool (*)(void* context, int32_t recordNumber, uint8_t* bytes);
  // Shows the records from recordNumber on, forwards, to visit: a cached record as cached, and
  // when recordNumber is not cached the rest of one read-ahead run read from the file, each kept
  // in the cache only when visit asks for it. A scan that rejects most records thus costs no
  // cache entry per record. The number of records shown (the run ends early when the cache had
  // to write records meanwhile); 0 when the read lock found the table changed (as GetRecord).
  // Raises 8962 for a number outside the table.
  int32_t VisitRecords(TDataCursor* cursor, int32_t recordNumber, TRecordVisit visit, void* context);
  // Reads into the cache those of the records (physical numbers, ascending) it lacks, runs of
  // consecutive ones in one read, at most half the cache's capacity so that none read first is
  // evicted by a later one. The first miss takes the cursor's read lock as a miss of GetRecord
  // does, once for all; when that finds the table changed nothing is read. Numbers outside the
  // table and a read that comes up short end the reading without an error: the record's own
  // read reports them. cursor may be null.
  void CacheRecords(TDataCursor* cursor, std::span<const int32_t> numbers);
  // Writes the modified records that nobody uses, consecutive ones in one write; whether
  // anything was written.
  bool FlushRecordBuffers();
  // Drops every cached record, modified ones too.
  void FreeRecordBuffers();
  // At the close: drops every cached record and the idle ones, all at once when the file holds
  // every record its arena made.
  void FreeAllRecords();
  // Shrinks the cache towards the session's limits (after a flush).
  void AdjustRecordBuffers();
  // A blank record of the table's size for a caller, and its return.
  std::unique_ptr<TRecord> GetNewRecordInstance();
  void ReturnRecordInstance(std::unique_ptr<TRecord>& record);
  // Where the file's records are made (TRecord::Create).
  kestrova::TRecordArena& GetRecordArena() { return *FRecordArena; }

  // -1, 0 or 1 by record number: the order of lists of records (a flush writes in it).
  static int32_t CompareRecordNumbers(const TRecord& record, int32_t recordNumber);
  static int32_t CompareRecordBuffers(const TRecord& a, const TRecord& b);

  // ---- The record sort (record_sort.cpp).

  // Rewrites the live records from the first record on in the order of the first fieldCount
  // fields (each descending when its definition says so; strings without case when asked), equal
  // keys in record-ID order; deleted records are left out and the deleted-record chain emptied.
  // In memory when the cache holds every record, else through sorted runs in temporary files of
  // the session's private directory, merged in levels of at most kestrova::SortMergeFanIn runs:
  // both give one order. removeDuplicates keeps the first of records with equal keys. grouping
  // folds each group of equal keys into its first record: groupCallback(userData, true, R, R)
  // for the first record, (false, R, G) for each further record R of group row G, (true, G, R)
  // for the first record R of the next group; then, for the finished group G,
  // finishCallback(userData, false, G, G) when finishing and filterCallback(userData, false, G,
  // G) when filtering, whose false drops G. maxRecords >= 0 stops after that many output records
  // (with grouping, complete groups that were kept); 0 gives none. Output records are numbered
  // 1, 2, 3, ... as record numbers and IDs, except that a plain sort through runs keeps the IDs.
  // With removeDuplicates, grouping or a limit the file ends after the output and the table's
  // record count becomes the output count, and the BLOB chains that only dropped records named
  // are released (see TBlobFile::ReleaseChain). sortedRecordIDs, when given, receives the output
  // records' IDs in their order. Run files are removed and the cache is empty on every path. A
  // table whose output goes past its records first (SortsPastRecords) is as it was after a failure
  // before the output stood whole there (unless cutting that output off fails too), and needs a
  // repair, which completes the sort, after one later; on any other table a failure after part of the output reached the file through runs
  // marks the table as needing a repair. Raises 9492 for a fieldCount beyond the fields given or 1,024, and 10000 for a field
  // that is not stored in the record. Requires: the table is held exclusively.
  void SortRecordBuffers(int32_t fieldCount, std::span<const TFieldDefinition* const> fields, bool caseInsensitive,
                         bool removeDuplicates, intptr_t userData, bool grouping, pSortCallback groupCallback,
                         bool finishing, pSortCallback finishCallback, bool filtering, pSortCallback filterCallback,
                         int32_t maxRecords, std::vector<int32_t>* sortedRecordIDs = nullptr);

  // ---- Where a sort in place puts its output (sort_output.cpp). Records written over each other
  // are lost, or found twice, when the writer is cut off part way: a table that other programs
  // and later opens see gets its sorted records past its records first, and in their places only
  // once they stand whole there. The header's SortOutput byte tells a repair which of the two a
  // cut left (SettleSortOutput): the records as they were, or the sorted ones to move in place;
  // either way each record is there once.

  // Whether this file's sort puts its output past the records.
  bool SortsPastRecords() const;
  // Writes the cached changes, then the header, which says that what follows the records counts
  // for nothing; the number of records the output follows (its record n is written as the
  // record that many past n).
  int32_t BeginSortOutput();
  // The count output records stand past the records: the header says so, and they move into the
  // places from record 1 on, the file ending after them and the header counting them.
  void PlaceSortOutput(int32_t count);
  // After a sort that failed before its output stood whole: the file ends after the records
  // again and the header says nothing of a sort. False when that failed too.
  bool DiscardSortOutput() noexcept;
  // Whether the header says that a sort in place was cut short: a state of TDataHeader::
  // SortOutput under the write sign, which every sort that wrote the state set first.
  bool SortCutShort() const;
  // Whether a sort cut short left something past the records, or its output whole there.
  bool SortOutputLeft();
  // For the repair, before anything counts or reads the records: the sort cut short is completed
  // when its output stood whole, else what it left is cut off; the header says nothing of a sort
  // from its next write on.
  void SettleSortOutput();

  int32_t GetRecordCacheCapacity() const { return FCapacity; }
  int32_t GetCachedRecordCount() const { return FRecords.Count(); }
  int64_t GetRecordCacheHits() const { return FCacheHits; }
  int64_t GetRecordCacheMisses() const { return FReadRequests; }
  int64_t GetRecordReads() const { return FPhysicalReads; }
  int64_t GetRecordWrites() const { return FPhysicalWrites; }
  // By these the BLOB file tells whether a record on disk may name a chain (see
  // TBlobFile::ReleaseChain). The writes that stored records so far, a failed one included when
  // it stored some of its bytes: it only grows while the object lives.
  uint64_t GetRecordsStored() const { return FRecordsStored; }
  // Whether a record stored since the count was mark may be on disk: not when none was stored
  // since, nor when every record written since ForgetRecordsWritten lay past the end the stored
  // header counts and CutToStoredHeader cut it off again (a flush that failed before its header).
  bool RecordsStoredSince(uint64_t mark) const;
  // A mark of the records changed so far, for ChangesWrittenSince.
  uint64_t GetChangesMark() const { return FCompleteFlushes; }
  // Whether every record changed before the mark was taken has reached the file since. Only a
  // flush that leaves no changed record in the cache tells so: one that makes room in the middle
  // of a read passes over the changed records inside its window, and every flush those a caller
  // holds, and which of the changes a record passed over made is not known.
  bool ChangesWrittenSince(uint64_t mark) const { return FCompleteFlushes != mark; }
  // The lowest record number written, in whole or in part, since ForgetRecordsWritten (INT32_MAX
  // for none): records below the end the stored header counts were changed in place.
  int32_t GetLowestRecordWritten() const { return FLowestRecordWritten; }
  void ForgetRecordsWritten() {
    FLowestRecordWritten = INT32_MAX;
    FStoredAtForget = FRecordsStored;
    FCutFrom = INT32_MAX;
  }
  // The next record number of the header on disk, read from the file.
  int32_t ReadStoredNextNewRecord();
  // The write sign (TDataHeader::WriteSign) as the header last read or written held it. The
  // header in memory always holds it clear.
  bool StoredWriteSign() const { return FStoredWriteSign; }
  // Writes the sign alone, set or clear, with no other byte of the header.
  void WriteSign(bool set);

  // Not owned: the table owns its files.
  TDataTable* const Table;
  TDataHeader Header;
  // The Encrypted byte the file held when the open of repair took it as the other value (see
  // TakeEncryptionForRepair); -1 otherwise.
  int32_t StoredEncrypted = -1;
  // A definition was created or changed since the definitions were last read or written.
  bool FieldsModified = false;
  // Records read by one read-ahead: 8,192 bytes' worth, at least 1.
  int32_t ReadAheadRecords = 1;

 private:
  // Every write that stores records, or may have stored some before it failed, notes them here
  // from the first record it wrote: RecordsStoredSince reads what this keeps.
  void NoteRecordsStored(int32_t first) {
    ++FRecordsStored;
    FLowestRecordWritten = std::min(FLowestRecordWritten, first);
    FCutFrom = INT32_MAX;
  }
  // Raises code with the table's database and name as contexts.
  [[noreturn]] void RaiseDataError(uint16_t code) const;
  // The table's files are about to change (see TDataTable::BeforeFilesWrite).
  void BeforeWrite() override;
  // Takes the sign of a header just read into Header out of it.
  void TakeStoredWriteSign();
  bool FStoredWriteSign = false;
  // The open of repair: a header of another version is taken only when every other rule of
  // CheckHeader holds, so that what repair stamps with the current version is a table of it;
  // otherwise 12035.
  void CheckRepairableVersion();
  // For the open of repair: a header of the current version whose Encrypted byte contradicts
  // its password (set without one, clear with one, or neither 0 nor 1) is read the way its
  // definitions tell. When they read as definitions only as stored, the table is one without a
  // password (Encrypted taken as 0); when only unscrambled and the header has a password, it is
  // an encrypted one (taken as 1, and its password is asked for as ever). Read as it stands, a
  // wrong byte would have the other files' headers unscrambled into garbage. A byte taken
  // otherwise is kept in StoredEncrypted for the header repair to name. Raises 8961 when the
  // definitions tell neither.
  void TakeEncryptionForRepair();
  // Whether the stored definitions, read as stored or unscrambled, each read as a definition at
  // its place; false for a table without definitions, which tells nothing.
  bool StoredDefinitionsRead(bool unscrambled);
  const TDataSession& Session() const;
  // Raises 8961 unless the header can describe a file of fileSize bytes.
  void CheckHeaderLimits(const TDataHeader& header, int64_t fileSize) const;
  // A server's header and definitions (remote_table_info.cpp): the rules of a table file.
  void CheckServerTableInfo(const TDataHeader& header, const std::vector<TFieldDefinition>& fields) const;
  // Raises 10015 for an encrypted table without a password.
  void CheckPasswordGiven(bool encrypted, const std::string& password) const;
  // Stores the password and description as the header keeps them (scrambled when encrypted).
  void StorePasswordAndDescription(const std::string& password, const std::string& description);
  // Read-ahead, cache capacity and counters for the header now in memory.
  void ResetRecordCache();
  int32_t ConfiguredCapacity() const;
  int64_t RecordPosition(int32_t recordNumber) const;
  template <typename TUnpack>
  void UnpackVariableInfo(TUnpack unpack);

  // The sort's state and steps (record_sort.cpp).
  class TRecordSorter;
  // How far the output of a sort got: nowhere yet, past the records, whole past them (and maybe
  // in part in their places), or over the records themselves.
  enum class TSortOutputReach { None, PastRecords, WholePastRecords, OverRecords };
  // After a sort that failed: the cache keeps every record the file does not hold as it should,
  // and output past the records goes again.
  void KeepRecordsAfterFailedSort(TSortOutputReach reach, bool inMemory) noexcept;
  // Writes the header's SortOutput byte alone.
  void WriteSortOutput(uint8_t state);
  // Moves the count records that stand past the first before records into the places from
  // record 1 on, then writes the header counting them and cuts the file after them.
  void MoveSortOutputInPlace(int32_t before, int32_t count);
  // Each step of a sort's output reaches the disk before the next where the session makes
  // writes durable.
  void SyncWhenForced();

  // The cache's steps.
  // One of the four most recently used records, or null.
  TRecord* FindFirstRecordBuffer(int32_t recordNumber) const;
  // The cached record of that number, or null.
  TRecord* FindRecordBuffer(int32_t recordNumber) const;
  std::unique_ptr<TRecord> CreateNewRecordBuffer(int32_t recordNumber);
  void InsertAsFirstRecordBuffer(TRecord* record);
  void MoveToFirstRecordBuffer(TRecord* record);
  // Unlinks the record from the most-recently-used list.
  void DeleteRecordBuffer(TRecord* record);
  // The least recently used record that is neither modified nor in use, or null.
  TRecord* FindRecordBufferToDelete() const;
  // The first record CutToStoredHeader cuts off, for the header on disk's next new record.
  int32_t FirstRecordToCut(int32_t storedNextNewRecord) const;
  // Takes the record out of the cache; 8962 when it is not there.
  std::unique_ptr<TRecord> TakeRecordBuffer(TRecord* record);
  // A blank record numbered recordNumber, not yet cached; it may evict another record.
  std::unique_ptr<TRecord> GetNewRecordBuffer(int32_t recordNumber);
  std::unique_ptr<TRecord> ClearLastRecordBuffer(int32_t recordNumber);
  // Caches the record as the most recently used one.
  TRecord* AddRecordBuffer(std::unique_ptr<TRecord> record);
  bool DeleteLastRecordBuffer();
  // Reads count records ending (backward) or starting (forward) with recordNumber and merges
  // them into the cache; the record of that number, or null when the file did not hold it.
  // mayComeUpShort: a file that ends early is no error, whoever wrote the table.
  TRecord* ReadRecordBuffers(int32_t recordNumber, int32_t count, int32_t direction, bool mayComeUpShort = false);
  // For CacheRecords: reads the whole block of ReadAheadRecords records (counted from record 1)
  // that holds the run of count records from first, when the run is less than the block and the
  // cache has a free place for each of the block's records within room; the records read, or 0.
  int32_t ReadBlockAround(int32_t first, int32_t count, int32_t room);
  // Visits a cached record, held meanwhile; kept as the most recent one when visit asks.
  void VisitCached(TRecord& record, TRecordVisit visit, void* context);

  // Every change of FFieldDefinitions calls FieldsChanged.
  void FieldsChanged();

  std::vector<TFieldDefinition> FFieldDefinitions;
  // FindFieldDefinition's search of every definition, for numbers out of their place.
  const TFieldDefinition* SearchFieldDefinition(uint16_t fieldNo) const;
  uint64_t FFieldsStamp;
  std::unique_ptr<uint8_t[]> FReadBuffer;
  int32_t FReadBufferSize = 0;
  std::unique_ptr<uint8_t[]> FWriteBuffer;
  int32_t FWriteBufferSize = 0;
  // The cached records by number, their most-recently-used list, and the records dropped
  // while a caller still held them (each goes back to the free list when its last user puts it).
  struct TRecordLinks {
    static int32_t Number(const TRecord& record) { return record.RecordNumber; }
    static TRecord*& Newer(TRecord& record) { return record.Prev; }
    static TRecord*& Older(TRecord& record) { return record.Next; }
    static bool& Parked(TRecord& record) { return record.CacheParked; }
    static TRecord*& Higher(TRecord& record) { return record.HigherNumbered; }
    static constexpr uint16_t CorruptCode = QORVEX_FILECORRUPT;
  };
  // Declared before the records that live in it; it outlives the file while a caller still
  // holds one of them.
  kestrova::TRecordArena::TOwned FRecordArena = kestrova::TRecordArena::Create();
  kestrova::TNumberedCache<TRecord, TRecordLinks> FRecords;
  int32_t FCapacity = 0;
  TRecordStack FRecordStack;
  // The file range of the read-ahead in progress (empty at all other times).
  int64_t FReadWindowPosition = 0;
  int64_t FReadWindowLength = 0;
  int64_t FCacheHits = 0;
  int64_t FReadRequests = 0;
  int64_t FPhysicalReads = 0;
  int64_t FPhysicalWrites = 0;
  uint64_t FRecordsStored = 0;
  // The flushes that left no changed record in the cache; only grows while the object lives.
  uint64_t FCompleteFlushes = 0;
  int32_t FLowestRecordWritten = INT32_MAX;
  // FRecordsStored at the last ForgetRecordsWritten, and the first record that the last
  // CutToStoredHeader left off the disk, unless records were written since (INT32_MAX).
  uint64_t FStoredAtForget = 0;
  int32_t FCutFrom = INT32_MAX;
};
