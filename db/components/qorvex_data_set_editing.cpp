// Editing, BLOB reading, key buffers and ranges, and the current index's description.
#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "db/components/qorvex_blob_stream.h"
#include "db/components/qorvex_data_set.h"
#include "db/components/qorvex_finally.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_session.h"
#include "db/support/errors.h"
#include "db/support/qorvex_engine_error.h"
#include "platform/data/field.h"
#include "platform/io/stream.h"

namespace {

using kestrova::WithRestore;

// The engine version from which a cancel frees only the BLOBs the record holds: 3.11.
constexpr int64_t CancelAllBlobsVersion = 31100;


}  // namespace

// ---- Editing

void TQORVEXDataSet::InternalEdit() {
  // A raised engine error is turned into a status but also kept, so RaiseStatus gets both the code
  // and the original exception.
  uint16_t status = 0;
  std::exception_ptr raised;
  try {
    status = FHandle->GetCurrentRecord(ActiveBuffer(), true);
  } catch (const Exception& error) {
    status = ConvertExceptionToStatus(error);
    raised = std::current_exception();
  }
  if (status != 0) RaiseStatus(status, raised);
  // Taken only after the read succeeded, so a refused edit leaves the previous old-record copy
  // untouched.
  std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), static_cast<std::size_t>(FRecordSize));
}

// Writes the row by state: a modify in dsEdit, an append in dsInsert. An exception that leaves
// here means the row was not stored as far as the dataset knows, and the record stays open.
void TQORVEXDataSet::InternalPost() {
  TDataSet::InternalPost();
  if (State() == dsEdit) {
    FHandle->ModifyRecord(ActiveBuffer(), true, true);
  } else if (State() == dsInsert) {
    try {
      FHandle->AppendRecord(ActiveBuffer(), true);
    } catch (...) {
      // A row stored already, its place not found after (a filter that raised, say): posted
      // again, it would be stored twice, sharing its BLOBs with its copy.
      if (!FHandle->LastAppendStored) throw;
      // Held instead of thrown, so that TDataSet::Post finishes as it does for a stored row; Post
      // throws it once the base call has returned.
      FFailureAfterStore = std::current_exception();
    }
  }
  // Reached only when no exception left the write, so a failed post leaves the streams tied to the
  // record still being edited.
  EndBlobStreamRecords();
}

// A stream made in OnNewRecord needs no word of the record's end: the dataset reads its records
// again afterwards, into the new record's buffer too.
void TQORVEXDataSet::InternalAddRecord(TRecordBuffer buffer, bool) { FHandle->AppendRecord(buffer, true); }

// The engine deletes first and the streams are told after, so a failed delete does not cut them
// off from a row that still exists.
void TQORVEXDataSet::InternalDelete() {
  FHandle->DeleteRecord(ActiveBuffer(), true);
  EndBlobStreamRecords();
}

// The streams leave the record before the engine frees the BLOBs they work on; the other order
// would leave them on freed data.
void TQORVEXDataSet::InternalCancel() {
  EndBlobStreamRecords();
  if (State() == dsEdit) FHandle->CancelRecord();
  // A local engine takes the first branch whatever the version number. A remote one needs 31100 or
  // more: 31099 goes to FreeAllBlobs, which is given no record and so cannot be limited to this
  // one.
  if (FHandle->GetRemoteEngineVersion() >= CancelAllBlobsVersion || !FHandle->GetIsRemote()) {
    uint8_t* record = GetActiveRecBuf();
    if (record != nullptr) FHandle->CancelAllBlobs(record);
  } else {
    FHandle->FreeAllBlobs(false, false);
  }
}

// FFailureAfterStore is cleared on entry and on failure, so an error held by one post can never be
// thrown by a later one.
void TQORVEXDataSet::Post() {
  FFailureAfterStore = nullptr;
  try {
    TDataSet::Post();
  } catch (...) {
    FFailureAfterStore = nullptr;
    throw;
  }
  // The exchange empties the member before the throw. The base call has completed by now, so the
  // caller sees the error while the dataset has already treated the row as posted.
  if (FFailureAfterStore) std::rethrow_exception(std::exchange(FFailureAfterStore, nullptr));
  // A state that is still dsSetKey after the base call means a key was being entered, not a row,
  // so the key buffer is committed.
  if (State() == dsSetKey) PostKeyBuffer(true);
}

// For key entry, cancelling puts back the copy that SetKeyBuffer saved in kiSave.
void TQORVEXDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == dsSetKey) PostKeyBuffer(false);
}

// Both buffers are prepared before the base call, because that call runs the new-record handler
// and the handler's assignments must land on the prepared values.
void TQORVEXDataSet::DoOnNewRecord() {
  if (FCopyOnAppend) {
    // The cursor has to stand on the dataset's current row, as that is the row to be cloned.
    UpdateCursorPos();
    if (FHandle->CloneCurrentRecord(ActiveBuffer()) == 0) {
      std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), static_cast<std::size_t>(FRecordSize));
    } else {
      // A nonzero status means there was nothing usable to clone, so the new record starts from
      // the engine's initial values with a cleared old record.
      FHandle->InitRecord(ActiveBuffer());
      FHandle->ClearRecord(FOldRecordBuffer.data());
    }
  } else {
    FHandle->ClearRecord(FOldRecordBuffer.data());
  }
  TDataSet::DoOnNewRecord();
}

bool TQORVEXDataSet::SuppressAutoIncValues() const { return FHandle != nullptr && FHandle->SuppressAutoIncValues; }

void TQORVEXDataSet::SetSuppressAutoIncValues(bool value) {
  CheckActive();
  FHandle->SetSuppressAutoIncValues(value);
}

// ---- BLOBs

std::unique_ptr<TStream> TQORVEXDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  return std::make_unique<TQORVEXBlobStream>(field, mode);
}

// The list holds plain pointers and owns nothing: the caller of CreateBlobStream owns the stream,
// so a stream must be taken off the list before it is destroyed.
void TQORVEXDataSet::AddBlobStream(TQORVEXBlobStream* stream) { FBlobStreams.push_back(stream); }

void TQORVEXDataSet::RemoveBlobStream(TQORVEXBlobStream* stream) { std::erase(FBlobStreams, stream); }

// The loop walks FBlobStreams itself, so LeaveRecord must not add or remove streams;
// DetachBlobStreams shows the form that allows it.
void TQORVEXDataSet::EndBlobStreamRecords() {
  for (TQORVEXBlobStream* stream : FBlobStreams) stream->LeaveRecord();
}

// Lets go only those streams that work in the given memory. RecordFilter calls it for a record the
// engine has lent for one call.
void TQORVEXDataSet::EndBlobStreamsIn(const uint8_t* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  for (TQORVEXBlobStream* stream : FBlobStreams) {
    if (stream->UsesBuffer(buffer, size)) stream->LeaveBuffer();
  }
}

void TQORVEXDataSet::DetachBlobStreams() {
  std::vector<TQORVEXBlobStream*> streams;
  // The member list is emptied before the walk, so a stream that calls RemoveBlobStream from
  // LeaveDataSet finds nothing to erase and cannot upset the loop.
  streams.swap(FBlobStreams);
  for (TQORVEXBlobStream* stream : streams) stream->LeaveDataSet();
}

void TQORVEXDataSet::CloseBlob(TField* field) {
  // A field number of zero or less has no engine column behind it, so there is no BLOB to free.
  if (FHandle == nullptr || ActiveBuffer() == nullptr || field->FieldNo() <= 0) return;
  FHandle->FreeBlob(field->FieldNo(), ActiveBuffer(), false, false);
}

// One read of the BLOB; changedElsewhere reports 8708, after which the caller refreshes and
// reads again. Every failure is raised, in block-read mode too: a value cut short must never
// pass for the whole one.
int32_t TQORVEXDataSet::ReadBlobOnce(int fieldNo, std::vector<uint8_t>& data, bool& changedElsewhere) {
  changedElsewhere = false;
  // Without an active record the result is 0 bytes and changedElsewhere stays false, so the caller
  // takes it as an empty value and does not retry.
  uint8_t* record = GetActiveRecBuf();
  if (record == nullptr) return 0;
  TFieldDefinition definition;
  FHandle->GetFieldDefinition(fieldNo, definition);
  const std::string fieldName = definition.Name.Get();
  int32_t size = 0;
  uint16_t status = 0;
  try {
    status = FHandle->OpenBlob(fieldNo, record, 0, false, false, size, false);
  } catch (const EQORVEXEngineError& error) {
    // Only this error code is turned into the flag; any other engine error goes on to the caller.
    if (error.ErrorCode == QORVEX_KEYORRECDELETED) {
      changedElsewhere = true;
      return 0;
    }
    throw;
  }
  FHandle->CheckBlobStatus(status, fieldName);
  // An empty BLOB has been opened all the same, so it is freed before returning.
  if (size <= 0) {
    FHandle->FreeBlob(fieldNo, record, false, false);
    return 0;
  }
  // Grows with a quarter to spare and never shrinks: a BLOB of 1000 bytes makes the buffer 1250.
  // The length of the value is therefore the returned count, not data.size().
  if (static_cast<int64_t>(data.size()) < size) data.resize(static_cast<std::size_t>(size) + size / 4);
  int32_t read = 0;
  std::exception_ptr raised;
  // The exception is held so that the BLOB opened above is freed before the error is raised.
  try {
    status = FHandle->GetBlob(fieldNo, record, 0, data.data(), size, read, false);
  } catch (const Exception&) {
    raised = std::current_exception();
  }
  const uint16_t freeStatus = FHandle->FreeBlob(fieldNo, record, false, false);
  if (raised) FHandle->RaiseCaught(raised, fieldName);
  // A read that reports success but falls short, say 600 of 1000 bytes, is made an error here.
  if (status == 0 && read != size) status = QORVEX_OSUNKNOWN;
  // The status of the read comes first; that of the free counts only when the read had none.
  FHandle->CheckBlobStatus(status != 0 ? status : freeStatus, fieldName);
  return read;
}

int32_t TQORVEXDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data) {
  for (int round = 0;; ++round) {
    // Asked before the read and before any Refresh, since it concerns values taken from the row as
    // it was then.
    const bool valuesHandedOut = OtherValuesHandedOut(fieldNo);
    bool changedElsewhere = false;
    const int32_t size = ReadBlobOnce(fieldNo, data, changedElsewhere);
    if (!changedElsewhere) {
      NoteBlobHandedOut(fieldNo);
      return size;
    }
    // Another program changed the record: read it anew, a bounded number of times. When the
    // caller has other values of the record already, the read fails once the record is read
    // anew: the BLOB would belong to another version of the row than those.
    if (round + 1 >= BlobReadRetries) RaiseError(QORVEX_KEYORRECDELETED);
    Refresh();
    if (valuesHandedOut) RaiseError(QORVEX_KEYORRECDELETED);
  }
}

// ---- Key buffers

void TQORVEXDataSet::AllocKeyBuffers() {
  try {
    for (auto& buffer : FKeyBuffers) {
      // Each buffer is a header followed by a record image. Byte 0 of the header tells whether the
      // key is set, and the four bytes from offset 4 hold the number of key fields.
      buffer.assign(static_cast<std::size_t>(KeyBufferHeaderSize + FRecordSize), 0);
      InitKeyBuffer(buffer.data());
    }
  } catch (...) {
    // A failure part way frees every buffer, so either all of them exist or GetKeyBuffer returns
    // null for each.
    FreeKeyBuffers();
    throw;
  }
}

void TQORVEXDataSet::FreeKeyBuffers() {
  for (auto& buffer : FKeyBuffers) buffer.clear();
  FCurrentKeyBuffer = nullptr;
}

void TQORVEXDataSet::InitKeyBuffer(uint8_t* buffer) {
  // Zeroing the header makes the key unset with a field count of 0; ClearRecord then puts the
  // record part into the engine's own empty form.
  std::memset(buffer, 0, static_cast<std::size_t>(KeyBufferHeaderSize + FRecordSize));
  FHandle->ClearRecord(buffer + KeyBufferHeaderSize);
}

// The pointer goes into the vector's storage, so it holds only until the buffers are allocated
// again or freed.
uint8_t* TQORVEXDataSet::GetKeyBuffer(TKeyIndex index) {
  auto& buffer = FKeyBuffers[static_cast<std::size_t>(index)];
  return buffer.empty() ? nullptr : buffer.data();
}

uint8_t* TQORVEXDataSet::SetKeyBuffer(TKeyIndex index, bool clear) {
  CheckBrowseMode();
  FCurrentKeyBuffer = GetKeyBuffer(index);
  // Saved before any clearing, so that Cancel can bring back the whole key, header included.
  std::memcpy(GetKeyBuffer(kiSave), FCurrentKeyBuffer, static_cast<std::size_t>(KeyBufferHeaderSize + FRecordSize));
  if (clear) InitKeyBuffer(FCurrentKeyBuffer);
  SetState(dsSetKey);
  // The flag of the existing key carries over: a key that was set and is posted unchanged stays
  // set, while a cleared one counts as set only after something is assigned.
  SetModified(FCurrentKeyBuffer[0] != 0);
  DataEvent(deDataSetChange, 0);
  return FCurrentKeyBuffer;
}

// Ends key entry. Committing records in byte 0 whether anything was assigned; otherwise the saved
// copy overwrites the buffer.
void TQORVEXDataSet::PostKeyBuffer(bool commit) {
  DataEvent(deCheckBrowseMode, 0);
  if (commit) {
    FCurrentKeyBuffer[0] = Modified() ? 1 : 0;
  } else {
    std::memcpy(FCurrentKeyBuffer, GetKeyBuffer(kiSave), static_cast<std::size_t>(KeyBufferHeaderSize + FRecordSize));
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TQORVEXDataSet::CheckSetKeyMode() {
  if (State() != dsSetKey) DatabaseError(SNotEditing, this);
}

int32_t TQORVEXDataSet::KeyFieldCount() {
  CheckSetKeyMode();
  int32_t count = 0;
  // Copied byte by byte, as the buffer is raw bytes and is not to be read through an int32_t
  // pointer.
  std::memcpy(&count, FCurrentKeyBuffer + 4, sizeof(count));
  return count;
}

void TQORVEXDataSet::SetKeyFieldCount(int32_t value) {
  CheckSetKeyMode();
  std::memcpy(FCurrentKeyBuffer + 4, &value, sizeof(value));
}

// Fills one key buffer from a list of values. The temporary dsSetKey state directs the field
// assignments into FCurrentKeyBuffer, and both are put back even if an assignment fails.
void TQORVEXDataSet::SetKeyFields(TKeyIndex index, const std::vector<Variant>& values) {
  if (FIndexFieldCount == 0) DatabaseError(SNoFieldIndexes, this);
  const TDataSetState saved = SetTempState(dsSetKey);
  uint8_t* savedKey = FCurrentKeyBuffer;
  WithRestore(
      [&] {
        FCurrentKeyBuffer = GetKeyBuffer(index);
        InitKeyBuffer(FCurrentKeyBuffer);
        // Values go to the index fields in order. With three index fields and two values the count
        // becomes 2 and the third field stays cleared; a fourth value would raise in
        // GetIndexField.
        for (std::size_t i = 0; i < values.size(); ++i) GetIndexField(static_cast<int>(i))->AssignValue(values[i]);
        const auto count = static_cast<int32_t>(values.size());
        std::memcpy(FCurrentKeyBuffer + 4, &count, sizeof(count));
        FCurrentKeyBuffer[0] = Modified() ? 1 : 0;
      },
      [&] {
        RestoreState(saved);
        // Outside key entry the pointer returns to its former buffer; during key entry it stays on
        // the one just filled.
        if (saved != dsSetKey) FCurrentKeyBuffer = savedKey;
      });
}

void TQORVEXDataSet::SetLinkRanges(const std::vector<TField*>& masterFields) {
  const TDataSetState saved = SetTempState(dsSetKey);
  WithRestore(
      [&] {
        FCurrentKeyBuffer = GetKeyBuffer(kiRangeStart);
        InitKeyBuffer(FCurrentKeyBuffer);
        // Marked as set at once, without asking Modified, so the range holds even when a master
        // value is null.
        FCurrentKeyBuffer[0] = 1;
        for (std::size_t i = 0; i < masterFields.size(); ++i) {
          GetIndexField(static_cast<int>(i))->Assign(masterFields[i]);
        }
        const auto count = static_cast<int32_t>(masterFields.size());
        std::memcpy(FCurrentKeyBuffer + 4, &count, sizeof(count));
      },
      [&] { RestoreState(saved); });
  // Start and end are the same key, so the range covers just the rows that match the master: a
  // master value of 12 gives a range from 12 to 12.
  std::memcpy(GetKeyBuffer(kiRangeEnd), GetKeyBuffer(kiRangeStart),
              static_cast<std::size_t>(KeyBufferHeaderSize + FRecordSize));
}

// Compares the wanted range with the one last applied, headers included, and returns false without
// touching the cursor when they are equal.
bool TQORVEXDataSet::SetCursorRange() {
  const auto size = static_cast<std::size_t>(KeyBufferHeaderSize + FRecordSize);
  uint8_t* start = GetKeyBuffer(kiRangeStart);
  uint8_t* end = GetKeyBuffer(kiRangeEnd);
  if (std::memcmp(start, GetKeyBuffer(kiCurRangeStart), size) == 0 &&
      std::memcmp(end, GetKeyBuffer(kiCurRangeEnd), size) == 0) {
    return false;
  }
  // Each key gets a whole key area of its own: keys reach the engine's largest key size, so the
  // end key cannot share the start key's area.
  std::array<uint8_t, kestrova::MaxKeySize> startKey{};
  std::array<uint8_t, kestrova::MaxKeySize> endKey{};
  const uint8_t* startData = nullptr;
  const uint8_t* endData = nullptr;
  int32_t startCount = 0;
  int32_t endCount = 0;
  // An end that is not set reaches SetRange as a null key with a count of 0.
  if (start[0] != 0) {
    FHandle->GetKeyValues(start + KeyBufferHeaderSize, startKey.data(), start + KeyBufferHeaderSize);
    startData = startKey.data();
    std::memcpy(&startCount, start + 4, sizeof(startCount));
  }
  if (end[0] != 0) {
    FHandle->GetKeyValues(end + KeyBufferHeaderSize, endKey.data(), end + KeyBufferHeaderSize);
    endData = endKey.data();
    std::memcpy(&endCount, end + 4, sizeof(endCount));
  }
  FHandle->SetRange(true, startData, startCount, endData, endCount);
  // Recorded only after SetRange succeeded, so the current-range buffers keep describing what the
  // cursor really has.
  std::memcpy(GetKeyBuffer(kiCurRangeStart), start, size);
  std::memcpy(GetKeyBuffer(kiCurRangeEnd), end, size);
  DestroyLookupCursor();
  return true;
}

// Returns true only if a range was in force, which lets a caller tell whether the visible rows
// changed.
bool TQORVEXDataSet::ResetCursorRange() {
  if (GetKeyBuffer(kiCurRangeStart)[0] == 0 && GetKeyBuffer(kiCurRangeEnd)[0] == 0) return false;
  FHandle->ResetRange();
  InitKeyBuffer(GetKeyBuffer(kiCurRangeStart));
  InitKeyBuffer(GetKeyBuffer(kiCurRangeEnd));
  DestroyLookupCursor();
  return true;
}

// ---- The current index

uint16_t TQORVEXDataSet::GetIndexInfo() {
  // Cleared first, so the early return for result sets and physical navigation leaves no index
  // fields: GetIndexField then raises for any position.
  FIndexFieldNumbers.fill(0);
  FIndexFieldCount = 0;
  FIndexCaseInsensitive = false;
  FKeySize = 0;
  if (FHandle->IsResultSet || FHandle->GetIsPhysicalNavigation()) return 0;
  const TIndexDefinition& definition = FHandle->IndexDefinition;
  FIndexCaseInsensitive = definition.CaseInsensitive != 0;
  // The count is held to the size of the array, so the loop below cannot write past its end.
  FIndexFieldCount = std::min<int32_t>(definition.KeyFieldCount, static_cast<int32_t>(FIndexFieldNumbers.size()));
  for (int32_t i = 0; i < FIndexFieldCount; ++i) {
    FIndexFieldNumbers[static_cast<std::size_t>(i)] = definition.KeyFields[static_cast<std::size_t>(i)];
  }
  FKeySize = definition.KeySize;
  return FKeySize;
}

uint16_t TQORVEXDataSet::SwitchToIndex(const std::string& indexName) {
  // The range goes while the old index is still current, since its keys are built from that
  // index's fields.
  ResetCursorRange();
  UpdateCursorPos();
  FHandle->SetIndexName(ToShortString(indexName));
  return AdoptCursorIndex();
}

// Clears only the dataset's own note of the range; unlike ResetCursorRange, it does not call the
// cursor.
void TQORVEXDataSet::ForgetCursorRange() {
  InitKeyBuffer(GetKeyBuffer(kiCurRangeStart));
  InitKeyBuffer(GetKeyBuffer(kiCurRangeEnd));
  DestroyLookupCursor();
}

uint16_t TQORVEXDataSet::AdoptCursorIndex() {
  FIndexFieldNumbers.fill(0);
  FIndexFieldCount = 0;
  FKeySize = 0;
  // The record buffers are released before the bookmark size and the buffer offsets change, and
  // are allocated again below with the new layout.
  SetBufListSize(0);
  FFollowedIndexCount = FHandle->IndexFollowCount;
  SetBookmarkSize(FHandle->GetBookmarkSize());
  InitBufferPointers();
  try {
    SetBufListSize(BufferCount() + 1);
  } catch (...) {
    // Without record buffers the dataset cannot stay open, so it is made inactive and its cursor
    // closed before the error goes on.
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
  return GetIndexInfo();
}

TField* TQORVEXDataSet::GetIndexField(int index) {
  if (index < 0 || index >= FIndexFieldCount) DatabaseError(SFieldIndexError, this);
  const int fieldNo = FIndexFieldNumbers[static_cast<std::size_t>(index)];
  TField* field = FieldByNumber(fieldNo);
  // The index may use a column for which the dataset has no field object; the definitions are
  // searched only to name that column in the message.
  if (field == nullptr) {
    std::string name;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      if (FieldDefs().Items(i).FieldNo() == fieldNo) name = FieldDefs().Items(i).Name();
    }
    DatabaseErrorFmt(SIndexFieldMissing, name, this);
  }
  return field;
}

void TQORVEXDataSet::SetIndexField(int index, TField* value) { GetIndexField(index)->Assign(value); }

bool TQORVEXDataSet::GetIsIndexField(TField* field) {
  if (field->FieldKind() != fkData || field->FieldNo() <= 0) return false;
  for (int i = 0; i < FIndexFieldCount; ++i) {
    if (FIndexFieldNumbers[static_cast<std::size_t>(i)] == field->FieldNo()) return true;
  }
  return false;
}

// The fields must be the leading index fields in the same order. For an index on fields 3, 5 and
// 7, the lists 3 and 3, 5 map, but 5 and 5, 3 do not. Case matters only for text fields, and an
// empty list maps.
bool TQORVEXDataSet::MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) {
  for (TField* field : fields) {
    if ((field->DataType() == ftString || field->DataType() == ftFixedChar) &&
        FIndexCaseInsensitive != caseInsensitive) {
      return false;
    }
  }
  if (static_cast<int>(fields.size()) > FIndexFieldCount) return false;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (fields[k]->FieldNo() != FIndexFieldNumbers[k]) return false;
  }
  return true;
}
