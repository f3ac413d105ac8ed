// TDataSet, the base of every dataset (the engine's dataset components and the memory tables):
// states, the ring of record buffers that descendants fill through GetRecord, positioning,
// opening and closing, navigation, editing, calculated and lookup fields, bookmarks, filters,
// block reading and the data events sent to data sources and their links. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/def_collection.h"
#include "platform/base/enum_set.h"
#include "platform/data/update_status.h"
#include "platform/base/exceptions.h"
#include "platform/data/field_def.h"
#include "platform/data/fields.h"
#include "platform/data/variant.h"

class TDataLink;
class TDataSet;
class TDataSource;
class TField;
class TStream;

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

// What a data event tells the dataset's links; `info` of DataEvent carries the field for
// deFieldChange and deFocusControl, the scroll distance for deDataSetScroll, else 0.
enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange,
};

// How a BLOB stream opens its field's value; bmWrite starts from an empty value.
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// Where a record buffer stands: on a record, or (for a new record) at the beginning or the end
// of the data, or inserted before the record its bookmark names.
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
// What GetRecord is asked to fetch, and what it answers.
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };

enum TResyncOption { rmExact, rmCenter };
using TResyncMode = kestrova::EnumSet<TResyncOption>;
enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = kestrova::EnumSet<TLocateOption>;
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = kestrova::EnumSet<TFilterOption>;

// What an error event decides about a failed edit, post or delete.
enum TDataAction { daFail, daAbort, daRetry };


// A record buffer: BufferCount + 1 of them are allocated by the descendant's AllocRecordBuffer,
// and only the descendant knows their layout.
using TRecordBuffer = std::uint8_t*;
// The bytes of a bookmark (BookmarkSize of them); empty stands for no bookmark.
using TBookmark = std::vector<std::uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

// The next name of a ";"-separated field list, trimmed, starting at `pos`; `pos` moves past the
// separator. Call while pos < fields.size().
std::string ExtractFieldName(std::string_view fields, std::size_t& pos);

// The dataset class. A descendant supplies the records through the protected virtual operations
// below (each says what it must do); the public operations call them in a fixed order.
//
// Destruction: a C++ destructor runs with its own class's overrides only, so this base cannot
// close a derived dataset. Every class derived from TDataSet that overrides any operation
// therefore calls CloseOnDestroy() as the first statement of its destructor. The base
// destructor stops the program with a message when it finds the dataset still open or still
// holding record buffers, so a class that forgets fails on its first test.
class TDataSet : public TComponent, public TDefsOwner {
 public:
  // Links and data sources reach the ring and the data-source list.
  friend class TDataLink;
  friend class TDataSource;

  explicit TDataSet(TComponent* owner);
  // Detaches every field and data source; fields the dataset owns are freed afterwards by the
  // component tree, and fields owned elsewhere live on without a dataset.
  ~TDataSet() override;

  // ---- State and life cycle
  TDataSetState State() const { return FState; }
  // Open: any state but inactive and opening.
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  // Opening: BeforeOpen, OpenCursor (InternalOpen, the ring filled from the cursor's position),
  // browse, AfterOpen, AfterScroll when not empty; a failure closes the cursor again and is
  // raised. Closing: BeforeClose, inactive, CloseCursor (InternalClose), AfterClose; the
  // events are skipped while the component is destroyed. While loading, only stored for Loaded.
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // "Cannot perform this operation on a closed dataset" / "... on an open dataset".
  virtual void CheckActive() const;
  virtual void CheckInactive() const;
  // Switches to a temporary state and returns the state to restore; always paired. While a
  // temporary state lasts, data events reach no link, and Modified starts False; RestoreState
  // gives back the outer state's Modified.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);

  // ---- Fields
  TFields& Fields() { return *FFields; }
  const TFields& Fields() const { return *FFields; }
  TFieldDefs& FieldDefs() { return *FFieldDefs; }
  // "Field '%s' not found" for an unknown name.
  TField& FieldByName(std::string_view name) const { return FFields->FieldByName(name); }
  TField* FindField(std::string_view name) const { return FFields->FindField(name); }
  TField* FieldByNumber(int fieldNo) const { return FFields->FieldByNumber(fieldNo); }
  int FieldCount() const { return FFields->Count(); }
  // Appends the fields named by the ";"-separated list, in its order; an unknown name raises
  // "Field '%s' not found".
  void GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const;
  // One field's value, or for a ";"-separated list a variant array of the values.
  Variant FieldValues(std::string_view fieldNames) const;
  void SetFieldValues(std::string_view fieldNames, const Variant& value);
  // The fields were made from FieldDefs at open (and go at close).
  bool DefaultFields() const { return FDefaultFields; }
  // Builds default fields from FieldDefs (types without a field class raise), skipping hidden
  // columns; the fields are owned by the dataset and marked as default fields.
  void CreateFields();
  // Frees the default fields and detaches nothing else.
  void DestroyFields();
  // A field of the current index (descendants with indexes answer).
  bool IsIndexField(TField* field) { return GetIsIndexField(field); }

  // ---- Field data
  // Field data in the native buffer format of the field's type. `buffer` may be null to ask
  // only whether the field has a value. The base holds no records: no field has a value.
  virtual bool GetFieldData(TField* field, void* buffer);
  // With nativeFormat false the value travels in the field's own form and DataConvert turns it
  // into the native one; the native buffer then has DataSize + 4 bytes of room.
  virtual bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
  // By field number; the base knows none.
  virtual bool GetFieldData(int fieldNo, void* buffer);
  // Where the dataset keeps the field's value in the native buffer format, for a read that
  // copies nothing: `bytes` (none for a null value) and `size`, the bytes readable there, valid
  // until the dataset's next operation. False where it cannot hand the value so (the base never
  // can); the caller then reads through GetFieldData.
  virtual bool GetFieldDataInPlace(TField* field, const std::uint8_t*& bytes, int& size);
  // The bytes of the active record that the descendant published for fields to read in place
  // (PublishInPlaceRow): given only while browsing on the buffer it was published with.
  const std::uint8_t* InPlaceRow() const {
    return FInPlaceBuffer != nullptr && FState == dsBrowse && FActiveRecord < FRecordCount &&
                   FBuffers[static_cast<std::size_t>(FActiveRecord)] == FInPlaceBuffer
               ? FInPlaceRow
               : nullptr;
  }
  // The layout of the published row: field slots lie where InPlaceSlot says while it is the same.
  std::uint64_t InPlaceLayout() const { return FInPlaceLayout; }
  // Where a field's slot lies in a published row of the current layout: a presence byte at
  // `offset` (0: null; a text's may give its length, text_slot_state.h), then `size` bytes of the
  // value in the native buffer format. The base has no published rows.
  virtual bool InPlaceSlot(const TField& field, int& offset, int& size);
  // Stores a value (null for a null value). A dataset that stores values calls the field's
  // Validate with the buffer first and sends deFieldChange afterwards. The base stores nothing.
  virtual void SetFieldData(TField* field, const void* buffer);
  virtual void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
  // Converts between a field's own form and the dataset's native form; the base copies
  // DataSize bytes unchanged.
  virtual void DataConvert(TField* field, const void* source, void* destination, bool toNative);
  // A stream over the BLOB field's value. The base holds no BLOB values and raises.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // The field's value as the state would show it (old, current or new value): the base
  // switches to that state for the read.
  virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
  // Copies the active record into `buffer`; the base has no record to give (False).
  virtual bool GetCurrentRecord(TRecordBuffer buffer);
  // Copies a text between the dataset's and the caller's character set; the base copies it
  // unchanged (with its terminating zero) and answers its length.
  virtual int Translate(const char* source, char* destination, bool toOem);
  // The active record's update status; the base keeps none.
  virtual TUpdateStatus UpdateStatus();

  // ---- Navigation
  void First();
  void Last();
  // MoveBy(1), or BlockReadNext while block reading.
  void Next();
  void Prior();
  // Moves up to `distance` records (negative: backwards) and answers how far it got; sets Eof
  // or Bof when the end is reached.
  int MoveBy(int distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  // BeforeRefresh, CheckBrowseMode, UpdateCursorPos, InternalRefresh, Resync, AfterRefresh.
  void Refresh();
  // Refills the ring around the cursor's record. With rmExact the record must still be there
  // ("Record not found" otherwise); without it the next or prior record will do, and an empty
  // result clears the ring. rmCenter puts the record in the middle of the ring, else at the
  // active record's place.
  virtual void Resync(TResyncMode mode);
  // 1-based record number and record count; -1 where the dataset cannot tell.
  int RecNo() { return GetRecNo(); }
  // Moves to the record of that number; the base cannot.
  virtual void SetRecNo(int value);
  int RecordCount() { return GetRecordCount(); }
  // True where record numbers are exact positions (no filter in the way).
  virtual bool IsSequenced();

  // ---- Editing
  // An empty dataset inserts instead. BeforeEdit, InternalEdit (through CheckOperation with
  // OnEditError), calculated fields, edit state, AfterEdit.
  void Edit();
  // A new record before the current one / at the end: BeforeInsert, BeforeScroll,
  // InternalInsert, insert state, OnNewRecord, AfterInsert, AfterScroll. Append's new buffer
  // carries the bookmark flag bfEOF; Insert's carries the current record's bookmark.
  void Insert();
  void Append();
  // BeforePost, InternalPost (through CheckOperation with OnPostError), browse, Resync,
  // AfterPost. Outside the edit states "Dataset not in edit or insert mode".
  virtual void Post();
  // BeforeCancel, InternalCancel, browse, Resync, AfterCancel (and the scroll events for a
  // new record); nothing outside edit and insert.
  virtual void Cancel();
  // BeforeDelete, BeforeScroll, InternalDelete (through CheckOperation with OnDeleteError),
  // Resync, AfterDelete, AfterScroll. A new record is cancelled instead; an empty dataset raises
  // "Cannot perform this operation on an empty dataset".
  void Delete();
  // A new record with these field values (in field order; Null clears) is added through
  // InternalAddRecord in one step: BeforeInsert, BeforeScroll, OnNewRecord, BeforePost,
  // InternalAddRecord (with OnPostError), AfterPost, AfterScroll. The cursor ends on it.
  void InsertRecord(const std::vector<Variant>& values);
  void AppendRecord(const std::vector<Variant>& values);
  // Assigns the values to the first fields in order (AssignValue).
  void SetFields(const std::vector<Variant>& values);
  void ClearFields();
  // Posts a modified record and cancels an unmodified one (a key being set is posted).
  void CheckBrowseMode() {
    // Browsing with no data source to tell: nothing to post or cancel, no one to ask.
    if (FState == dsBrowse && FDataSources.empty()) {
      CheckActive();
    } else {
      CheckBrowseModeFully();
    }
  }
  // Asks the links to write their pending values (deUpdateRecord).
  void UpdateRecord();
  bool Modified() const { return FModified; }
  bool CanModify() const { return GetCanModify(); }
  // Raises "Field '%s' must have a value" (with the field's display name) for the first
  // required data field that is null; the base post checks this.
  void CheckRequiredFields();

  // ---- Bookmarks
  int BookmarkSize() const { return FBookmarkSize; }
  // The active record's bookmark; empty on an empty dataset or a new record.
  TBookmark GetBookmark();
  TBookmark Bookmark() { return GetBookmark(); }
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  // Moves to the record (an empty bookmark does nothing): CheckBrowseMode, BeforeScroll,
  // InternalGotoBookmark, Resync exact and centred, AfterScroll.
  void GotoBookmark(const TBookmark& bookmark);
  // The base knows no bookmark: not valid, and every two compare equal.
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);

  // ---- Calculated fields
  bool AutoCalcFields() const { return FAutoCalcFields; }
  // Also recalculate while a record is edited, after each change of a data field.
  void SetAutoCalcFields(bool value) { FAutoCalcFields = value; }

  // ---- Filters and searching
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return FFiltered; }
  // The base stores the values; descendants apply them.
  virtual void SetFiltered(bool value);
  virtual void SetFilterText(const std::string& text);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions options);
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& handler);
  // FindRecord(restart, forward); descendants search with the filter applied and set Found.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  virtual bool FindRecord(bool restart, bool goForward);
  bool Found() const { return FFound; }
  // The base finds nothing: False and Null.
  virtual bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
  virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                         const std::string& resultFields);

  // ---- Block read
  int BlockReadSize() const { return FBlockReadSize; }
  // Above 0: the block-read state (the dataset must be open), in which no data event reaches a
  // link and Next calls BlockReadNext; 0 ends it.
  virtual void SetBlockReadSize(int value);

  // ---- Data events and links
  // Sent to the dataset and its data sources. The base handles a field change first: the record
  // counts as modified (data and internally calculated fields), calculated fields are
  // recalculated (with AutoCalcFields, for a data field outside the set-key state) and the
  // field's OnChange runs. While controls are disabled or a temporary state lasts, nothing
  // reaches the data sources. The check-browse-mode event of CheckBrowseMode and the scroll
  // event of MoveBy concern the data sources only: they are sent while one is attached.
  virtual void DataEvent(TDataEvent event, std::intptr_t info);
  // Nested; EnableControls of the outermost sends the state change and a dataset change (a
  // layout change when the layout changed meanwhile) that were held back.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  // The data source this dataset follows (a master), or none.
  TDataSource* DataSource() { return GetDataSource(); }
  // Whether following `dataSource` would make this dataset its own master: the chain of
  // masters from that source reaches this dataset.
  bool IsLinkedTo(TDataSource* dataSource);
  // Fills the lists with the master's link fields and the matching fields of this dataset; the
  // base has no master and leaves them alone.
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);

  // ---- Events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  // Told of an EDatabaseError of the operation; the action fails (raise it again, the default),
  // aborts (raise a silent EAbort instead) or retries the operation.
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // ---- TDefsOwner
  // Open: InternalInitFieldDefs; closed: OpenCursor(true) and CloseCursor around it.
  void InitFieldDefs() override;
  std::string DefsOwnerName() const override { return Name(); }

 protected:
  // ---- What descendants supply. The base versions of the record operations raise: a dataset
  // that opens must override them.
  //
  // A zeroed buffer for one record (with whatever the descendant keeps beside it: calculated
  // fields, record number, bookmark flag and bookmark); and its release (set to null).
  virtual TRecordBuffer AllocRecordBuffer();
  virtual void FreeRecordBuffer(TRecordBuffer& buffer);
  // Fills `buffer` with the cursor's record (gmCurrent), or moves the cursor to the next or prior
  // record and fills it. Answers grOK, grBOF / grEOF at either end, or grError (raising first
  // when doCheck asks for it). A filled buffer carries bookmark flag bfCurrent and its bookmark,
  // and its calculated fields (GetCalcFields).
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck);
  // A browse step of a one-record ring that no data source follows: a descendant that can move
  // its cursor to the next record and fill the active buffer with it in place, as GetRecord
  // would fill the spare one, does so and answers true. False (the base's answer, and at the
  // end of the data) must leave cursor and buffer as they were: the ring's own step follows.
  virtual bool RefillNextInPlace(TRecordBuffer activeBuffer);
  virtual int GetRecordSize();
  // Requires: the cursor is before the first record when InternalOpen returns. InternalOpen
  // updates FieldDefs, makes default fields when DefaultFields() (CreateFields), sets
  // BookmarkSize and calls BindFields(true); InternalClose undoes it (BindFields(false), default
  // fields destroyed).
  virtual void InternalOpen();
  virtual void InternalClose();
  // Fills FieldDefs from the source; the base has no source.
  virtual void InternalInitFieldDefs();
  // True from a successful InternalOpen to InternalClose.
  virtual bool IsCursorOpen();
  // Positions the cursor before the first / after the last record.
  virtual void InternalFirst();
  virtual void InternalLast();
  // Positions the cursor on the buffer's record / the bookmark's record. A new record's buffer
  // with flag bfInserted carries the bookmark of the record it is inserted before. The bookmark
  // comes with its size: one a caller kept may be of another size than BookmarkSize now (taken
  // before the order changed, or on another dataset), and is refused without reading past it.
  virtual void InternalSetToRecord(TRecordBuffer buffer);
  virtual void InternalGotoBookmark(std::span<const std::uint8_t> bookmark);
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data);
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data);
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer);
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag);
  // A new record's buffer: InternalInitRecord, ClearCalcFields, flag bfInserted.
  virtual void InitRecord(TRecordBuffer buffer);
  // Empties the record part of a buffer; the base does nothing.
  virtual void InternalInitRecord(TRecordBuffer buffer);
  // Empties the calculated fields of a buffer; the base does nothing.
  virtual void ClearCalcFields(TRecordBuffer buffer);
  // The editing steps; each runs after UpdateCursorPos, so the cursor stands on the active
  // record, or for a new record where its buffer's flag says (before the record its bookmark
  // names, before the first for bfBOF, after the last for bfEOF). A step that stores a record
  // leaves the cursor on it, and InternalDelete on the record that followed the deleted one:
  // the Resync that comes next shows that record.
  // InternalAddRecord stores `buffer` as a new record (at the end when appending).
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual void InternalDelete();
  // Stores the active buffer: the edited record, or a new one in the insert state. The base only
  // checks the required fields; descendants call it first.
  virtual void InternalPost();
  // May lock the record and keep its old values (for OldValue).
  virtual void InternalEdit();
  virtual void InternalInsert();
  // Releases what the edit or the new record held.
  virtual void InternalCancel();
  // Rereads the data from its source; the base does nothing.
  virtual void InternalRefresh();
  // Hands the exception being handled to the application object.
  virtual void InternalHandleException();
  // The steps of opening and closing. OpenCursor(true) only reads the field definitions
  // (InternalInitFieldDefs); OpenCursor(false) runs InternalOpen and fills the ring.
  // CloseCursor ends block reading, releases the BLOB fields, frees the ring, runs
  // InternalClose and frees default fields that InternalClose left.
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual bool GetCanModify() const { return true; }
  virtual int GetRecordCount();
  virtual int GetRecNo();
  virtual bool GetIsIndexField(TField* field);
  virtual TDataSource* GetDataSource();
  // Releases what a written BLOB field holds in the record; the base holds nothing.
  virtual void CloseBlob(TField* field);
  // Computes the calculated fields of `buffer` (the calculation buffer meanwhile): outside the
  // internal-calculation state the calculated area is cleared and each lookup field asks its
  // LookupDataSet->Lookup; then OnCalcFields.
  virtual void CalculateFields(TRecordBuffer buffer);
  // While block reading, Next calls this; the base moves one record.
  virtual void BlockReadNext();
  // Fill the ring after its last / before its first record while there is room; answer how
  // many records came.
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  virtual bool GetNextRecord();
  virtual bool GetPriorRecord();
  virtual void ClearBuffers();

  // The event steps; each calls its event when one is set.
  virtual void DoAfterCancel();
  virtual void DoAfterClose();
  virtual void DoAfterDelete();
  virtual void DoAfterEdit();
  virtual void DoAfterInsert();
  virtual void DoAfterOpen();
  virtual void DoAfterPost();
  virtual void DoAfterRefresh();
  virtual void DoAfterScroll();
  virtual void DoBeforeCancel();
  virtual void DoBeforeClose();
  virtual void DoBeforeDelete();
  virtual void DoBeforeEdit();
  virtual void DoBeforeInsert();
  virtual void DoBeforeOpen();
  virtual void DoBeforePost();
  virtual void DoBeforeRefresh();
  virtual void DoBeforeScroll();
  virtual void DoOnCalcFields();
  virtual void DoOnNewRecord();

  // Applies a streamed Active once loading ends.
  void Loaded() override;

  // ---- For descendants
  // Closes the dataset through the overrides of the class whose destructor calls it, then
  // detaches the data sources. Never throws: a failure goes to the application object.
  void CloseOnDestroy() noexcept;
  // A state change resets Modified and sends deUpdateState.
  void SetState(TDataSetState state);
  void SetModified(bool value) { FModified = value; }
  void SetFound(bool value) { FFound = value; }
  void SetBookmarkSize(int size) { FBookmarkSize = size; }
  // Data fields take their FieldNo from FieldDefs ("Field '%s' not found" when a persistent
  // field has no definition); calculated and lookup fields get FieldNo -1 and an Offset in the
  // calculated area, each one has-value byte followed by DataSize bytes; lookup fields must be
  // complete, and their lookup dataset is opened. Unbinding sets FieldNo 0.
  void BindFields(bool binding);
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  // Publishes the bytes of `buffer`'s record for reads in place, laid out as `layout` (never 0)
  // names; the descendant withdraws them before the buffer is freed or while its fields must
  // read another record.
  void PublishInPlaceRow(TRecordBuffer buffer, const std::uint8_t* row, std::uint64_t layout) {
    FInPlaceBuffer = buffer;
    FInPlaceRow = row;
    FInPlaceLayout = layout;
  }
  void WithdrawInPlaceRow() {
    FInPlaceBuffer = nullptr;
    FInPlaceRow = nullptr;
  }
  // Whether GetCalcFields computes anything for a record.
  bool HasCalculatedFields() const { return FCalcFieldsSize != 0 || FInternalCalcFields; }
  // GetCalcFields: in the calculated-fields state, CalculateFields(buffer), when the dataset
  // has calculated, lookup or internally calculated fields.
  void GetCalcFields(TRecordBuffer buffer) {
    if (HasCalculatedFields()) CalculateInTempState(buffer);
  }
  // Moves the cursor to the active record when it may be elsewhere (InternalSetToRecord, or
  // InternalFirst / InternalLast for a new record at either end).
  void UpdateCursorPos();
  // Forgets where the cursor is; the next UpdateCursorPos positions it again.
  void CursorPosChanged() { FCurrentRecord = -1; }
  // Repositions the cursor on ring entry `index` unless it is there already.
  void SetCurrentRecord(int index) {
    if (FCurrentRecord != index) PlaceCursor(index);
  }
  // The ring: BufferCount buffers for records plus one spare.
  // None while the ring is not allocated (closed, or between the two steps of a rebuild).
  TRecordBuffer ActiveBuffer() const { return BufferAt(FActiveRecord); }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  // The first buffer that holds no record.
  TRecordBuffer TempBuffer() const { return BufferAt(FRecordCount); }
  TRecordBuffer Buffers(int index) const { return FBuffers.at(static_cast<std::size_t>(index)); }
  int BufferCount() const { return FBufferCount; }
  int BufferRecordCount() const { return FRecordCount; }
  int ActiveRecord() const { return FActiveRecord; }
  int CurrentRecord() const { return FCurrentRecord; }
  // Rebuilds the ring after the record size changed: SetBufListSize(0) frees every buffer, and
  // SetBufListSize(BufferCount() + 1) allocates them again (a Resync then refills them).
  void SetBufListSize(int size);
  // Frees what written BLOB fields hold (CloseBlob) and clears their modified flags.
  void FreeFieldBuffers();
  // Runs the operation after UpdateCursorPos; an EDatabaseError goes to the error event, whose
  // action fails, aborts or retries.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
  // Raises "Cannot modify a read-only dataset" when CanModify is False.
  void CheckCanModify() const;
  // Recomputes how many buffers the links need and resizes the ring (open datasets only).
  void UpdateBufferCount();
  // Raises "<operation> is not supported by this dataset".
  [[noreturn]] void NotSupported(const char* operation) const;

 private:
  void DoInternalOpen();
  void BeginInsertAppend();
  void EndInsertAppend();
  void RestoreAfterFailedNewRecord() noexcept;
  void AddRecord(const std::vector<Variant>& values, bool append);
  // Moves the ring's entry curIndex to newIndex, the entries between shifting by one.
  void MoveBuffer(int curIndex, int newIndex) {
    if (curIndex - newIndex == 1 || newIndex - curIndex == 1) {
      std::swap(FBuffers[static_cast<std::size_t>(curIndex)], FBuffers[static_cast<std::size_t>(newIndex)]);
    } else if (curIndex != newIndex) {
      RotateBuffers(curIndex, newIndex);
    }
  }
  void RotateBuffers(int curIndex, int newIndex);
  void CheckBrowseModeFully();
  // MoveBy(1) while browsing with no data source attached.
  int StepForward();
  // CheckActive's error, out of line so that the checks stay short where they are inlined.
  [[noreturn, gnu::noinline]] void RaiseClosed() const;
  // StepForward's step through the ring, and what a step that raised still tells (out of line).
  [[gnu::noinline]] int StepThroughRing();
  [[gnu::noinline]] void AfterStepFailed() noexcept;
  void PlaceCursor(int index);
  void CalculateInTempState(TRecordBuffer buffer);
  // A data event that only data sources act on: none attached, nothing to send.
  void SourceEvent(TDataEvent event, std::intptr_t info) {
    if (!FDataSources.empty()) DataEvent(event, info);
  }
  void ActivateBuffers();
  void SetBufferCount(int value);
  void AdjustFirstRecord(int delta);
  bool BookmarkAvailable();
  void CalcLookupValue(TField& field);
  void ValidateLookupInfo(TField& field);
  void AddDataSource(TDataSource* dataSource);
  void RemoveDataSource(TDataSource* dataSource);
  template <class F>
  void ForEachLink(F&& f) const;
  TRecordBuffer BufferAt(int index) const {
    return index >= 0 && index < static_cast<int>(FBuffers.size()) ? FBuffers[static_cast<std::size_t>(index)]
                                                                   : nullptr;
  }

  TDataSetState FState = dsInactive;
  bool FModified = false;
  std::unique_ptr<TFields> FFields;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  std::vector<TDataSource*> FDataSources;
  // The ring: FBuffers has FBufferCount + 1 entries while open; entries 0 .. FRecordCount - 1
  // hold records in cursor order; FCurrentRecord is the entry the descendant's cursor is on
  // (-1: unknown).
  std::vector<TRecordBuffer> FBuffers;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;
  TRecordBuffer FInPlaceBuffer = nullptr;
  const std::uint8_t* FInPlaceRow = nullptr;
  std::uint64_t FInPlaceLayout = 0;
  int FBookmarkSize = 0;
  int FCalcFieldsSize = 0;
  int FBlockReadSize = 0;
  int FDisableCount = 0;
  int FTempStateCount = 0;
  std::vector<bool> FTempModified;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  bool FBOF = true;
  bool FEOF = true;
  bool FFound = false;
  bool FFiltered = false;
  bool FDefaultFields = false;
  bool FAutoCalcFields = true;
  bool FStreamedActive = false;
  bool FInternalOpenComplete = false;
  bool FInternalCalcFields = false;
  std::string FFilterText;
  TFilterOptions FFilterOptions;
  TFilterRecordEvent FOnFilterRecord;
};

// The data-event info of a field.
inline std::intptr_t FieldEventInfo(TField* field) {
  return reinterpret_cast<std::intptr_t>(field);
}
