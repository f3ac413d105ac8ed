/*
 * Moves BLOB values through streams that the dataset creates, one new stream for each operation.
 * Text and variant access are built on GetAsString and SetAsStringValue, which read or write the
 * whole value at once. The modified flag decides whether null is judged by the stream's size or by
 * the base field.
 */
#include "platform/data/blob_field.h"

#include <cstring>

#include "platform/data/data_set.h"
#include "platform/base/exceptions.h"
#include "platform/io/stream.h"

namespace {

bool IsBlobType(TFieldType type) {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return true;
    default:
      return false;
  }
}

}  // namespace

TBlobField::TBlobField(TComponent* owner) : TField(owner) { SetDataType(ftBlob); }

void TBlobField::SetBlobType(TFieldType type) {
  // Checked first, so a refused type leaves the current one in place.
  if (!IsBlobType(type)) DatabaseError("Field '" + DisplayName() + "' cannot hold that BLOB type");
  SetDataType(type);
}

int64_t TBlobField::BlobSize() const {
  // The dataset takes a non-const field even for reading; bmRead is what keeps this a read.
  return CheckedDataSet().CreateBlobStream(const_cast<TBlobField*>(this), bmRead)->Size();
}

bool TBlobField::IsNull() const {
  // After a write the stream holds the current value, so its length answers instead of the
  // record's own null state.
  if (FModified) return BlobSize() == 0;
  return TField::IsNull();
}

// Opening the stream for writing and dropping it without writing a byte is what empties the value.
void TBlobField::Clear() { CheckedDataSet().CreateBlobStream(this, bmWrite); }

void TBlobField::LoadFromStream(TStream& stream) {
  auto blob = CheckedDataSet().CreateBlobStream(this, bmWrite);
  blob->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream& stream) const {
  auto blob = CheckedDataSet().CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  stream.CopyFrom(*blob, 0);
}

void TBlobField::Assign(const TField* source) {
  // Copying through the byte string keeps the bytes as they are, whatever BLOB types the two
  // fields have.
  if (auto blob = dynamic_cast<const TBlobField*>(source)) {
    SetAsStringValue(blob->GetAsString());
  } else {
    TField::Assign(source);
  }
}

std::string TBlobField::GetAsString() const {
  auto blob = CheckedDataSet().CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  int64_t size = blob->Size();
  std::string result(static_cast<std::size_t>(size), '\0');
  blob->SetPosition(0);
  // The string already has its full length, so the read fills it in place; an empty value skips
  // the read.
  if (size > 0) blob->ReadBuffer(result.data(), size);
  return result;
}

void TBlobField::SetAsStringValue(const std::string& value) {
  auto blob = CheckedDataSet().CreateBlobStream(this, bmWrite);
  if (!value.empty()) blob->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return Null();
  std::string bytes = GetAsString();
  // Bounds are inclusive: 5 bytes give 0..4, and an empty value that is not null gives 0..-1.
  Variant result = VarArrayCreate({0, static_cast<int32_t>(bytes.size()) - 1}, varByte);
  std::span<uint8_t> data = VarArrayLock(result);
  if (!bytes.empty()) std::memcpy(data.data(), bytes.data(), bytes.size());
  return result;
}

void TBlobField::SetVarValue(const Variant& value) {
  // The mask strips the array flag from the type, leaving the element type to compare.
  if (VarIsArray(value) && (VarType(value) & varTypeMask) == varByte) {
    std::span<const uint8_t> data = VarArrayLock(value);
    SetAsStringValue(std::string(reinterpret_cast<const char*>(data.data()), data.size()));
  } else {
    SetAsStringValue(value.AsString());
  }
}

// Runs after the base constructor, so ftMemo replaces the ftBlob set there.
TMemoField::TMemoField(TComponent* owner) : TBlobField(owner) { SetDataType(ftMemo); }

Variant TMemoField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant(GetAsString());
}

TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner) { SetDataType(ftGraphic); }
