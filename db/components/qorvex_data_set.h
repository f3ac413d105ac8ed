// TQORVEXDataSet, the bridge that makes one engine cursor behave as a dataset of the platform:
// record buffers, field definitions, fetching, field data, bookmarks, record numbers and block
// reading; editing, BLOBs, key buffers and ranges, filters, locating, import and export. The
// cursor comes from a descendant's CreateHandle. One thread at a time, with its session.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/components/qorvextb.h"
#include "db/engine/field_definition.h"
#include "platform/data/data_set.h"

class TDataCursor;
class TExpToken;
class TFilter;
class TQORVEXBlobStream;
class TStream;

class TQORVEXDataSet : public TDataSet {
 public:
  // The record information that follows the calculated fields in a record buffer: the record
  // number (4 bytes), the bookmark flag, and what of the record went to the caller: whether a
  // value that is no BLOB did (1 byte), and which BLOBs did (2 bytes: none, the field number of
  // the one that did, or several).
  static constexpr int32_t RecordInfoSize = 8;
  static constexpr int32_t ValueHandedOutInfo = 5;
  static constexpr int32_t BlobHandedOutInfo = 6;
  // A key buffer: modified byte, three zero bytes, int32 field count, then an engine record.
  static constexpr int32_t KeyBufferHeaderSize = 8;
  // The block buffer of a block read of "as many as fit", and the most bytes any block holds.
  static constexpr int64_t DefaultBlockBytes = 65536;
  static constexpr int64_t MaxBlockBytes = 16 * 1024 * 1024;
  // Rounds of refresh-and-read for a BLOB that another program keeps changing.
  static constexpr int BlobReadRetries = 3;

  explicit TQORVEXDataSet(TComponent* owner);
  ~TQORVEXDataSet() override;

  TDataCursor* Handle() const { return FHandle; }
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool value) { FCopyOnAppend = value; }
  int32_t RemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(int32_t value);
  TOptimizeLevel FilterOptimizeLevel();
  bool SuppressAutoIncValues() const;
  void SetSuppressAutoIncValues(bool value);
  int32_t RecordSize() const { return FRecordSize; }
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  TProgressEvent OnImportProgress;
  TProgressEvent OnExportProgress;

  // ---- Field data
  bool GetFieldData(TField* field, void* buffer) override;
  bool GetFieldData(TField* field, void* buffer, bool nativeFormat) override;
  bool GetFieldData(int fieldNo, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  void SetFieldData(TField* field, const void* buffer, bool nativeFormat) override;
  Variant GetStateFieldValue(TDataSetState state, TField* field) override;
  void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) override;
  // The BLOB field's whole value into data (grown as needed); the bytes read.
  virtual int32_t GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data);
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  int Translate(const char* source, char* destination, bool toOem) override;
  // The buffer the current state works on, or none.
  uint8_t* GetActiveRecBuf();
  // Whether, while browsing, a value of the active record other than the BLOB field's went to
  // the caller since the record was read into its buffer. A BLOB read that finds the record
  // changed by another program may read the record again only while none did: the caller would
  // otherwise hold values of two versions of one row.
  bool OtherValuesHandedOut(int blobFieldNo);
  // Notes that the value of the BLOB field of the active record goes to the caller, while
  // browsing.
  void NoteBlobHandedOut(int blobFieldNo);
  // The BLOB streams open on this dataset's records, told when their record ends, when its
  // buffer goes and when the cursor closes. A stream joins once it opened its BLOB and leaves
  // when it ends.
  void AddBlobStream(TQORVEXBlobStream* stream);
  void RemoveBlobStream(TQORVEXBlobStream* stream);

  // ---- Navigation and bookmarks
  void SetRecNo(int value) override;
  bool IsSequenced() override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) override;
  void SetBlockReadSize(int value) override;
  void FlushBuffers();

  // ---- Editing
  void Post() override;
  void Cancel() override;

  // ---- Keys and ranges
  uint8_t* GetKeyBuffer(TKeyIndex index);
  uint8_t* SetKeyBuffer(TKeyIndex index, bool clear);
  void PostKeyBuffer(bool commit);
  void CheckSetKeyMode();
  int32_t KeyFieldCount();
  void SetKeyFieldCount(int32_t value);
  void SetKeyFields(TKeyIndex index, const std::vector<Variant>& values);
  void SetLinkRanges(const std::vector<TField*>& masterFields);
  bool SetCursorRange();
  bool ResetCursorRange();
  uint16_t GetIndexInfo();
  uint16_t SwitchToIndex(const std::string& indexName);
  // Takes the index the cursor reads now: its key information, and the record buffers rebuilt
  // for its bookmarks (which a Resync then refills). Returns the key size.
  uint16_t AdoptCursorIndex();
  // Forgets the range the dataset applied, which the cursor dropped itself.
  void ForgetCursorRange();
  // The cursor followed its index to another slot, or fell back to another index, as it read
  // (a rollback took back an index change, or another program changed the indexes): the dataset
  // takes the index's key information and bookmarks, and gives the ring's records bookmarks on
  // it. filled is the buffer the read filled, which has its bookmark already (none when the read
  // found no record). keysKept tells that the index has the key fields it had.
  virtual void FollowCursorIndex(TRecordBuffer filled);
  virtual void CursorIndexFollowed(bool /*keysKept*/) {}
  // Follows the cursor's index at once when a change the cursor has not met yet moved it (a
  // rollback that took back an index change, say), as the next read would: what the dataset
  // tells of its index between reads is then what it reads.
  void FollowCursorIndexNow();
  TField* GetIndexField(int index);
  void SetIndexField(int index, TField* value);
  int IndexFieldCount() const { return FIndexFieldCount; }
  bool MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive);

  // ---- Filters and searching
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(TFilterOptions options) override;
  void SetOnFilterRecord(const TFilterRecordEvent& handler) override;
  bool FindRecord(bool restart, bool goForward) override;
  bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields) override;

  // ---- Import, export, streams
  void ImportData(TDataCursor* cursor, const std::string& fileName, char delimiter, bool readHeaders,
                  const std::vector<std::string>& fieldNames, const std::string& dateFormat,
                  const std::string& timeFormat, char decimalSeparator);
  void ExportData(TDataCursor* cursor, const std::string& fileName, char delimiter, bool writeHeaders,
                  const std::vector<std::string>& fieldNames, const std::string& dateFormat,
                  const std::string& timeFormat, char decimalSeparator);
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);

  // The lookup filter's expression tree for the key fields and values (owned by the caller);
  // none when a value cannot equal its field (an integer outside the field's range).
  TExpToken* BuildLookupExpression(const std::vector<TField*>& fields, const Variant& values,
                                   TLocateOptions options, bool& impossible);

 protected:
  // ---- What descendants supply
  // A new cursor, open on the table or query; none fails the open. A cursor that is
  // not a query's result set is handed over to the dataset, which frees it.
  virtual TDataCursor* CreateHandle() { return nullptr; }
  virtual void DestroyHandle();
  virtual void DestroyLookupCursor() {}
  virtual TDataCursor* GetLookupCursor(const std::string& keyFields, bool caseInsensitive);
  virtual void PrepareCursor() {}
  virtual void SetFieldDisplayLabels();
  virtual void SetFieldOrigins();

  // ---- TDataSet
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override { return FRecordSize; }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() override { return FHandle != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(std::span<const uint8_t> bookmark) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InitRecord(TRecordBuffer buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalPost() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void InternalHandleException() override;
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  bool GetCanModify() const override { return FCanModify; }
  int GetRecordCount() override;
  int GetRecNo() override;
  bool GetIsIndexField(TField* field) override;
  void CloseBlob(TField* field) override;
  void BlockReadNext() override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  void DoBeforeClose() override;
  void DoOnNewRecord() override;

  // ---- The bridge's own steps
  void AddFieldDefinition(const TFieldDefinition& definition, bool required, int fieldNo);
  void InitBufferPointers();
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  void InitKeyBuffer(uint8_t* buffer);
  TFilter* CreateExprFilter(const std::string& text, TFilterOptions options);
  TFilter* CreateFuncFilter();
  TFilter* CreateLookupFilter(const std::vector<TField*>& fields, const Variant& values, TLocateOptions options,
                              bool& impossible);
  void ActivateFilters();
  void DeactivateFilters();
  void SetFilterHandle(TFilter*& handle, TFilter* value);
  void SetFilterData(const std::string& text, TFilterOptions options);
  bool LocateRecord(const std::string& keyFields, const Variant& keyValues, TLocateOptions options,
                    bool synchronise);
  static bool RecordFilter(intptr_t userData, TDataCursor* cursor, const uint8_t* record, int32_t recordNumber);
  static bool ImportProgress(intptr_t userData, TDataCursor* cursor, uint16_t percent);
  static bool ExportProgress(intptr_t userData, TDataCursor* cursor, uint16_t percent);

  int32_t RecordInfoOffset() const { return FRecordInfoOffset; }
  int32_t BookmarkOffset() const { return FBookmarkOffset; }
  uint8_t* FilterBuffer() const { return FFilterBuffer; }
  void SetFilterBuffer(uint8_t* buffer) { FFilterBuffer = buffer; }

 private:
  int32_t RecordNumberOf(TRecordBuffer buffer) const;
  void SetRecordNumberOf(TRecordBuffer buffer, int32_t recordNumber) const;
  bool StateHasCalcArea() const;
  void ReadCalcField(TField* field, uint8_t* record, void* buffer, bool& hasValue) const;
  // Notes that a value of the record, the browsed one, goes to the caller: done for every field
  // read, so a store and nothing more.
  void NoteValueHandedOut(uint8_t* record) { record[FRecordInfoOffset + ValueHandedOutInfo] = 1; }
  // A record read into the buffer: nothing of it went to the caller yet.
  void ForgetHandedOut(uint8_t* buffer);
  // Raises a status of the cursor; raised is the error the call raised, if it raised, and is
  // raised again with what it names (the server of a lost connection, say).
  void RaiseStatus(uint16_t status, const std::exception_ptr& raised) const;
  int32_t ReadBlobOnce(int fieldNo, std::vector<uint8_t>& data, bool& changedElsewhere);
  void ReleaseBlockBuffer();
  // Gives a record read before the cursor followed its index its bookmark on the index now.
  void TakeBookmarkOnCursorIndex(TRecordBuffer buffer);
  // The record was posted, cancelled or deleted: the streams open on it may read another record
  // in their buffer by now.
  void EndBlobStreamRecords();
  // The buffer of size bytes at buffer is about to be freed or handed back.
  void EndBlobStreamsIn(const uint8_t* buffer, std::size_t size);
  // The cursor closes, or the dataset ends: the streams let go of it all.
  void DetachBlobStreams();

  TDataCursor* FHandle = nullptr;
  std::unique_ptr<TDataCursor> FOwnedHandle;
  TFilter* FExprFilter = nullptr;
  TFilter* FFuncFilter = nullptr;
  uint8_t* FFilterBuffer = nullptr;
  std::array<uint16_t, 16> FIndexFieldNumbers{};
  bool FIndexCaseInsensitive = false;
  bool FCanModify = false;
  uint16_t FKeySize = 0;
  std::vector<uint8_t> FOldRecordBuffer;
  // The failure of an append that stored its record before it failed: the post runs to its end
  // and raises it then, so that the dataset does not stay inserting a row already stored.
  std::exception_ptr FFailureAfterStore;
  std::array<std::vector<uint8_t>, KeyIndexCount> FKeyBuffers;
  uint8_t* FCurrentKeyBuffer = nullptr;
  int32_t FIndexFieldCount = 0;
  // Sizes and offsets are computed in 64 bits and kept in 32, so none wraps near the largest
  // record.
  int32_t FRecordSize = 0;
  int32_t FBookmarkOffset = 0;
  int32_t FRecordInfoOffset = 0;
  int32_t FRecordBufferSize = 0;
  // The cursor's IndexFollowCount the dataset's key information and bookmarks are of.
  uint32_t FFollowedIndexCount = 0;
  int32_t FBlockCapacity = 0;
  int32_t FBlockIndex = 0;
  int32_t FBlockCount = 0;
  int32_t FBlockTotal = 0;
  std::vector<uint8_t> FBlockBuffer;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  int32_t FRemoteReadSize = 1;
  std::vector<std::unique_ptr<uint8_t[]>> FRecordBuffers;
  std::vector<TQORVEXBlobStream*> FBlobStreams;
};
