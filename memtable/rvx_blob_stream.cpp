#include "memtable/rvx_blob_stream.h"

#include <cstdint>
#include <exception>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "platform/base/exceptions.h"
#include "platform/data/application.h"
#include "platform/data/blob_field.h"

namespace {

TBlobField* CheckedBlobField(TField* field) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (blob == nullptr) throw EInvalidCast("Invalid class typecast");
  return blob;
}

TrvxCustomMemTable* CheckedMemTable(TBlobField* field) {
  auto* table = dynamic_cast<TrvxCustomMemTable*>(field->DataSet());
  if (table == nullptr) throw EInvalidCast("Invalid class typecast");
  return table;
}

// The field's slot in the record when the store keeps the field out of line; none otherwise,
// so that a value is never read from or written to a slot laid out for something else.
uint8_t* VarLengthSlot(TrvxCommon& store, PrvxRecord record, const TField& field) {
  if (record == nullptr || (store.GetFieldFlags(field.FieldNo()) & kestrova::rvxFieldVarLength) == 0)
    return nullptr;
  return store.GetFieldPointer(record, field);
}

}  // namespace

TrvxBlobStream::TrvxBlobStream(TField* field, TBlobStreamMode mode)
    : FField(CheckedBlobField(field)),
      FMode(mode),
      FFieldNo(field->FieldNo()),
      FFieldName(field->FieldName()),
      FDataSet(CheckedMemTable(FField)) {
  TrvxCommon& store = FDataSet->GetCommon();
  TrvxCommon::TLockGuard hold(store);
  if (mode != bmRead) {
    if (!FDataSet->IgnoreReadOnly() && FField->ReadOnly())
      DatabaseError("Field " + FField->DisplayName() + " is read only", FDataSet);
    if (FDataSet->State() != dsEdit && FDataSet->State() != dsInsert)
      DatabaseError("Dataset is not in edit mode.", FDataSet);
  }
  FWorkRecord = FDataSet->GetActiveRecord();
  if (FWorkRecord != nullptr) {
    FWorkSlot = VarLengthSlot(store, FWorkRecord, *FField);
    FOnOverrideRecord = FWorkRecord == FDataSet->GetOverrideRecord();
  }
  if (mode == bmWrite) {
    Truncate();
  } else {
    ReadBlobData();
  }
  if (mode == bmRead) {
    // A reading stream is a copy of the value from here on: its bytes are never stored, so it
    // needs the record no more, whatever becomes of it.
    FWorkRecord = nullptr;
    FWorkSlot = nullptr;
    FRecordLeft = true;
  } else if (FWorkRecord != nullptr) {
    FDataSet->AddBlobStream(this);
    FListed = true;
  }
}

TrvxBlobStream::~TrvxBlobStream() {
  if (!FListed) return;
  TrvxCustomMemTable* table = FDataSet;
  TBlobField* field = FField;
  bool announce = false;
  try {
    if (FModified) {
      WriteBlobData();
      field->SetModified(true);
      if (FFieldNo >= 1 && FFieldNo <= table->GetCommon().FieldCount())
        table->GetCommon().SetModifiedFlag(FFieldNo - 1, true);
      announce = true;
    }
  } catch (...) {
    // A handler that ended the record took the table's list of the stream with it.
    if (FListed) table->RemoveBlobStream(this);
    Application().HandleException(FRecordLeft ? nullptr : table);
    return;
  }
  // Off the table's list before anyone hears of the change: whatever a listener does to the
  // record, this stream is done with it.
  if (FListed) table->RemoveBlobStream(this);
  FListed = false;
  if (!announce || FRecordLeft) return;
  try {
    table->DataEvent(deFieldChange, FieldEventInfo(field));
  } catch (...) {
    Application().HandleException(table);
  }
}

void TrvxBlobStream::RaiseRecordGone() const {
  throw EMemTableError("BLOB stream of field " + FFieldName + " no longer has its record");
}

void TrvxBlobStream::LeaveRecord() noexcept {
  FRecordLeft = true;
  FListed = false;
  FWorkRecord = nullptr;
  FWorkSlot = nullptr;
  FOnOverrideRecord = false;
  FField = nullptr;
  FDataSet = nullptr;
}

void TrvxBlobStream::StoreInRecord() {
  if (FRecordLeft || !FModified) return;
  WriteBlobData();
  if (FRecordLeft) return;
  FField->SetModified(true);
  if (FFieldNo >= 1 && FFieldNo <= FDataSet->GetCommon().FieldCount())
    FDataSet->GetCommon().SetModifiedFlag(FFieldNo - 1, true);
  // Stored: only a later write has anything left to store.
  FModified = false;
  // Announced as the stream's end would announce it: the record counts as changed.
  TrvxCustomMemTable* table = FDataSet;
  try {
    table->DataEvent(deFieldChange, FieldEventInfo(FField));
  } catch (...) {
    Application().HandleException(table);
  }
}

std::int64_t TrvxBlobStream::Write(const void* buffer, std::int64_t count) {
  if (FMode != bmRead && FRecordLeft) RaiseRecordGone();
  const std::int64_t written = TMemoryStream::Write(buffer, count);
  if (FMode != bmRead) FModified = true;
  return written;
}

void TrvxBlobStream::ReleaseWorkBlock() {
  if (FWorkSlot == nullptr) return;
  kestrova::VarLengthFree(kestrova::GetVarLengthBlock(FWorkSlot));
  kestrova::SetVarLengthBlock(FWorkSlot, nullptr);
}

void TrvxBlobStream::Truncate() {
  // A reading stream's bytes are its own: emptying them changes no record.
  if (FMode == bmRead) {
    Clear();
    return;
  }
  if (FRecordLeft) RaiseRecordGone();
  Clear();
  TrvxCommon::TLockGuard hold(FDataSet->GetCommon());
  ReleaseWorkBlock();
  if (FWorkSlot != nullptr) FWorkSlot[0] = 0;
  FModified = true;
}

void TrvxBlobStream::ReadBlobData() {
  if (FRecordLeft) RaiseRecordGone();
  TrvxCommon& store = FDataSet->GetCommon();
  TrvxCommon::TLockGuard hold(store);
  Clear();
  const uint8_t* block = FWorkSlot != nullptr ? kestrova::GetVarLengthBlock(FWorkSlot) : nullptr;
  // A working copy shares its stored row's value until it writes one of its own; a new row
  // has no stored row to share. The row is looked up now: it may have gone since the stream
  // was made.
  if (block == nullptr && FWorkSlot != nullptr && FWorkSlot[0] != 0) {
    if (uint8_t* stored = VarLengthSlot(store, FDataSet->StoredRecordOf(FWorkRecord), *FField))
      block = kestrova::GetVarLengthBlock(stored);
  }
  if (block != nullptr) {
    const int32_t length = kestrova::VarLengthSize(block);
    if (length > 0) {
      const uint8_t* bytes = kestrova::VarLengthData(block);
      if (FDataSet->OnDecompressBlobStream) {
        TMemoryStream packed;
        packed.WriteBuffer(bytes, length);
        packed.SetPosition(0);
        // The handler fills the stream through Write; reading is no change of the value.
        const bool modified = FModified;
        FDataSet->OnDecompressBlobStream(*FDataSet, packed, *this);
        FModified = modified;
      } else {
        TMemoryStream::Write(bytes, length);
      }
    }
  }
  SetPosition(0);
}

void TrvxBlobStream::WriteBlobData() {
  if (FRecordLeft) RaiseRecordGone();
  TMemoryStream packed;
  TMemoryStream* bytes = this;
  if (FDataSet->OnCompressBlobStream) {
    const std::int64_t position = Position();
    SetPosition(0);
    FDataSet->OnCompressBlobStream(*FDataSet, *this, packed);
    SetPosition(position);
    bytes = &packed;
    // The handler may have ended the record (closed the table, say).
    if (FRecordLeft) RaiseRecordGone();
  }
  TrvxCommon::TLockGuard hold(FDataSet->GetCommon());
  ReleaseWorkBlock();
  if (FWorkSlot == nullptr) return;
  const std::int64_t size = bytes->Size();
  // A block counts its bytes in 32 bits.
  if (size > INT32_MAX) throw EMemTableError("BLOB value too large");
  if (size > 0) {
    kestrova::SetVarLengthBlock(FWorkSlot,
                                kestrova::VarLengthCreateFrom(bytes->Memory(), static_cast<int32_t>(size)));
    FWorkSlot[0] = kestrova::rvxValuePresent;
  } else {
    FWorkSlot[0] = 0;
  }
}
