// TTableCopy: a table's records copied into a new table of the same fields.
#include "db/engine/cursor/table_copy.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "db/engine/cursor/blob_copy.h"
#include "db/engine/data_table.h"

namespace kestrova {

namespace {

// The bytes a field's value takes when read from a record (as the cursor's field read copies it).
std::size_t BytesReadForField(const TFieldDefinition& field) {
  if (IsAutoIncField(field) || field.DataType == dtBlob) return 4;
  return field.PhysicalSize;
}

// Whether reading the field from one record and putting it into the other copies its indicator
// (as set) and its bytes unchanged: texts, booleans and BLOBs are put their own way, the
// auto-increment field is the record ID, and a calculated target is never put.
bool IsPlainCopy(const TFieldDefinition& from, int32_t fromRecordSize, const TFieldDefinition& to,
                 int32_t toRecordSize) {
  const TDataType type = from.DataType;
  if (type != to.DataType || from.PhysicalSize != to.PhysicalSize) return false;
  if (type == dtString || type == dtBlob || type == dtBoolean) return false;
  if (IsAutoIncField(from) || IsAutoIncField(to) || to.Calculated != 0) return false;
  // A place outside either record is left to the cursors, which refuse it.
  return FieldPlaceFits(from, fromRecordSize) && FieldPlaceFits(to, toRecordSize);
}

}  // namespace

void TTableCopy::Create() {
  std::vector<TFieldDefinition> fields;
  std::vector<uint16_t> numbers(FSource.FieldDefinitions.size() + 1, 0);
  for (std::size_t i = 0; i < FSource.FieldDefinitions.size(); ++i) {
    TFieldDefinition field = FSource.FieldDefinitions[i];
    if (FAsCopy && field.Hidden != 0) continue;
    if (FAsCopy) {
      field.Calculated = 0;
      field.Expression = 0;
    }
    FPositions.push_back(static_cast<int32_t>(i) + 1);
    field.FieldNo = static_cast<uint16_t>(fields.size() + 1);
    if (FSource.FieldDefinitions[i].FieldNo < numbers.size())
      numbers[FSource.FieldDefinitions[i].FieldNo] = field.FieldNo;
    fields.push_back(field);
  }
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  uint8_t secondary = 0;
  if (FWithIndexes) {
    auto take = [&](uint8_t slot, TIndexDefinition& into) {
      FSource.GetIndexDefinition(slot, into);
      for (auto& keyField : into.KeyFields) {
        const uint16_t number = keyField;
        keyField = number < numbers.size() ? numbers[number] : 0;
      }
      into.RootPage = 0;
      into.NextFreePage = 0;
      into.DataRootPage = 0;
    };
    take(PrimaryIndexSlot, indexes[PrimaryIndexSlot]);
    for (uint8_t slot = 1; slot <= FSource.GetIndexCount(); ++slot) {
      TIndexDefinition definition;
      take(slot, definition);
      if (FAsCopy && definition.Temporary != 0) continue;
      indexes[++secondary] = definition;
    }
    take(TextIndexSlot, indexes[TextIndexSlot]);
  }
  TDataTable& table = *FSource.Table;
  const bool textIndexed = FWithIndexes && indexes[TextIndexSlot].KeyFieldCount != 0;
  if (textIndexed) FSource.GetTextIndexParams();
  FTarget.CreateTable(
      table.GetLanguageID(), table.GetSortID(), table.GetUserMajorVersion(), table.GetUserMinorVersion(),
      table.GetEncrypted(), table.GetPassword(), table.GetDescription(),
      static_cast<uint16_t>(FSource.GetBlobBlockSize()), static_cast<uint16_t>(fields.size()), fields.data(),
      secondary, indexes.data(), true, textIndexed ? &FSource.StopWords : nullptr,
      textIndexed ? FSource.SpaceChars : TCharSet{}, textIndexed ? FSource.IncludeChars : TCharSet{}, true);
  FTarget.OpenCursor();
  FTarget.SetSuppressAutoIncValues(true);
  FTarget.SetIndexPos(TDataCursor::PhysicalOrderPosition);
}

void TTableCopy::TakeTarget() {
  FPositions.clear();
  for (std::size_t i = 0; i < FSource.FieldDefinitions.size(); ++i)
    FPositions.push_back(static_cast<int32_t>(i) + 1);
}

void TTableCopy::Run(TProgressReport* progress) {
  const int32_t total = FSource.GetRecordCount();
  std::vector<uint8_t> from(FSource.RecordBufferSize);
  std::vector<uint8_t> to(FTarget.RecordBufferSize);
  int32_t copied = 0;
  PlanFields();
  FSource.SetToBegin();
  while (FSource.GetNextRecord(from.data()) == 0) {
    if (FAsCopy && FSource.HasCalculatedFields) FSource.CalculateExpressionFields(from.data());
    try {
      CopyRecord(from, to);
    } catch (...) {
      FSource.FreeAllBlobs();
      FTarget.FreeAllBlobs();
      throw;
    }
    FSource.FreeAllBlobs();
    FTarget.FreeAllBlobs();
    ++copied;
    if (progress != nullptr) progress->Update(copied, total);
  }
  FTarget.SetNextFreeRecordID(FSource.Table->GetLastRecordID());
}

void TTableCopy::PlanFields() {
  FPlainFields.clear();
  FOtherFields.clear();
  for (std::size_t i = 0; i < FPositions.size(); ++i) {
    const auto target = static_cast<int32_t>(i) + 1;
    TFieldDefinition from;
    TFieldDefinition to;
    FSource.GetFieldDefinition(FPositions[i], from);
    FTarget.GetFieldDefinition(target, to);
    if (IsPlainCopy(from, FSource.RecordBufferSize, to, FTarget.RecordBufferSize)) {
      FPlainFields.push_back({from.Offset, to.Offset, from.PhysicalSize});
    } else {
      FOtherFields.push_back(target);
    }
  }
}

void TTableCopy::CopyRecord(std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
  FTarget.InitRecord(to.data());
  // A null value leaves the target's default, as putting nothing would.
  bool putPlain = false;
  for (const TPlainField& field : FPlainFields) {
    if (from[static_cast<std::size_t>(field.SourceOffset)] == 0) continue;
    to[static_cast<std::size_t>(field.TargetOffset)] = 1;
    std::memcpy(to.data() + field.TargetOffset + 1, from.data() + field.SourceOffset + 1,
                static_cast<std::size_t>(field.Size));
    putPlain = true;
  }
  // What putting a field does after its value: the target's calculated fields follow.
  if (putPlain && FTarget.HasCalculatedFields) FTarget.CalculateExpressionFields(to.data());
  // Each value is read into zeros, so a text always ends within the buffer. Clearing only what
  // the previous read wrote keeps that, where clearing the whole buffer for each field cost more
  // than the rest of the copy.
  std::array<uint8_t, 1024> value{};
  std::size_t written = 0;
  for (const int32_t target : FOtherFields) {
    const int32_t source = FPositions[static_cast<std::size_t>(target) - 1];
    const TFieldDefinition& field = FSource.FieldDefinitions[static_cast<std::size_t>(source) - 1];
    bool isNull = false;
    std::fill_n(value.begin(), written, uint8_t{0});
    written = std::min(value.size(), BytesReadForField(field));
    FSource.GetField(source, from.data(), value.data(), isNull);
    if (isNull) continue;
    if (field.DataType == dtBlob) {
      CopyBlobBetweenCursors(FSource, source, from.data(), FTarget, target, to.data(),
                             {.PhysicalNumbering = false, .TargetOpenMode = 1, .TargetAutoFree = false},
                             field.Name.Get());
    } else {
      FTarget.PutField(target, to.data(), value.data(), false, false);
    }
  }
  TDataCursor::PutRecordID(to.data(), TDataCursor::GetRecordID(from.data()));
  FTarget.AppendRecord(to.data(), false);
}

}  // namespace kestrova
