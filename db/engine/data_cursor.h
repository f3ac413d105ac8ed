// TDataCursor, one open view of one table: its open flags and callbacks, its own copies of the
// field definitions, its current index and position, its range and visible-records bitmaps, the
// reading of records, the creation of tables, and the key maintenance of its current index. Its
// members are defined by family in db/engine/cursor/. One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "db/engine/blob_buffer.h"
#include "db/engine/qorvexen.h"
#include "db/support/expr/expression_cursor.h"
#include "db/support/expr/expression_trees.h"
#include "db/support/language_char_maps_list.h"
#include "db/support/language_string_list.h"

class TDataDirectory;
class TDataSession;
class TExpToken;
class TDataTable;
namespace kestrova {
class TPageHolder;
class TProgressReport;
struct TStoredField;
}
class TFilter;
class TIndexFile;
class TPage;
class TRecord;
class TRecordsBitmap;
struct TBlobHeader;
struct TDataHeader;
struct TIndexHeader;

// Statuses returned (not raised) by the reading and positioning operations: 0 or one of
// QORVEX_BOF, QORVEX_EOF, QORVEX_NOCURRREC, QORVEX_RECNOTFOUND.
using TCursorStatus = uint16_t;

// A cursor is the table behind the column nodes of its filters (TExpressionCursor).
class TDataCursor : public TExpressionCursor {
 public:
  // Index positions besides the primary index (0) and the secondary ones (1 to 30).
  static constexpr uint8_t DeletedIndexPosition = kestrova::DeletedIndexSlot;
  static constexpr uint8_t TextIndexPosition = kestrova::TextIndexSlot;
  static constexpr uint8_t PhysicalOrderPosition = 255;
  // The deepest an index tree may be.
  static constexpr int32_t MaxIndexLevels = 64;
  // The most fields a cursor's field list holds.
  static constexpr int32_t MaxLogicalFields = 1024;
  // Read-ahead directions of RefreshCurrentRecord.
  static constexpr uint8_t ForwardDirection = 1;
  static constexpr uint8_t BackwardDirection = 2;

  // One callback slot: the function and the user value it receives first.
  template <typename TFunction>
  struct TCallbackSlot {
    TFunction Function = nullptr;
    intptr_t UserData = 0;
    void Clear() { *this = {}; }
  };
  // Where an index position's key field definitions lie in KeyFieldStore.
  struct TKeyFieldRun {
    uint8_t First = 0;
    uint8_t Count = 0;
  };

  TDataCursor(TDataDirectory* directory, bool noRequest = false);
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;
  // Closes the cursor; never raises.
  virtual ~TDataCursor();

  // ---- Open flags, opening and closing (cursor/open_close.cpp). The flag setters raise 10031
  // while the cursor is open.

  void SetExclusive(bool value);
  void SetOverrideExclusive(bool value);
  void SetReadOnly(bool value);
  void SetInMemory(bool value);
  // Stores the name without directory and without ".DAT".
  void SetTableName(const std::string& value);
  void SetIsSourceTable(bool value);
  void SetIsTemporary(bool value);
  void SetIsResultSet(bool value);
  // Acts only on an open table with an auto-increment field.
  void SetSuppressAutoIncValues(bool value);

  // Opens or shares the table, checks its headers at its first use, asks for the password of an
  // encrypted table, copies the field definitions and stands before the first record. Nothing
  // when open. A failure leaves the cursor closed.
  void OpenCursor(bool alreadyOpenOnServer = false);
  // A new open cursor on the same table, with this cursor's flags, field list, index, range,
  // filters and position. The caller owns it.
  std::unique_ptr<TDataCursor> CloneCursor();
  // Lets go of the table (with discardTemporary an exclusive temporary table drops its cached
  // changes at its last close). Nothing when closed. The table's close error is raised after
  // the cursor has let go of it.
  void CloseCursor(bool discardTemporary = true);
  // Called by the cursor's database as it is freed while the cursor lives on (a clone or any
  // cursor its caller kept past the database's last holder, or past the session's end), or by a
  // statement whose database went while the caller may still hold its result cursor: the cursor
  // takes itself off the database's list, closes, letting go of its table while the database
  // still holds it, and forgets the database. From then on it is closed for good: every
  // operation that needs a table or a database raises 10758, and its destruction touches neither.
  void LeaveDirectory() noexcept;
  // Re-reads the table state and returns to the current position, or the nearest one.
  void Refresh();

  // Change detection between the cursor and its table's stamps.
  void SynchLastUpdateStamps();
  bool PerformChangeDetection() const;
  // Re-synchronises range, filters and position when the table's stamps moved.
  void CheckForCursorChanges();
  // The start of every reading operation: under the session's strict change detection the
  // internal read lock (released by the operation's end), otherwise CheckForCursorChanges.
  void CheckForChangeDetection();

  // Copies the table's physical field definitions into the cursor's field list.
  void GetPhysicalFields();

  // Properties that also work on a closed cursor, from the named table's data header.
  int32_t GetLastRecordID() override;
  uint16_t GetBlobBlockSize();
  uint16_t GetLanguageID();
  uint16_t GetSortID();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  std::string GetVersionNum();
  bool GetEncrypted();
  std::string GetPassword();
  std::string GetDescription();
  double GetLastUpdated();

  // Forwarding to the table and session.
  int32_t GetPhysicalRecordsUsed() const;
  int32_t GetPhysicalPagesUsed() const;
  int32_t GetPhysicalBlocksUsed() const;
  int64_t GetDataFileSize() const;
  int64_t GetIndexFileSize() const;
  int64_t GetBlobFileSize() const;
  uint16_t GetProgressPercent() const;
  int64_t GetRemoteEngineVersion() const;
  bool GetIsRemote() const;
  bool GetIsLAN() const;
  bool GetConnected() const;
  std::string GetProperDataDirectoryName() const;
  uint8_t* GetCurrentRecordBuffer();
  // No effect: bookmarks are always verified.
  void VerifyBookmarkPosition(const uint8_t* bookmark, bool bof, bool eof);

  // Records through the table; record buffers' fixed part.
  std::unique_ptr<TRecord> GetNewRecordInstance();
  void ReturnRecordInstance(std::unique_ptr<TRecord>& record);
  bool GetRecord(int32_t recordNumber, bool readAhead, int32_t direction, TRecord*& record);
  void PutRecord(TRecord* record);
  bool GetNextFreeRecord(TRecord*& record);
  void SetNextFreeRecord(TRecord& record);
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t recordNumber);
  int32_t GetNextFreeRecordID();
  void SetNextFreeRecordID(int32_t id);
  static uint8_t GetRecordStatus(const uint8_t* record);
  static void PutRecordStatus(uint8_t* record, uint8_t status);
  static int32_t GetRecordNo(const uint8_t* record);
  static void PutRecordNo(uint8_t* record, int32_t recordNumber);
  static int32_t GetRecordID(const uint8_t* record);
  static void PutRecordID(uint8_t* record, int32_t id);
  int32_t GetBlobSignature(int32_t fieldNo, const uint8_t* record, bool physicalNumbering);
  void PutBlobSignature(int32_t fieldNo, uint8_t* record, int32_t signature, bool physicalNumbering);
  int32_t GetBlobBlockBufferSize();

  // Callback setters: (user value, function); nothing is validated.
  void SetPasswordCallback(intptr_t userData, pPasswordCallback callback);
  void SetRepairProgressCallback(intptr_t userData, pSteppedProgressCallback callback);
  void SetRepairLogCallback(intptr_t userData, pLogCallback callback);
  void SetUpgradeProgressCallback(intptr_t userData, pSteppedProgressCallback callback);
  void SetUpgradeLogCallback(intptr_t userData, pLogCallback callback);
  void SetIndexProgressCallback(intptr_t userData, pProgressCallback callback);
  void SetCopyProgressCallback(intptr_t userData, pProgressCallback callback);
  void SetOptimizeProgressCallback(intptr_t userData, pProgressCallback callback);
  void SetRestructureProgressCallback(intptr_t userData, pProgressCallback callback);
  void SetDataLostCallback(intptr_t userData, pDataLostCallback callback);
  void SetImportProgressCallback(intptr_t userData, pProgressCallback callback);
  void SetExportProgressCallback(intptr_t userData, pProgressCallback callback);
  void SetBackupProgressCallback(intptr_t userData, pProgressCallback callback);
  void SetRestoreProgressCallback(intptr_t userData, pProgressCallback callback);

  // The table image: through the table.
  void BeginBufferLoad();
  void EndBufferLoad();
  void BeginBufferSave();
  void EndBufferSave();
  // The bytes copied into (taken from) the caller's buffer.
  int32_t LoadFromBuffer(uint8_t* buffer, int32_t offset, int32_t length);
  int32_t SaveToBuffer(const uint8_t* buffer, int32_t offset, int32_t length);
  int32_t GetBufferSize();
  // Ends an image save without writing anything: for a source that failed half-way.
  void DiscardBufferSave();

  // ---- Guards, structure verification and table creation (cursor/creation.cpp).

  // 10253 unless exclusive; 11013 when read-only; 10031 when open.
  void CheckExclusive() const;
  void CheckNotReadOnly() const;
  // 8964 when a failed write left the open table needing a repair (see
  // TDataTable::CheckNoRepairNeeded): every change of the table's files asks, a record's change
  // under its write lock, so that no other cursor of the process leaves the table out of step
  // between the question and the change. A server's table is asked by the server.
  void CheckNoRepairNeeded() const;
  void CheckNotOpen() const;
  // 10031 when a running transaction holds the cursor's table, or would take it up as the call
  // opens it (TDataDirectory::HoldsInTransaction): for a call that works on the table's files,
  // which hold none of the transaction's changes, and that a rollback could not undo. A
  // server's table is the server's to judge.
  void CheckNotInTransaction() const;
  // The same refusal for a call that opens no table (a deletion): only a table the running
  // transaction has used is its own.
  void CheckNotHeldByTransaction() const;
  [[noreturn]] void RaiseTransactionRefusal() const;
  // Raise at the first fault and fill in the derived values of the definitions in place.
  // fields holds fieldCount definitions; indexes the 33 slots.
  void VerifyStructureInformation(uint16_t languageId, uint16_t sortId, bool encrypted,
                                  const std::string& password, uint16_t blobBlockSize, int32_t lastAutoIncValue,
                                  uint16_t fieldCount, TFieldDefinition* fields, uint8_t indexCount,
                                  TIndexDefinition* indexes, bool allowNoPrimaryIndex,
                                  bool allowCalculatedFields);
  void VerifyFieldInformation(uint16_t languageId, uint16_t sortId, bool assignOffsets, uint16_t fieldCount,
                              TFieldDefinition* fields, bool allowCalculatedFields);
  void VerifyIndexInformation(uint16_t languageId, uint16_t sortId, uint16_t fieldCount,
                              const TFieldDefinition* fields, uint8_t indexCount, TIndexDefinition* indexes,
                              bool allowNoPrimaryIndex);
  // Creates the named table with its files; the cursor must be set up exclusive and closed, and
  // is closed again on every path (left open on the new table after a success when
  // OpenWhenCreated is set). indexCount is the number of secondary indexes. The text-index
  // parameters are the defaults but for a given stop-word list and the non-empty sets. The files
  // of a temporary table on disk left open go at its last close, whatever path closes it; those
  // of one the creation closes stay until it is opened by name and closed again.
  void CreateTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                   bool encrypted, const std::string& password, const std::string& description,
                   uint16_t blobBlockSize, uint16_t fieldCount, TFieldDefinition* fields, uint8_t indexCount,
                   TIndexDefinition* indexes, bool allowNoPrimaryIndex, const TLanguageStringList* textIndexStopWords,
                   const TCharSet& textIndexSpaceChars, const TCharSet& textIndexIncludeChars, bool overwrite);
  static bool FieldDefinitionHasChanged(const TFieldDefinition& oldDefinition,
                                        const TFieldDefinition& newDefinition);
  bool IndexDefinitionHasChanged(const TIndexDefinition& oldDefinition, const TIndexDefinition& newDefinition,
                                 uint16_t fieldCount, const TFieldDefinition* fields);
  void ResetFieldNumbers();
  void ResetIndexFieldNumbers(TIndexDefinition& definition);
  // The field list of a result cursor; calculated fields lie after the stored record. Raises
  // 9477 when the record buffer would pass 65,535 bytes.
  void SetFieldMapping(uint16_t fieldCount, const TFieldDefinition* fields);
  void SetDefaultFieldMapping();

  // ---- Index selection, keys and record counts (cursor/index_selection.cpp).

  // Whether the cursor reads in physical order: position 255, or 0 in a table without a primary
  // index.
  bool GetIsPhysicalNavigation() const;
  // Raises 10022 for an unknown name (the range is cancelled by then).
  void SetIndexName(const std::string& name);
  void SetIndexPos(uint8_t position);
  void InternalSetIndexPos(uint8_t position);
  void InternalUpdateKeyInformation();
  // Forgets every key field definition the cursor holds, the current index's included.
  void FreeKeyFieldDefinitions();
  uint8_t GetIndexCount() const;
  int32_t GetBookmarkSize() const;
  // Requires: key holds kestrova::MaxKeySize bytes.
  void GetKeyValues(const uint8_t* record, uint8_t* key, const uint8_t* idRecord) const;
  void GetDeletedKeyValues(const uint8_t* record, uint8_t* key, const uint8_t* idRecord) const;
  // The key entry at the position, null when there is none.
  const uint8_t* GetKeyEntryPtr() const;
  int32_t GetRecordNumber() const;
  int32_t GetPhysicalRecordNumber() const;
  int32_t GetRecordCount() const;
  int32_t GetActualRecordCount() const;
  void SetActualRecordCount(int32_t count);
  void IncActualRecordCount();
  void DecActualRecordCount();
  void RepositionCurrentRecord();
  void RefreshRangeAndFilters();
  void RefreshRangeAndFilterUpdate(int32_t recordNumber, const uint8_t* record);
  void RefreshRangeAndFilterDelete(int32_t recordNumber);
  void CheckStatus(uint16_t code, const std::string& text) const;
  void CheckBlobStatus(uint16_t code, const std::string& fieldName) const;
  // Raises again an error that one of the cursor's calls raised and its caller kept, to report it
  // as a status: an engine error keeps every context it named (the server of a failed
  // connection, the user a server refused, its own message) and takes the cursor's database and
  // table, and the field given, where it named none; another exception of the platform is raised
  // as CheckBlobStatus raises its status, with its message; any other goes on as it is.
  [[noreturn]] void RaiseCaught(const std::exception_ptr& raised, const std::string& fieldName = {}) const;

  // ---- Index positioning and scanning (cursor/navigation.cpp).

  void ResetIndexPosition();
  void GotoFirstIndexPosition();
  void GotoLastIndexPosition();
  void SkipIndexKeys(int32_t count);
  void GotoLogicalRecordNumber(int32_t number);
  void GotoPhysicalRecordNumber(int32_t number);
  void VerifyRawRecordPosition();
  TCursorStatus SetToBegin();
  TCursorStatus SetToEnd();
  bool SetToRecordNumber(int32_t number);
  // How many records from the current one on, in the direction (1 forward, else backward), the
  // cursor will read in a row: at least 1, at most count.
  int32_t GetNumReadAheadRecords(int32_t count, int32_t direction);
  // The same over the physical slots: the current record and each following visible slot, up to
  // the first slot that is not visible.
  int32_t CountSequentialRawRecords(int32_t count, int32_t direction);
  int32_t GetNumReadAheadBlocks(int32_t bytes);
  // Reads the records the filters let through into the table's cache before a scan, under one
  // read lock instead of one per record read: only when the filter bitmap is current and final
  // and holds from 2 to limit records (a scan over many more would only churn the cache).
  void CacheFilterRecords(int32_t limit);

  // ---- Record reading (cursor/reading.cpp). Each returns a status; a non-zero status zeroes
  // a given buffer of RecordBufferSize bytes.

  TCursorStatus GetCurrentRecord(uint8_t* buffer, bool lockForEdit = false);
  TCursorStatus GetNextRecord(uint8_t* buffer);
  TCursorStatus GetPriorRecord(uint8_t* buffer);
  TCursorStatus CloneCurrentRecord(uint8_t* buffer);

  // ---- Find and ranges (cursor/find_ranges.cpp).

  bool Find(bool keyIsRaw, const uint8_t* data, int32_t fieldCount, bool nearest, uint8_t partialLength,
            uint8_t* resultRecord);
  bool FindIndexKey(const uint8_t* key, bool nearest, bool keepEdgeFlags);
  void SetRange(bool keyIsRaw, const uint8_t* beginData, int32_t beginFieldCount, const uint8_t* endData,
                int32_t endFieldCount);
  void ResetRange();
  // Key bounds of the current index (cursor/key_bounds.cpp): the lowest or highest key, and a
  // key whose bytes from position p on are the lowest or highest they can be. Keys hold
  // KeySize bytes.
  void FillAllLowBytes(uint8_t* key) const;
  void FillAllHighBytes(uint8_t* key) const;
  void SetLowBytes(uint8_t* key, int32_t position) const;
  void SetHighBytes(uint8_t* key, int32_t position) const;
  void SetBeginIndexRange(const uint8_t* key);
  void SetEndIndexRange(const uint8_t* key);
  void ActivateRange();
  void CancelRange();
  void UpdateRange();
  // The logical number of the current index's first key at or above bound (first) or last key at
  // or below it, 0 for none; retry is set when a page fetch found the table changed.
  int32_t GetIndexEdgeNumber(const uint8_t* bound, bool first, bool& retry);
  // Whether the leaf entry lies in the range, moving to the first (last) entry of the sibling
  // when the entry lies just before (after) it. page holds a page of the cache and takes the
  // sibling when the position moves there.
  bool CheckWithinRangeBounds(kestrova::TPageHolder& page, int32_t& logicalNumber, bool& retry, int32_t& entry);
  // Reloads the current record (zeroed without one) in the read-ahead direction.
  void RefreshCurrentRecord(uint8_t direction);

  // ---- Fields, bookmarks and buffers (cursor/fields_bookmarks.cpp).

  // Fills bookmark (GetBookmarkSize bytes).
  void GetBookmark(uint8_t* bookmark) const;
  // Fills bookmark (GetBookmarkSize bytes) with the bookmark on the current index of the record
  // in record, a record buffer the cursor filled: for records read before it followed its index.
  void GetRecordBookmark(const uint8_t* record, uint8_t* bookmark) const;
  void ClearBookmark(uint8_t* bookmark) const;
  // A bookmark handed in comes with its size, because its size is that of the index it was taken
  // on: one that is not GetBookmarkSize bytes now (taken on another index or table, cut short or
  // empty) is refused with 8708 before any of its bytes is read, compared or sent to a server.
  // SetToBookmark also refuses one when the cursor followed its index (FollowIndex) as it went.
  int32_t CompareBookmarks(std::span<const uint8_t> a, std::span<const uint8_t> b) const;
  bool SetToBookmark(std::span<const uint8_t> bookmark, bool nearest, bool noDetection);
  TCursorStatus SetToDataCursor(TDataCursor& other);
  TCursorStatus SetToRecordBuffer(const uint8_t* record, bool noDetection);
  void GetField(int32_t fieldNo, const uint8_t* record, void* value, bool& isNull);
  void GetPhysicalField(int32_t fieldNo, const uint8_t* record, void* value, bool& isNull);
  void PutField(int32_t fieldNo, uint8_t* record, const void* value, bool writeCalculated, bool blobEmpty);
  void PutPhysicalField(int32_t fieldNo, uint8_t* record, const void* value, bool blobEmpty);
  void InternalGetField(const TFieldDefinition& definition, const uint8_t* record, void* value, bool& isNull);
  void InternalPutField(const TFieldDefinition& definition, uint8_t* record, const void* value,
                        bool writeCalculated, bool blobEmpty);
  void CalculateExpressionFields(uint8_t* record);
  void GetFieldDefinition(int32_t fieldNo, TFieldDefinition& definition);
  void GetFieldDefinitionByPos(int32_t position, TFieldDefinition& definition);
  void UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& definition);
  void GetFieldDefinitionByNumber(int32_t fieldNo, TFieldDefinition& definition);
  void GetFieldDefinitionByName(const std::string& name, TFieldDefinition& definition);
  bool FieldExists(const std::string& name);
  void GetIndexDefinition(uint8_t slot, TIndexDefinition& definition) const;
  // The table's own definitions (by number while the cursor restructures). PhysicalFieldDefinition
  // gives it in place, valid until the table's definitions next change.
  void GetPhysicalFieldDefinition(int32_t fieldNo, TFieldDefinition& definition);
  const TFieldDefinition& PhysicalFieldDefinition(int32_t fieldNo);
  bool GetPhysicalFieldDefinitionByPos(int32_t position, TFieldDefinition& definition);
  bool GetPhysicalFieldDefinitionByNumber(uint16_t fieldNo, TFieldDefinition& definition);
  bool GetPhysicalFieldDefinitionByName(const std::string& name, TFieldDefinition& definition);
  int32_t GetPhysicalFieldNumber(const std::string& name);
  void UpdatePhysicalFieldDefinitionByPos(int32_t position, const TFieldDefinition& definition);
  // The logical field's table definition, through its origin field number; false without one.
  bool GetPhysicalFieldDefinitionForFieldName(const std::string& name, TFieldDefinition& definition);
  void GetKeyFields(uint8_t slot, TKeyFields& keyFields) const;
  bool GetNoPrimaryIndex() const;
  void SetIndexCount(int32_t count);
  void SetNoPrimaryIndex(bool value);
  int32_t GetPhysicalRecordSize() const;
  int32_t GetPhysicalFieldCount() const;
  int32_t GetBlobFieldCount() const;
  void FlushBuffers(bool forceWhenExclusive, bool adjustCaches, bool dataStamp, bool indexStamp, bool blobStamp);
  void FlushOSBuffers();
  void FreeBuffers(bool adjust, bool reread);
  bool TransactionInProgress() const;

  // ---- Cursor locks (cursor/locks.cpp). Skipped for an exclusive cursor and a table read-only
  // on disk. The lock calls re-synchronise the cursor when the table changed meanwhile.

  // The table's internal read lock; true when the cursor re-synchronised.
  bool ReadLockTable();
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  void UserReadLockTable();
  void UserReadUnlockTable();
  void UserWriteLockTable();
  void UserWriteUnlockTable();
  void UserWriteLockRecord(int32_t recordNumber);
  void UserWriteUnlockRecord(int32_t recordNumber, bool clientOnly);
  bool TableIsLocked();
  bool RecordIsLocked();
  bool UserLockSemaphore(int32_t semaphore);
  bool UserUnlockSemaphore(int32_t semaphore);

  // ---- Record editing (cursor/editing.cpp).

  void ClearRecord(uint8_t* buffer) const;
  void InitRecord(uint8_t* buffer);
  void CheckRecordValidity(const uint8_t* buffer);
  bool CheckField(const std::string& limit, TFieldExpressionType kind, const TFieldDefinition& definition,
                  const uint8_t* value);
  // A failure after the record is stored (finding its place among the range and filters, say)
  // is raised with the record stored: LastAppendStored tells the caller so, that it does not
  // store the record a second time.
  void AppendRecord(uint8_t* buffer, bool reposition);
  void ModifyRecord(uint8_t* buffer, bool unlock, bool reposition);
  void CancelRecord();
  void DeleteRecord(const uint8_t* buffer, bool reposition);

  // ---- Filters (cursor/filters.cpp): the visible-records bitmaps.

  void CheckForActiveFilters();
  void UpdateAllFilters();
  void UpdateFilter(TFilter& filter);
  void UpdateRangeBitmap(bool& restart);
  void UpdateDeletedBitmap(bool& restart);
  void RebuildFilterBitmap();
  // Whether a filter may leave its unindexed conditions to be tested as navigation meets their
  // records (a local cursor without record callbacks); the visible records'
  // bitmap then decides such a record when asked for its bit, and the count is exact only
  // after DecideAllFilteredRecords.
  bool MayDeferFilterRecords() const;
  bool DecideFilteredRecord(int32_t recordNumber);
  // Decides a record from its bytes as cached (read only): each active filter still waiting on it
  // tests it, and a record that fails leaves the visible records. Whether it passes.
  bool DecideFilteredBytes(int32_t recordNumber, uint8_t* record);
  bool IsRecordUndecided(int32_t recordNumber) const;
  void DecideAllFilteredRecords(bool detect = true);
  void UpdateRecordInBitmap(int32_t recordNumber, const uint8_t* record);
  void DeleteRecordInBitmap(int32_t recordNumber);
  void DropAllFilters();
  void ActivateAllFilters();
  void DeactivateAllFilters();
  void AddFilter(intptr_t userData, const char* text, void* expression, bool ownsExpression,
                 pFilterFunction callback, bool evaluateLast, bool calculateCosts, bool costBased,
                 bool caseInsensitive, bool noPartialCompare, TFilter*& handle);
  void DropFilter(TFilter* handle);
  void ActivateFilter(TFilter* handle);
  void DeactivateFilter(TFilter* handle);
  void ResetFilter(void* expression, TFilter* handle);
  TOptimizeLevel GetFilterOptimizeLevel();
  // The filter text as a tree (the caller owns it); raises 10051 for an empty text, a text that
  // goes on after a whole expression, or a syntax error.
  TExpToken* ParseFilter(const char* text);
  // Raises 10051 for an unknown column or a condition that is not boolean.
  void VerifyFilter(TExpToken& node);
  // Brings a field to the left of a top-level comparison (5 < Amount becomes Amount > 5).
  static void NormalizeFilter(TExpToken& node);
  // The field callbacks of verification and evaluation; userData is the cursor.
  static bool VerifyFilterFieldData(intptr_t userData, TExpToken& node);
  static bool EvaluateFilterFieldData(intptr_t userData, uint8_t* record, TExpToken& node);
  // Where the bytes EvaluateFilterFieldData copies for node's column lie in the record, for a
  // condition that reads them in place (see pLocateFieldCallback); false for the record ID, a
  // BLOB and a field the table does not have, whose values go through the callback.
  bool LocateStoredField(uint8_t* record, const TExpToken& node, kestrova::TStoredField& field) const;
  // The companion of EvaluateFilterFieldData; userData is the cursor.
  static bool LocateFilterFieldData(intptr_t userData, uint8_t* record, const TExpToken& node,
                                    kestrova::TStoredField& field);
  // The field callback of calculated fields (cursor/calculated_fields.cpp); userData is the cursor.
  static bool EvaluateCalculatedFieldData(intptr_t userData, uint8_t* record, TExpToken& node);
  // Evaluates node (or the callback) record by record over the bitmap: under an AND only its set
  // bits, otherwise every live record.
  void NavigateNonIndexedRecords(TRecordsBitmap& bitmap, const TExpToken* node, TExpOperator parentOperator,
                                 intptr_t userData, pFilterFunction callback, bool& restart);
  void EvaluateFilterForRecord(uint8_t* record, int32_t recordNumber, TRecordsBitmap& bitmap,
                               const TExpToken* node, intptr_t userData, pFilterFunction callback);
  // Full-text search of the expression engine (cursor/full_text.cpp).
  bool TextSearch(uint16_t fieldNumber, std::string_view searchText, std::string_view columnText) override;
  int32_t TextOccurs(uint16_t fieldNumber, std::string_view searchText, std::string_view columnText) override;
  // The words of a search text, sorted and without duplicates, "*" kept (cursor/full_text.cpp).
  std::vector<std::string> CreateWordsList(std::string_view text);
  // Whether the word is one of the table's stop words (whole word, case ignored).
  bool IsTextStopWord(const std::string& word);

  // ---- Filter optimiser (cursor/filter_optimizer.cpp).

  // Rates node and its operands: index level, record estimate and cost. Keeps the index position.
  TOptimizeLevel GetExpressionOptimizeLevel(TExpToken& node, bool calculateCosts, bool costBased);
  // Moves the cheapest condition of an AND chain to the left of its top AND.
  static void RewriteExpression(TExpToken& node);
  static TExpToken* GetSmallestCost(TExpToken& parent, TExpToken& node);
  static TExpToken* CompareCosts(TExpToken* a, TExpToken* b);
  static TOptimizeLevel EvaluateOptimizeLevels(TOptimizeLevel a, TOptimizeLevel b);
  // Makes the first index whose first key field is the field current; false leaves it.
  bool ChangeToIndexForField(uint16_t fieldNumber, bool caseInsensitive, bool anyCase);
  // The entries of the current index that the comparison selects.
  int32_t GetOptimizationCount(TExpOperator op, const TExpToken& field, const TExpToken* value,
                               int32_t compareLength);
  // The number of entries of the current index from low to high (KeySize bytes each).
  int32_t CountIndexedRecords(const uint8_t* lowKey, const uint8_t* highKey, bool& restart);
  // The same count; a range of a few entries is walked instead, and its records are kept for the
  // walk of that very range by the filter made from the condition being rated, while the rating
  // is handed to it (NavigateIndexedRecords takes them then).
  int32_t CountIndexedRecordsKept(const uint8_t* lowKey, const uint8_t* highKey, bool& restart);
  // Keys of the current index whose first field equals the prepared field bytes at
  // fieldKey[0 .. length): low and high receive the first and last such key in index order.
  void BuildFieldBounds(const uint8_t* fieldKey, int32_t length, uint8_t* lowKey, uint8_t* highKey) const;
  // The first (high: last) key of the current index in index order.
  void FillIndexBound(uint8_t* key, int32_t position, bool high) const;
  // The data type of the key field whose bytes hold position.
  TDataType GetIndexFieldDataType(int32_t position) const;
  // Sets the bit of every record whose key of the current index lies from low to high (both
  // KeySize bytes) and clears the others; restart tells that a page fetch found the table
  // changed. An exclusive bound leaves out the keys equal to it.
  void NavigateIndexedRecords(const uint8_t* lowKey, const uint8_t* highKey, TRecordsBitmap& bitmap,
                              bool& restart, bool lowExclusive = false, bool highExclusive = false);

  // ---- BLOB access (cursor/blob_access.cpp). A field is named by its position in the cursor's
  // field list, or with physicalNumbering in the table's. The operations on one BLOB return a
  // status (0 or an error code) instead of raising, but for the damage of a BLOB file (8963,
  // 8711 for a chain shorter than its length) and 8708 for a BLOB another program changed.

  // The most BLOBs a cursor holds open at once.
  static constexpr int32_t MaxOpenBlobs = 128;

  // Loads the BLOB into a buffer of the cursor (or counts one more use of the one open, 9494 when
  // it holds TBlobBuffer::MaxUseCount already) and stores its handle in the record's field; size
  // receives its length. openMode 2 lets a second open change the buffer's autoFree. fromReply:
  // the record and the BLOB's content arrived in the reply being read (a record cloned on a
  // server from 3.11); nothing is asked.
  uint16_t OpenBlob(int32_t fieldNo, uint8_t* record, uint8_t openMode, bool physicalNumbering, bool autoFree,
                    int32_t& size, bool fromReply = false);
  // One use less; at the last the field gets its stored reference back and the buffer goes.
  uint16_t FreeBlob(int32_t fieldNo, uint8_t* record, bool physicalNumbering, bool autoFree);
  // Copies up to count bytes from offset; fewer than asked is status 8711 with countRead set.
  uint16_t GetBlob(int32_t fieldNo, uint8_t* record, int32_t offset, void* destination, int32_t count,
                   int32_t& countRead, bool physicalNumbering);
  // Writes count bytes at offset, growing the BLOB as needed.
  uint16_t PutBlob(int32_t fieldNo, uint8_t* record, int32_t offset, const void* source, int32_t count,
                   bool physicalNumbering);
  uint16_t TruncateBlob(int32_t fieldNo, uint8_t* record, int32_t length, bool physicalNumbering);
  uint16_t GetBlobSize(int32_t fieldNo, const uint8_t* record, int32_t& size, bool physicalNumbering);
  // Whether the field holds the handle of one of this cursor's open BLOBs.
  bool ValidBlobHandle(int32_t fieldNo, const uint8_t* record, bool physicalNumbering);
  bool ValidBlobBufferHandle(int32_t handle) const;
  // Whether the record buffer's field of the open BLOB holds that BLOB's handle.
  bool RecordNamesBlob(const uint8_t* record, const TBlobBuffer& buffer, bool physicalNumbering);
  // Raises 10030 for a BLOB field of the record that names a handle this cursor does not hold
  // (a buffer freed since): stored, it would name no BLOB at all.
  void CheckBlobHandlesHeld(const uint8_t* record) const;
  // Whether the caller's buffer holds the current record as the caller read it: byte for byte,
  // except that a BLOB the caller opened in it since counts as the stored reference it was
  // opened from. Only a change by someone else makes it differ.
  bool MatchesCurrentRecord(const uint8_t* buffer) const;
  // The chains a post of the record replaces are the ones its stored copy names: a changed BLOB
  // of the record that was read from another chain (someone changed the record since, and the
  // post overwrites it without a lock) takes the stored chain as its old one. The chain it read
  // was replaced, and freed, by that change.
  void TakeStoredBlobChains(const uint8_t* stored);
  // The steps of posting a record, in this order, on the record buffer being stored: new
  // signatures for the changed BLOBs; their contents written to new chains (whether any was
  // changed); the new references into the record; the auto-free buffers freed. The chains they
  // replace stay intact until ReleaseReplacedBlobs, which the poster calls once the record is
  // stored: it releases them to the BLOB file, which frees them when the table's flush has
  // written the record (see TBlobFile::ReleaseChain). A poster that fails before calls
  // DiscardWrittenBlobs, which releases the new chains instead and keeps the old ones; one that
  // fails after releasing takes the releases back first (TakeBackReleasedBlobs, with the changes
  // as they stood).
  void UpdateBlobSignatures(uint8_t* record, bool physicalNumbering);
  bool FlushBlobBuffers();
  void UpdateBlobBlocks(uint8_t* record, bool physicalNumbering);
  void ReleaseReplacedBlobs();
  void TakeBackReleasedBlobs(const std::vector<TBlobChainChange>& changes);
  void DiscardWrittenBlobs();
  // Frees every buffer, or only the auto-free ones; clientOnly leaves a server's buffers alone.
  void FreeAllBlobs(bool all = true, bool clientOnly = false);
  // Frees the BLOBs still open in the record (raises a failing status).
  void CancelAllBlobs(uint8_t* record);
  // Opens every BLOB of the record and empties it, so that the next post frees their chains.
  void DeleteAllBlobs(uint8_t* record);
  // Opens the source record's BLOB of the field and writes its content into a new BLOB of the
  // destination record buffer (left open there, to be posted with it); raises a failing status.
  void CopyBlobValue(int32_t fieldNo, uint8_t* source, uint8_t* destination);
  // Writes the chains a post just wrote, before its record (see FlushBlobBuffers).
  void WriteNewChains();

  // ---- Text-index parameters (cursor/text_index_params.cpp): stop words, space and include
  // characters, stored in the raw page chain of slot 32, read once and written at close.

  void GetTextIndexParams();
  // Replaces the parameters (nullptr empties the stop words); written when the cursor closes.
  void SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  // Raise 8965 for a chain that is missing, of another page type, broken, cyclic or holding
  // counts or lengths it cannot hold.
  void ReadTextIndexParams();
  void WriteTextIndexParams();
  const TLanguageStringList& GetTextStopWords();
  TCharSet GetTextSpaceChars();
  TCharSet GetTextIncludeChars();
  // The parameters as items of the request being packed: the stop-word count (-1 without a
  // list), each word, then each set as the text of its characters.
  void PackTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                           const TCharSet& includeChars);
  // Takes the parameters from the reply in that form; 15002 for a reply that does not hold them.
  void UnpackTextIndexParams();

  // ---- The full-text index, slot 32 (cursor/full_text.cpp). Records are in physical
  // numbering; each record-level call makes slot 32 current and leaves it so. A memo's words
  // come from the cursor's modified BLOB buffers in add, modify and remove, and from the stored
  // BLOB in verify and create.

  void AddTextIndexes(const uint8_t* record);
  // Whether any key was removed or added.
  bool ModifyTextIndexes(const uint8_t* newRecord, const uint8_t* oldRecord);
  void RemoveTextIndexes(const uint8_t* record);
  // Whether every key of the record is in the index and points to its record number.
  bool VerifyTextIndexes(uint8_t* record);
  // Adds the keys of a stored record, for a rebuild of the index.
  void CreateTextIndexes(uint8_t* record);
  bool IsTextIndexed(uint16_t fieldNumber) const;
  // The distinct words of a text with their counts (count mode), under the table's parameters.
  void CreateWordsList(std::string_view text, bool wildcards, TLanguageStringList& list);
  void AddTextKeyValues(uint16_t fieldNumber, std::string_view text, int32_t recordId, int32_t recordNumber);
  bool ModifyTextKeyValues(uint16_t fieldNumber, std::string_view newText, std::string_view oldText,
                           int32_t newRecordId, int32_t oldRecordId, int32_t recordNumber);
  // recordNumber is the one an undo adds the keys back with.
  void RemoveTextKeyValues(uint16_t fieldNumber, std::string_view text, int32_t recordId, int32_t recordNumber = 0);
  bool VerifyTextKeyValues(uint16_t fieldNumber, std::string_view text, int32_t recordId, int32_t recordNumber);
  // One key that the last record-level change of slot 32 added or removed. A change that fails
  // takes its own keys back; an edit failing after a change takes it back with UndoTextKeySteps.
  struct TTextKeyStep {
    bool Added = false;
    int32_t RecordNumber = 0;
    std::array<uint8_t, kestrova::TextKeySize> Key{};
  };
  using TTextKeySteps = std::vector<TTextKeyStep>;
  // Undoes the steps in reverse order on slot 32 (made current).
  void UndoTextKeySteps(const TTextKeySteps& steps);
  TTextKeySteps TextKeySteps;

  // ---- Table maintenance (cursor/maintenance.cpp).

  // The named table's data header: the table's own while open, otherwise read from its file.
  // A header of another version is zero but for its version byte. The password of an encrypted
  // table must be known to the session (or given by the password callback), else 10498.
  void GetDataHeader(TDataHeader& header);
  void GetIndexHeader(TIndexHeader& header);
  // Filled only while the cursor is open and its table has BLOB fields.
  void GetBlobHeader(TBlobHeader& header);
  void DeleteTable();
  void RenameTable(const std::string& newName);
  void EmptyTable();
  void OptimizeTable(const std::string& indexName, bool noBackup, bool reportProgress);
  void CopyTable(const std::string& databaseName, const std::string& tableName, bool copyIndexes,
                 bool reportProgress);
  void CheckCallbacks(intptr_t userData);
  void DoIndexProgress(uint16_t percent);
  void DoRepairLog(const std::string& text);
  void DoCopyProgress(uint16_t percent);
  void DoOptimizeProgress(uint16_t percent);
  void DoRestructureProgress(uint16_t percent);
  void DoImportProgress(uint16_t percent);
  void DoExportProgress(uint16_t percent);
  void DoBackupProgress(uint16_t percent);
  void DoRestoreProgress(uint16_t percent);
  void DoRepairProgress(const std::string& step, uint16_t percent);
  void DoUpgradeProgress(const std::string& step, uint16_t percent);
  void DoUpgradeLog(const std::string& text);
  void DoDataLost(uint8_t cause, const std::string& contextInfo, bool& continueRestructure, bool& stopAsking);
  void UpdateDataHeader(const std::string& password, const std::string& description, int32_t lastRecordId,
                        uint16_t userMajorVersion, uint16_t userMinorVersion);
  void InternalBackupTable();
  // Sorts the records of a table without any index in place (TDataTable::SortRecordBuffers);
  // a table with an index is left as it is. Requires an exclusive cursor.
  void SortRecordBuffers(int32_t fieldCount, std::span<const TFieldDefinition* const> fields, bool caseInsensitive,
                         bool removeDuplicates, intptr_t userData, bool grouping, pSortCallback groupCallback,
                         bool finishing, pSortCallback finishCallback, bool filtering, pSortCallback filterCallback,
                         int32_t maxRecords);
  // Repair callbacks that pass a repair's steps and log lines on to the upgrade callbacks of the
  // cursor given as the user value; both answer true.
  static bool RepairProgressBridge(intptr_t userData, TDataCursor* cursor, const std::string& step, uint16_t percent);
  static bool RepairLogBridge(intptr_t userData, TDataCursor* cursor, const std::string& text);

  // ---- Repair, upgrade, restructure, import and export, record blocks (each its own file).

  void CheckHeaders();
  bool RepairTable(bool verifyOnly, bool fixBlobSignatures, bool reportProgress, bool reportLog,
                   bool forceIndexRebuild);
  void UpgradeTable(bool reportProgress, bool reportLog);
  // Delimited text (cursor/import_export.cpp). fields holds fieldCount definitions of the
  // file's columns in order (a null entry skips that column on import); an import with
  // firstLineNames and fieldCount 0 takes the columns from the names line. Dates, times and time
  // stamps use dateFormat and timeFormat, floats and BCD values decimalSeparator. An import
  // appends a record per line and keeps the records appended before an error; an export writes
  // the visible records in the cursor's order.
  void ImportTable(const std::string& fileName, char delimiter, uint16_t fieldCount, TFieldDefinition* const* fields,
                   const std::string& dateFormat, const std::string& timeFormat, char decimalSeparator,
                   bool firstLineNames, bool reportProgress);
  void ExportTable(const std::string& fileName, char delimiter, uint16_t fieldCount, TFieldDefinition* const* fields,
                   const std::string& dateFormat, const std::string& timeFormat, char decimalSeparator,
                   bool firstLineNames, bool reportProgress);
  // The same over the first fieldCount fields of the cursor's field list (an import with 0
  // takes the names line), with the standard date, time and number forms ("yyyy-mm-dd",
  // "hh:mm:ss.zzz", ".") and no names line otherwise.
  void ImportTable(const std::string& fileName, char delimiter, int32_t fieldCount);
  void ExportTable(const std::string& fileName, char delimiter, int32_t fieldCount);
  void RepairHeaders(bool verifyOnly, bool& dataHeaderGood, bool& indexHeaderGood, bool& blobHeaderGood);
  void RestructureTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                        bool encrypted, const std::string& password, const std::string& description,
                        uint16_t blobBlockSize, uint16_t fieldCount, TFieldDefinition* fields, uint8_t indexCount,
                        TIndexDefinition* indexes, bool allowNoPrimaryIndex, int32_t lastAutoIncValue,
                        const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                        const TCharSet& includeChars, bool noBackup, bool reportProgress, bool reportDataLoss);
  // Takes a record an index rebuild refused out of the table (cursor/restructure.cpp): its keys
  // leave every index that holds them (the refusing slot never received one), its BLOBs and
  // full-text entries go and its slot joins the deleted-record chain. record is a copy of the
  // stored record (RecordBufferSize bytes); exclusive cursor.
  void RemoveDuplicateRecord(uint8_t* record, uint8_t slot);
  TCursorStatus ReadRecordBlock(int32_t& count, uint8_t* records);
  // Record blocks: records are RecordBufferSize bytes each, bookmarks GetBookmarkSize bytes.
  TCursorStatus ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  TCursorStatus ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  TCursorStatus ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  TCursorStatus ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  TCursorStatus ReadAbsoluteRecordBlock(int32_t number, int32_t& count, uint8_t* records, uint8_t* bookmarks);
  TCursorStatus ReadBookmarkRecordBlock(int32_t offset, std::span<const uint8_t> bookmark, bool restorePosition,
                                        int32_t& count, uint8_t* records, uint8_t* bookmarks);
  // The writes and the refresh mark each record's result in its buffer: byte 0 the status (0
  // done, 1 not found, 2 failed), bytes 1 to 4 the error code. A field data block holds per
  // field of the field list an indicator byte and the value's PhysicalSize bytes; a BLOB field
  // an indicator, an int32 length and a pointer to the bytes (BlobFieldDataSize bytes).
  static constexpr int32_t BlobFieldDataSize = 1 + 4 + static_cast<int32_t>(sizeof(void*));
  // The bookmarks these take (a block of count bookmarks, or the one bookmark of an add or
  // update, which a remote cursor sends and every cursor writes back) are checked as
  // SetToBookmark checks its own, before the first record is touched.
  void RefreshRecordBlock(int32_t count, uint8_t* records, std::span<uint8_t> bookmarks);
  void AddRecordBlock(int32_t& count, const uint8_t* fieldData, uint8_t* record, std::span<uint8_t> bookmark);
  void UpdateRecordBlock(int32_t& count, const uint8_t* fieldData, uint8_t* record, std::span<uint8_t> bookmark);
  void DeleteRecordBlock(int32_t count, int32_t& deleted, uint8_t* records, std::span<const uint8_t> bookmarks);

  // ---- Adding, deleting and rebuilding indexes (cursor/index_add_delete.cpp).

  // An index is added whole or not at all: the fill covers every live record whatever the
  // cursor's range and filters; a unique index over equal keys raises 9729 with the table as it
  // was, and any other failure of the fill removes the index again. The definition is completed
  // in place (key-field count and key size). Adding and deleting take part in a running
  // transaction: a rollback takes them back, and a cursor standing on an index it moved or took
  // away then follows the index (FollowIndex).
  void AddPrimaryIndex(TIndexDefinition& definition, bool reportProgress);
  void AddSecondaryIndex(TIndexDefinition& definition, bool reportProgress);
  // Links every deleted record slot into the deleted-record chain, in slot order with the
  // highest at its head: for a table that has just gained its primary index. Without one, each
  // deleted record was given the link 0 and made the head, so the chain held only the last one,
  // and the others would never be reused. Exclusive cursor.
  void ChainDeletedRecords();
  // Deleting one index, or all, leaves the cursor on the primary index (or physical order)
  // before the first record.
  void DeleteIndex(const std::string& name, bool removeSlot);
  // Gives the index of record slots its keys and the table its record count after the index
  // file was made anew; a rebuild that fails empties the index file again, which the table then
  // deletes at its close, so that the next open rebuilds once more.
  void RebuildMissingIndex();
  // The cursor keeps its index where it still exists.
  void DeleteIndexByPos(uint8_t position, bool removeSlot);
  void DeleteAllIndexes();
  // Frees the page and every page below it, children before their parent. A tree deeper than
  // MaxIndexLevels or reaching a page twice, or a page that is not where the tree needs one,
  // raises 8965 before any page is freed.
  void DeleteNextIndexPage(int32_t pageNumber);
  void EmptyIndex();
  // Write a slot's definition; the current slot's key information follows.
  void SetIndexDefinition(uint8_t position, const TIndexDefinition& definition);
  void UpdateIndexDefinition(uint8_t position, const TIndexDefinition& definition);
  bool IndexExists(const std::string& name);
  // An exclusive, writable cursor only: the index file to its backup and back.
  void InternalBackupIndex();
  void InternalRestoreIndex(bool skipRestore, bool deleteBackup);

  // ---- The descent path of index navigation (cursor/index_pages.cpp): the current level (1
  // at the root) and, per level 1 to 64, the parent's page number and the entry position taken.

  int32_t GetIndexKeyCounter() const;
  void SetIndexKeyCounter(int32_t counter);
  void ClearIndexKeyCounters();
  int32_t GetParentPageNumber() const;
  void SetParentPageNumber(int32_t pageNumber);
  void ClearParentPageNumbers();
  // Raises 8965 past level 64: no sound tree is that deep, so the links must form a cycle.
  void IncCurIndexLevel();
  // Never below 1.
  void DecCurIndexLevel();

  // ---- Pages of the current index through the table's index file (cursor/index_pages.cpp;
  // see TIndexFile).

  void SetRootPageNumber(int32_t pageNumber);
  void SetDataRootPageNumber(int32_t pageNumber);
  bool GetNextFreePage(TPage*& page);
  void SetNextFreePage(TPage& page);
  bool GetRootPage(TPage*& page, bool& changed);
  // Fetches again while the fetch finds the table changed; false when there is no data root.
  bool GetDataRootPage(TPage*& page);
  bool GetPage(int32_t pageNumber, bool blank, TPage*& page);
  void PutPage(TPage* page);
  std::unique_ptr<TPage> GetNewPageInstance();
  void ReturnPageInstance(std::unique_ptr<TPage>& page);

  // ---- Key maintenance of the current index (cursor/key_maintenance.cpp). Keys are KeySize
  // bytes. Changes require the table's write lock, or an exclusive table.

  // Compares the first length bytes of two keys of the current index: -1, 0 or 1. Whole keys
  // take KeySize bytes, searches on leading fields fewer.
  int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, int32_t length) const;
  // Whether CompareKeys orders the current index's keys as their bytes taken as unsigned, and
  // then whether the order is reversed: a page search may then compare the bytes itself.
  bool KeysCompareAsBytes(bool& descending) const;
  // Whether the index holds the key; searches again from the root when a page fetch finds the
  // table changed.
  bool SearchIndexKeys(const uint8_t* key);
  // Whether the index holds the key for that record number.
  bool VerifyIndexKey(const uint8_t* key, int32_t recordNumber);
  // Whether adding the key would break the uniqueness of a unique index or a system index.
  bool CheckForKeyViolation(const uint8_t* key);
  // Raises 9729 with the index and table as contexts.
  [[noreturn]] void RaiseKeyViolationError() const;
  void AddIndexKey(const uint8_t* key, int32_t recordNumber);
  // Descends with the insert scan, raising the lower-key counts on the way, and inserts the key
  // in the leaf (a new root leaf for an empty index). Raises 8965 for a tree deeper than 64
  // levels or a page that is not where the tree needs one.
  void BeginIndexKeyInsert(const uint8_t* key, int32_t recordNumber);
  // Raises 8965 when the old key is not in the index.
  void UpdateIndexKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
  // Raises 8965 when the key is not in the index.
  void RemoveIndexKey(const uint8_t* key);
  // Descends with the delete scan, lowering the lower-key counts on the way, and removes the
  // key from its leaf. Raises 8965 when the index does not hold the key (the counts are then
  // as they were).
  void BeginIndexKeyDelete(const uint8_t* key);

  // The next item of the cursor's copy of a server reply into destination (capacity bytes): its
  // length. Raises 15002 when the copy does not hold a whole item there or it does not fit.
  int32_t LocalUnpack(void* destination, int32_t capacity);

  // ---- The channel to a database server (cursor/remote_channel.cpp). Every reply item is read
  // with exactly its width (15002 otherwise). Callbacks the server sends while it works are
  // served inside SendReceive and Receive; an exception of a callback handler disconnects the
  // session and is raised, never answered with a repeated request.

  void Send();
  uint16_t Receive();
  void SendReceive();
  // The code of the last request whose header the cursor kept (0 before any).
  uint16_t GetLastRequestCode() const;
  // The session's whole last reply into the cursor's copy, positioned after the header.
  void SaveReceiveBuffer();
  int32_t SkipLocalUnpack();
  int32_t RemainingLocalReplySize() const;
  // Capacity in steps of 32,768 bytes; 0 frees the copy.
  void ResizeLocalReceiveBuffer(int32_t size);
  // Whether a read-ahead request must go out: the copy is used up or another request came between.
  bool ReadMoreRecords(uint16_t code) const;
  void UnpackCursorInfo();
  void LocalUnpackCursorInfo();
  // The server cursor of a statement's result: handle, table name and flags; its fields (checked
  // against the table's record before use); its cursor information and index position.
  void UnpackResultSetInfo();
  void UnpackResultSetFields();
  void UnpackResultSetCursorInfo();
  void UnpackStaticTableInfo();
  void UnpackVariableTableInfo();
  // The reply of a record-block read: status, cursor information, count (at most the count
  // asked, which count holds on entry), the records and, withBookmarks, their bookmarks.
  TCursorStatus UnpackRecordBlock(bool withBookmarks, int32_t& count, uint8_t* records, uint8_t* bookmarks);
  // The reply of a record-block add or update: cursor information, the count done (0 or 1),
  // the record with its result and the bookmark; returns the count.
  int32_t UnpackPostedRecordBlock(uint8_t* record, uint8_t* bookmark);
  // The content of a BLOB a server from 3.11 opened: its int32 size, then an item of exactly that
  // many bytes, into the buffer.
  void UnpackBlobContent(TBlobBuffer& buffer);
  // The BLOBs of a record cloned on a server that sends their contents (from 3.11): each
  // non-null one is open on the server, and its content follows in field order; each is opened
  // on the client from the reply.
  void OpenClonedBlobs(uint8_t* record);
  // Serves the server's callbacks while the reply just received is one (result code 11284).
  void ServeCallbacks();
  // The expression trees of a server result's calculated fields; a definition's Expression is
  // its position here plus 1.
  std::vector<kestrova::TExpTokenTree> RemoteFieldExpressions;

  // ---- State. Not owned: the database owns the cursor's registration and the table. Null once
  // the database was freed under the cursor (LeaveDirectory).
  TDataDirectory* Directory;
  TDataTable* Table = nullptr;
  int32_t CursorHandle = 0;
  std::string TableName;
  int32_t DataUpdateStamp = 0;
  int32_t IndexUpdateStamp = 0;
  int32_t BlobUpdateStamp = 0;
  // The table's cache generation the stamps above were taken in.
  uint64_t CacheGeneration = 0;
  bool IsOpen = false;
  bool Exclusive = false;
  bool OverrideExclusive = false;
  bool ReadOnly = false;
  // Whether the last AppendRecord stored its record, also when a later step of it raised.
  bool LastAppendStored = false;
  bool ReadOnlyAttribute = false;
  bool InMemory = false;
  bool IsResultSet = false;
  bool IsTemporary = false;
  bool OpenForRepair = false;
  bool Restructuring = false;
  bool SuppressAutoIncValues = false;
  // CreateTable of a local table leaves the cursor open on the new table, as OpenCursor(false)
  // right after it would, without closing the table and opening it again.
  bool OpenWhenCreated = false;
  // Borrowed from the table's record pool while open; RecordBufferSize bytes.
  std::unique_ptr<TRecord> CurrentRecord;
  TCallbackSlot<pPasswordCallback> PasswordCallback;
  TCallbackSlot<pSteppedProgressCallback> RepairProgressCallback;
  TCallbackSlot<pLogCallback> RepairLogCallback;
  TCallbackSlot<pSteppedProgressCallback> UpgradeProgressCallback;
  TCallbackSlot<pLogCallback> UpgradeLogCallback;
  TCallbackSlot<pProgressCallback> IndexProgressCallback;
  TCallbackSlot<pProgressCallback> CopyProgressCallback;
  TCallbackSlot<pProgressCallback> OptimizeProgressCallback;
  TCallbackSlot<pProgressCallback> RestructureProgressCallback;
  TCallbackSlot<pDataLostCallback> DataLostCallback;
  TCallbackSlot<pProgressCallback> ImportProgressCallback;
  TCallbackSlot<pProgressCallback> ExportProgressCallback;
  TCallbackSlot<pProgressCallback> BackupProgressCallback;
  TCallbackSlot<pProgressCallback> RestoreProgressCallback;
  bool IsSourceTable = false;
  // In index order the number of the current key over the whole index; in physical order the
  // number of visible records up to the current one.
  int32_t LogicalRecordNumber = 0;
  // The copy of the current leaf page (borrowed from the table's page pool while open) and the
  // 1-based entry in it; page number 0 when there is no position.
  std::unique_ptr<TPage> CurrentPage;
  int32_t CurrentEntry = 0;
  // The descent path; element 0 is unused.
  uint8_t IndexLevel = 1;
  std::array<int32_t, MaxIndexLevels + 1> ParentPageNumbers{};
  std::array<int32_t, MaxIndexLevels + 1> KeyCounters{};
  // The current record's slot, 0 when there is none.
  int32_t PhysicalRecordNumber = 0;
  std::string IndexName;
  uint8_t IndexPosition = 0;
  // Counts the times the cursor followed its index to another slot, or fell back to another
  // index (FollowIndex): its key and bookmark sizes may have changed under its caller.
  uint32_t IndexFollowCount = 0;
  // The current index's key description.
  uint16_t KeySize = 0;
  uint8_t KeyFieldCount = 0;
  uint8_t Compression = 0;
  uint8_t Descending = 0;
  uint8_t Unique = 0;
  uint8_t CaseInsensitive = 0;
  // The key fields' definitions of the index positions selected since the table's field
  // definitions last changed (their stamp in KeyFieldStoreStamp): each position's in a run of
  // the store (KeyFieldStore(), MaxKeyFields + 1 elements; KeyFieldRuns, indexed by position, a
  // count of 0 when none is held), so that a switch back to a position copies nothing. The
  // element at KeyFieldStoreUsed is empty. The store is raw bytes, not cleared with every
  // cursor (13 KB, most of a cursor's construction): a run's elements are written by its copy
  // before they are read, and the empty element is cleared at construction, when the runs are
  // forgotten and past each run copied; no element outside these is ever read.
  alignas(TFieldDefinition) unsigned char KeyFieldBytes[(kestrova::MaxKeyFields + 1) * sizeof(TFieldDefinition)];
  static_assert(std::is_trivially_copyable_v<TFieldDefinition> && std::is_trivially_destructible_v<TFieldDefinition>,
                "the store's elements are assigned whole and never destroyed");
  TFieldDefinition* KeyFieldStore() { return std::launder(reinterpret_cast<TFieldDefinition*>(KeyFieldBytes)); }
  const TFieldDefinition* KeyFieldStore() const {
    return std::launder(reinterpret_cast<const TFieldDefinition*>(KeyFieldBytes));
  }
  // The current index's key fields' definitions in key order (slot k of the key in element
  // k - 1): its run of the store, or the empty element of it when the index has no key fields.
  TFieldDefinition* KeyFieldDefinitions = KeyFieldStore();
  uint64_t KeyFieldStoreStamp = 0;
  uint8_t KeyFieldStoreUsed = 0;
  std::array<TKeyFieldRun, kestrova::IndexSlotCount> KeyFieldRuns{};
  TDescendingKeyFields DescendingFields{};
  uint8_t IndexFlag = 0;
  uint8_t IndexTemporary = 0;
  // The current index's definition as the table holds it.
  TIndexDefinition IndexDefinition{};
  bool Eof = false;
  bool Bof = false;
  // The range: logical numbers of its first and last key (first 0: empty), and its keys. The
  // key buffers hold a whole key, the record ID of a non-unique index included.
  int32_t RangeFirstNumber = 0;
  int32_t RangeLastNumber = 0;
  int32_t FilterRecordCount = 0;
  std::array<uint8_t, kestrova::MaxKeySize> RangeBeginKey{};
  std::array<uint8_t, kestrova::MaxKeySize> RangeEndKey{};
  bool RangeActive = false;
  // The filters in evaluation order, owned.
  std::vector<std::unique_ptr<TFilter>> FilterList;
  bool FiltersActive = false;
  // The slots the cursor may show, the slots within the range, the live slots; kept while the
  // cursor reads in physical order or filters.
  std::unique_ptr<TRecordsBitmap> FilterBitmap;
  std::unique_ptr<TRecordsBitmap> RangeBitmap;
  std::unique_ptr<TRecordsBitmap> DeletedBitmap;
  bool FiltersUpdating = false;
  bool RangeUpdating = false;
  // The cursor's field list: position n in element n - 1.
  std::vector<TFieldDefinition> FieldDefinitions;
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  TLanguageCharMap CollationMap{};
  uint16_t LogicalFieldCount = 0;
  uint16_t RecordBufferSize = 0;
  bool HasValidityChecks = false;
  bool HasDefaults = false;
  bool HasCalculatedFields = false;
  bool HasAutoIncField = false;
  bool Calculating = false;
  std::array<uint8_t, kestrova::MaxKeySize> Bookmark{};
  int32_t RemoteRecordCount = 0;
  const bool BookmarkVerified = true;
  std::array<uint8_t, 10> LastRequestHeader{};
  // The cursor's copy of a server reply and the position of its next item.
  std::vector<uint8_t> LocalReplyBuffer;
  int32_t LocalReplyPosition = 0;
  TLanguageStringList StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  bool TextParamsModified = false;
  bool TextParamsRead = false;
  int32_t ReadAheadCount = 1;
  bool EditConflict = false;
  int32_t EditLockRecord = 0;
  // The open BLOBs in the order they were opened; each field of an open BLOB holds its buffer's
  // handle negated. Handles are drawn from a counter, so a stale one names no later buffer.
  std::vector<std::unique_ptr<TBlobBuffer>> BlobBuffers;
  int32_t LastBlobHandle = 0;
  // The chains the post in progress wrote and the chains they replace.
  std::vector<TBlobChainChange> BlobChainChanges;

 private:
  // Descends from the root to the leaf where the key belongs and gives leafResult(leaf, position,
  // found); searches again from the root when a page fetch finds the table changed, and answers
  // false when the root cannot be had.
  template <typename TLeafResult>
  bool DescendToKey(const uint8_t* key, TLeafResult leafResult);
  TIndexFile& IndexFile() const;
  // Inline: a walk asks for the table several times per row.
  TDataTable& OpenTable() const {
    if (Table == nullptr) [[unlikely]] RaiseNotInitialized();
    return *Table;
  }
  // The cursor's database, for the operations on a closed table; 10758 once it is gone.
  TDataDirectory& OwnDirectory() const {
    if (Directory == nullptr) [[unlikely]] RaiseNotInitialized();
    return *Directory;
  }
  // The database's session, null when there is none (or no database any more).
  const TDataSession* DirectorySession() const;
  [[noreturn]] void RaiseNotInitialized() const;
  // CloseCursor; without tellServer a server's cursor is closed on the client only.
  void CloseCursor(bool discardTemporary, bool tellServer);
  // Raises code with the table and database contexts, and the index name when asked.
  [[noreturn]] void RaiseCursorIndexError(uint16_t code, bool withIndexName) const;
  // Raises 8708, naming the current index, unless size is that of count bookmarks of
  // GetBookmarkSize bytes.
  void CheckBookmarkSize(std::size_t size, int32_t count = 1) const;
  // Raises code with the cursor's table and database as contexts, and its server's location
  // when the cursor is remote.
  [[noreturn]] void RaiseCursorError(uint16_t code, const std::string& field = {},
                                     const std::string& index = {}, const std::string& message = {}) const;
  // Sends one request of this cursor: its handle (unless withHandle is false), then the items
  // packItems packs; raises the server's error.
  void SendCursorRequest(uint16_t code, const std::function<void()>& packItems, bool withHandle = true);
  // Packs the position that positioned requests carry: bookmark, BOF and EOF.
  void PackPosition();
  // The channel's own steps (cursor/remote_channel.cpp).
  TDataSession& RemoteSession() const;
  void KeepRequestHeader();
  void ServeCallback(uint8_t kind);
  void AnswerCallback(const std::vector<uint8_t>& answer);
  void UnpackExact(void* destination, int32_t width);
  void LocalUnpackExact(void* destination, int32_t width);
  TCursorStatus UnpackStatus(bool local);
  // A record item into buffer (skipped when buffer is null).
  void UnpackRecordInto(uint8_t* buffer, bool local);
  void ForgetReadAhead();
  template <typename TUnpack>
  void UnpackCursorInfoWith(TUnpack unpackExact, bool local);
  void CheckResultSetFields(const std::vector<TFieldDefinition>& fields) const;
  // A request that lets go of something on the server (16, 18): sent only over an open
  // connection, since a server that is gone has let go already; its failure is swallowed.
  void SendFreeRequest(uint16_t code);
  // Remote branches of the operations (cursor/remote_requests.cpp).
  void RemoteOpen(bool alreadyOpenOnServer);
  void RemoteSetIndexName(const std::string& name);
  TCursorStatus RemoteReadRecord(uint16_t code, uint8_t* buffer, bool lockForEdit);
  TCursorStatus RemoteReadAhead(uint16_t code, uint8_t* buffer);
  void RemotePostRecord(uint16_t code, const uint8_t* buffer, bool unlock, bool reposition);
  bool RemoteFind(const uint8_t* key, int32_t fieldCount, bool nearest, uint8_t partialLength, uint8_t* resultRecord);
  void RemoteSetRange(const uint8_t* beginKey, int32_t beginFieldCount, const uint8_t* endKey, int32_t endFieldCount);
  bool RemoteFlag(uint16_t code, const std::function<void()>& packItems);
  TCursorStatus RemoteStatusAndInfo(uint16_t code, const std::function<void()>& packItems);
  uint16_t RemoteBlobRequest(uint16_t code, const std::function<void()>& packItems,
                             const std::function<void()>& unpackItems);
  TCursorStatus RemoteReadBlock(uint16_t code, const std::function<void()>& packItems, int32_t& count,
                                uint8_t* records, uint8_t* bookmarks);
  // BLOBs of a server (cursor/remote_blobs.cpp): kept there before 3.11, each operation a
  // request; from 3.11 opened and freed there, the content read and changed on the client.
  bool ServerKeepsBlobs() const;
  uint16_t RemoteOpenClientBlob(int32_t fieldNo, uint8_t* record, uint8_t openMode, bool physicalNumbering,
                                bool autoFree);
  uint16_t RemoteFreeClientBlob(int32_t fieldNo, uint8_t* record, bool physicalNumbering, bool autoFree);
  // The common steps of OpenBlob (cursor/blob_access.cpp) after the read lock.
  uint16_t OpenBlobBuffer(int32_t fieldNo, uint8_t* record, uint8_t openMode, bool physicalNumbering,
                          bool autoFree, int32_t& size);
  // A BLOB of a record the server sent with its content (a cloned record, from 3.11): opened on
  // the client from the reply being read, with no request of its own.
  uint16_t OpenReceivedBlob(int32_t fieldNo, uint8_t* record, uint8_t openMode, bool autoFree, int32_t& size);
  // Gives the new buffer its handle and its first use; the cursor holds it from then on.
  TBlobBuffer* AddBlobBuffer(std::unique_ptr<TBlobBuffer> buffer);
  // The changed BLOBs packed into a record request to a server that takes them; whether any.
  bool PackTravellingBlobs();
  // A copy of the record whose open BLOBs name the server's buffers.
  std::vector<uint8_t> RecordForServer(const uint8_t* record) const;
  void PackBlobField(int32_t fieldNo, const uint8_t* record);
  uint16_t RemoteOpenBlob(int32_t fieldNo, uint8_t* record, uint8_t openMode, bool physicalNumbering, bool autoFree,
                          int32_t& size);
  uint16_t RemoteFreeBlob(int32_t fieldNo, uint8_t* record, bool physicalNumbering, bool autoFree);
  uint16_t RemoteGetBlob(int32_t fieldNo, uint8_t* record, int32_t offset, void* destination, int32_t count,
                         int32_t& countRead, bool physicalNumbering);
  uint16_t RemotePutBlob(int32_t fieldNo, uint8_t* record, int32_t offset, const void* source, int32_t count,
                         bool physicalNumbering);
  uint16_t RemoteTruncateBlob(int32_t fieldNo, uint8_t* record, int32_t length, bool physicalNumbering);
  uint16_t RemoteGetBlobSize(int32_t fieldNo, const uint8_t* record, int32_t& size, bool physicalNumbering);
  void RemoteFreeAllBlobs(bool all);
  void RemoteCancelRecord();
  void RemoteRefreshBlock(int32_t count, uint8_t* records, uint8_t* bookmarks);
  void RemoteDeleteBlock(int32_t count, int32_t& deleted, uint8_t* records, const uint8_t* bookmarks);
  // A record-block add (136) or update (137): the count the server did. A BLOB length that
  // cannot be read marks the record failed (10029) and sends nothing.
  int32_t RemotePostBlock(uint16_t code, const uint8_t* fieldData, uint8_t* record, uint8_t* bookmark);
  // The bytes of a key that a search on the first fieldCount key fields compares, with
  // partialLength characters of the next field; never more than the key.
  int32_t PrefixLength(int32_t fieldCount, int32_t partialLength) const;
  // Fills the key bytes from position on with the lowest (or highest) values in index order.
  void SetBoundBytes(uint8_t* key, int32_t position, bool high) const;
  // Raises 9985 for a definition whose value would lie outside the record buffer.
  void CheckFieldPlace(const TFieldDefinition& definition) const;
  // The definition GetFieldDefinition and GetPhysicalFieldDefinition copy, in place: a field's
  // value is read and written per record, and a copy of a definition is most of a record's size
  // many times over. Valid until the definitions are next loaded or changed.
  const TFieldDefinition& LogicalFieldDefinition(int32_t fieldNo) const;
  // The logical definition at that place, and the one of that field number, in place; each raises
  // the out-of-range error when there is none.
  const TFieldDefinition& FieldDefinitionAtPos(int32_t position) const;
  const TFieldDefinition& FieldDefinitionNumbered(int32_t fieldNo) const;
  // Raises that the operation is not built yet.
  [[noreturn]] void RaiseNotAvailable(const char* what) const;
  // A page of a walk that changes the tree: the table cannot change under the write lock it
  // holds, so a page fetch that finds it changed raises 10249.
  TPage* FetchTreePage(int32_t pageNumber);
  // The page at the current level of the descent path (the root at level 1).
  int32_t PathPageNumber(int32_t level) const;

  // Opening (cursor/open_close.cpp).
  void OpenLocal();
  // The table CreateTable has just made, taken up as closing and opening it would leave it.
  void OpenCreatedTable();
  // The cursor's own part of a local close: BLOBs, filters, bitmaps, record and page given back.
  void ReleaseLocalState();
  void CheckTablePassword(const std::string& password);
  void ClearOpenState();
  // The data header of the named table read from its file (closed cursor).
  void ReadClosedDataHeader(TDataHeader& header);
  // Keeps the bookmark, rebuilds range and filters and goes back to the bookmark; or, when the
  // cursor's index is no longer where it stood, follows it (FollowIndex).
  void Resynchronize();
  // Where the table's indexes changed under the cursor (a rollback took back an index added or
  // deleted in it, or another program changed them): when its slot no longer holds its index,
  // the cursor selects the slot of that name, or the primary index (physical order without one)
  // when none has it, and stands on its record again. Its range stays while the slot it follows
  // holds the same index, and is cancelled otherwise; IndexFollowCount counts the move. False
  // when the slot still holds the cursor's index.
  bool FollowIndex();

  // Navigation (cursor/navigation.cpp). page holds a page of the cache; a move to a sibling
  // gives it the sibling. retry tells that a fetch found the table changed.
  void SetIndexPositionFrom(const TPage& page, int32_t entry, int32_t logicalNumber, bool bof, bool eof);
  // One entry forward or backward, across to the sibling leaf at the page's end.
  bool StepIndex(bool forward, kestrova::TPageHolder& page, int32_t& logicalNumber, int32_t& entry, bool& retry,
                 bool& moved);
  bool GotoRightPage(kestrova::TPageHolder& page, bool& retry, int32_t& entry);
  bool GotoLeftPage(kestrova::TPageHolder& page, bool& retry, int32_t& entry);
  bool GotoSiblingPage(kestrova::TPageHolder& page, bool& retry, int32_t& entry, bool right);
  // Whether the leaf is the tree's last (right) or first leaf, found by descending along the
  // edge entries (cursor/index_pages.cpp); false with retry set when a fetch found the table
  // changed. A walk meeting a sibling link of 0 elsewhere would miss the keys beyond.
  bool IsEdgeLeaf(const TPage& leaf, bool right, bool& retry);
  // The scan of the cursor's kind (plain, range, filter, or filter and range) in the direction.
  bool ScanIndex(bool forward, kestrova::TPageHolder& page, int32_t& logicalNumber, int32_t& entry, bool& retry,
                 bool& moved);
  bool EntryVisible(const TPage& page, int32_t entry) const;
  // Forward: not above the range's end key; backward: not below its begin key.
  bool EntryWithinRange(const TPage& page, int32_t entry, bool forward) const;
  // Descends to the child of a branch entry; false when the fetch found the table changed.
  bool DescendTo(kestrova::TPageHolder& page, int32_t entry, int32_t& level);
  // The leaf page of the cursor's sibling fetch; raises 8965 for anything else.
  void CheckLeaf(const TPage& page) const;
  void GotoEdgeIndexPosition(bool first);
  void GotoEdgePhysicalPosition(bool first);
  void SkipPhysical(int32_t count);

  // Sizes the visible-records bitmap to the table's slots; false (every bitmap emptied) when the
  // table has none.
  bool SizeFilterBitmap();
  // The stamps of the bitmaps and filters the visible-records bitmap was last built from: while
  // none of them changed, a record deleted or changed is followed alone instead of building it again.
  void CollectFilterBitmapSources(std::vector<uint64_t>& sources) const;
  bool FilterBitmapInStep();
  // Gives one record its visibility from its sources' bits, in a visible-records bitmap that was
  // in step with them before only that record changed in them; false when it must be built again.
  bool FollowFilterBitmapRecord(int32_t recordNumber);
  std::vector<uint64_t> FFilterBitmapSources;
  std::vector<uint64_t> FFilterSourcesNow;
  // Filters (cursor/filters.cpp): a filter text parsed, verified, normalised and rewritten; a
  // BLOB field's whole value into an evaluation node; the remote requests; the active flag of
  // one filter or all (false for an unknown handle); the visible records after a change.
  TExpToken* CompileFilterText(const char* text, bool caseInsensitive, bool noPartialCompare);
  void LoadFilterBlob(const TFieldDefinition& field, uint8_t* record, TExpToken& node);
  void SendAddFilter(TFilter& filter);
  void SendFilterRequest(uint16_t code, const TFilter* handle);
  // A filter's new tree on the server: added and activated there, then the old one dropped.
  void RemoteResetFilter(TExpToken* expression, TFilter* handle);
  bool SetFiltersActive(const TFilter* handle, bool active);
  // rebuildFrom: the first filter whose candidates the change may have widened.
  void ShowFilterChange(uint16_t remoteCode, const TFilter* handle, std::size_t rebuildFrom);
  // The filter's bitmap := the records it is evaluated over.
  void SetFilterCandidates(std::size_t index);
  // Builds again, from index first on, the filters evaluated last over what the filters before
  // them let pass: one of those was dropped, switched off or given another condition.
  void UpdateFiltersEvaluatedLast(std::size_t first);
  // Gives the clone a copy of each filter (its own tree, the same callback), in the same order
  // and active as here.
  void CopyFiltersTo(TDataCursor& clone) const;
  // Raises 10249 once a bitmap build had to start again too often.
  void CheckFilterRestarts(int32_t& restarts) const;

  // Adding and deleting indexes (cursor/index_add_delete.cpp). The key fields of a definition
  // to be added up to the first 0, their count and the key size (with the record ID of a
  // non-unique index); 10026 (index context contextName) above 522 bytes of fields or, unless
  // mayBeEmpty, for none.
  void CompleteIndexDefinition(TIndexDefinition& definition, const std::string& contextName, bool mayBeEmpty);
  // Adds the definition to the table (the primary or the next secondary slot) and fills it; a
  // server is asked to, telling it whether to report progress.
  void AddAndFillIndex(TIndexDefinition& definition, bool primary, const std::string& contextName,
                       bool reportProgress);
  // The current index's key of every live record with its slot number, in slot order.
  void ReadIndexKeys(std::vector<uint8_t>& keys, std::vector<int32_t>& recordNumbers,
                     kestrova::TProgressReport& progress);
  // Takes back an index added at slot whose fill failed: the index header as before, and the
  // pages the fill appended taken back when it took any. Never raises.
  void UndoAddIndex(uint8_t slot, const TIndexHeader& before, bool pagesTaken) noexcept;
  // The pages of the tree below pageNumber, children before their page (see
  // DeleteNextIndexPage).
  void CollectTreePages(int32_t pageNumber, int32_t level, std::vector<int32_t>& pages,
                        std::unordered_set<int32_t>& seen);
  // Selects the position anew with its range and visible records and stands before the first
  // record.
  void ReselectIndex(uint8_t position, bool cancelRange);
  // The new index position and the cursor information of a server's reply to an index delete.
  void UnpackDeletedIndexReply();

  // Index selection (cursor/index_selection.cpp).
  void SelectIndexSlot(uint8_t position);
  // Points KeyFieldDefinitions at the run of the current position's key fields, copied from the
  // table's definitions when the store holds no run of these fields under the table's stamp.
  // Requires: the current position has key fields of the table; KeyFieldCount is 0.
  void SelectKeyFieldRun(const TDataTable& table, const TIndexDefinition& definition);
  // Empties the store and forgets every run, the stamp becoming the one given.
  void ForgetKeyFieldRuns(uint64_t stamp);
  void SelectNoKeyFields();
  int32_t VisibleCount() const;
  // Runs one reading operation: change detection first (unless detect is false), and at the end,
  // on every path, the release of the table's read lock when the operation took it; a lock held
  // before the operation started stays.
  template <typename TBody>
  auto ReadOperation(bool detect, TBody body) -> decltype(body());
  bool TableReadLocked() const;

  // Locks the cursor's re-synchronisation while it rebuilds its own state: a change found then
  // makes the rebuild start again instead.
  int32_t FResyncBlocked = 0;

  // The index walks of the filters (cursor/filters.cpp): visit(record) for each entry from low to
  // high until it answers false.
  template <typename TVisit>
  void WalkIndexedRecords(const uint8_t* lowKey, const uint8_t* highKey, bool lowExclusive, bool highExclusive,
                          bool& restart, TVisit visit);
  // Sets the kept records of exactly this range into bitmap when the count that found them is the
  // one handed to the filter being built and the table is as it was then; they are taken once.
  bool TakeKeptRange(const uint8_t* lowKey, const uint8_t* highKey, TRecordsBitmap& bitmap);
  // The records of the small range counted last (CountIndexedRecordsKept).
  struct TKeptRange {
    bool Valid = false;
    uint8_t Position = 0;
    uint64_t HandOvers = 0;
    std::array<int64_t, 6> TableState{};
    std::array<uint8_t, kestrova::MaxKeySize> Low{};
    std::array<uint8_t, kestrova::MaxKeySize> High{};
    std::vector<int32_t> Records;
  };
  TKeptRange FKeptRange;
};

template <typename TBody>
auto TDataCursor::ReadOperation(bool detect, TBody body) -> decltype(body()) {
  const bool heldBefore = TableReadLocked();
  try {
    if (detect) CheckForChangeDetection();
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      if (!heldBefore) ReadUnlockTable();
    } else {
      auto result = body();
      if (!heldBefore) ReadUnlockTable();
      return result;
    }
  } catch (...) {
    if (!heldBefore) {
      try {
        ReadUnlockTable();
      } catch (...) {
        // The operation's own error is the one to report.
      }
    }
    throw;
  }
}
