// TrvxCustomMemTable: the memory table, a dataset whose rows live in a record store
// (TrvxCommon) that it owns or shares with the table it is attached to, walked in the order
// of one of its sort indexes. The dataset framework's record buffers are store records; a
// bookmark names a row by its unique id and the store's data id. Used from one thread at a
// time; the store's lock serialises the tables that share it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "memtable/rvx_field_list.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_store_client.h"
#include "memtable/rvxmemtable.h"
#include "platform/data/data_set.h"
#include "platform/data/index_def.h"

class TDataSource;
class TMasterDataLink;
class TMemoryStream;
class TStream;
class TrvxBlobStream;
class TrvxCommon;
class TrvxCustomDeltaHandler;
class TrvxCustomStreamFormat;
class TrvxIndex;
class TrvxIndexes;

class TrvxCustomMemTable : public TDataSet, public TrvxStoreClient {
 public:
  // The BLOB stream reads and writes the slots of the active record and its stored row, and the
  // table tells the streams that may still write when their record ends.
  friend class TrvxBlobStream;

  using TrvxProgressEvent =
      std::function<void(TrvxCustomMemTable& table, int32_t percent, TrvxProgressCode code)>;
  using TrvxAcceptEvent = std::function<void(TrvxCustomMemTable& table, bool& accept)>;
  using TrvxFieldIndexEvent =
      std::function<void(TrvxCustomMemTable& table, int32_t fieldIndex, TField* field)>;
  using TrvxStreamPairEvent =
      std::function<void(TrvxCustomMemTable& table, TStream& source, TStream& destination)>;
  // A variable-length value on its way into (compress) or out of (decompress) the store; the
  // handler replaces the bytes.
  using TrvxFieldBufferEvent =
      std::function<void(TrvxCustomMemTable& table, TField* field, std::vector<uint8_t>& data)>;
  using TrvxSetupFieldEvent =
      std::function<void(TrvxCustomMemTable& table, const TFieldDef& fieldDef, uint8_t& fieldFlags)>;
  using TrvxFieldEvent = std::function<void(TrvxCustomMemTable& table, TField* field)>;
  using TrvxStorageEvent =
      std::function<void(TrvxCustomMemTable& table, TrvxMemTableStorageType storageType, TStream* stream)>;
  // Replaces the comparison of one field; `result` starts at 0.
  using TrvxCompareFieldsEvent =
      std::function<void(TrvxCustomMemTable& table, TField* field, std::span<const uint8_t> keyField,
                         std::span<const uint8_t> aField, TFieldType fieldType, TrvxifoOptions options,
                         bool& fullCompare, int32_t& result)>;
  using TrvxFilterIndexEvent = std::function<void(TrvxCustomMemTable& table, TrvxIndex& index, bool& accept)>;

  // A closed table with an empty store of its own and the row-order index.
  explicit TrvxCustomMemTable(TComponent* owner);
  ~TrvxCustomMemTable() override;

  // ---- Structure and behaviour
  bool DesignActivation() const { return FDesignActivation; }
  void SetDesignActivation(bool value) { FDesignActivation = value; }
  TrvxCustomMemTable* AttachedTo() const { return FAttachedTo; }
  // Closes the table and moves it onto the store of `value` (none: onto a fresh store of its
  // own). Raises EMemTableError for the table itself and for a table that is itself attached.
  void SetAttachedTo(TrvxCustomMemTable* value);
  bool AttachedAutoRefresh() const { return FAttachedAutoRefresh; }
  void SetAttachedAutoRefresh(bool value) { FAttachedAutoRefresh = value; }
  int32_t AttachMaxCount();
  void SetAttachMaxCount(int32_t value);
  bool Standalone();
  // Raises EMemTableError on an open or an attached table.
  void SetStandalone(bool value);
  TrvxPerformance Performance();
  void SetPerformance(TrvxPerformance value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  int32_t AutoIncMinValue();
  void SetAutoIncMinValue(int32_t value);
  bool RecalcOnFetch() const { return FRecalcOnFetch; }
  void SetRecalcOnFetch(bool value) { FRecalcOnFetch = value; }
  bool RecalcOnIndex() const { return GetRecalcOnIndex(); }
  int32_t LoadLimit() const { return FLoadLimit; }
  void SetLoadLimit(int32_t value) { FLoadLimit = value; }
  bool LoadedCompletely() const { return FLoadedCompletely; }
  void SetLoadedCompletely(bool value) { FLoadedCompletely = value; }
  int32_t SaveLimit() const { return FSaveLimit; }
  void SetSaveLimit(int32_t value) { FSaveLimit = value; }
  bool SavedCompletely() const { return FSavedCompletely; }
  void SetSavedCompletely(bool value) { FSavedCompletely = value; }
  int32_t LoadedCount() const { return FLoadedCount; }
  void SetLoadedCount(int32_t value) { FLoadedCount = value; }
  int32_t SavedCount() const { return FSavedCount; }
  void SetSavedCount(int32_t value) { FSavedCount = value; }
  TrvxCustomDeltaHandler* DeltaHandler() const { return FDeltaHandler; }
  void SetDeltaHandler(TrvxCustomDeltaHandler* value);
  // Always "4.08b"; a value written is accepted and ignored.
  std::string Version() const { return "4.08b"; }
  void SetVersion(const std::string& /*value*/) {}

  // ---- Indexes, sorting and linking
  bool EnableIndexes() const { return GetEnableIndexes(); }
  bool AutoAddIndexes() const { return FAutoAddIndexes; }
  void SetAutoAddIndexes(bool value) { FAutoAddIndexes = value; }
  bool AutoReposition() const { return FAutoReposition; }
  void SetAutoReposition(bool value) { FAutoReposition = value; }
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  // Closed: kept for the next open. Open: the index whose field-names text is this one
  // (ignoring case) becomes current, when there is one; an empty text selects row order.
  void SetIndexFieldNames(const std::string& value);
  const std::string& IndexName() const { return FIndexName; }
  // As SetIndexFieldNames, with the index found by name.
  void SetIndexName(const std::string& value);
  TIndexDefs& IndexDefs() { return *FIndexDefs; }
  // Copies the definitions.
  void SetIndexDefs(const TIndexDefs& value);
  const std::string& SortFields() const { return FSortFields; }
  void SetSortFields(const std::string& value) { FSortFields = value; }
  TrvxMemTableCompareOptions SortOptions() const { return FSortOptions; }
  void SetSortOptions(TrvxMemTableCompareOptions value) { FSortOptions = value; }
  bool RangeIgnoreNullKeyValues() const { return FRangeIgnoreNullKeyValues; }
  void SetRangeIgnoreNullKeyValues(bool value) { FRangeIgnoreNullKeyValues = value; }
  // The master data link's field names.
  std::string MasterFields() const;
  // On an open table the names are resolved against the master's dataset at once, which
  // raises for a missing or unsuitable field.
  void SetMasterFields(const std::string& value);
  TDataSource* MasterSource();
  // Raises the database error "Selfreferencing master/detail relations not allowed." for a
  // source that is already linked to this table.
  void SetMasterSource(TDataSource* value);
  void SetDataSource(TDataSource* value) { SetMasterSource(value); }
  bool MasterLinkUsed() const { return FMasterLinkUsed; }
  void SetMasterLinkUsed(bool value) { FMasterLinkUsed = value; }
  const std::string& DetailFields() const { return FDetailFields; }
  // Kept; on an open table the detail field list is built from it at once.
  void SetDetailFields(const std::string& value);

  // ---- Persistence and formats
  const std::string& PersistentFile() const { return FPersistentFile; }
  void SetPersistentFile(const std::string& value) { FPersistentFile = value; }
  bool Persistent() const { return FPersistent; }
  void SetPersistent(bool value) { FPersistent = value; }
  bool PersistentBackup() const { return FPersistentBackup; }
  void SetPersistentBackup(bool value) { FPersistentBackup = value; }
  const std::string& PersistentBackupExt() const { return FPersistentBackupExt; }
  void SetPersistentBackupExt(const std::string& value) { FPersistentBackupExt = value; }
  bool PersistentSaved() const { return FPersistentSaved; }
  bool StoreDataOnForm() const { return FStoreDataOnForm; }
  void SetStoreDataOnForm(bool value) { FStoreDataOnForm = value; }
  TrvxCustomStreamFormat* PersistentFormat() const { return FPersistentFormat; }
  void SetPersistentFormat(TrvxCustomStreamFormat* value) { SetFormat(FPersistentFormat, value); }
  TrvxCustomStreamFormat* FormFormat() const { return FFormFormat; }
  void SetFormFormat(TrvxCustomStreamFormat* value) { SetFormat(FFormFormat, value); }
  TrvxCustomStreamFormat* DefaultFormat() const { return FDefaultFormat; }
  void SetDefaultFormat(TrvxCustomStreamFormat* value) { SetFormat(FDefaultFormat, value); }
  TrvxCustomStreamFormat* CommaTextFormat() const { return FCommaTextFormat; }
  void SetCommaTextFormat(TrvxCustomStreamFormat* value) { SetFormat(FCommaTextFormat, value); }
  TrvxCustomStreamFormat* AllDataFormat() const { return FAllDataFormat; }
  void SetAllDataFormat(TrvxCustomStreamFormat* value) { SetFormat(FAllDataFormat, value); }
  TrvxProgressCodes ProgressFlags() const { return FProgressFlags; }
  void SetProgressFlags(TrvxProgressCodes value) { FProgressFlags = value; }

  // ---- Versions and locale: the store's settings
  bool EnableVersioning();
  void SetEnableVersioning(bool value);
  TrvxVersioningMode VersioningMode();
  void SetVersioningMode(TrvxVersioningMode value);
  int32_t LanguageID();
  void SetLanguageID(int32_t value);
  int32_t SortID();
  void SetSortID(int32_t value);
  int32_t SubLanguageID();
  void SetSubLanguageID(int32_t value);
  int32_t LocaleID();
  void SetLocaleID(int32_t value);

  // ---- Structure operations
  // Closes every table on the store, then builds the fields and indexes from FieldDefs
  // (taken from the data fields when empty) and IndexDefs. Fields the table made itself are
  // made again; fields made in code stay. Raises EMemTableError "Too many fielddefs. Please
  // raise RVX_MAX_FIELDS value." beyond RVX_MAX_FIELDS definitions.
  void CreateTable();
  // Closes every table on the store and copies the structure of `source`: its supported field
  // definitions, and with the options its lookup and calculated fields and display properties.
  void CreateTableAs(TDataSet* source, TrvxMemTableCopyTableOptions options);
  // Closes every table on the store and frees the fields the table made.
  void DeleteTable();
  // A field of the same type and kind as `field`, owned by the table's owner (by the table
  // when it has none) and joined to this table; none for a type the table cannot hold.
  // Requires: the table is closed.
  TField* CreateFieldAs(TField* field);
  // Hold the store's lock across several calls; while held, no data source hears of changes.
  // Always paired.
  virtual void Lock();
  virtual void Unlock();
  // OnProgress, for the codes in ProgressFlags.
  void Progress(int32_t percent, TrvxProgressCode code) override;
  // Names the fields after the table and hands those the table owns to the table's owner.
  void UpdateFieldVariables();
  bool AutoUpdateFieldVariables() const { return FAutoUpdateFieldVariables; }
  void SetAutoUpdateFieldVariables(bool value);
  // Closes every open table on the store.
  void DoCheckInActive();

  // ---- The store's counters
  int32_t GetAttachCount();
  int32_t GetCapacity();
  void SetCapacity(int32_t value);
  bool GetIsDataModified();
  void SetIsDataModified(bool value);
  int32_t GetTransactionLevel();
  int32_t GetDeletedRecordsCount();
  // The highest auto-increment value handed out.
  int32_t GetAutoIncValue();
  int32_t GetAutoIncMin();

  // ---- Indexes
  TrvxIndexes& Indexes() { return *FIndexes; }
  TrvxIndex* GetIndexByName(const std::string& name);
  // Drops the indexes that lost their definitions and adds one per new definition, then
  // rebuilds those out of order; refreshes the open table when its current index changed.
  void UpdateIndexes() override;
  // Empties the index collection and makes one index per definition; row order is current.
  void CreateIndexes();
  // Empties the index collection (the row-order index stays).
  void DestroyIndexes();
  // Makes the index current (none: row order), keeping the cursor on its row when that row is
  // in the new order. A failure closes the table and is raised.
  void SwitchToIndex(TrvxIndex* index);
  // Fills the list from ";"-separated field names, each optionally followed by ":" and the
  // option letters C, D, N, P, L. Raises "Field '%s' not found" and "Can't index on field %s".
  void BuildFieldList(TrvxFieldList& list, const std::string& fieldNames) override;
  // Sets the option on the fields of the list that the names name and clears it on the others.
  void SetFieldListOptions(TrvxFieldList& list, TrvxifoOption option, const std::string& fieldNames);
  static TField* FindFieldInList(const TrvxFieldList& list, const std::string& name);
  static bool IsFieldListsEqual(const TrvxFieldList& a, const TrvxFieldList& b);
  static bool IsFieldListsBegin(const TrvxFieldList& a, const TrvxFieldList& b);
  // Adds a definition and its index (statuses: the update statuses the index holds). A
  // failure removes the definition again and is raised.
  TrvxIndex* AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                      TUpdateStatusSet statuses = {usUnmodified, usModified, usInserted});
  // As AddIndex; the index holds only the rows that pass its filter text and function.
  TrvxIndex* AddFilteredIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                              TUpdateStatusSet statuses, const std::string& filter,
                              TFilterOptions filterOptions, TrvxIndex::TFilterFunc filterFunc);
  void DeleteIndex(const std::string& name);
  int32_t IndexFieldCount();
  // The field at the position of the current index's fields, or none.
  TField* GetIndexField(int32_t position);

  // ---- Keys and ranges
  // Key buffers: 0 search key, 1 range start, 2 range end, 3 master key.
  void PrepareKeyRecord(int32_t keyBuffer, bool clear);
  void SetKey();
  void EditKey();
  bool GotoKey();
  // Raises EMemTableError "There must be at least one field" without index fields.
  bool FindKey(const std::vector<Variant>& values);
  void FindNearest(const std::vector<Variant>& values);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues);
  bool RangeActive() const { return FRangeActive; }

  // ---- Filters
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& text) override;
  void SetOnFilterRecord(const TFilterRecordEvent& handler) override;
  TUpdateStatusSet StatusFilter() const { return FStatusFilter; }
  void SetStatusFilter(TUpdateStatusSet statuses);
  // Whether the per-record test must run at all.
  virtual void SetIsFiltered();
  bool FilterRange(PrvxRecord record);
  bool FilterMasterDetail(PrvxRecord record);
  // Evaluates the filter text against the active record; with no text or on a closed table
  // the answer is whether the table is open.
  bool TestFilter(const std::string& text, TFilterOptions options);
  virtual void DoOnFilterRecord(TDataSet& dataSet, bool& accept);

  // ---- Searching
  // The position in the current index of the first row with the values, or -1. Raises
  // EMemTableError "Values variant array has invalid dimension count" for more than one
  // dimension.
  int32_t LocateRecord(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
  bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                 const std::string& resultFields) override;
  Variant LookupByIndex(const std::string& indexName, const Variant& keyValues,
                        const std::string& resultFields, bool respectFilter);

  // ---- Records (the store's records, the table's cursor)
  // The record that field reads and writes act on in the current state, or none.
  PrvxRecord GetActiveRecord();
  // Writes a value into a record's slot for the field, converted to the field's stored form;
  // Null or unassigned clears it.
  void PopulateField(PrvxRecord record, TField* field, const Variant& value);
  // Replaces the field's variable-length value in the record with `size` bytes of `data`.
  void PopulateVarLength(PrvxRecord record, TField* field, const void* data, int32_t size);
  // Writes values into the fields named (";"-separated): an array's elements in order, or a
  // single value into a single field.
  void PopulateRecord(PrvxRecord record, const std::string& fieldNames, const Variant& values);
  // The record tag of the active record; EMemTableError "No current record." without one.
  int32_t GetRecordTag();
  void SetRecordTag(int32_t value);
  // The cursor moves; forceFilter applies Filter and OnFilterRecord even when not Filtered.
  virtual void _InternalFirst();
  virtual void _InternalLast();
  virtual bool _InternalNext(bool forceFilter);
  virtual bool _InternalPrior(bool forceFilter);
  // Clears and computes the calculated fields of a stored record.
  void RecalcRecord(PrvxRecord record) override;

  // ---- Editing
  // Empties every table on the store and releases all rows.
  void EmptyTable();
  // Forgets the auto-increment field and counter, then finds the field again.
  void ResetAutoInc();
  // Finds the first ftAutoInc field; true when there is one.
  bool CheckAutoInc();
  TField* AutoIncField() const { return FAutoIncField; }
  // Writes the next auto-increment number into the active record (unless a format is loading
  // rows); the counter itself moves only when the row is posted (PostAutoInc).
  void DrawAutoInc();
  void PostAutoInc();
  // Removes the free slots of the store after committing every open transaction level and
  // releasing every version (CheckPoint).
  void PackTable();
  // Clears the per-field modified flags and the store's data-modified flag.
  void ClearModified();
  // Raises ERangeError "Out of range (%d)" outside 0 .. field count - 1.
  bool GetModifiedFlags(int32_t fieldIndex);

  // ---- Versions and transactions
  bool GetIsVersioning();
  // Version 0 is the active record, version n its n-th previous state; a number beyond the
  // oldest version names the oldest. These raise EMemTableError "No current record." on a
  // closed table or without an active record.
  int32_t GetVersionCount();
  Variant GetVersionFieldData(TField* field, int32_t version);
  // Answers the old value; the write needs a writable state, as any field write does.
  Variant SetVersionFieldData(TField* field, int32_t version, const Variant& value);
  TUpdateStatus GetVersionStatus(int32_t version);
  TUpdateStatus SetVersionStatus(int32_t version, TUpdateStatus status);
  TUpdateStatus UpdateStatus() override;
  // Raises EMemTableError "Transactioning requires multiversion versioning." unless versions
  // are on in mode mtvmAllSinceCheckPoint; nothing on a closed table.
  virtual void StartTransaction();
  // Both do nothing on a closed table or at level 0.
  virtual void Commit();
  virtual void Rollback();
  // The active row returns to its previous version (an inserted row goes); versions on only.
  void Undo();
  // Releases every version, removes the rows deleted under versioning and marks every row
  // unchanged. Raises EMemTableError "Cannot checkpoint attached table." on an attached table.
  void CheckPoint();
  void CheckPointRecord(int32_t recordIndex);

  // ---- Persistence
  // Saving requires an open table. Every save and load raises EMemTableError "No format
  // specified." without a format, before any file is touched. A save to a file writes beside
  // it and replaces it only with the complete, synced rows: a failure leaves it as it was.
  void SaveToFile(const std::string& fileName);
  void SaveToFileViaFormat(const std::string& fileName, TrvxCustomStreamFormat* format);
  void SaveToStream(TStream& stream);
  void SaveToStreamViaFormat(TStream& stream, TrvxCustomStreamFormat* format);
  void LoadFromFile(const std::string& fileName);
  void LoadFromFileViaFormat(const std::string& fileName, TrvxCustomStreamFormat* format);
  void LoadFromStream(TStream& stream);
  void LoadFromStreamViaFormat(TStream& stream, TrvxCustomStreamFormat* format);
  // Writes the persistent file when the table closes: into the temporary file first, which
  // then takes the old file's place in one step with the old file's mode, owner and group (a
  // symbolic link is followed, and the file it leads to replaced). A failed write, sync or
  // rename raises: the table stays open with its rows, the old file stays as it was, and the
  // new data stays in the temporary file once that was written whole.
  void SavePersistent();
  // Reads the persistent file when it exists; Persistent is off while it loads.
  void LoadPersistent();
  // Whether PersistentFile exists.
  bool Exists() const;
  // The rows as CommaTextFormat writes them; writing replaces every row.
  std::string CommaText();
  void SetCommaText(const std::string& value);
  // The rows as AllDataFormat writes them, as a byte array; unassigned for a closed table.
  // Writing takes only a non-empty array and replaces every row.
  Variant AllData();
  void SetAllData(const Variant& value);
  // The rows kept in the form file: the property "Data", written only with StoreDataOnForm.
  // There are no form files, so nothing streams it; ReadData keeps the bytes for the next
  // open and WriteData writes the open table's rows.
  bool HasFormData() const { return FStoreDataOnForm; }
  void ReadData(TStream& stream);
  void WriteData(TStream& stream);

  // ---- Copying
  // The destination takes the display properties of the source field.
  void CopyFieldProperties(TField* source, TField* destination);
  // CopyFieldProperties for every field of this table that `source` has a field of that name for.
  void CopyFieldsProperties(TDataSet* source);
  // The same, for the fields of `destination`; nothing unless both are given and differ.
  void CopyFieldsProperties(TDataSet* source, TDataSet* destination);
  // Appends the rows of `source` from its current row to its end to `destination`, field by
  // field by name, with this table's events and progress; stops after `limit` posted rows
  // when that is above 0. Answers the rows posted. A value or post that fails is passed on
  // (the destination's pending row cancelled), or skipped with ignoreErrors.
  virtual int32_t CopyRecords(TDataSet* source, TDataSet* destination, int32_t limit, bool ignoreErrors,
                              bool wideStringUtf8);
  // Copies the source's current row into the destination's current row (as text).
  void AssignRecord(TDataSet* source, TDataSet* destination);
  // Fills this table from `source` (LoadLimit rows at most; LoadedCount, LoadedCompletely).
  // Raises EMemTableError "Cannot both append and copy structure." for mtcpoAppend with
  // mtcpoStructure or mtcpoProperties. The rows go only once the source is open, and the
  // source's state, this table's switches and its index maintenance come back on every path.
  virtual void LoadFromDataSet(TDataSet* source, TrvxMemTableCopyTableOptions options);
  // Appends this table's rows to `destination` (SaveLimit rows at most; SavedCount).
  virtual void SaveToDataSet(TDataSet* destination, TrvxMemTableCopyTableOptions options);
  // Edits the rows of `destination` whose key fields match a row of this table and appends the
  // others, as the flags allow (none: mtufEdit and mtufAppend).
  virtual void UpdateToDataSet(TDataSet* destination, const std::string& keyFields,
                               TrvxMemTableUpdateFlags flags = {mtufEdit, mtufAppend});
  // The walk of UpdateToDataSet; the key values are read from this table's fields, so the
  // source is this table. Answers the rows posted.
  int32_t UpdateRecords(TDataSet* source, TDataSet* destination, const std::string& keyFields, int32_t limit,
                        TrvxMemTableUpdateFlags flags);
  // Frees every field object of the table (those owned elsewhere are only detached).
  // Requires: the table is closed.
  void RemoveAllFields();

  // ---- Sorting, row export and row order
  // Orders the open table by SortFields (empty: row order) through an internal index that
  // follows later changes until the next sort or close.
  void Sort(TrvxMemTableCompareOptions options);
  void SortDefault() { Sort(FSortOptions); }
  // As Sort, over the field names given; SortFields stays.
  void SortOn(const std::string& fieldNames, TrvxMemTableCompareOptions options);
  // A [field][row] array of values from the start row on (start: empty the current row, 1 the
  // first, 2 the last, else a bookmark); rows -1 means to the end. The array holds the rows
  // there are, never more than asked; none asked gives an empty row dimension.
  Variant GetRows(int32_t rows, const Variant& start, const Variant& fields);
  // Moves a row within the row order (1-based positions); only while row order is current.
  bool MoveRecord(int32_t from, int32_t to);
  bool MoveCurRecord(int32_t to) { return MoveRecord(RecNo(), to); }
  // Closes the table and forgets its fields, definitions, indexes, links and filter.
  void Reset();

  // ---- BLOB fields
  // A TrvxBlobStream over the field's value in the active record; the field must be a BLOB
  // field (EInvalidCast otherwise).
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

  // ---- Dataset operations (public in the class library)
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) override;
  bool GetFieldData(TField* field, void* buffer) final;
  bool GetFieldData(TField* field, void* buffer, bool nativeFormat) final;
  // An in-line value of a data field on the browsed row of a table that needs no lock for its
  // own rows; the bytes lie in the ring's active buffer.
  bool GetFieldDataInPlace(TField* field, const uint8_t*& bytes, int& size) final;
  // The in-line slot of a data field in a row this table published (see FillBuffer).
  bool InPlaceSlot(const TField& field, int& offset, int& size) final;
  void SetFieldData(TField* field, const void* buffer) override;
  using TDataSet::GetFieldData;
  using TDataSet::SetFieldData;
  void DataConvert(TField* field, const void* source, void* destination, bool toNative) override;
  bool FindRecord(bool restart, bool goForward) override;
  void SetRecNo(int value) override;
  bool IsSequenced() override;
  void SetBlockReadSize(int value) override;
  void SetActive(bool value) override;
  void DataEvent(TDataEvent event, std::intptr_t info) override;

  // ---- TrvxStoreClient
  TDataSet& GetDataSet() override { return *this; }
  TrvxCommon& GetCommon() override { return *FCommon; }
  TrvxIndexes& GetIndexes() override { return *FIndexes; }
  int32_t GetCalcFieldsSize() override { return CalcFieldsSize(); }
  void DoSetupField(const TFieldDef& fieldDef, uint8_t& fieldFlags) override;
  bool DoCompareFields(TField* field, std::span<const uint8_t> keyField, std::span<const uint8_t> aField,
                       TFieldType fieldType, TrvxifoOptions options, bool& fullCompare,
                       int32_t& result) override;
  bool DoDecompressField(TField* field, std::span<const uint8_t> data, std::vector<uint8_t>& result) override;
  bool HasOnFilterIndex() const override { return static_cast<bool>(OnFilterIndex); }
  void DoFilterIndex(TrvxIndex& index, bool& accept) override;
  void CloseTable() override { Close(); }
  void RefreshTable() override { Refresh(); }
  void ResyncTable() override { Resync({}); }
  // Leaves editing, clears the ring and the indexes; the cursor goes before the first row.
  void InternalEmptyTable() override;
  void DetachFromStore() override;
  void OverrideRecordSet() override;
  void FilteringSet() override { SettlePlainWalk(); }
  void SettleBrowsedRow() override;
  // The per-record test: status filter, range, master link, OnFilterRecord and Filter (the last
  // two always when forced).
  bool FilterRecord(PrvxRecord record, bool force) override;
  // Evaluates a parsed filter with the record as the one fields read.
  bool FilterExpression(PrvxRecord record, TExprParser& parser) override;
  // A lasting index for a search that no index serves (AddIndex).
  TrvxIndex* AddAutoIndex(const std::string& name, const std::string& fieldNames,
                          TIndexOptions options) override;

  // ---- State that loading, copying and the formats set
  bool IgnoreReadOnly() const { return FIgnoreReadOnly; }
  void SetIgnoreReadOnly(bool value) { FIgnoreReadOnly = value; }
  bool IgnoreAutoIncPopulation() const { return FIgnoreAutoIncPopulation; }
  void SetIgnoreAutoIncPopulation(bool value) { FIgnoreAutoIncPopulation = value; }
  int32_t InsertRecNo() const { return FInsertRecNo; }
  // The switches that a save turns off for its duration so that every row is written.
  void SetRangeActive(bool value) { FRangeActive = value; }
  // Clears the ring of record buffers, as after the rows changed beneath it.
  void ClearRecordBuffers() { ClearBuffers(); }
  TrvxFieldList& IndexFieldList() { return FIndexFieldList; }
  TrvxFieldList& DetailFieldList() { return FDetailFieldList; }
  TrvxFieldList& MasterFieldList() { return FMasterFieldList; }

  // ---- Events
  TrvxProgressEvent OnProgress;
  TrvxAcceptEvent OnLoadRecord, OnSaveRecord;
  TrvxFieldIndexEvent OnLoadField, OnSaveField;
  TrvxStreamPairEvent OnCompressBlobStream, OnDecompressBlobStream;
  TrvxFieldBufferEvent OnCompressField, OnDecompressField;
  TrvxSetupFieldEvent OnSetupField;
  TrvxFieldEvent OnSetupFieldProperties;
  TrvxStorageEvent OnSave, OnLoad;
  TrvxCompareFieldsEvent OnCompareFields;
  TrvxFilterIndexEvent OnFilterIndex;

 protected:
  // ---- Life cycle
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() override { return FCursorOpen; }
  void DoAfterOpen() override;
  void DoBeforeClose() override;
  void DoBeforeInsert() override;
  // Rebuilds FieldDefs from the data and internally calculated fields.
  void CreateFieldDefs();

  // ---- Record buffers, navigation and bookmarks
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  int GetRecordSize() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  // The unfiltered step of GetRecord's gmNext into the active buffer, for a table that needs no
  // lock for its own rows and has no calculated fields to compute.
  bool RefillNextInPlace(TRecordBuffer activeBuffer) override;
  void InternalFirst() override { _InternalFirst(); }
  void InternalLast() override { _InternalLast(); }
  int GetRecordCount() override;
  int GetRecNo() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalGotoBookmark(std::span<const uint8_t> bookmark) override;
  void CloseBlob(TField* field) override;
  bool GetCanModify() const override { return !FReadOnly; }
  bool GetIsIndexField(TField* field) override;
  TDataSource* GetDataSource() override;

  // ---- Editing
  void DoOnNewRecord() override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoAfterDelete() override;
  // Raises EMemTableDupKey "Duplicate index value. Operation aborted." for a key that a unique
  // index holds already; the store, the indexes and the edit state are then unchanged.
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalCancel() override;

  // ---- Saving and loading through a format (replaceable)
  virtual void InternalSaveToStreamViaFormat(TStream& stream, TrvxCustomStreamFormat* format);
  virtual void InternalLoadFromStreamViaFormat(TStream& stream, TrvxCustomStreamFormat* format);

  // ---- Master/detail (called by the master link)
  virtual void MasterChanged();
  virtual void MasterDisabled();

 private:
  // The close-save's new copy of file, written whole under the name temporary, with file's mode.
  // On a failure it removes what it made and raises naming the persistent file.
  void WriteTemporaryFile(const std::string& temporary, const std::string& file);
  // Where a field's value lies in a record: its slot (state byte first), the bytes of the
  // value behind it and how the store keeps it. Slot is none when the record has none.
  struct TFieldSlot {
    uint8_t* Slot = nullptr;
    int32_t ValueSize = 0;
    bool VarLength = false;
    bool Compressed = false;
    // A calculated wide string: its room is the field's own size, two bytes short of the
    // stored form, so the slot keeps a 16-bit byte count in front of the characters.
    bool ShortWide = false;
  };
  TFieldSlot FieldSlot(PrvxRecord record, const TField& field);
  // The values a slot takes straight from a variant without conversion (WriteInKnownSlot).
  enum TDirectWrite : uint8_t { dwNone, dwInteger, dwText };
  // How a data field's slot lies in the records of the store's current layout, worked out once
  // per field and layout (Offset -1: the field has no slot).
  struct TSlotLayout {
    const TField* Field = nullptr;
    TFieldType DataType = ftUnknown;
    int32_t Size = 0;
    int32_t Offset = -1;
    TFieldSlot Slot;
    TDirectWrite Direct = dwNone;
  };
  // The layout of the field's slot, worked out again when the store's layout or the field
  // changed since.
  const TSlotLayout& DataSlotLayout(const TField& field);
  // The layout worked out for the field in the store's current layout, or none yet.
  const TSlotLayout* KnownSlotLayout(const TField& field) const;
  // Writes an Integer or a text into a data field's known in-line slot; false when the value
  // must take the general path.
  bool WriteInKnownSlot(PrvxRecord record, TField& field, const Variant& value);
  // PopulateField's conversion of the value to the field's stored form, for every value
  // WriteInKnownSlot does not take.
  void PopulateConverted(PrvxRecord record, TField* field, const Variant& value);
  // The active record; while browsing, the ring's active buffer without the state's dispatch.
  PrvxRecord BrowsedRecordOrActive();
  TSlotLayout MakeDataSlotLayout(const TField& field) const;
  // The stored row a working copy was filled from, or none when that row is gone.
  PrvxRecord StoredRecordOf(PrvxRecord record);
  // The table's 8-byte bookmark slot in a record (unique id, then flag); none without one.
  uint8_t* BookmarkSlot(PrvxRecord record);
  int32_t SlotRecordId(PrvxRecord record);
  // The stored row a bookmark names on this store, or none.
  PrvxRecord BookmarkRecord(const TBookmark& bookmark);
  // Fills the buffer from the row at CurRec of the current index.
  void FillBuffer(PrvxRecord buffer);
  // Fills the buffer from the stored row at the position of the current index.
  void FillBufferFrom(PrvxRecord buffer, PrvxRecord stored, int32_t position);
  // A plain walk's step: the buffer owes the stored row's copy, and fields read the stored row
  // itself until the table needs the buffer's bytes (BufferRecord) or the store is about to
  // change a row (SettleBrowsedRow).
  [[gnu::always_inline]] inline void OweRow(PrvxRecord buffer, PrvxRecord stored, int32_t position);
  // What OweRow settles first: the copy another buffer owes, and another table's on the store.
  [[gnu::noinline]] void SettleBeforeOwing(PrvxRecord buffer);
  // Forgets the owed copy, for a buffer about to be filled or freed.
  void DropOwedRow();
  // FPlainWalk again, after the cursor opened or closed or the filtered state changed.
  void SettlePlainWalk();
  // RefillNextInPlace's step into a buffer that owes no row yet, or with an override record
  // set; out of line, so that the walk's own step keeps few registers. Answers true.
  [[gnu::noinline]] bool RefillFirstInPlace(PrvxRecord buffer, PrvxRecord stored, int32_t position);
  // The record of a ring buffer, with the copy it owes made first: every read or write of a
  // buffer's bytes goes through here.
  PrvxRecord BufferRecord(TRecordBuffer buffer);
  // A block of the value, compressed as the store keeps the field (OnCompressField of the
  // table that owns the store, else the store's own).
  uint8_t* MakeVarLengthBlock(TField* field, const uint8_t* bytes, int32_t size, bool compressed);
  // Stores `bytes` as the field's value in the slot (a new block for a variable-length field)
  // with its state byte, which for an in-line text gives its length (text_slot_state.h).
  // Requires for both: the bytes are the field's stored form.
  void StoreValue(const TFieldSlot& slot, TField* field, const uint8_t* bytes, int32_t size);
  // Copies an in-line value out of its slot into the stored form.
  void LoadInlineValue(const TFieldSlot& slot, void* buffer);
  void SetFormat(TrvxCustomStreamFormat*& reference, TrvxCustomStreamFormat* value);
  bool HasPersistentFields() const;
  // A fresh store of this table's own, with this table attached and row order current.
  void MakeOwnStore();
  // Leaves the store of the table it is attached to for a fresh one of its own.
  void Detach();
  void FreeKeyRecords() noexcept;
  // The frame of SaveToDataSet and UpdateToDataSet: both tables open and out of edit, this one
  // on its first row; `write` copies; the destination's open state and controls come back.
  void WriteRowsTo(TDataSet& destination, const std::function<void()>& write);
  // The rows of UpdateRecords, with the key list of this table's fields.
  int32_t UpdateRows(TDataSet& source, TDataSet& destination, TrvxFieldList& keys, int32_t limit,
                     TrvxMemTableUpdateFlags flags);
  // An internal sorted index over the fields, added, built and kept as SortIndex; none for
  // no field names.
  TrvxIndex* MakeSortIndex(const std::string& fieldNames, TrvxMemTableCompareOptions options);
  // Moves to where GetRows starts.
  void GoToExportStart(const Variant& start);
  // Assigns the values to the first fields of IndexFieldList in the key buffer being edited.
  void AssignKeyValues(const std::vector<Variant>& values);
  void SetRangeBuffer(int32_t keyBuffer, bool clear);
  // Whether the master link limits the rows (the link's part of SetIsFiltered).
  bool MasterFilters();
  // The values of the result fields in the stored row, its calculated fields computed.
  Variant ReadResultFields(PrvxRecord record, const std::string& resultFields);
  // A scratch record holding the values in the named fields; freed by the caller.
  PrvxRecord MakeKeyRecord(const std::string& keyFields, const Variant& keyValues);
  // The parsed form of a filter text (none for an empty text).
  void BuildFilter(std::shared_ptr<TExprParser>& parsed, const std::string& text, TFilterOptions options);
  void FreeFilter(std::shared_ptr<TExprParser>& parsed) { parsed.reset(); }
  // Filter texts: parsed with the fields' types into filter data, then evaluated against the
  // active record (see rvx_filter_evaluator.h).
  std::shared_ptr<TExprParser> CompileFilter(const std::string& text, TFilterOptions options);
  void ParseFilter(TExprParser& parsed, Variant& result);
  // The stored row behind the active buffer and its position in the current index (-1 when
  // the index does not hold it). Raises EMemTableError "No current record." when it is gone.
  PrvxRecord ActiveStoredRecord(int32_t& position);
  // Stores a new row built in `buffer` and tells the indexes; recordPos as ReflectToIndexes.
  // Requires: the store's lock is held.
  PrvxRecord StoreNewRecord(PrvxRecord buffer, int32_t recordPos);
  // The version of the active record (see GetVersionCount).
  PrvxRecord VersionRecord(int32_t version);
  // The store's count of rows kept as deleted, taken again from the rows themselves.
  void RecountDeleted();
  // Tells the other browsing tables on the store of a change, when AttachedAutoRefresh.
  void RefreshOtherTables();
  // The BLOB streams that may still write into a record of this table (TrvxBlobStream).
  void AddBlobStream(TrvxBlobStream* stream);
  void RemoveBlobStream(TrvxBlobStream* stream) noexcept;
  // A post stores what the streams of the edited record wrote so far, as their end would.
  void StoreBlobStreams();
  // The streams' record ended (posted, cancelled, deleted, the table closed or going): they
  // let go of it, and of this table. With a record, only the streams that write into it.
  void EndBlobStreams(PrvxRecord record = nullptr) noexcept;
  // The streams on an override record that is one no longer.
  void EndOverrideBlobStreams() noexcept;
  template <class TPredicate>
  void EndBlobStreamsIf(TPredicate ends) noexcept;

  // Per field number, for the layout of FSlotLayoutStamp (see TrvxCommon::LayoutStamp).
  std::vector<TSlotLayout> FSlotLayouts;
  uint64_t FSlotLayoutStamp = 0;
  // Whether a step forward may refill the active buffer in place as far as the table itself
  // goes (RefillNextInPlace): the cursor open, no row tests and no calculated fields.
  bool FPlainWalk = false;
  // The owed copy (see OweRow): the stored row, the buffer and the row's position.
  PrvxRecord FOwedRow = nullptr;
  PrvxRecord FOwingBuffer = nullptr;
  int32_t FOwedPosition = -1;
  std::unique_ptr<TrvxCommon> FOwnedCommon;
  TrvxCommon* FCommon = nullptr;
  std::unique_ptr<TrvxIndexes> FIndexes;
  std::array<PrvxRecord, 4> FKeyRecords{};
  PrvxRecord FCurKeyRecord = nullptr;
  PrvxRecord FFilterRec = nullptr;
  bool FIgnoreReadOnly = false;
  bool FIgnoreAutoIncPopulation = false;
  bool FIgnoreActivation = false;
  bool FRangeActive = false;
  bool FMasterLinkUsed = true;
  bool FAutoUpdateFieldVariables = false;
  int32_t FInsertRecNo = -1;
  bool FBeforeCloseCalled = false;
  bool FInAfterOpen = false;
  int32_t FLoadedCount = -1;
  int32_t FSavedCount = -1;
  TField* FAutoIncField = nullptr;
  bool FPersistentSaved = false;
  std::unique_ptr<TMemoryStream> FFormDataStream;
  TrvxFieldList FMasterFieldList;
  TrvxFieldList FDetailFieldList;
  TrvxFieldList FIndexFieldList;
  std::unique_ptr<TMasterDataLink> FMasterLink;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  std::shared_ptr<TExprParser> FFilterParser;
  TUpdateStatusSet FStatusFilter;
  std::vector<TrvxBlobStream*> FBlobStreams;

  // Published properties.
  bool FDesignActivation = true;
  TrvxCustomMemTable* FAttachedTo = nullptr;
  bool FAttachedAutoRefresh = true;
  bool FReadOnly = false;
  bool FRecalcOnFetch = true;
  int32_t FLoadLimit = -1;
  bool FLoadedCompletely = false;
  int32_t FSaveLimit = -1;
  bool FSavedCompletely = false;
  TrvxCustomDeltaHandler* FDeltaHandler = nullptr;
  bool FAutoAddIndexes = false;
  bool FAutoReposition = false;
  std::string FIndexFieldNames;
  std::string FIndexName;
  std::string FSortFields;
  TrvxMemTableCompareOptions FSortOptions;
  bool FRangeIgnoreNullKeyValues = true;
  std::string FDetailFields;
  std::string FPersistentFile;
  bool FPersistent = false;
  bool FPersistentBackup = false;
  std::string FPersistentBackupExt;
  bool FStoreDataOnForm = false;
  TrvxCustomStreamFormat* FPersistentFormat = nullptr;
  TrvxCustomStreamFormat* FFormFormat = nullptr;
  TrvxCustomStreamFormat* FDefaultFormat = nullptr;
  TrvxCustomStreamFormat* FCommaTextFormat = nullptr;
  TrvxCustomStreamFormat* FAllDataFormat = nullptr;
  TrvxProgressCodes FProgressFlags{mtpcLoad, mtpcSave, mtpcCopy};

  // The cursor is open from InternalOpen to InternalClose; an open begun counts for the close
  // that follows a failure.
  bool FCursorOpen = false;
  bool FOpenBegun = false;
};
