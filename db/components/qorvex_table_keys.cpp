// The table component's keys, ranges, master/detail link, lookup cursor, moving to another
// table's record, and table locks and semaphores.
#include <array>
#include <cstring>

#include "db/components/qorvex_table.h"
#include "db/engine/data_cursor.h"
#include "db/engine/index_definition.h"
#include "platform/base/text.h"
#include "platform/data/data_source.h"
#include "platform/data/field_def.h"
#include "platform/data/master_data_link.h"

namespace {

// Moves the table by key, limits it to ranges, keeps a detail table in step with its master and
// supplies a separate cursor for lookups. Searches and ranges share one path: values are first put
// into key buffers, and the cursor then searches or is limited from them. A changed master record
// takes the same range path, with the linked fields as the bounds. After the cursor has moved, a
// Resync or First brings the dataset's record buffers into line with it.
constexpr char SCircularDataLink[] = "Circular data links are not allowed.";
constexpr char STableMismatch[] = "Source and destination tables are incompatible.";

// The count of key fields is a 32-bit integer at byte 4 of the buffer's header, copied out so that
// alignment does not matter. The pointer must not be null; callers test it first.
int32_t KeyFieldCountOf(const uint8_t* keyBuffer) {
  int32_t count = 0;
  std::memcpy(&count, keyBuffer + 4, sizeof(count));
  return count;
}

bool IsStringType(TFieldType type) { return type == ftString || type == ftFixedChar; }

}  // namespace

// ---- Searching by key

bool TQORVEXTable::FindKey(const std::vector<Variant>& keyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, keyValues);
  return GotoKey();
}

void TQORVEXTable::FindNearest(const std::vector<Variant>& keyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, keyValues);
  GotoNearest();
}

bool TQORVEXTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  // A miss returns without a Resync or DoAfterScroll, so the shown records stay, though
  // DoBeforeScroll has already run.
  CursorPosChanged();
  const uint8_t* keyBuffer = GetKeyBuffer(kiLookup);
  if (Handle() == nullptr || keyBuffer == nullptr) return false;
  std::array<uint8_t, kestrova::MaxKeySize> key{};
  const uint8_t* record = keyBuffer + KeyBufferHeaderSize;
  Handle()->GetKeyValues(record, key.data(), record);
  const bool found = Handle()->Find(true, key.data(), KeyFieldCountOf(keyBuffer), false, 0, nullptr);
  if (found) {
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

void TQORVEXTable::GotoNearest() {
  CheckBrowseMode();
  CursorPosChanged();
  const uint8_t* keyBuffer = GetKeyBuffer(kiLookup);
  if (Handle() == nullptr || keyBuffer == nullptr) return;
  std::array<uint8_t, kestrova::MaxKeySize> key{};
  const uint8_t* record = keyBuffer + KeyBufferHeaderSize;
  Handle()->GetKeyValues(record, key.data(), record);
  // The fourth argument is true here and false in GotoKey. The result is not used: the table
  // resyncs wherever the cursor ended, and without rmExact, because that record need not match the
  // key.
  Handle()->Find(true, key.data(), KeyFieldCountOf(keyBuffer), true, 0, nullptr);
  Resync({rmCenter});
  DoAfterScroll();
}

// ---- Ranges

void TQORVEXTable::SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues) {
  CheckBrowseMode();
  // Both bounds must be in their buffers before ApplyRange, which hands them to the cursor
  // together.
  SetKeyFields(kiRangeStart, startValues);
  SetKeyFields(kiRangeEnd, endValues);
  ApplyRange();
}

void TQORVEXTable::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) First();
}

void TQORVEXTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is put on the current record before the range goes, so the Resync rereads around
  // that record instead of jumping to the start as ApplyRange does.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync({});
}

// Looks at the range in force (kiCurRangeStart and kiCurRangeEnd), not at one still being edited
// in kiRangeStart and kiRangeEnd. One bound with a nonzero first byte is enough; a missing buffer
// counts as no bound.
bool TQORVEXTable::Ranged() {
  const uint8_t* start = GetKeyBuffer(kiCurRangeStart);
  const uint8_t* end = GetKeyBuffer(kiCurRangeEnd);
  return (start != nullptr && start[0] != 0) || (end != nullptr && end[0] != 0);
}

void TQORVEXTable::UpdateRange() { SetLinkRanges(FMasterLink->Fields()); }

// Unlike MasterChanged, this neither checks browse mode nor moves to the first record. The index
// changes that call it do their own Resync afterwards.
void TQORVEXTable::CheckMasterRange() {
  if (!FMasterLink->Active() || FMasterLink->Fields().empty()) return;
  SetLinkRanges(FMasterLink->Fields());
  SetCursorRange();
}

// ---- Master/detail

void TQORVEXTable::SetMasterSource(TDataSource* value) {
  // The link is tested before it is set, so a refused source leaves the old one in place. Null
  // skips the test and detaches the master.
  if (value != nullptr && IsLinkedTo(value)) DatabaseError(SCircularDataLink, this);
  FMasterLink->SetDataSource(value);
}

TDataSource* TQORVEXTable::GetDataSource() { return FMasterLink->DataSource(); }

const std::string& TQORVEXTable::MasterFields() const { return FMasterLink->FieldNames(); }

void TQORVEXTable::SetMasterFields(const std::string& value) { FMasterLink->SetFieldNames(value); }

void TQORVEXTable::MasterChanged() {
  CheckBrowseMode();
  UpdateRange();
  ApplyRange();
}

void TQORVEXTable::MasterDisabled() { CancelRange(); }

void TQORVEXTable::DoOnNewRecord() {
  if (FMasterLink->Active()) {
    const std::vector<TField*>& fields = FMasterLink->Fields();
    // Fields pair by position: the first master field fills the first index field, the second the
    // second. This runs before the inherited handler, which therefore finds the link values
    // already set.
    for (std::size_t i = 0; i < fields.size(); ++i) SetIndexField(static_cast<int>(i), fields[i]);
  }
  TQORVEXDBDataSet::DoOnNewRecord();
}

void TQORVEXTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSource* source = MasterSource();
  if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty()) return;
  source->DataSet()->GetFieldList(masterFields, MasterFields());
  UpdateIndexDefs();
  const TIndexDef* index = nullptr;
  // At most one of IndexName and IndexFieldNames is non-empty, since both read the same selection.
  // With neither set, the first index marked ixPrimary is used; if there is none, detailFields
  // stays empty while masterFields is filled.
  if (!IndexName().empty()) {
    index = &FIndexDefs->Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    index = FIndexDefs->GetIndexForFields(IndexFieldNames(), false);
  } else {
    for (int i = 0; i < FIndexDefs->Count() && index == nullptr; ++i) {
      if (FIndexDefs->Items(i).Options().Contains(ixPrimary)) index = &FIndexDefs->Items(i);
    }
  }
  if (index != nullptr) GetFieldList(detailFields, index->Fields());
}

// ---- The lookup cursor

TDataCursor* TQORVEXTable::GetLookupCursor(const std::string& keyFields, bool caseInsensitive) {
  // A repeated request gets the stored answer, including a null from an earlier search that found
  // no index. The field list is compared exactly, so a different letter case makes a new search.
  if (keyFields == FLookupKeyFields && caseInsensitive == FLookupCaseInsensitive) return FLookupCursor.get();
  DestroyLookupCursor();
  // A clone would search outside the range.
  if (Ranged()) return nullptr;
  const TIndexDef* index = GetLookupIndexForFields(keyFields, caseInsensitive);
  if (index != nullptr && Handle() != nullptr) {
    std::unique_ptr<TDataCursor> clone = Handle()->CloneCursor();
    // The index is set on the clone, so the table's own cursor keeps its index and position.
    clone->SetIndexName(ToShortString(GetIndexParams(index->Name(), false)));
    FLookupCursor = std::move(clone);
  }
  FLookupKeyFields = keyFields;
  FLookupCaseInsensitive = caseInsensitive;
  return FLookupCursor.get();
}

void TQORVEXTable::DestroyLookupCursor() {
  if (FLookupCursor == nullptr) return;
  // The member is emptied before the close, so a failing close cannot leave it pointing at a
  // half-closed cursor.
  std::unique_ptr<TDataCursor> cursor = std::move(FLookupCursor);
  FLookupKeyFields.clear();
  if (cursor->IsOpen) cursor->CloseCursor(true);
}

// The first pass wants an index over exactly these fields, the second accepts one that begins with
// them. So for "Name", an index on "Name" wins over an earlier one on "Name;City". Returns null
// when neither pass finds one.
TIndexDef* TQORVEXTable::GetLookupIndexForFields(const std::string& fields, bool caseInsensitive) {
  UpdateIndexDefs();
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < FIndexDefs->Count(); ++i) {
      TIndexDef& index = FIndexDefs->Items(i);
      if (index.Options().Contains(ixDescending) || index.Options().Contains(ixExpression)) continue;
      const std::string indexFields = index.Fields();
      // An index over a field the dataset does not show cannot serve a search by its fields.
      std::vector<TFieldDef*> definitions;
      bool allShown = true;
      std::size_t pos = 0;
      while (pos < indexFields.size()) {
        const int found = FieldDefs().IndexOf(ExtractFieldName(indexFields, pos));
        if (found < 0) {
          allShown = false;
          break;
        }
        definitions.push_back(&FieldDefs().Items(found));
      }
      if (!allShown) continue;
      bool hasString = false;
      for (const TFieldDef* definition : definitions) hasString = hasString || IsStringType(definition->DataType());
      // Case sensitivity matters only when a string field is in the index; an index on numbers
      // alone serves either kind of request.
      if (hasString && index.Options().Contains(ixCaseInsensitive) != caseInsensitive) continue;
      if (pass == 0) {
        if (CompareText(fields, indexFields) == 0) return &index;
        continue;
      }
      if (indexFields.size() < fields.size()) continue;
      if (CompareText(indexFields.substr(0, fields.size()), fields) != 0) continue;
      // The prefix must end at a whole field name. For "Name", the character at position 4 is ';'
      // in "Name;City", which matches, but 's' in "Names", which does not.
      if (indexFields.size() == fields.size() || indexFields[fields.size()] == ';') return &index;
    }
  }
  return nullptr;
}

// With a null list this only checks that the names exist. The pointers added refer to the
// dataset's own definitions and are not the caller's to free.
void TQORVEXTable::GetFieldDefList(std::vector<TFieldDef*>* list, const std::string& fields) {
  std::size_t pos = 0;
  while (pos < fields.size()) {
    const std::string name = ExtractFieldName(fields, pos);
    const int index = FieldDefs().IndexOf(name);
    if (index < 0) DatabaseErrorFmt(SFieldNotFound, name, this);
    if (list != nullptr) list->push_back(&FieldDefs().Items(index));
  }
}

// ---- Another table's record

void TQORVEXTable::GotoCurrent(TQORVEXTable& table) {
  CheckActive();
  CheckBrowseMode();
  table.CheckBrowseMode();
  if (!SameText(DatabaseName(), table.DatabaseName()) || !SameText(FTableName, table.FTableName)) {
    DatabaseError(STableMismatch, this);
  }
  // The other table's cursor may stand away from its current record, so it is moved there before
  // its position is copied.
  table.UpdateCursorPos();
  if (Handle() != nullptr && table.Handle() != nullptr) {
    Handle()->CheckStatus(Handle()->SetToDataCursor(*table.Handle()), {});
  }
  DoBeforeScroll();
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

// ---- Table locks and semaphores

void TQORVEXTable::SetTableLock(bool lock) {
  CheckActive();
  if (Handle() == nullptr) return;
  if (lock) {
    Handle()->UserWriteLockTable();
  } else {
    Handle()->UserWriteUnlockTable();
  }
}

bool TQORVEXTable::LockSemaphore(int32_t number) {
  CheckActive();
  return Handle() != nullptr && Handle()->UserLockSemaphore(number);
}

bool TQORVEXTable::UnlockSemaphore(int32_t number) {
  CheckActive();
  return Handle() != nullptr && Handle()->UserUnlockSemaphore(number);
}

bool TQORVEXTable::TableIsLocked() {
  CheckActive();
  return Handle() != nullptr && Handle()->TableIsLocked();
}

bool TQORVEXTable::RecordIsLocked() {
  CheckActive();
  if (Handle() == nullptr) return false;
  // Errors while positioning or asking count as not locked, so false does not prove that the
  // record is free. CheckActive stands outside the try, so a closed table still raises its error.
  try {
    UpdateCursorPos();
    return Handle()->RecordIsLocked();
  } catch (const std::exception&) {
    return false;
  }
}
