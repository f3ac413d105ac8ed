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
    if (FWorkRecord->RecordID >= 0) {
      FTableRecord = FDataSet->StoredRecordOf(FWorkRecord);
      FTableSlot = VarLengthSlot(store, FTableRecord, *FField);
    }
  }
  if (mode == bmWrite) {
    Truncate();
  } else {
    ReadBlobData();
  }
}

TrvxBlobStream::~TrvxBlobStream() {
  if (!FModified) return;
  try {
    WriteBlobData();
    FField->SetModified(true);
    if (FFieldNo >= 1 && FFieldNo <= FDataSet->GetCommon().FieldCount())
      FDataSet->GetCommon().SetModifiedFlag(FFieldNo - 1, true);
    FDataSet->DataEvent(deFieldChange, FieldEventInfo(FField));
  } catch (...) {
    Application().HandleException(FDataSet);
  }
}

std::int64_t TrvxBlobStream::Write(const void* buffer, std::int64_t count) {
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
  Clear();
  TrvxCommon::TLockGuard hold(FDataSet->GetCommon());
  ReleaseWorkBlock();
  if (FWorkSlot != nullptr) FWorkSlot[0] = 0;
  FModified = true;
}

void TrvxBlobStream::ReadBlobData() {
  TrvxCommon::TLockGuard hold(FDataSet->GetCommon());
  Clear();
  const uint8_t* block = FWorkSlot != nullptr ? kestrova::GetVarLengthBlock(FWorkSlot) : nullptr;
  // A working copy shares its stored row's value until it writes one of its own; a new row
  // has no stored row to share.
  if (block == nullptr && FWorkSlot != nullptr && FWorkSlot[0] != 0 && FTableSlot != nullptr)
    block = kestrova::GetVarLengthBlock(FTableSlot);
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
  TrvxCommon::TLockGuard hold(FDataSet->GetCommon());
  ReleaseWorkBlock();
  if (FWorkSlot == nullptr) return;
  TMemoryStream packed;
  TMemoryStream* bytes = this;
  if (FDataSet->OnCompressBlobStream) {
    const std::int64_t position = Position();
    SetPosition(0);
    FDataSet->OnCompressBlobStream(*FDataSet, *this, packed);
    SetPosition(position);
    bytes = &packed;
  }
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
