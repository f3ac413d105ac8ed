// TDataCursor: the current index (by name, by slot, or physical order), its key description,
// keys built from record buffers, and the record numbers and counts that depend on the order.
#include <algorithm>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_table.h"
#include "db/engine/index_keys.h"
#include "db/engine/page.h"
#include "db/engine/record.h"
#include "db/support/errors.h"
#include "db/support/key_encodings.h"
#include "db/support/qorvex_engine_error.h"
#include "db/support/records_bitmap.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"

namespace {

// Whether two definitions describe one index: its name and its keys, whatever its pages.
bool SameIndex(const TIndexDefinition& a, const TIndexDefinition& b) {
  return SameText(Trim(a.Name.Get()), Trim(b.Name.Get())) && a.KeySize == b.KeySize &&
         a.Descending == b.Descending && a.CaseInsensitive == b.CaseInsensitive && a.Unique == b.Unique &&
         a.KeyFieldCount == b.KeyFieldCount &&
         std::memcmp(&a.KeyFields, &b.KeyFields, sizeof(a.KeyFields)) == 0 &&
         std::memcmp(&a.DescendingFields, &b.DescendingFields, sizeof(a.DescendingFields)) == 0;
}

}  // namespace

bool TDataCursor::GetIsPhysicalNavigation() const {
  return IndexPosition == PhysicalOrderPosition ||
         (IndexPosition == kestrova::PrimaryIndexSlot && Table != nullptr && Table->GetNoPrimaryIndex());
}

void TDataCursor::SetIndexName(const std::string& name) {
  // Physical order has no name of its own: an empty name then still selects the primary index.
  if (IndexPosition != PhysicalOrderPosition && SameText(Trim(name), Trim(IndexName))) return;
  if (GetIsRemote()) {
    RemoteSetIndexName(name);
    return;
  }
  ReadOperation(false, [&] {
    ReadLockTable();
    CancelRange();
    TDataTable& table = OpenTable();
    const int32_t count = table.GetIndexCount();
    for (int32_t slot = 0; slot <= count; ++slot) {
      TIndexDefinition definition;
      table.GetIndexDefinition(slot, definition);
      if (!SameText(Trim(definition.Name.Get()), Trim(name))) continue;
      SelectIndexSlot(static_cast<uint8_t>(slot));
      RefreshRangeAndFilters();
      RepositionCurrentRecord();
      return;
    }
    RaiseCursorError(QORVEX_INVALIDINDEXNAME, {}, name);
  });
}

void TDataCursor::SetIndexPos(uint8_t position) {
  if (position == IndexPosition) return;
  if (position > kestrova::MaxSecondaryIndexSlot && position != PhysicalOrderPosition)
    RaiseCursorError(QORVEX_INVALIDINDEXNAME, {}, IntToStr(position));
  if (GetIsRemote()) {
    // A server selects its cursor's index by name: the slot's name from the table's definitions.
    if (position == PhysicalOrderPosition)
      RaiseCursorError(QORVEX_INVALIDINDEXNAME, {}, IntToStr(position),
                       "a server's cursor has no physical order to select");
    TDataTable& table = OpenTable();
    if (position > table.GetIndexCount()) RaiseCursorError(QORVEX_INVALIDINDEXNAME, {}, IntToStr(position));
    TIndexDefinition definition;
    table.GetIndexDefinition(position, definition);
    RemoteSetIndexName(definition.Name.Get());
    return;
  }
  ReadOperation(false, [&] {
    ReadLockTable();
    CancelRange();
    if (position != PhysicalOrderPosition && position > OpenTable().GetIndexCount())
      RaiseCursorError(QORVEX_INVALIDINDEXNAME, {}, IntToStr(position));
    SelectIndexSlot(position);
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
  });
}

void TDataCursor::SelectIndexSlot(uint8_t position) {
  IndexPosition = position;
  if (GetIsPhysicalNavigation()) {
    FiltersActive = true;
    if (position != PhysicalOrderPosition) {
      InternalUpdateKeyInformation();
    } else {
      IndexName.clear();
    }
  } else {
    CheckForActiveFilters();
    InternalUpdateKeyInformation();
  }
}

void TDataCursor::InternalSetIndexPos(uint8_t position) {
  IndexPosition = position;
  if (GetIsPhysicalNavigation()) {
    FiltersActive = true;
    if (position != PhysicalOrderPosition) InternalUpdateKeyInformation();
  } else {
    InternalUpdateKeyInformation();
  }
}

void TDataCursor::InternalUpdateKeyInformation() {
  TDataTable& table = OpenTable();
  // No key fields are held while the definition is read: a failure below leaves none.
  SelectNoKeyFields();
  TIndexDefinition definition;
  table.GetIndexDefinition(IndexPosition, definition);
  // Key sizes are checked when the header is read; a larger one would overrun the key buffers.
  if (definition.KeySize > kestrova::MaxKeySize || definition.KeyFieldCount > kestrova::MaxKeyFields)
    RaiseCursorIndexError(QORVEX_HEADERCORRUPT, false);
  IndexDefinition = definition;
  IndexName.assign(definition.Name.Chars, definition.Name.Size());
  KeySize = definition.KeySize;
  Compression = definition.Compression;
  Descending = definition.Descending;
  Unique = definition.Unique;
  CaseInsensitive = definition.CaseInsensitive;
  DescendingFields = definition.DescendingFields;
  IndexFlag = definition.IndexFlag;
  IndexTemporary = definition.Temporary;
  // The system indexes have no key fields of the table.
  if (IndexPosition == DeletedIndexPosition || IndexPosition == TextIndexPosition) return;
  if (definition.KeyFieldCount != 0) SelectKeyFieldRun(table, definition);
}

void TDataCursor::SelectKeyFieldRun(const TDataTable& table, const TIndexDefinition& definition) {
  // The definitions of the same field numbers under the same stamp are the same: the table's
  // index definitions may have changed since the run was copied (an index added, deleted,
  // repaired or restructured, here or by another program), so the numbers are compared.
  const uint64_t stamp = table.GetFieldsStamp();
  if (stamp != KeyFieldStoreStamp) ForgetKeyFieldRuns(stamp);
  const uint8_t count = definition.KeyFieldCount;
  TKeyFieldRun& run = KeyFieldRuns[IndexPosition];
  bool held = run.Count == count;
  for (uint8_t i = 0; held && i < count; ++i) {
    held = KeyFieldStore()[run.First + i].FieldNo == definition.KeyFields[i];
  }
  if (!held) {
    if (KeyFieldStoreUsed + count > kestrova::MaxKeyFields) ForgetKeyFieldRuns(stamp);
    run = {KeyFieldStoreUsed, 0};
    TFieldDefinition* fields = KeyFieldStore() + run.First;
    for (uint8_t i = 0; i < count; ++i) {
      if (!table.GetFieldDefinitionByNumber(definition.KeyFields[i], fields[i])) {
        // The element past the runs in use stays empty.
        fields[0] = TFieldDefinition{};
        RaiseCursorIndexError(QORVEX_HEADERCORRUPT, true);
      }
    }
    run.Count = count;
    KeyFieldStoreUsed = static_cast<uint8_t>(KeyFieldStoreUsed + count);
    KeyFieldStore()[KeyFieldStoreUsed] = TFieldDefinition{};
  }
  KeyFieldDefinitions = KeyFieldStore() + run.First;
  KeyFieldCount = count;
}

void TDataCursor::ForgetKeyFieldRuns(uint64_t stamp) {
  KeyFieldStoreUsed = 0;
  KeyFieldStore()[0] = TFieldDefinition{};
  KeyFieldRuns.fill({});
  KeyFieldStoreStamp = stamp;
  SelectNoKeyFields();
}

void TDataCursor::SelectNoKeyFields() {
  // An element that is always empty: readers of the first key field find an empty one, as they
  // found before the runs were kept.
  KeyFieldDefinitions = KeyFieldStore() + KeyFieldStoreUsed;
  KeyFieldCount = 0;
}

void TDataCursor::FreeKeyFieldDefinitions() {
  ForgetKeyFieldRuns(0);
}

uint8_t TDataCursor::GetIndexCount() const {
  return static_cast<uint8_t>(OpenTable().GetIndexCount());
}

int32_t TDataCursor::GetBookmarkSize() const {
  return GetIsPhysicalNavigation() ? 4 : KeySize;
}

void TDataCursor::GetKeyValues(const uint8_t* record, uint8_t* key, const uint8_t* idRecord) const {
  std::memset(key, 0, kestrova::MaxKeySize);
  kestrova::MakeIndexKey(IndexDefinition, std::span<const TFieldDefinition>(KeyFieldDefinitions, KeyFieldCount),
                         record, RecordBufferSize, LanguageID, SortID, key);
  if (Unique == 0 && KeySize >= 4) FlipIntegerBits(GetRecordID(idRecord), key + KeySize - 4);
}

void TDataCursor::GetDeletedKeyValues(const uint8_t* record, uint8_t* key, const uint8_t* idRecord) const {
  std::memset(key, 0, kestrova::MaxKeySize);
  key[0] = GetRecordStatus(record);
  FlipIntegerBits(GetRecordID(idRecord), key + 1);
}

const uint8_t* TDataCursor::GetKeyEntryPtr() const {
  if (!CurrentPage || CurrentPage->PageNumber == 0 || CurrentEntry < 1 || CurrentEntry > CurrentPage->KeyCount)
    return nullptr;
  return CurrentPage->GetKeyEntryPtr(CurrentEntry);
}

int32_t TDataCursor::GetRecordNumber() const {
  if (GetIsRemote() || GetIsPhysicalNavigation()) return LogicalRecordNumber;
  if (LogicalRecordNumber <= 0) return 0;
  return LogicalRecordNumber - RangeFirstNumber + 1;
}

int32_t TDataCursor::GetPhysicalRecordNumber() const {
  if (GetIsRemote()) return PhysicalRecordNumber;
  if (VisibleCount() == 0) return 0;
  if (GetIsPhysicalNavigation()) return PhysicalRecordNumber;
  if (GetKeyEntryPtr() == nullptr) return 0;
  return CurrentPage->GetRecordNumber(CurrentEntry);
}

int32_t TDataCursor::GetRecordCount() const {
  if (GetIsRemote()) return RemoteRecordCount;
  // The count of a filter's records is filled in when asked: the records the filters left to
  // be tested as navigation met them are tested now.
  if (FiltersActive && FilterBitmap->HasDecision()) const_cast<TDataCursor*>(this)->DecideAllFilteredRecords();
  return VisibleCount();
}

int32_t TDataCursor::VisibleCount() const {
  if (FiltersActive) return FilterRecordCount;
  if (GetIsPhysicalNavigation()) return OpenTable().GetActualRecordCount();
  if (RangeFirstNumber <= 0 || RangeLastNumber <= 0 || RangeLastNumber < RangeFirstNumber) return 0;
  return RangeLastNumber - RangeFirstNumber + 1;
}

int32_t TDataCursor::GetActualRecordCount() const {
  return OpenTable().GetActualRecordCount();
}

void TDataCursor::SetActualRecordCount(int32_t count) {
  OpenTable().SetActualRecordCount(count);
}

void TDataCursor::IncActualRecordCount() {
  OpenTable().IncActualRecordCount();
}

void TDataCursor::DecActualRecordCount() {
  OpenTable().DecActualRecordCount();
}

void TDataCursor::RepositionCurrentRecord() {
  if (GetIsPhysicalNavigation()) {
    VerifyRawRecordPosition();
    if (PhysicalRecordNumber > 0) LogicalRecordNumber = FilterBitmap->GetPreviousTotalBitsSet(PhysicalRecordNumber) + 1;
  } else {
    std::array<uint8_t, kestrova::MaxKeySize> key{};
    const uint8_t* record = GetCurrentRecordBuffer();
    GetKeyValues(record, key.data(), record);
    FindIndexKey(key.data(), true, false);
  }
  RefreshCurrentRecord(ForwardDirection);
}

bool TDataCursor::FollowIndex() {
  // Physical order and the system slots stay put; a temporary index is the cursor's own.
  if (GetIsRemote() || IndexTemporary != 0 || IndexPosition > kestrova::MaxSecondaryIndexSlot) return false;
  TDataTable& table = OpenTable();
  const int32_t count = table.GetIndexCount();
  TIndexDefinition definition;
  if (IndexPosition <= count) {
    table.GetIndexDefinition(IndexPosition, definition);
    if (SameIndex(definition, IndexDefinition)) return false;
  }
  uint8_t slot = kestrova::PrimaryIndexSlot;
  bool sameIndex = false;
  for (int32_t other = 0; other <= count; ++other) {
    table.GetIndexDefinition(other, definition);
    if (!SameText(Trim(definition.Name.Get()), Trim(IndexName))) continue;
    slot = static_cast<uint8_t>(other);
    sameIndex = SameIndex(definition, IndexDefinition);
    break;
  }
  // The range's keys are of the index the cursor stood on: they still hold on that index in
  // another slot, and on no other.
  if (!sameIndex) CancelRange();
  SelectIndexSlot(slot);
  ++IndexFollowCount;
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
  return true;
}

void TDataCursor::RefreshRangeAndFilters() {
  UpdateRange();
  if (GetIsPhysicalNavigation() || FiltersActive) {
    UpdateAllFilters();
    RebuildFilterBitmap();
  }
}

void TDataCursor::RefreshRangeAndFilterUpdate(int32_t recordNumber, const uint8_t* record) {
  UpdateRange();
  if (GetIsPhysicalNavigation() || FiltersActive) {
    // Asked before the record changes in the bitmaps the visible ones are built from.
    const bool inStep = FilterBitmapInStep();
    UpdateRecordInBitmap(recordNumber, record);
    if (!inStep || !FollowFilterBitmapRecord(recordNumber)) RebuildFilterBitmap();
  }
}

void TDataCursor::RefreshRangeAndFilterDelete(int32_t recordNumber) {
  UpdateRange();
  if (GetIsPhysicalNavigation() || FiltersActive) {
    // Asked before the record leaves the bitmaps the visible ones are built from.
    const bool inStep = FilterBitmapInStep();
    DeleteRecordInBitmap(recordNumber);
    if (!inStep || !FollowFilterBitmapRecord(recordNumber)) RebuildFilterBitmap();
  }
}

void TDataCursor::CheckStatus(uint16_t code, const std::string& text) const {
  if (code != 0) RaiseCursorError(code, {}, {}, text);
}

void TDataCursor::CheckBlobStatus(uint16_t code, const std::string& fieldName) const {
  if (code != 0) RaiseCursorError(code, fieldName);
}

void TDataCursor::RaiseCaught(const std::exception_ptr& raised, const std::string& fieldName) const {
  try {
    std::rethrow_exception(raised);
  } catch (const EQORVEXEngineError& error) {
    const std::string database = Directory != nullptr ? Directory->GetProperDataDirectoryName() : std::string();
    RaiseErrorAgain(error, database, TableName, fieldName);
  } catch (const Exception& error) {
    RaiseCursorError(ConvertExceptionToStatus(error), fieldName, {}, error.Message());
  }
}
