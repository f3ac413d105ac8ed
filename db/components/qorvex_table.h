// TQORVEXTable, the dataset component of one stored table of a database: its name and access
// flags, opening with the session's password handling, field and index definitions read from
// the table, the current index by name or key fields, adding and deleting indexes, information
// about the table, keys, ranges, master/detail links, lookup cursors and table locks. One
// thread at a time (the user-interface thread), with its session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/qorvex_db_data_set.h"
#include "platform/data/index_def.h"

class TDataCursor;
class TDataSource;
class TMasterDataLink;
class TStringList;
class TStrings;
class TRestructureFieldDefs;
class TRestructureIndexDefs;
struct TFieldDefinition;
struct TIndexDefinition;
enum TFieldCharCase : uint8_t;


// The causes of data loss while a table is restructured (dlUnknown, dlKeyViolation, ...), as the
// engine's restructuring reports them.
enum TDataLossCause : uint8_t;

using TSteppedProgressEvent = std::function<void(TDataSet& sender, const std::string& step, uint16_t percentDone)>;
using TLogEvent = std::function<void(TDataSet& sender, const std::string& logMessage)>;
using TDataLostEvent = std::function<void(TDataSet& sender, TDataLossCause cause, const std::string& contextInfo,
                                          bool& continueRestructure, bool& stopAsking)>;

// Index definitions hold at most this many key fields.
inline constexpr int MaxIndexKeyFields = 16;

class TQORVEXTable : public TQORVEXDBDataSet {
 public:
  // Database flags of the temporary-cursor frame.
  static constexpr int InfoFlag = 3;
  static constexpr int FieldListFlag = 4;
  static constexpr int IndexListFlag = 5;

  explicit TQORVEXTable(TComponent* owner);
  ~TQORVEXTable() override;

  // ---- Names and access flags
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  bool InMemory() const { return FInMemory; }
  void SetDatabaseName(const std::string& value) override;
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  std::string EngineVersion() const { return QORVEXEngineVersion; }
  void SetEngineVersion(const std::string&) {}

  // ---- Definitions and indexes
  TIndexDefs& IndexDefs() { return *FIndexDefs; }
  void SetIndexDefs(const TIndexDefs& value) { FIndexDefs->Assign(value); }
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  void DefChanged(TDefCollection& sender) override;
  void DecodeIndexDefinition(const TIndexDefinition& definition, uint8_t indexNumber, std::string& name,
                             std::string& fields, TIndexOptions& options);
  // More than MaxIndexKeyFields fields raise the engine's 9487; an unknown name "Field '%s' not
  // found".
  void EncodeIndexDefinition(TIndexDefinition& definition, const std::string& name, const std::string& fields,
                             TIndexOptions options);
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options);
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  // The index the table reads: an open table first follows a change its cursor has not met yet
  // (FollowCursorIndexNow).
  std::string IndexName();
  void SetIndexName(const std::string& value);
  std::string IndexFieldNames();
  void SetIndexFieldNames(const std::string& value);
  void GetIndexNames(TStrings& list);
  std::string GetIndexParams(const std::string& indexText, bool byFieldNames);
  void SetIndex(const std::string& indexText, bool byFieldNames);

  // ---- Information about the table
  int32_t PhysicalRecordCount();
  uint16_t BlobBlockSize();
  int32_t LastAutoIncValue();
  std::string TextIndexFields();
  TStringList& TextIndexStopWords();
  std::string TextIndexSpaceChars();
  std::string TextIndexIncludeChars();
  std::string VersionNum();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  uint16_t LanguageID();
  uint16_t SortID();
  bool Encrypted();
  std::string Password();
  std::string Description();
  double LastUpdated();
  bool Exists();
  std::string FullTableName();

  // ---- Keys and ranges
  void SetKey() { SetKeyBuffer(kiLookup, true); }
  void EditKey() { SetKeyBuffer(kiLookup, false); }
  bool FindKey(const std::vector<Variant>& keyValues);
  void FindNearest(const std::vector<Variant>& keyValues);
  bool GotoKey();
  void GotoNearest();
  void SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
  void SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
  void EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
  void EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }
  void SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues);
  void ApplyRange();
  void CancelRange();
  bool Ranged();
  void UpdateRange();
  void CheckMasterRange();

  // ---- Master/detail
  TDataSource* MasterSource() { return GetDataSource(); }
  void SetMasterSource(TDataSource* value);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);
  TMasterDataLink& MasterLink() { return *FMasterLink; }
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;

  // ---- Lookups, other tables, locks
  TIndexDef* GetLookupIndexForFields(const std::string& fields, bool caseInsensitive);
  // Adds the definitions named by the ";"-separated fields to the list (when given); an unknown
  // name raises "Field '%s' not found".
  void GetFieldDefList(std::vector<TFieldDef*>* list, const std::string& fields);
  void GotoCurrent(TQORVEXTable& table);
  void LockTable() { SetTableLock(true); }
  void UnlockTable() { SetTableLock(false); }
  void SetTableLock(bool lock);
  bool LockSemaphore(int32_t number);
  bool UnlockSemaphore(int32_t number);
  bool TableIsLocked();
  // False also when the engine raises (the record deleted elsewhere, for example).
  bool RecordIsLocked();

  // ---- Creating and restructuring. Both need the dataset closed and the table to themselves;
  // the definitions, the cursor and the database are let go on every path.
  // Creates the table from FieldDefs (filled from the persistent data fields when empty) and
  // IndexDefs, the primary index first (IndexDefs is reordered so).
  void CreateTable();
  // Restructures the table to RestructureFieldDefs and RestructureIndexDefs, keeping its
  // full-text stop words and characters; lastAutoIncValue -1 keeps the table's.
  void RestructureTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                        bool encrypt, const std::string& password, const std::string& description,
                        uint16_t blobBlockSize, int32_t lastAutoIncValue, bool suppressBackups);
  // The same with the full-text index's fields (";"-separated), stop words and characters; no
  // stop-word list or an empty character text keeps the table's.
  void RestructureTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                        bool encrypt, const std::string& password, const std::string& description,
                        uint16_t blobBlockSize, int32_t lastAutoIncValue, const std::string& textIndexFields,
                        const TStrings* textIndexStopWords, const std::string& textIndexSpaceChars,
                        const std::string& textIndexIncludeChars, bool suppressBackups);
  void EncodeFieldDefinition(TFieldDefinition& definition, const std::string& name, TFieldType dataType, int size);
  void EncodeRestructureFieldDefinition(TFieldDefinition& definition, const std::string& name, TFieldType dataType,
                                        int size, bool required, const std::string& defaultValue,
                                        const std::string& minValue, const std::string& maxValue,
                                        const std::string& description, TFieldCharCase charCase, int32_t fieldNo);
  // Key fields are named in RestructureFieldDefs ("Field '%s' not found") and stored by their
  // FieldNo; more than MaxIndexKeyFields raise the engine's 9487.
  void EncodeRestructureIndexDefinition(TIndexDefinition& definition, const std::string& name,
                                        const std::string& fields, TIndexOptions options,
                                        TIndexCompression compression);
  void UpdateRestructureFieldDefs();
  // Reads RestructureFieldDefs first when it is out of date: key fields are named through it.
  void UpdateRestructureIndexDefs();
  TRestructureFieldDefs& RestructureFieldDefs() { return *FRestructureFieldDefs; }
  void SetRestructureFieldDefs(const TRestructureFieldDefs& value);
  TRestructureIndexDefs& RestructureIndexDefs() { return *FRestructureIndexDefs; }
  void SetRestructureIndexDefs(const TRestructureIndexDefs& value);

  // ---- Whole-table operations. Those marked closed raise "Cannot perform this operation on an
  // open dataset" on an open one and do nothing; the others use the open dataset's cursor.
  // Engine errors pass through once the temporary cursor and the database are let go.
  void EmptyTable();
  // Closed.
  void DeleteTable();
  // Closed. TableName becomes the new name once the engine has renamed the table.
  void RenameTable(const std::string& newTableName);
  // An empty database name is the table's own, "Memory" the in-memory database.
  void CopyTable(const std::string& destDatabaseName, const std::string& destTableName);
  // Closed.
  void OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups);
  // Closed; true when the table is sound.
  bool VerifyTable();
  // Closed.
  bool RepairTable(bool forceIndexRebuild);
  // Closed.
  void UpgradeTable();
  // Delimited text through the bridge's ImportData and ExportData; no field names (nullptr or
  // empty) means every field.
  void ImportTable(const std::string& fileName, char delimiter, bool readHeaders, const TStrings* fieldNames,
                   const std::string& dateFormat, const std::string& timeFormat, char decimalSeparator);
  void ExportTable(const std::string& fileName, char delimiter, bool writeHeaders, const TStrings* fieldNames,
                   const std::string& dateFormat, const std::string& timeFormat, char decimalSeparator);

  // ---- Temporary cursors: the table's own when open, else a new one for the operation.
  // Requires: the caller holds a database flag.
  std::unique_ptr<TDataCursor> GetTempCursor(bool open, bool exclusive, bool unused = false);
  void FreeTempCursor(std::unique_ptr<TDataCursor>& cursor);

  // ---- Events of creating, restructuring and maintenance
  TSteppedProgressEvent OnVerifyProgress;
  TLogEvent OnVerifyLog;
  TSteppedProgressEvent OnRepairProgress;
  TLogEvent OnRepairLog;
  TSteppedProgressEvent OnUpgradeProgress;
  TLogEvent OnUpgradeLog;
  TProgressEvent OnIndexProgress;
  TProgressEvent OnCopyProgress;
  TProgressEvent OnOptimizeProgress;
  TProgressEvent OnRestructureProgress;
  TDataLostEvent OnDataLost;

 protected:
  void DataEvent(TDataEvent event, std::intptr_t info) override;
  void DoOnNewRecord() override;
  bool GetCanModify() const override;
  TDataSource* GetDataSource() override;
  void InternalRefresh() override;
  TDataCursor* CreateHandle() override;
  void DestroyHandle() override;
  void DestroyLookupCursor() override;
  TDataCursor* GetLookupCursor(const std::string& keyFields, bool caseInsensitive) override;
  void PrepareCursor() override;
  // Following its index by name, the cursor keeps reading the index the table chose; fallen back
  // to another, it reads in that one's order, and the table has no index selection then.
  void CursorIndexFollowed(bool keysKept) override;
  // A table closed after a rollback took its index away keeps no choice of that index, as if it
  // had read once more: it opens again on what it would read.
  void DoBeforeClose() override;
  virtual std::unique_ptr<TDataCursor> GetHandle();
  void CheckForMemoryTable(bool opening);
  // Whether the designer holds the component (csDesigning).
  virtual bool Designing() const;
  void MasterChanged();
  void MasterDisabled();

 private:
  // The dataset's cursor, or while it opens the cursor it is getting; nullptr when closed.
  TDataCursor* OwnCursor() const { return Handle() != nullptr ? Handle() : FOpeningCursor; }
  // Holds the flag, runs body with the table's cursor or a temporary one, and lets both go on
  // every path.
  void WithCursor(int flag, bool open, bool exclusive, const std::function<void(TDataCursor&)>& body);
  template <typename T>
  T Info(bool open, T (TDataCursor::*getter)());
  std::unique_ptr<TDataCursor> NewCursor(bool exclusive);
  void IndexOperation(const std::function<void(TDataCursor&)>& body);
  // After an index added to the open table: the table takes the key information and bookmarks
  // of the index its cursor reads.
  void FollowIndexAddition();
  // An index operation that deletes indexes; an open table then follows its cursor.
  void DeleteIndexes(const std::function<void(TDataCursor&)>& body);
  // After an index deletion on the open table: the table keeps reading the index it read (named
  // `reading`, empty for the primary index), with the range it had (the current range buffers,
  // empty without a range), when that index remains; otherwise it reads in the primary order (or
  // physical order), with no range and no index selection.
  void FollowIndexDeletion(const std::string& reading, const std::vector<uint8_t>& rangeStart,
                           const std::vector<uint8_t>& rangeEnd);
  std::string FieldNameOf(int fieldNo);
  static bool IndexProgress(intptr_t userData, TDataCursor* cursor, uint16_t percent);
  // The one encoder of index definitions; fieldNoOf gives a key field's number by its name.
  void EncodeIndex(TIndexDefinition& definition, const std::string& name, const std::string& fields,
                   TIndexOptions options, TIndexCompression compression,
                   const std::function<int32_t(const std::string&)>& fieldNoOf);
  void Restructure(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                   bool encrypt, const std::string& password, const std::string& description,
                   uint16_t blobBlockSize, int32_t lastAutoIncValue, const std::string& textIndexFields,
                   const TStrings* textIndexStopWords, const std::string& textIndexSpaceChars,
                   const std::string& textIndexIncludeChars, bool suppressBackups);
  // Holds the database and runs body with a new exclusive cursor on the table, which is not a
  // temporary cursor: it never takes the dataset's own.
  void WithDefinitionCursor(const std::function<void(TDataCursor&)>& body);
  static bool RestructureProgress(intptr_t userData, TDataCursor* cursor, uint16_t percent);
  static bool DataLost(intptr_t userData, TDataCursor* cursor, uint8_t cause, const std::string& contextInfo,
                       bool& continueRestructure, bool& stopAsking);
  static bool CopyProgress(intptr_t userData, TDataCursor* cursor, uint16_t percent);
  static bool OptimizeProgress(intptr_t userData, TDataCursor* cursor, uint16_t percent);
  static bool VerifyProgress(intptr_t userData, TDataCursor* cursor, const std::string& step, uint16_t percent);
  static bool VerifyLog(intptr_t userData, TDataCursor* cursor, const std::string& logMessage);
  static bool RepairProgress(intptr_t userData, TDataCursor* cursor, const std::string& step, uint16_t percent);
  static bool RepairLog(intptr_t userData, TDataCursor* cursor, const std::string& logMessage);
  static bool UpgradeProgress(intptr_t userData, TDataCursor* cursor, const std::string& step, uint16_t percent);
  static bool UpgradeLog(intptr_t userData, TDataCursor* cursor, const std::string& logMessage);

  bool FStoreDefs = false;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  std::unique_ptr<TMasterDataLink> FMasterLink;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FInMemory = false;
  bool FIndexByFieldNames = false;
  std::string FTableName;
  std::string FIndexSelection;
  // Set while the handle being created resolves the index selection.
  TDataCursor* FOpeningCursor = nullptr;
  std::unique_ptr<TDataCursor> FLookupCursor;
  std::string FLookupKeyFields;
  bool FLookupCaseInsensitive = false;
  std::unique_ptr<TRestructureFieldDefs> FRestructureFieldDefs;
  std::unique_ptr<TRestructureIndexDefs> FRestructureIndexDefs;
  std::unique_ptr<TStringList> FStopWords;
};
