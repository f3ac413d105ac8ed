#include "db/components/qorvex_blob_stream.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>

#include "db/components/qorvex_data_set.h"
#include "db/components/qorvex_stream_position.h"
#include "db/components/qorvextb.h"
#include "db/engine/data_cursor.h"
#include "db/support/errors.h"
#include "platform/base/byte_order.h"
#include "platform/base/exceptions.h"
#include "platform/data/application.h"
#include "platform/data/blob_field.h"

namespace {

// Read and read-write, as the engine's BLOB open takes them.
constexpr uint8_t EngineReadMode = 1;
constexpr uint8_t EngineReadWriteMode = 2;

TBlobField* BlobFieldOf(TField* field) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (blob == nullptr) throw EInvalidCast("Invalid class typecast");
  return blob;
}

TQORVEXDataSet* DataSetOf(TField* field) {
  auto* dataSet = dynamic_cast<TQORVEXDataSet*>(field->DataSet());
  if (dataSet == nullptr) throw EInvalidCast("Invalid class typecast");
  return dataSet;
}

bool StateKeepsBlobsApart(TDataSetState state) { return state == dsFilter || state == dsOldValue; }

}  // namespace

// The engine's status of a BLOB call; an exception becomes its code as the status would carry it.
template <typename TCall>
TQORVEXBlobStream::TCallStatus TQORVEXBlobStream::StatusOf(TCall call) {
  try {
    return {call(), nullptr};
  } catch (const std::exception& error) {
    return {ConvertExceptionToStatus(error), std::current_exception()};
  }
}

TQORVEXBlobStream::TQORVEXBlobStream(TField* field, TBlobStreamMode mode)
    : FField(BlobFieldOf(field)),
      FDataSet(DataSetOf(field)),
      FFieldNo(field->FieldNo()),
      FFieldName(field->FieldName()),
      FMode(mode) {
  Open(mode);
  // A stream that opened nothing never reaches its dataset again.
  if (FOpened) {
    FDataSet->AddBlobStream(this);
  } else {
    FDataSet = nullptr;
  }
}

TQORVEXBlobStream::~TQORVEXBlobStream() {
  if (FClosed) return;
  try {
    Close();
  } catch (...) {
    kestrova::ReportException(std::current_exception());
  }
}

void TQORVEXBlobStream::Open(TBlobStreamMode mode) {
  bool retryAllowed = true;
  for (;;) {
    FRecordBuffer = FDataSet->GetActiveRecBuf();
    if (FRecordBuffer == nullptr) return;
    // A BLOB this record buffer already wrote is open there.
    if (!StateKeepsBlobsApart(FDataSet->State()) && FField->Modified()) {
      NoteOpenBlob();
      if (mode == bmWrite) Truncate();
      return;
    }
    uint8_t openMode = EngineReadMode;
    if (mode != bmRead) {
      if (FField->ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, FField->DisplayName(), FDataSet);
      if (FDataSet->State() != dsEdit && FDataSet->State() != dsInsert) DatabaseError(SNotEditing, FDataSet);
      openMode = EngineReadWriteMode;
    }
    TDataCursor* cursor = FDataSet->Handle();
    int32_t size = 0;
    const TCallStatus status =
        StatusOf([&] { return cursor->OpenBlob(FFieldNo, FRecordBuffer, openMode, false, false, size, false); });
    // Another program changed the record since it was read: read it again, once. When the
    // caller has other values of the record already, the BLOB read again would belong to another
    // version of the row than those: the dataset reads the record again for the caller's next
    // look, and the open fails.
    if (openMode == EngineReadMode && status.Code == QORVEX_KEYORRECDELETED && retryAllowed) {
      retryAllowed = false;
      const bool valuesHandedOut = FDataSet->OtherValuesHandedOut(FFieldNo);
      FDataSet->Refresh();
      if (!valuesHandedOut) continue;
    }
    CheckStatus(status);
    FHoldsUse = true;
    if (openMode == EngineReadMode) FDataSet->NoteBlobHandedOut(FFieldNo);
    NoteOpenBlob();
    if (mode == bmWrite) Truncate();
    return;
  }
}

void TQORVEXBlobStream::NoteOpenBlob() {
  TFieldDefinition definition;
  FDataSet->Handle()->GetFieldDefinition(FFieldNo, definition);
  // After the field's null byte.
  FReferenceOffset = definition.Offset + 1;
  FReference = kestrova::GetLittleEndian<int32_t>(FRecordBuffer + FReferenceOffset);
  FTableName = FDataSet->Handle()->TableName;
  FOpened = true;
}

bool TQORVEXBlobStream::RecordNamesBlob() const {
  // A record read again names its blocks, and one begun since its own BLOBs (an open BLOB's
  // reference, a handle, is never given to another while it is open); a buffer left as it was
  // when its record ended may still name the BLOB, so the dataset's word decides first.
  return FDataSet != nullptr && !FRecordEnded && FReference < 0 &&
         kestrova::GetLittleEndian<int32_t>(FRecordBuffer + FReferenceOffset) == FReference;
}

void TQORVEXBlobStream::CheckRecordNamesBlob() const {
  if (!RecordNamesBlob()) CheckStatus(QORVEX_INVALIDBLOBHANDLE);
}

void TQORVEXBlobStream::CheckWritable() const {
  // The BLOB was opened to be read: a change through it would belong to no post of its record.
  if (FMode == bmRead) DatabaseErrorFmt(SBlobStreamReadOnly, FFieldName, FDataSet);
}

bool TQORVEXBlobStream::UsesBuffer(const uint8_t* buffer, std::size_t size) const {
  return FRecordBuffer != nullptr && std::less_equal<const uint8_t*>()(buffer, FRecordBuffer) &&
         std::less<const uint8_t*>()(FRecordBuffer, buffer + size);
}

void TQORVEXBlobStream::LeaveBuffer() {
  // While the buffer lives the stream's use goes back through it, so that the last use puts the
  // stored reference back in place of the handle.
  if (FHoldsUse && RecordNamesBlob()) {
    TDataCursor* cursor = FDataSet->Handle();
    StatusOf([&] { return cursor->FreeBlob(FFieldNo, FRecordBuffer, false, false); });
    FHoldsUse = false;
  }
  FRecordEnded = true;
}

void TQORVEXBlobStream::LeaveDataSet() {
  FDataSet = nullptr;
  FField = nullptr;
  FRecordBuffer = nullptr;
  FRecordEnded = true;
}

void TQORVEXBlobStream::ReleaseBlobOfEndedRecord() {
  TDataCursor* cursor = FDataSet->Handle();
  if (!FHoldsUse || cursor == nullptr) return;
  // The stream's use is given back through a record of its own that names the BLOB: the post or
  // cancel freed it already (the status says so), or it stays open for another holder.
  std::vector<uint8_t> record(cursor->RecordBufferSize, 0);
  kestrova::PutLittleEndian<int32_t>(record.data() + FReferenceOffset, FReference);
  StatusOf([&] { return cursor->FreeBlob(FFieldNo, record.data(), false, false); });
  FHoldsUse = false;
}

void TQORVEXBlobStream::CheckStatus(uint16_t status) const { CheckStatus(TCallStatus{status, nullptr}); }

void TQORVEXBlobStream::CheckStatus(const TCallStatus& status) const {
  if (status.Code == 0) return;
  // A dataset closed since holds no cursor to name the table.
  if (FDataSet == nullptr || FDataSet->Handle() == nullptr) {
    if (status.Raised) std::rethrow_exception(status.Raised);
    RaiseError(status.Code, {}, {}, {}, FTableName, FFieldName);
  }
  if (status.Raised) FDataSet->Handle()->RaiseCaught(status.Raised, FFieldName);
  FDataSet->Handle()->CheckBlobStatus(status.Code, FFieldName);
}

void TQORVEXBlobStream::Close() {
  if (FClosed) return;
  FClosed = true;
  // Never opened, or the cursor closed: nothing of the dataset is touched.
  TQORVEXDataSet* dataSet = FDataSet;
  if (dataSet == nullptr) return;
  dataSet->RemoveBlobStream(this);
  if (!RecordNamesBlob()) {
    ReleaseBlobOfEndedRecord();
    FDataSet = nullptr;
    return;
  }
  // The record holds one use of a BLOB it changed, until its post or cancel: the first stream
  // that changes it hands its own use over. Any other use the stream took is given back, also
  // when the field was marked by another stream meanwhile (one sharing this BLOB, or one of
  // another record buffer), which would otherwise leave it open until the cursor closes.
  const bool handsUseOver = FModified && !FField->Modified() && !StateKeepsBlobsApart(dataSet->State());
  if (FModified) FField->SetModified(true);
  if (FHoldsUse && !handsUseOver) {
    TDataCursor* cursor = dataSet->Handle();
    FHoldsUse = false;
    CheckStatus(StatusOf([&] { return cursor->FreeBlob(FFieldNo, FRecordBuffer, false, false); }));
  }
  FDataSet = nullptr;
  if (FModified) {
    // The controls learn of the new value; their failure is shown, never passed on.
    try {
      dataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(static_cast<TField*>(FField)));
    } catch (const std::exception& error) {
      Application().HandleException(dataSet, error);
    }
  }
}

std::int64_t TQORVEXBlobStream::Read(void* buffer, std::int64_t count) {
  if (!FOpened || count <= 0) return 0;
  CheckRecordNamesBlob();
  TDataCursor* cursor = FDataSet->Handle();
  const auto length = static_cast<int32_t>(std::min(count, kestrova::MaxEnginePosition - FPosition));
  int32_t read = 0;
  const TCallStatus status = StatusOf(
      [&] { return cursor->GetBlob(FFieldNo, FRecordBuffer, FPosition, buffer, length, read, false); });
  if (status.Code == 0 || status.Code == QORVEX_ENDOFBLOB) {
    FPosition += read;
  } else if (status.Code != QORVEX_INVALIDBLOBOFFSET) {
    CheckStatus(status);
  }
  return read;
}

std::int64_t TQORVEXBlobStream::Write(const void* buffer, std::int64_t count) {
  if (!FOpened) return 0;
  CheckWritable();
  if (count <= 0) return 0;
  CheckRecordNamesBlob();
  TDataCursor* cursor = FDataSet->Handle();
  if (count > kestrova::MaxEnginePosition - FPosition) CheckStatus(QORVEX_INVALIDBLOBLEN);
  const auto length = static_cast<int32_t>(count);
  CheckStatus(StatusOf([&] { return cursor->PutBlob(FFieldNo, FRecordBuffer, FPosition, buffer, length, false); }));
  FPosition += length;
  FModified = true;
  return length;
}

std::int64_t TQORVEXBlobStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int32_t size = origin == soEnd ? GetBlobSize() : 0;
  const std::optional<int32_t> position = kestrova::EngineSeekPosition(FPosition, size, offset, origin);
  if (!position) CheckStatus(QORVEX_INVALIDBLOBOFFSET);
  FPosition = *position;
  return FPosition;
}

void TQORVEXBlobStream::Truncate() {
  if (!FOpened) return;
  CheckWritable();
  CheckRecordNamesBlob();
  TDataCursor* cursor = FDataSet->Handle();
  CheckStatus(StatusOf([&] { return cursor->TruncateBlob(FFieldNo, FRecordBuffer, FPosition, false); }));
  FModified = true;
}

int32_t TQORVEXBlobStream::GetBlobSize() {
  if (!FOpened) return 0;
  CheckRecordNamesBlob();
  TDataCursor* cursor = FDataSet->Handle();
  int32_t size = 0;
  CheckStatus(StatusOf([&] { return cursor->GetBlobSize(FFieldNo, FRecordBuffer, size, false); }));
  return size;
}
