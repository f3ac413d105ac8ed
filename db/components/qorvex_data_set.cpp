// Buffers, field definitions, fetching, field data, bookmarks, record numbers and block reading.
#include "db/components/qorvex_data_set.h"
#include "db/components/qorvex_finally.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "db/components/qorvex_blob_stream.h"
#include "db/components/qorvextb.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_session.h"
#include "db/engine/filter.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/base/byte_order.h"
#include "platform/data/application.h"
#include "platform/data/field.h"

using kestrova::WithRestore;

namespace {

// The note of the BLOBs handed out in a record buffer's information: none, a field's number, or
// this, for several.
constexpr uint16_t NoBlobHandedOut = 0;
// The note is two bytes wide and OtherValuesHandedOut compares it with one field number, so for
// lower field numbers this value differs from each of them and counts as another BLOB handed out.
constexpr uint16_t SeveralBlobsHandedOut = 0xFFFF;

}  // namespace

TQORVEXDataSet::TQORVEXDataSet(TComponent* owner) : TDataSet(owner) {}

// The close has to start here: once the TDataSet destructor runs, virtual calls no longer reach
// this class's overrides. Overrides of a descendant are already out of reach at this point.
TQORVEXDataSet::~TQORVEXDataSet() { CloseOnDestroy(); }

// ---- Opening and closing

void TQORVEXDataSet::OpenCursor(bool infoQuery) {
  FHandle = CreateHandle();
  if (FHandle == nullptr) DatabaseError(SHandleError, this);
  // A query's result cursor stays with its statement, so it is not taken over. An empty
  // FOwnedHandle beside a set FHandle is how DestroyHandle later recognises that case.
  if (!FHandle->IsResultSet) FOwnedHandle.reset(FHandle);
  try {
    TDataSet::OpenCursor(infoQuery);
  } catch (...) {
    // A second failure while undoing the open is reported rather than raised, so that the caller
    // gets the error that made the open fail.
    try {
      DestroyHandle();
    } catch (...) {
      kestrova::ReportException(std::current_exception());
    }
    // DestroyHandle returns early for a cursor the dataset does not own and leaves FHandle set.
    // Clearing it here makes IsCursorOpen answer false after a failed open in that case too.
    FHandle = nullptr;
    throw;
  }
}

void TQORVEXDataSet::CloseCursor() {
  // First of all: the streams' buffers, fields and BLOBs go with the close (also the dataset's
  // end, which closes it).
  DetachBlobStreams();
  WithRestore([&] { TDataSet::CloseCursor(); },
              [&] {
                if (FHandle == nullptr) return;
                // DestroyHandle is virtual, and this class's version leaves a statement's cursor
                // in place, so both members are cleared here whatever it did. FHandle points at
                // the object FOwnedHandle frees and must not outlive it.
                WithRestore([&] { DestroyHandle(); }, [&] {
                  FOwnedHandle.reset();
                  FHandle = nullptr;
                });
              });
}

void TQORVEXDataSet::DestroyHandle() {
  if (FHandle == nullptr) return;
  // A query's result cursor belongs to its statement.
  if (FOwnedHandle == nullptr) return;
  // The handle goes with the cursor, so that what a descendant does after this step never
  // reaches the freed cursor.
  WithRestore([&] { FHandle->CloseCursor(true); }, [&] {
    FOwnedHandle.reset();
    FHandle = nullptr;
  });
}

void TQORVEXDataSet::InternalOpen() {
  // The record size, the bookmark size and the bound fields have to be in place before
  // InitBufferPointers, which lays out each record buffer from them.
  FRecordSize = FHandle->RecordBufferSize;
  // GetRecord compares the cursor's count with this one after each read. A difference means that
  // the cursor moved to another index and that key information and bookmarks must be taken anew.
  FFollowedIndexCount = FHandle->IndexFollowCount;
  SetBookmarkSize(FHandle->GetBookmarkSize());
  FCanModify = !FHandle->ReadOnly;
  InternalInitFieldDefs();
  FieldDefs().SetUpdated(true);
  GetIndexInfo();
  if (FieldCount() == 0) CreateFields();
  BindFields(true);
  SetFieldDisplayLabels();
  SetFieldOrigins();
  InitBufferPointers();
  FOldRecordBuffer.assign(static_cast<std::size_t>(FRecordSize), 0);
  AllocKeyBuffers();
  FHandle->ReadAheadCount = FRemoteReadSize;
  FHandle->SetToBegin();
  PrepareCursor();
  // Both filters are built even when Filtered is off, so that switching it on later finds them
  // ready. They come after PrepareCursor, which lets a descendant set up the cursor first.
  if (!Filter().empty()) FExprFilter = CreateExprFilter(Filter(), FilterOptions());
  if (OnFilterRecord()) FFuncFilter = CreateFuncFilter();
  if (Filtered()) ActivateFilters();
}

void TQORVEXDataSet::InternalClose() {
  // The cursor drops its filters when it closes.
  FExprFilter = nullptr;
  FFuncFilter = nullptr;
  ReleaseBlockBuffer();
  FreeKeyBuffers();
  FOldRecordBuffer.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FIndexFieldCount = 0;
  FKeySize = 0;
  FIndexCaseInsensitive = false;
  FCanModify = false;
}

void TQORVEXDataSet::DoBeforeClose() {
  // A pending edit is settled first, while the cursor and the record buffers it needs are still
  // there.
  CheckBrowseMode();
  TDataSet::DoBeforeClose();
}

void TQORVEXDataSet::InternalHandleException() { Application().HandleException(this); }

// Offsets and sizes in 64 bits: near the largest engine record the sum would not fit 16. A
// buffer has room for the bookmark of any index: the cursor may follow its index to one of
// another key size as it reads into the buffer.
void TQORVEXDataSet::InitBufferPointers() {
  // A buffer holds the engine record, the calculated fields, the record information and the
  // bookmark, in that order. With a 100-byte record and 20 bytes of calculated fields, the
  // information starts at 120 and the bookmark at 128.
  const int64_t infoOffset = static_cast<int64_t>(FRecordSize) + CalcFieldsSize();
  const int64_t bookmarkOffset = infoOffset + RecordInfoSize;
  const int64_t total = bookmarkOffset + std::max<int64_t>(BookmarkSize(), kestrova::MaxKeySize);
  if (total > std::numeric_limits<int32_t>::max()) DatabaseError("Record buffer too large", this);
  FRecordInfoOffset = static_cast<int32_t>(infoOffset);
  FBookmarkOffset = static_cast<int32_t>(bookmarkOffset);
  FRecordBufferSize = static_cast<int32_t>(total);
}

// ---- Field definitions

void TQORVEXDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  // Positions count from 1 and are handed on as field numbers. A hidden field is skipped but keeps
  // its number: if the second of three is hidden, the dataset has fields 1 and 3, and the engine
  // calls still match.
  for (int32_t position = 1; position <= FHandle->LogicalFieldCount; ++position) {
    TFieldDefinition definition;
    FHandle->GetFieldDefinition(position, definition);
    if (definition.Hidden != 0) continue;
    AddFieldDefinition(definition, definition.Required != 0, position);
  }
}

void TQORVEXDataSet::AddFieldDefinition(const TFieldDefinition& definition, bool required, int fieldNo) {
  const std::string engineName = definition.Name.Get();
  std::string name = engineName;
  // The suffix is added to the engine's name, not to the last attempt, so three fields called Name
  // become Name, Name_1 and Name_2.
  for (int counter = 1; FieldDefs().IndexOf(name) >= 0; ++counter) {
    name = engineName + "_" + std::to_string(counter);
  }
  int size = 0;
  const TFieldType fieldType = FieldTypeOfDefinition(definition, size);
  const int precision = definition.DataType == dtBCD ? 32 : 0;
  // A field whose type has no counterpart on the platform gets no definition, so the dataset does
  // not show it; the other fields keep their numbers.
  if (fieldType == ftUnknown) return;
  FieldDefs().BeginUpdate();
  WithRestore(
      [&] {
        TFieldDef& fieldDef = FieldDefs().AddFieldDef();
        fieldDef.SetName(name);
        fieldDef.SetFieldNo(fieldNo);
        fieldDef.SetDataType(fieldType);
        fieldDef.SetSize(size);
        fieldDef.SetPrecision(precision);
        fieldDef.SetRequired(required);
        fieldDef.SetInternalCalcField(false);
      },
      [&] { FieldDefs().EndUpdate(); });
}

void TQORVEXDataSet::SetFieldDisplayLabels() {
  // Without a cursor there are no descriptions to read. InternalOpen calls this again, so a
  // setting made while the dataset is closed takes effect at the next open.
  if (!FAutoDisplayLabels || FHandle == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields().Fields(i);
    // Lookup fields and fields calculated by the dataset have no definition in the engine, so
    // asking the cursor for one by their number would make no sense.
    if ((field.FieldKind() != fkData && field.FieldKind() != fkInternalCalc) || field.FieldNo() <= 0) continue;
    TFieldDefinition definition;
    FHandle->GetFieldDefinition(field.FieldNo(), definition);
    const std::string description = definition.Description.Get();
    if (!description.empty()) field.SetDisplayLabel(description);
  }
}

void TQORVEXDataSet::SetAutoDisplayLabels(bool value) {
  if (value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = value;
  SetFieldDisplayLabels();
}

// The platform's fields carry no origin text of their own; the engine keeps it per field.
void TQORVEXDataSet::SetFieldOrigins() {}

// ---- Record buffers

TRecordBuffer TQORVEXDataSet::AllocRecordBuffer() {
  // FRecordBuffers owns the memory, and the base class works with the plain pointer. The new
  // buffer is zeroed, so its handed-out notes start as none.
  FRecordBuffers.push_back(std::make_unique<uint8_t[]>(static_cast<std::size_t>(FRecordBufferSize)));
  return FRecordBuffers.back().get();
}

void TQORVEXDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  // This must precede the erase: a stream open in this buffer gives its BLOB back through the
  // record stored there.
  EndBlobStreamsIn(buffer, static_cast<std::size_t>(FRecordBufferSize));
  std::erase_if(FRecordBuffers, [&](const auto& held) { return held.get() == buffer; });
  buffer = nullptr;
}

int32_t TQORVEXDataSet::RecordNumberOf(TRecordBuffer buffer) const {
  int32_t recordNumber = 0;
  // The information follows a record of any length, so its offset need not be a multiple of four.
  // Copying bytes avoids a misaligned integer access.
  std::memcpy(&recordNumber, buffer + FRecordInfoOffset, sizeof(recordNumber));
  return recordNumber;
}

void TQORVEXDataSet::SetRecordNumberOf(TRecordBuffer buffer, int32_t recordNumber) const {
  std::memcpy(buffer + FRecordInfoOffset, &recordNumber, sizeof(recordNumber));
}

void TQORVEXDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // A record not yet stored has no number, so GetRecNo answers -1 for it. The flag after the
  // number marks it as inserted, which keeps TakeBookmarkOnCursorIndex from asking the cursor for
  // its bookmark.
  SetRecordNumberOf(buffer, -1);
  buffer[FRecordInfoOffset + 4] = bfInserted;
  ForgetHandedOut(buffer);
}

void TQORVEXDataSet::InternalInitRecord(TRecordBuffer buffer) { FHandle->InitRecord(buffer); }

void TQORVEXDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Each calculated field starts with a byte that tells whether it has a value, so zeroing the
  // area makes them all blank to ReadCalcField.
  std::memset(buffer + FRecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

TBookmarkFlag TQORVEXDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[FRecordInfoOffset + 4]);
}

void TQORVEXDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[FRecordInfoOffset + 4] = static_cast<uint8_t>(flag);
}

void TQORVEXDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + FBookmarkOffset, static_cast<std::size_t>(BookmarkSize()));
}

void TQORVEXDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + FBookmarkOffset, data, static_cast<std::size_t>(BookmarkSize()));
}

// ---- Fetching

void TQORVEXDataSet::RaiseStatus(uint16_t status, const std::exception_ptr& raised) const {
  if (raised) FHandle->RaiseCaught(raised);
  FHandle->CheckStatus(status, {});
  // A status that the cursor does not raise is still an error here.
  if (status != 0) RaiseError(status);
}

// Reads one record relative to the cursor and completes the buffer around it: number, flag,
// handed-out notes, calculated fields and bookmark. These are written after a successful read, so
// at either end of the table or on an error the information area keeps what it held.
TGetResult TQORVEXDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (FHandle == nullptr) return grError;
  uint16_t status = 0;
  std::exception_ptr raised;
  try {
    switch (mode) {
      case gmCurrent:
        status = FHandle->GetCurrentRecord(buffer, false);
        break;
      case gmNext:
        status = FHandle->GetNextRecord(buffer);
        break;
      case gmPrior:
        status = FHandle->GetPriorRecord(buffer);
        break;
    }
  } catch (const Exception& error) {
    // Turning the error into a status lets both ways of failing share the path below, including
    // the check for a followed index. The exception is kept so that RaiseStatus can raise it again
    // in full.
    status = ConvertExceptionToStatus(error);
    raised = std::current_exception();
  }
  if (FHandle->IndexFollowCount != FFollowedIndexCount) [[unlikely]] {
    // This runs before the results are sorted out because the cursor may have moved to another
    // index even when it found no record. The buffer just filled is passed so that it is left out;
    // its bookmark is written further down.
    FollowCursorIndex(status == 0 ? buffer : nullptr);
  }
  if (status == QORVEX_BOF) return grBOF;
  if (status == QORVEX_EOF) return grEOF;
  if (status != 0) {
    // Without doCheck the caller learns of the failure from grError alone and nothing is raised.
    if (doCheck) RaiseStatus(status, raised);
    return grError;
  }
  SetRecordNumberOf(buffer, FHandle->GetRecordNumber());
  buffer[FRecordInfoOffset + 4] = bfCurrent;
  ForgetHandedOut(buffer);
  GetCalcFields(buffer);
  FHandle->GetBookmark(buffer + FBookmarkOffset);
  return grOK;
}

bool TQORVEXDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // An inserted row is not in the table yet, so there is nothing to read again for it. For a
  // stored one, UpdateCursorPos first brings the cursor to the active record.
  if (FHandle == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return FHandle->GetCurrentRecord(buffer, false) == 0;
}

void TQORVEXDataSet::InternalFirst() { FHandle->SetToBegin(); }
void TQORVEXDataSet::InternalLast() { FHandle->SetToEnd(); }
void TQORVEXDataSet::InternalRefresh() { FHandle->Refresh(); }

int TQORVEXDataSet::GetNextRecords() {
  if (FHandle == nullptr) return TDataSet::GetNextRecords();
  const int32_t saved = FHandle->ReadAheadCount;
  // For this one batch the cursor reads ahead as many records as the dataset has buffers, and at
  // least one. The user's RemoteReadSize setting is put back afterwards.
  FHandle->ReadAheadCount = std::max(1, BufferCount());
  int result = 0;
  WithRestore([&] { result = TDataSet::GetNextRecords(); }, [&] { FHandle->ReadAheadCount = saved; });
  return result;
}

int TQORVEXDataSet::GetPriorRecords() {
  if (FHandle == nullptr) return TDataSet::GetPriorRecords();
  const int32_t saved = FHandle->ReadAheadCount;
  FHandle->ReadAheadCount = std::max(1, BufferCount());
  int result = 0;
  WithRestore([&] { result = TDataSet::GetPriorRecords(); }, [&] { FHandle->ReadAheadCount = saved; });
  return result;
}

int TQORVEXDataSet::GetRecordCount() {
  CheckActive();
  return FHandle != nullptr ? FHandle->GetRecordCount() : 0;
}

int TQORVEXDataSet::GetRecNo() {
  CheckActive();
  // While calculated fields are worked out, the record in question is the one in the calculation
  // buffer, which need not be the active one.
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr) return -1;
  return RecordNumberOf(buffer);
}

void TQORVEXDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // Asking for the current number moves nothing and raises no scroll events.
  if (value == RecNo()) return;
  DoBeforeScroll();
  FHandle->SetToRecordNumber(value);
  Resync(TResyncMode{rmCenter});
  DoAfterScroll();
}

bool TQORVEXDataSet::IsSequenced() {
  if (FHandle == nullptr || FHandle->FiltersActive) return false;
  return !(FHandle->IsResultSet && FHandle->IsSourceTable);
}

int TQORVEXDataSet::Translate(const char* source, char* destination, bool) {
  const std::size_t length = std::strlen(source);
  // The two texts may overlap, hence memmove. The terminator is copied too but not counted: "abc"
  // moves four bytes and returns 3.
  if (destination != source) std::memmove(destination, source, length + 1);
  return static_cast<int>(length);
}

void TQORVEXDataSet::FlushBuffers() {
  CheckActive();
  // The engine's own buffers are written out for an exclusively opened table outside a
  // transaction; the operating system's buffers are flushed in either case.
  if (FHandle->Exclusive && !FHandle->TransactionInProgress()) FHandle->FlushBuffers(true, false, false, false, false);
  FHandle->FlushOSBuffers();
}

TOptimizeLevel TQORVEXDataSet::FilterOptimizeLevel() {
  CheckActive();
  const TOptimizeLevel level = FHandle->GetFilterOptimizeLevel();
  return level == olPartial || level == olFull ? level : olNone;
}

void TQORVEXDataSet::SetRemoteReadSize(int32_t value) {
  // A size below 1 is ignored and the old one stays. A new size reaches an open cursor at once;
  // otherwise InternalOpen passes it on.
  if (value < 1 || value == FRemoteReadSize) return;
  FRemoteReadSize = value;
  if (FHandle != nullptr) FHandle->ReadAheadCount = value;
}

// ---- Bookmarks

void TQORVEXDataSet::InternalGotoBookmark(std::span<const uint8_t> bookmark) {
  // The cursor refuses a bookmark of another index: the dataset's bookmarks are the cursor's.
  FHandle->SetToBookmark(bookmark, false, false);
}

void TQORVEXDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  // Remembering the count separates two kinds of refusal. If it is unchanged after the failure,
  // the bookmark itself is at fault and the error goes on; if it changed, the bookmark belongs to
  // the former index and can be renewed.
  const uint32_t followed = FHandle->IndexFollowCount;
  try {
    InternalGotoBookmark({buffer + FBookmarkOffset, static_cast<std::size_t>(BookmarkSize())});
  } catch (const Exception&) {
    // The cursor refuses the bookmark of the index it followed away from as it went there.
    if (FHandle->IndexFollowCount == followed) throw;
    FollowCursorIndex(nullptr);
    // FollowCursorIndex renews the bookmarks of the ring's records, but this buffer need not be
    // one of them. A second refusal after that is raised to the caller.
    TakeBookmarkOnCursorIndex(buffer);
    InternalGotoBookmark({buffer + FBookmarkOffset, static_cast<std::size_t>(BookmarkSize())});
  }
}

void TQORVEXDataSet::TakeBookmarkOnCursorIndex(TRecordBuffer buffer) {
  if (GetBookmarkFlag(buffer) != bfCurrent) return;
  // A record being edited is found by the values it has in the table.
  const bool edited = State() == dsEdit && buffer == ActiveBuffer() && !FOldRecordBuffer.empty();
  FHandle->GetRecordBookmark(edited ? FOldRecordBuffer.data() : buffer, buffer + FBookmarkOffset);
}

void TQORVEXDataSet::FollowCursorIndex(TRecordBuffer filled) {
  // Taken before the rest, so that if the cursor moves to yet another index during these steps,
  // the counts differ again and the next read follows it once more.
  FFollowedIndexCount = FHandle->IndexFollowCount;
  // GetIndexInfo overwrites these members, so the old key is copied first for the comparison at
  // the end.
  const std::array<uint16_t, 16> fieldNumbers = FIndexFieldNumbers;
  const int32_t fieldCount = FIndexFieldCount;
  const bool caseInsensitive = FIndexCaseInsensitive;
  // The bookmark size may change without new buffers, because InitBufferPointers reserved room for
  // the largest key and the bookmark's offset does not depend on its size.
  SetBookmarkSize(FHandle->GetBookmarkSize());
  GetIndexInfo();
  // The cursor cancels its range when it falls back to another index.
  if (!FHandle->RangeActive) ForgetCursorRange();
  for (int i = 0; i < BufferRecordCount(); ++i) {
    if (Buffers(i) != filled) TakeBookmarkOnCursorIndex(Buffers(i));
  }
  CursorIndexFollowed(fieldNumbers == FIndexFieldNumbers && fieldCount == FIndexFieldCount &&
                      caseInsensitive == FIndexCaseInsensitive);
}

void TQORVEXDataSet::FollowCursorIndexNow() {
  if (!Active() || FHandle == nullptr) return;
  FHandle->CheckForCursorChanges();
  if (FHandle->IndexFollowCount != FFollowedIndexCount) FollowCursorIndex(nullptr);
}

int TQORVEXDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  if (bookmark1.empty() && bookmark2.empty()) return 0;
  // An empty bookmark sorts after one that is not empty, and two empty ones are equal. The
  // cursor's result 2 is passed on as 0.
  if (bookmark2.empty()) return -1;
  if (bookmark1.empty()) return 1;
  const int32_t result = FHandle->CompareBookmarks(bookmark1, bookmark2);
  return result == 2 ? 0 : result;
}

bool TQORVEXDataSet::BookmarkValid(const TBookmark& bookmark) {
  // A bookmark of another index is no valid one, like a bookmark of a record that is gone.
  if (FHandle == nullptr || bookmark.size() != static_cast<std::size_t>(FHandle->GetBookmarkSize())) return false;
  // The test below moves the cursor to the bookmark, away from the active record. The dataset is
  // told beforehand, so that it does not rely on the old position later.
  CursorPosChanged();
  return FHandle->SetToBookmark(bookmark, false, false);
}

// ---- Field data

uint8_t* TQORVEXDataSet::GetActiveRecBuf() {
  // Field reads and writes go through this choice, so one field can show its edited, old, key,
  // filter or block value depending on the state. None means there is no record, and GetFieldData
  // then reports a blank.
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsSetKey:
      // The engine record in a key buffer starts after its header, so field offsets work as in any
      // other record.
      return FCurrentKeyBuffer != nullptr ? FCurrentKeyBuffer + KeyBufferHeaderSize : nullptr;
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return FFilterBuffer;
    case dsOldValue:
      return FOldRecordBuffer.empty() ? nullptr : FOldRecordBuffer.data();
    case dsBlockRead:
      if (FBlockBuffer.empty() || FBlockCount == 0) return nullptr;
      // Block records lie one after another without information or calculated areas: with 100-byte
      // records, index 2 starts at byte 200.
      return FBlockBuffer.data() + static_cast<std::size_t>(FBlockIndex) * static_cast<std::size_t>(FRecordSize);
    default:
      return nullptr;
  }
}

// Values read while a record is worked on (its calculated fields, a filter, an edit) are not the
// caller's view of a record read: only browsing hands a record's values out, and only the ring's
// buffers carry the notes.
bool TQORVEXDataSet::OtherValuesHandedOut(int blobFieldNo) {
  if (State() != dsBrowse || IsEmpty()) return false;
  const uint8_t* info = ActiveBuffer() + FRecordInfoOffset;
  const auto blobs = kestrova::GetLittleEndian<uint16_t>(info + BlobHandedOutInfo);
  // With field 3 noted, a question for field 3 gives false and one for field 5 gives true. Any
  // value that is not a BLOB gives true at once.
  return info[ValueHandedOutInfo] != 0 || (blobs != NoBlobHandedOut && blobs != blobFieldNo);
}

void TQORVEXDataSet::NoteBlobHandedOut(int blobFieldNo) {
  if (State() != dsBrowse || IsEmpty()) return;
  uint8_t* note = ActiveBuffer() + FRecordInfoOffset + BlobHandedOutInfo;
  const auto blobs = kestrova::GetLittleEndian<uint16_t>(note);
  if (blobs == blobFieldNo) return;
  // Reading field 3 notes 3, and reading it again changes nothing. Reading field 5 next stores the
  // mark for several, which stays until the buffer is refilled.
  const bool first = blobs == NoBlobHandedOut && blobFieldNo > 0;
  kestrova::PutLittleEndian<uint16_t>(note, first ? static_cast<uint16_t>(blobFieldNo) : SeveralBlobsHandedOut);
}

void TQORVEXDataSet::ForgetHandedOut(uint8_t* buffer) {
  buffer[FRecordInfoOffset + ValueHandedOutInfo] = 0;
  kestrova::PutLittleEndian<uint16_t>(buffer + FRecordInfoOffset + BlobHandedOutInfo, NoBlobHandedOut);
}

// Only the ring's buffers carry the calculated area: the filter buffer, the old record, a key
// buffer and a block record are bare engine records.
bool TQORVEXDataSet::StateHasCalcArea() const {
  // A block read counts as having the area although its records are bare, because GetFieldData
  // then takes calculated values from the temporary buffer that BlockReadNext fills.
  switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsBlockRead:
    case dsNewValue:
      return true;
    default:
      return false;
  }
}

void TQORVEXDataSet::ReadCalcField(TField* field, uint8_t* record, void* buffer, bool& hasValue) const {
  // A value byte comes first and the data follows: with a 100-byte record and a field offset of 9,
  // the byte is at 109 and the data starts at 110. A null buffer asks just whether there is a
  // value.
  const uint8_t* place = record + FRecordSize + field->Offset();
  hasValue = *place != 0;
  if (hasValue && buffer != nullptr) std::memcpy(buffer, place + 1, static_cast<std::size_t>(field->DataSize()));
}

bool TQORVEXDataSet::GetFieldData(int fieldNo, void* buffer) {
  uint8_t* record = GetActiveRecBuf();
  if (record == nullptr) return false;
  // The check of the state is needed beyond its meaning: key, filter, old and block records end
  // with the engine record, so a note written there would land outside them.
  if (State() == dsBrowse) NoteValueHandedOut(record);
  bool isBlank = true;
  FHandle->GetField(fieldNo, record, buffer, isBlank);
  return !isBlank;
}

bool TQORVEXDataSet::GetFieldData(TField* field, void* buffer) {
  if (field->FieldNo() > 0) {
    if (field->DataType() != ftVarBytes || buffer == nullptr) return GetFieldData(field->FieldNo(), buffer);
    // The engine keeps variable bytes raw at their declared length; the field wants a length.
    std::vector<uint8_t> raw(static_cast<std::size_t>(field->Size()) + 1, 0);
    if (!GetFieldData(field->FieldNo(), raw.data())) return false;
    // The length reported is the declared size, not that of the text last stored. A field of size
    // 10 yields the length 10 and ten bytes, so the caller's buffer needs 12.
    const auto length = static_cast<uint16_t>(field->Size());
    std::memcpy(buffer, &length, sizeof(length));
    std::memcpy(static_cast<uint8_t*>(buffer) + 2, raw.data(), length);
    return true;
  }
  if (!StateHasCalcArea()) return false;
  uint8_t* record = State() == dsBlockRead ? TempBuffer() : GetActiveRecBuf();
  if (record == nullptr) return false;
  if (State() == dsBrowse) NoteValueHandedOut(record);
  bool hasValue = false;
  ReadCalcField(field, record, buffer, hasValue);
  return hasValue;
}

bool TQORVEXDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
  return TDataSet::GetFieldData(field, buffer, nativeFormat);
}

void TQORVEXDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
  TDataSet::SetFieldData(field, buffer, nativeFormat);
}

void TQORVEXDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError(SNotEditing, this);
  }
  if (state == dsSetKey) {
    // When no index fields are known, any engine field may take part in the key. Otherwise the
    // field must be among the index's fields; a calculated field is refused in both cases.
    bool inIndex = field->FieldNo() > 0 && FIndexFieldCount == 0;
    for (int i = 0; i < FIndexFieldCount && field->FieldNo() > 0; ++i) {
      if (FIndexFieldNumbers[static_cast<std::size_t>(i)] == field->FieldNo()) inIndex = true;
    }
    if (!inIndex) DatabaseErrorFmt(SNotIndexField, field->DisplayName(), this);
  }
  uint8_t* record = GetActiveRecBuf();
  if (field->FieldNo() <= 0) {
    // A bare engine record has no calculated area to write into.
    if (record == nullptr || !StateHasCalcArea()) DatabaseError(SNotEditing, this);
    uint8_t* place = record + FRecordSize + field->Offset();
    // A null buffer clears the value byte and leaves the old data behind it, which ReadCalcField
    // then ignores.
    place[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(place + 1, buffer, static_cast<std::size_t>(field->DataSize()));
  } else {
    if (state == dsCalcFields) DatabaseError(SNotEditing, this);
    // A read-only field may still be given a value to search or filter by, since neither changes
    // the stored row.
    if (field->ReadOnly() && state != dsSetKey && state != dsFilter) {
      DatabaseErrorFmt(SFieldReadOnly, field->DisplayName(), this);
    }
    if (record == nullptr) DatabaseError(SNotEditing, this);
    // Validation comes before PutField, so a value it rejects by raising leaves the record as it
    // was.
    field->Validate(buffer);
    if (field->FieldKind() != fkInternalCalc) {
      if (field->DataType() == ftVarBytes && buffer != nullptr) {
        std::vector<uint8_t> raw(static_cast<std::size_t>(field->Size()) + 1, 0);
        uint16_t length = 0;
        std::memcpy(&length, buffer, sizeof(length));
        // The length comes from the caller and is cut to the declared size. For size 10, a length
        // of 14 copies ten bytes, and a length of 3 copies three and leaves the rest zero.
        length = std::min<uint16_t>(length, static_cast<uint16_t>(field->Size()));
        std::memcpy(raw.data(), static_cast<const uint8_t*>(buffer) + 2, length);
        FHandle->PutField(field->FieldNo(), record, raw.data(), false, false);
      } else {
        FHandle->PutField(field->FieldNo(), record, buffer, false, false);
      }
    }
  }
  // Values set while calculating, filtering or supplying a new value announce no field change.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(deFieldChange, FieldEventInfo(field));
  }
}

Variant TQORVEXDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  return TDataSet::GetStateFieldValue(state, field);
}

void TQORVEXDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  if (state == dsOldValue) DatabaseErrorFmt(SFieldReadOnly, field->DisplayName(), this);
  TDataSet::SetStateFieldValue(state, field, value);
}

// ---- Block read

void TQORVEXDataSet::ReleaseBlockBuffer() {
  // Streams may have opened BLOBs in a block record, so they let go before the memory is cleared.
  EndBlobStreamsIn(FBlockBuffer.data(), FBlockBuffer.size());
  FBlockBuffer.clear();
  FBlockBuffer.shrink_to_fit();
  FBlockCapacity = 0;
  FBlockIndex = 0;
  FBlockCount = 0;
  FBlockTotal = 0;
}

void TQORVEXDataSet::SetBlockReadSize(int value) {
  if (value == BlockReadSize()) return;
  if (value < 1) {
    TDataSet::SetBlockReadSize(0);
    ReleaseBlockBuffer();
    return;
  }
  // At the end of the data, or when the dataset has two or more buffers, the request is dropped
  // and the block size stays as it was.
  if (Eof() || BufferCount() >= 2) return;
  ReleaseBlockBuffer();
  UpdateCursorPos();
  // The first block starts at the current record.
  FHandle->GetPriorRecord(nullptr);
  const int64_t recordSize = std::max<int64_t>(FRecordSize, 1);
  int64_t bytes = value == std::numeric_limits<int32_t>::max() ? DefaultBlockBytes
                                                             : static_cast<int64_t>(value) * recordSize;
  // Sized in 64 bits and capped, but always room for one whole record.
  bytes = std::max(std::min(bytes, MaxBlockBytes), recordSize);
  // For 100-byte records, a value of 500 gives 50,000 bytes and 500 records, while the largest
  // integer gives 65,536 bytes and 655 records. A record above the cap still gets a block of one.
  const int64_t capacity = bytes / recordSize;
  FBlockBuffer.assign(static_cast<std::size_t>(capacity * recordSize), 0);
  FBlockCapacity = static_cast<int32_t>(capacity);
  // Index and count both at capacity look like a full block read to its end, which makes the
  // BlockReadNext call below fetch the first block.
  FBlockIndex = FBlockCapacity;
  FBlockCount = FBlockCapacity;
  FBlockTotal = 0;
  // This has to come before BlockReadNext, because GetActiveRecBuf hands out block records in the
  // block read state alone.
  TDataSet::SetBlockReadSize(value);
  BlockReadNext();
}

void TQORVEXDataSet::BlockReadNext() {
  if (FBlockIndex < FBlockCount - 1) {
    ++FBlockIndex;
  } else {
    // A block that came back short was the last one, so the cursor is not asked again. If the
    // table ends exactly with a full block, the next read returns no records and ends the same
    // way.
    if (FBlockCount < FBlockCapacity) {
      Last();
      return;
    }
    int32_t count = FBlockCapacity;
    const uint16_t status = FHandle->ReadRecordBlock(count, FBlockBuffer.data());
    // Reaching the end of the table is no error here: the records read before it still count and
    // are handed out.
    if (status != 0 && status != QORVEX_EOF) RaiseStatus(status, nullptr);
    // The count indexes the block buffer from here on, so it is kept within the records the buffer
    // can hold.
    count = std::clamp(count, 0, FBlockCapacity);
    FBlockCount = count;
    if (count == 0) {
      Last();
      return;
    }
    FBlockTotal += count;
    FBlockIndex = 0;
  }
  if (CalcFieldsSize() != 0 && TempBuffer() != nullptr) {
    // The calculated fields read the block's record through the temporary buffer.
    std::memcpy(TempBuffer(), GetActiveRecBuf(), static_cast<std::size_t>(FRecordSize));
    GetCalcFields(TempBuffer());
  }
  DataEvent(deDataSetScroll, -1);
}
