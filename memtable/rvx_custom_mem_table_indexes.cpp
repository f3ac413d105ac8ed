// The memory table's indexes and the rows the cursor sees: field lists, the index collection
// built from the definitions, the choice of the current index, key searches and ranges, the
// per-record filter (status, range, master/detail link, OnFilterRecord, Filter) and the
// searches Locate, Lookup and LookupByIndex.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_filter_evaluator.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_indexes.h"
#include "platform/data/data_source.h"
#include "platform/data/expr_parser.h"
#include "platform/data/field.h"
#include "platform/data/master_data_link.h"
#include "platform/base/text.h"

namespace {

// LocateRecord and LookupByIndex throw this when keyValues has more than one dimension; a single
// value or a flat list of values passes.
const char* const MsgBadDimensions = "Values variant array has invalid dimension count";

// Sets every field's option in the list.
void IncludeOption(TrvxFieldList& list, TrvxifoOption option) {
  // The options are read, extended and stored back, so flags a field already has, such as those
  // from a ":D" suffix, survive the addition.
  for (int32_t i = 0; i < list.Count(); ++i) {
    TrvxifoOptions options = list.Options(i);
    options.Include(option);
    list.SetOptions(i, options);
  }
}

}  // namespace

// Parses each item as a field name with optional letters after a colon: "Name:CD" gives the field
// Name with mtifoCaseInsensitive and mtifoDescending. The old content of the list is dropped
// first, and a refused field throws with the list only partly filled.
void TrvxCustomMemTable::BuildFieldList(TrvxFieldList& list, const std::string& fieldNames) {
  list.Clear();
  std::size_t pos = 0;
  while (pos < fieldNames.size()) {
    const std::string item = ExtractFieldName(fieldNames, pos);
    // ExtractFieldName moves pos forward itself, so skipping an empty item still makes progress.
    if (item.empty()) continue;
    std::string name = item;
    TrvxifoOptions options;
    const std::size_t colon = item.find(':');
    if (colon != std::string::npos) {
      name = Trim(item.substr(0, colon));
      // The letters are upper-cased first, so ":cd" equals ":CD". An unknown letter is ignored
      // without an error.
      for (char letter : AnsiUpperCase(item.substr(colon + 1))) {
        switch (letter) {
          case 'C':
            options.Include(mtifoCaseInsensitive);
            break;
          case 'D':
            options.Include(mtifoDescending);
            break;
          case 'N':
            options.Include(mtifoIgnoreNull);
            break;
          case 'P':
            options.Include(mtifoPartial);
            break;
          case 'L':
            options.Include(mtifoIgnoreLocale);
            break;
          default:
            break;
        }
      }
    }
    TField& field = FieldByName(name);
    const TFieldType type = field.DataType();
    // Aggregate fields, unsupported types and binary types cannot serve as keys, so one such name
    // refuses the whole list.
    if (field.FieldKind() == fkAggregate || !rvxSupportedFieldTypes.Contains(type) ||
        rvxBinaryTypes.Contains(type)) {
      DatabaseError("Can't index on field " + field.DisplayName());
    }
    list.Add(&field, options);
    // A key on a calculated field is only as good as its last calculation. With this flag set,
    // FilterRecord recalculates a record before comparing it.
    if (field.FieldKind() == fkCalculated) SetRecalcOnIndex(true);
  }
  // Offsets and field numbers come from this table's own record layout. A list meant for another
  // table's records must therefore be built by that table, as SetMasterFields does with its
  // master.
  for (int32_t i = 0; i < list.Count(); ++i) {
    list.SetOffsets(i, FCommon->GetFieldDataOffset(*list.Fields(i)));
    list.SetFieldNos(i, list.Fields(i)->FieldNo());
  }
}

TrvxIndex* TrvxCustomMemTable::GetIndexByName(const std::string& name) {
  return FIndexes->Get(name);
}

// Rebuilds the collection from the definitions and starts in row order. FIndexFieldList is emptied
// along with the switch, so no key fields of an earlier index stay behind.
void TrvxCustomMemTable::CreateIndexes() {
  FIndexes->Clear();
  for (int i = 0; i < FIndexDefs->Count(); ++i) FIndexes->Add(FIndexDefs->Items(i));
  SetCurIndex(FIndexes->RowOrderIndex());
  FIndexFieldList.Clear();
}

void TrvxCustomMemTable::DestroyIndexes() {
  FIndexes->Clear();
}

// Brings the collection in line with FIndexDefs in three passes: drop indexes without a
// definition, create those that are missing, then rebuild whatever is not ordered.
void TrvxCustomMemTable::UpdateIndexes() {
  bool refresh = false;
  TrvxIndex* rowOrder = FIndexes->RowOrderIndex();
  // Runs backwards, because deleting an entry would shift the ones after it and a forward loop
  // would skip one.
  for (int32_t k = FIndexes->Count() - 1; k >= 0; --k) {
    TrvxIndex* index = FIndexes->GetIndex(k);
    // The row order index and the sort index are kept even though no definition may name them.
    if (index == rowOrder || index == GetSortIndex() || FIndexDefs->IndexOf(index->Name()) >= 0) continue;
    // Noted before the deletion, since the pointer must not be used once DeleteIndex has run.
    const bool current = index == GetCurIndex();
    FIndexes->DeleteIndex(index);
    if (current) {
      // The table reads in row order now, and names no index.
      SetCurIndex(rowOrder);
      FIndexFieldList.Clear();
      FIndexFieldNames.clear();
      FIndexName.clear();
      refresh = true;
    }
  }
  for (int i = 0; i < FIndexDefs->Count(); ++i) {
    const TIndexDef& def = FIndexDefs->Items(i);
    // An index that AddIndex or AddFilteredIndex has already put in is found by name here, so it
    // keeps its status set and filter instead of being replaced by a plain one.
    if (FIndexes->Get(def.Name()) != nullptr) continue;
    FIndexes->AddIndex(std::make_unique<TrvxIndex>(
        def.Name(), this, def.Fields(), IndexOptions2CompareOptions(def.Options()), mtitSorted, false));
  }
  for (int32_t k = 0; k < FIndexes->Count(); ++k) {
    TrvxIndex* index = FIndexes->GetIndex(k);
    if (index->Ordered()) continue;
    index->Rebuild();
    if (index == GetCurIndex() && Active()) refresh = true;
  }
  // Refreshes once, after the last rebuild, so the rows are not read from an index that is still
  // unordered.
  if (refresh && Active()) Refresh();
}

// Makes another index current while trying to stay on the same record; nullptr stands for row
// order. The record is carried over by its ID, because its position differs from index to index:
// position 2 here may be position 5 there.
void TrvxCustomMemTable::SwitchToIndex(TrvxIndex* index) {
  if (index == GetCurIndex()) return;
  try {
    int32_t recordId = -1;
    if (Active()) {
      CheckBrowseMode();
      if (ActiveBuffer() != nullptr && !IsEmpty())
        recordId = BufferRecord(ActiveBuffer())->RecordID;
    }
    if (GetCurIndex() != nullptr) UpdateCursorPos();
    if (index == nullptr) index = FIndexes->RowOrderIndex();
    // Must come before the count check and the search below, which rely on the finished order.
    if (!index->Ordered()) index->Rebuild();
    // An internal index has no public name, so both name properties become empty. FindKey later
    // refuses to work when FIndexFieldNames is empty.
    if (index->Internal()) {
      FIndexFieldNames.clear();
      FIndexName.clear();
    } else {
      FIndexFieldNames = index->IndexFields();
      FIndexName = index->Name();
    }
    SetCurIndex(index);
    index->IndexFieldList().AssignTo(FIndexFieldList);
    // The new index may hold fewer records than the old one. With 3 records a current position of
    // 7 becomes 2; with none it becomes -1, and the search below is skipped.
    if (GetCurRec() >= index->Count()) SetCurRec(index->Count() - 1);
    if (Active() && GetCurRec() >= 0) {
      int32_t position = -1;
      index->SearchRecordID(recordId, position);
      // The position is checked before Items uses it. A record that the new index lacks or the
      // filter rejects sends the cursor to the first row.
      if (position < 0 || position >= index->Count() || !FilterRecord(index->Items(position), false)) {
        _InternalFirst();
      } else {
        SetCurRec(position);
      }
    }
    Resync({});
  } catch (...) {
    // A failure halfway can leave the index, its names and the cursor disagreeing, so the table is
    // closed. Errors from closing are swallowed to let the original exception reach the caller.
    if (IsCursorOpen() || Active()) {
      try {
        SetState(dsInactive);
        CloseCursor();
      } catch (...) {
      }
    }
    throw;
  }
}

// On a closed table the value is only stored. On an open one an empty value selects row order, and
// names that match no index leave the current index and the stored value as they were.
void TrvxCustomMemTable::SetIndexFieldNames(const std::string& value) {
  if (!Active()) {
    FIndexFieldNames = value;
    return;
  }
  if (value.empty()) {
    SwitchToIndex(FIndexes->RowOrderIndex());
  } else if (TrvxIndex* index = FIndexes->GetByFieldNames(value)) {
    SwitchToIndex(index);
  }
}

// Follows the same rules as SetIndexFieldNames, but finds the index by name. On an open table
// SwitchToIndex updates both FIndexName and FIndexFieldNames.
void TrvxCustomMemTable::SetIndexName(const std::string& value) {
  if (!Active()) {
    FIndexName = value;
    return;
  }
  if (value.empty()) {
    SwitchToIndex(FIndexes->RowOrderIndex());
  } else if (TrvxIndex* index = FIndexes->Get(value)) {
    SwitchToIndex(index);
  }
}

void TrvxCustomMemTable::SetIndexDefs(const TIndexDefs& value) {
  FIndexDefs->Assign(value);
}

void TrvxCustomMemTable::SetDetailFields(const std::string& value) {
  // The text is kept even while the table is closed; the field list is built here only when it is
  // open. Once filled, that list takes precedence over the index fields in the master/detail
  // comparison.
  FDetailFields = value;
  if (!Active()) return;
  if (value.empty()) {
    FDetailFieldList.Clear();
  } else {
    BuildFieldList(FDetailFieldList, value);
  }
}

bool TrvxCustomMemTable::GetIsIndexField(TField* field) {
  return FIndexFieldList.IndexOf(field) >= 0;
}

TDataSource* TrvxCustomMemTable::GetDataSource() {
  return FMasterLink != nullptr ? FMasterLink->DataSource() : nullptr;
}

TDataSource* TrvxCustomMemTable::MasterSource() {
  return GetDataSource();
}

std::string TrvxCustomMemTable::MasterFields() const {
  return FMasterLink->FieldNames();
}

// ---------------------------------------------------------------------------------------------
// Field lists

void TrvxCustomMemTable::SetFieldListOptions(TrvxFieldList& list, TrvxifoOption option,
                                             const std::string& fieldNames) {
  // Afterwards exactly the named fields of the list carry the option: the others lose it, and an
  // empty fieldNames removes it everywhere. Letters after a colon in fieldNames have no effect on
  // the list, since only the fields of the temporary list are consulted.
  TrvxFieldList named;
  BuildFieldList(named, fieldNames);
  for (int32_t i = 0; i < list.Count(); ++i) {
    TrvxifoOptions options = list.Options(i);
    if (named.IndexOf(list.Fields(i)) >= 0) {
      options.Include(option);
    } else {
      options.Exclude(option);
    }
    list.SetOptions(i, options);
  }
}

// The name must match exactly, letter case included; nullptr means the list has no such field.
TField* TrvxCustomMemTable::FindFieldInList(const TrvxFieldList& list, const std::string& name) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Fields(i)->FieldName() == name) return list.Fields(i);
  return nullptr;
}

bool TrvxCustomMemTable::IsFieldListsEqual(const TrvxFieldList& a, const TrvxFieldList& b) {
  // With equal counts, one list beginning with the other leaves no room for extra fields.
  return a.Count() == b.Count() && a.BeginsWith(b);
}

bool TrvxCustomMemTable::IsFieldListsBegin(const TrvxFieldList& a, const TrvxFieldList& b) {
  return a.BeginsWith(b);
}

int32_t TrvxCustomMemTable::IndexFieldCount() {
  return GetCurIndex()->IndexFieldList().Count();
}

TField* TrvxCustomMemTable::GetIndexField(int32_t position) {
  const TrvxFieldList& list = GetCurIndex()->IndexFieldList();
  // A position outside the key fields gives nullptr rather than an exception.
  return position >= 0 && position < list.Count() ? list.Fields(position) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Adding and removing indexes

TrvxIndex* TrvxCustomMemTable::AddFilteredIndex(const std::string& name, const std::string& fields,
                                                TIndexOptions options, TUpdateStatusSet statuses,
                                                const std::string& filter, TFilterOptions filterOptions,
                                                TrvxIndex::TFilterFunc filterFunc) {
  // The definition goes in first, because UpdateIndexes deletes any ordinary index whose name has
  // none.
  FIndexDefs->Add(name, fields, options);
  try {
    // The same refusal as for a definition without fields at open.
    if (Trim(name).empty() || Trim(fields).empty())
      throw EMemTableError("Missing Name or FieldNames in IndexDef!");
    auto index = std::make_unique<TrvxIndex>(name, this, fields, IndexOptions2CompareOptions(options),
                                             mtitSorted, false);
    // The status set, expression and function are all in place before the index joins the
    // collection, so a build that follows sees every condition.
    index->SetUpdateStatusSet(statuses);
    index->SetIsFiltered(true);
    std::shared_ptr<TExprParser> parsed;
    BuildFilter(parsed, filter, filterOptions);
    index->SetFilterParser(std::move(parsed));
    index->SetFilterFunc(std::move(filterFunc));
    TrvxIndex* added = FIndexes->AddIndex(std::move(index));
    UpdateIndexes();
    return added;
  } catch (...) {
    // Takes the definition out again, and with it the index if it was already added, so a failed
    // call leaves neither behind.
    DeleteIndex(name);
    throw;
  }
}

TrvxIndex* TrvxCustomMemTable::AddIndex(const std::string& name, const std::string& fields,
                                        TIndexOptions options, TUpdateStatusSet statuses) {
  // Works like AddFilteredIndex, definition first and removal on failure, but the status set is
  // the only condition on the records.
  FIndexDefs->Add(name, fields, options);
  try {
    // The same refusal as for a definition without fields at open.
    if (Trim(name).empty() || Trim(fields).empty())
      throw EMemTableError("Missing Name or FieldNames in IndexDef!");
    auto index = std::make_unique<TrvxIndex>(name, this, fields, IndexOptions2CompareOptions(options),
                                             mtitSorted, false);
    index->SetUpdateStatusSet(statuses);
    TrvxIndex* added = FIndexes->AddIndex(std::move(index));
    UpdateIndexes();
    return added;
  } catch (...) {
    DeleteIndex(name);
    throw;
  }
}

// Removes the definition and lets UpdateIndexes drop the index that belonged to it. If that index
// was current, the table falls back to row order. A name without a definition does nothing, so
// indexes that have none cannot be removed this way.
void TrvxCustomMemTable::DeleteIndex(const std::string& name) {
  const int position = FIndexDefs->IndexOf(name);
  if (position < 0) return;
  FIndexDefs->Delete(position);
  UpdateIndexes();
}

TrvxIndex* TrvxCustomMemTable::AddAutoIndex(const std::string& name, const std::string& fieldNames,
                                            TIndexOptions options) {
  return AddIndex(name, fieldNames, options);
}

// ---------------------------------------------------------------------------------------------
// Keys

void TrvxCustomMemTable::PrepareKeyRecord(int32_t keyBuffer, bool clear) {
  // Slot 0 holds the search key, 1 and 2 the start and end of the range; slot 3, the master
  // values, is filled by MasterChanged. A slot is allocated on first use and then reused, and a
  // number outside the array throws.
  PrvxRecord& record = FKeyRecords.at(static_cast<std::size_t>(keyBuffer));
  if (record == nullptr) record = FCommon->_InternalAllocRecord();
  // The field assignments that follow in the dsSetKey state are meant for this record, so a slot
  // has to be prepared before its values are set.
  FCurKeyRecord = record;
  if (clear) {
    // Variable-length data is released while the record still refers to it; clearing first would
    // lose those references.
    FCommon->_InternalFreeRecordVarLengths(record);
    FCommon->_InternalClearRecord(record);
  }
}

// Starts an empty key for the caller to fill through the fields before GotoKey. EditKey differs
// only in keeping the values of the previous key.
void TrvxCustomMemTable::SetKey() {
  CheckBrowseMode();
  PrepareKeyRecord(0, true);
  SetState(dsSetKey);
  DataEvent(deDataSetChange, 0);
}

void TrvxCustomMemTable::EditKey() {
  CheckBrowseMode();
  PrepareKeyRecord(0, false);
  SetState(dsSetKey);
  DataEvent(deDataSetChange, 0);
}

bool TrvxCustomMemTable::GotoKey() {
  // A caller coming from SetKey or EditKey is still in dsSetKey, which is ended below. If no key
  // was ever prepared, the result is false.
  if (State() != dsSetKey) CheckBrowseMode();
  if (FKeyRecords[0] == nullptr) return false;
  SetState(dsBrowse);
  CursorPosChanged();
  GetCurIndex()->IndexFieldList().AssignTo(FIndexFieldList);
  PrepareKeyRecord(0, false);
  bool result = false;
  DisableControls();
  try {
    int32_t position = -1;
    bool found = false;
    // The third argument, which FindNearest sets to true, is false here, so only a real match
    // counts. The fourth makes the search respect the filter, as respectFilter does in
    // LookupByIndex. On a miss the cursor stays where it is.
    GetCurIndex()->Search(nullptr, FKeyRecords[0], false, true, position, found);
    if (found && position >= 0) {
      SetCurRec(position);
      result = true;
      Resync({});
      DoAfterScroll();
    }
  } catch (...) {
    EnableControls();
    SetFound(false);
    throw;
  }
  EnableControls();
  SetFound(result);
  return result;
}

void TrvxCustomMemTable::AssignKeyValues(const std::vector<Variant>& values) {
  // Values pair with key fields by position. For a two-field index, a third value is ignored,
  // while a single value leaves the second field as PrepareKeyRecord left it. The caller must have
  // filled FIndexFieldList.
  const auto count = std::min<std::size_t>(values.size(), static_cast<std::size_t>(FIndexFieldList.Count()));
  for (std::size_t i = 0; i < count; ++i)
    FIndexFieldList.Fields(static_cast<int32_t>(i))->SetValue(values[i]);
}

bool TrvxCustomMemTable::FindKey(const std::vector<Variant>& values) {
  CheckBrowseMode();
  // Row order and other internal indexes publish no field names, so a key search on them is
  // refused here.
  if (FIndexFieldNames.empty()) throw EMemTableError("There must be at least one field");
  PrepareKeyRecord(0, true);
  // A temporary state is enough to write the key fields. It is restored before GotoKey, which then
  // starts from browse mode.
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    GetCurIndex()->IndexFieldList().AssignTo(FIndexFieldList);
    AssignKeyValues(values);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return GotoKey();
}

void TrvxCustomMemTable::FindNearest(const std::vector<Variant>& values) {
  CheckBrowseMode();
  // Unlike FindKey, this accepts a record that does not match exactly: the search is asked for the
  // nearest position, and the exact flag it returns is not used.
  PrepareKeyRecord(0, true);
  bool found = false;
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    GetCurIndex()->IndexFieldList().AssignTo(FIndexFieldList);
    AssignKeyValues(values);
    CursorPosChanged();
    DisableControls();
    try {
      int32_t position = -1;
      bool exact = false;
      GetCurIndex()->Search(&FIndexFieldList, FKeyRecords[0], true, true, position, exact);
      // A position equal to Count lies behind the last record and counts as not found.
      if (position >= 0 && position < GetCurIndex()->Count()) {
        SetCurRec(position);
        found = true;
      }
    } catch (...) {
      // The inner handler gives back the controls, the outer one the state, so an error at either
      // level leaves neither changed.
      EnableControls();
      throw;
    }
    EnableControls();
    SetFound(found);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  // Waits until the state is restored, because reading rows and running the scroll event in
  // dsSetKey would work on the key instead.
  if (found) {
    Resync({});
    DoAfterScroll();
  }
}

// ---------------------------------------------------------------------------------------------
// Ranges

void TrvxCustomMemTable::SetRangeBuffer(int32_t keyBuffer, bool clear) {
  CheckBrowseMode();
  // AssignKeyValues and FilterRange both work with FIndexFieldList, so it has to match the current
  // index before the range values are entered.
  GetCurIndex()->IndexFieldList().AssignTo(FIndexFieldList);
  PrepareKeyRecord(keyBuffer, clear);
  SetState(dsSetKey);
  DataEvent(deDataSetChange, 0);
}

void TrvxCustomMemTable::SetRangeStart() {
  SetRangeBuffer(1, true);
}

void TrvxCustomMemTable::SetRangeEnd() {
  SetRangeBuffer(2, true);
}

void TrvxCustomMemTable::EditRangeStart() {
  SetRangeBuffer(1, false);
}

void TrvxCustomMemTable::EditRangeEnd() {
  SetRangeBuffer(2, false);
}

void TrvxCustomMemTable::ApplyRange() {
  SetState(dsBrowse);
  // Both ends must have been prepared; with only one of them the range stays off.
  FRangeActive = FKeyRecords[1] != nullptr && FKeyRecords[2] != nullptr;
  SetIsFiltered();
  // An earlier range may have hidden every row, so IsEmpty alone is not enough: the index can
  // still hold records that the new range lets through.
  if (!IsEmpty() || GetCurIndex()->Count() > 0) First();
}

// Switches the range off and tries to stay on the current record. The two key records are kept, so
// a later ApplyRange brings the same range back.
void TrvxCustomMemTable::CancelRange() {
  if (!FRangeActive) return;
  int32_t recordId = -1;
  if (Active() && ActiveBuffer() != nullptr && !IsEmpty())
    recordId = BufferRecord(ActiveBuffer())->RecordID;
  FRangeActive = false;
  SetIsFiltered();
  if (!Active()) return;
  // No row was visible under the range, so there is no record to return to.
  if (recordId < 0) {
    First();
    return;
  }
  int32_t position = -1;
  GetCurIndex()->SearchRecordID(recordId, position);
  if (position >= 0) SetCurRec(position);
  Resync({});
}

void TrvxCustomMemTable::SetRange(const std::vector<Variant>& startValues,
                                  const std::vector<Variant>& endValues) {
  // The order matters: AssignKeyValues writes to the key record prepared last, so each set of
  // values must directly follow its own SetRangeStart or SetRangeEnd.
  CheckBrowseMode();
  SetRangeStart();
  AssignKeyValues(startValues);
  SetRangeEnd();
  AssignKeyValues(endValues);
  ApplyRange();
}

// Both ends are inclusive. On an ascending number field with the range 10 to 20, the value 9 fails
// the first comparison, 10 and 20 pass both, and 21 fails the second. Without key records or index
// fields every record passes.
bool TrvxCustomMemTable::FilterRange(PrvxRecord record) {
  PrvxRecord start = FKeyRecords[1];
  PrvxRecord end = FKeyRecords[2];
  if (start == nullptr || end == nullptr) return true;
  const int32_t count = FIndexFieldList.Count();
  if (count == 0) return true;
  if (FCommon->_InternalCompareRecords(FIndexFieldList, count, start, record, FRangeIgnoreNullKeyValues,
                                       false, chBreakNE) > 0)
    return false;
  return FCommon->_InternalCompareRecords(FIndexFieldList, count, end, record, FRangeIgnoreNullKeyValues,
                                          false, chBreakNE) >= 0;
}

// ---------------------------------------------------------------------------------------------
// Master/detail

void TrvxCustomMemTable::SetMasterSource(TDataSource* value) {
  // A source that already depends on this table would make the two follow each other endlessly. A
  // null value skips the check and removes the link.
  if (value != nullptr && IsLinkedTo(value))
    DatabaseError("Selfreferencing master/detail relations not allowed.", this);
  FMasterLink->SetDataSource(value);
}

void TrvxCustomMemTable::SetMasterFields(const std::string& value) {
  FMasterLink->SetFieldNames(value);
  if (!Active() || FMasterLink->DataSource() == nullptr || FMasterLink->DataSource()->DataSet() == nullptr)
    return;
  auto* master = dynamic_cast<TrvxCustomMemTable*>(FMasterLink->DataSource()->DataSet());
  if (master != nullptr) {
    // Built by the master, so the offsets in the list fit the master's records and not this
    // table's.
    master->BuildFieldList(FMasterFieldList, value);
  } else {
    // A master of another kind: its fields are checked by name.
    std::vector<TField*> fields;
    FMasterLink->DataSource()->DataSet()->GetFieldList(fields, value);
  }
}

bool TrvxCustomMemTable::MasterFilters() {
  // The link filters only when it is in use, has a source and field names, and this table has
  // fields to compare with them: the detail fields or, failing those, the index fields.
  return FMasterLinkUsed && FMasterLink->DataSource() != nullptr && !FMasterLink->FieldNames().empty() &&
         (FDetailFieldList.Count() > 0 || FIndexFieldList.Count() > 0);
}

void TrvxCustomMemTable::MasterChanged() {
  // Copies the master's current values into FKeyRecords[3], the key FilterMasterDetail compares
  // with. A closed table stops after that; an open one goes to the first row of the new detail
  // set.
  SetIsFiltered();
  if (!FMasterLink->Fields().empty()) {
    const TrvxFieldList& list = FDetailFieldList.Count() > 0 ? FDetailFieldList : FIndexFieldList;
    if (list.Count() > 0) {
      if (FKeyRecords[3] == nullptr) FKeyRecords[3] = FCommon->_InternalAllocRecord();
      const auto& masterFields = FMasterLink->Fields();
      // Fields pair by position and the shorter list decides: two detail fields against one master
      // field compare only the first.
      const int32_t count = std::min<int32_t>(list.Count(), static_cast<int32_t>(masterFields.size()));
      for (int32_t i = 0; i < count; ++i)
        PopulateField(FKeyRecords[3], list.Fields(i), masterFields[static_cast<std::size_t>(i)]->Value());
    }
  }
  if (!Active()) return;
  CheckBrowseMode();
  First();
}

void TrvxCustomMemTable::MasterDisabled() {
  // The values in FKeyRecords[3] stay; whether they still count is decided by MasterFilters.
  SetIsFiltered();
  if (Active()) First();
}

bool TrvxCustomMemTable::FilterMasterDetail(PrvxRecord record) {
  PrvxRecord masterKey = FKeyRecords[3];
  if (masterKey == nullptr) return true;
  // The choice of list and the count must stay the same as in MasterChanged, otherwise the
  // comparison would read key fields that were never filled.
  const TrvxFieldList& list = FDetailFieldList.Count() > 0 ? FDetailFieldList : FIndexFieldList;
  const int32_t count = std::min<int32_t>(list.Count(), static_cast<int32_t>(FMasterLink->Fields().size()));
  if (count <= 0) return true;
  return FCommon->_InternalCompareRecords(list, count, masterKey, record, false, false, chBreakNE) == 0;
}

// ---------------------------------------------------------------------------------------------
// Filters

void TrvxCustomMemTable::SetIsFiltered() {
  // Caches whether any condition is active, so FilterRecord can accept at once when none is. Code
  // that changes a status filter, expression, handler, range or master link has to call this, or
  // records are judged by the old answer. The lock covers the count of deleted records in the
  // shared data.
  TrvxCommon::TLockGuard hold(*FCommon);
  SetIsFilteredValue(!FStatusFilter.Empty() || FCommon->GetDeletedCount() > 0 ||
                     (Filtered() && (FFilterParser != nullptr || static_cast<bool>(OnFilterRecord()))) ||
                     MasterFilters() || FRangeActive);
}

bool TrvxCustomMemTable::FilterRecord(PrvxRecord record, bool force) {
  // Tests run from cheap to costly: status, range, master link, then the handler and the
  // expression. With force the cached flag is bypassed, and the handler and expression apply even
  // while Filtered() is false.
  if (!force && !GetIsFiltered()) return true;
  // An empty status set means no restriction, not that every record is refused.
  if (!FStatusFilter.Empty() && !FStatusFilter.Contains(record->UpdateStatus)) return false;
  // The previous record and state are saved instead of reset, so a call made from within another
  // filter call returns to the outer one's record.
  const PrvxRecord savedFilterRec = FFilterRec;
  const TDataSetState saved = SetTempState(dsFilter);
  FFilterRec = record;
  bool accept = true;
  try {
    // Has to precede the comparisons, since range and detail keys may include calculated fields.
    if (GetRecalcOnIndex()) RecalcRecord(record);
    if (FRangeActive && !FilterRange(record)) {
      accept = false;
    } else if (MasterFilters() && !FilterMasterDetail(record)) {
      accept = false;
    } else if (force || Filtered()) {
      DoOnFilterRecord(*this, accept);
      // The expression is evaluated only if the handler accepted, and it cannot bring back a
      // record the handler refused.
      if (accept && FFilterParser != nullptr) accept = FilterExpression(record, *FFilterParser);
    }
  } catch (...) {
    FFilterRec = savedFilterRec;
    RestoreState(saved);
    throw;
  }
  FFilterRec = savedFilterRec;
  RestoreState(saved);
  return accept;
}

void TrvxCustomMemTable::DoOnFilterRecord(TDataSet& dataSet, bool& accept) {
  // Without a handler accept keeps the value the caller gave it.
  if (OnFilterRecord()) OnFilterRecord()(dataSet, accept);
}

std::shared_ptr<TExprParser> TrvxCustomMemTable::CompileFilter(const std::string& text,
                                                               TFilterOptions options) {
  // Tells the parser the type of each field named in the text; false marks a name this table does
  // not have.
  const TExprFieldLookup lookup = [this](const std::string& name, TFieldType& type) {
    TField* field = FindField(name);
    if (field == nullptr) return false;
    type = field->DataType();
    return true;
  };
  return std::make_shared<TExprParser>(text, lookup, options);
}

namespace {

// Gives the evaluation the fields of the record the table's override record points at.
class TTableFieldSource : public TrvxFilterFieldSource {
 public:
  // Keeps only a reference to the table, so it must not outlive the table; ParseFilter uses it for
  // a single evaluation.
  explicit TTableFieldSource(TDataSet& table) : FTable(table) {}
  Variant FilterFieldValue(const std::string& fieldName) override {
    return FTable.FieldByName(fieldName).Value();
  }

 private:
  TDataSet& FTable;
};

}  // namespace

// Evaluates whatever record is set as the override, so callers go through FilterExpression, which
// sets it and puts the old one back.
void TrvxCustomMemTable::ParseFilter(TExprParser& parsed, Variant& result) {
  TTableFieldSource fields(*this);
  EvaluateFilterNode(parsed.FilterData(), 0, result, fields);
}

void TrvxCustomMemTable::BuildFilter(std::shared_ptr<TExprParser>& parsed, const std::string& text,
                                     TFilterOptions options) {
  // The old expression goes first, so a blank text ends with no filter at all instead of the
  // previous one.
  FreeFilter(parsed);
  const std::string trimmed = Trim(text);
  if (!trimmed.empty()) parsed = CompileFilter(trimmed, options);
}

bool TrvxCustomMemTable::FilterExpression(PrvxRecord record, TExprParser& parser) {
  // Redirects field reads to the given record without moving the cursor. The former override
  // returns even when the evaluation throws.
  const PrvxRecord saved = GetOverrideRecord();
  SetOverrideRecord(record);
  Variant result;
  try {
    ParseFilter(parser, result);
  } catch (...) {
    SetOverrideRecord(saved);
    throw;
  }
  SetOverrideRecord(saved);
  // A null or empty result rejects the record; only a value that converts to true accepts it.
  return !VarIsNull(result) && !VarIsEmpty(result) && result.AsBoolean();
}

void TrvxCustomMemTable::SetFilterText(const std::string& text) {
  TDataSet::SetFilterText(text);
  // The compiled form of the old text is dropped even on a closed table. The new text is compiled
  // only when the table is open, since that needs the field types.
  FreeFilter(FFilterParser);
  if (!Active()) return;
  BuildFilter(FFilterParser, text, FilterOptions());
  SetIsFiltered();
  if (Filtered()) First();
}

void TrvxCustomMemTable::SetFiltered(bool value) {
  if (value == Filtered()) return;
  TDataSet::SetFiltered(value);
  if (!Active()) return;
  // Text that has not been compiled yet is compiled on switching on. SetFilterText then finds
  // Filtered() already true and moves to the first row itself, hence the early return.
  if (value && FFilterParser == nullptr && !Trim(Filter()).empty()) {
    SetFilterText(Filter());
    SetIsFiltered();
    return;
  }
  SetIsFiltered();
  First();
}

void TrvxCustomMemTable::SetOnFilterRecord(const TFilterRecordEvent& handler) {
  TDataSet::SetOnFilterRecord(handler);
  // Only the cached flag is renewed, and a handler counts towards it only while Filtered() is
  // true. The cursor is not moved here.
  SetIsFiltered();
}

void TrvxCustomMemTable::SetStatusFilter(TUpdateStatusSet statuses) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  // Setting the same statuses again costs no refresh, though on an open table browse mode has been
  // enforced by then.
  if (statuses == FStatusFilter) return;
  FStatusFilter = statuses;
  SetIsFiltered();
  if (Active()) Refresh();
}

bool TrvxCustomMemTable::TestFilter(const std::string& text, TFilterOptions options) {
  // A closed table gives false, and an empty text on an open one gives true. Any other text is
  // tried on the active record without touching FFilterParser, and errors in it are thrown, not
  // reported as false.
  if (text.empty() || !Active()) return Active();
  std::shared_ptr<TExprParser> parsed;
  BuildFilter(parsed, text, options);
  if (parsed == nullptr) return true;
  PrvxRecord record = GetActiveRecord();
  return FilterExpression(record, *parsed);
}

// ---------------------------------------------------------------------------------------------
// Searching

PrvxRecord TrvxCustomMemTable::MakeKeyRecord(const std::string& keyFields, const Variant& keyValues) {
  // The caller owns the returned record and must free it with _InternalFreeRecord, also when its
  // search throws. If filling it fails, it is freed here.
  PrvxRecord key = FCommon->_InternalAllocRecord();
  try {
    PopulateRecord(key, keyFields, keyValues);
  } catch (...) {
    FCommon->_InternalFreeRecord(key, true, false);
    throw;
  }
  return key;
}

int32_t TrvxCustomMemTable::LocateRecord(const std::string& keyFields, const Variant& keyValues,
                                         TLocateOptions options) {
  // Shared by Locate and Lookup. Returns a position in the current index, or -1, and leaves it to
  // the caller to move the cursor.
  if (VarArrayDimCount(keyValues) > 1) throw EMemTableError(MsgBadDimensions);
  CheckBrowseMode();
  CursorPosChanged();
  TrvxFieldList list;
  BuildFieldList(list, keyFields);
  // The search options add to the flags given in keyFields: "Name:C" ignores case even without
  // loCaseInsensitive.
  if (options.Contains(loCaseInsensitive)) IncludeOption(list, mtifoCaseInsensitive);
  if (options.Contains(loPartialKey)) IncludeOption(list, mtifoPartial);
  TrvxCommon::TLockGuard hold(*FCommon);
  PrvxRecord key = MakeKeyRecord(keyFields, keyValues);
  int32_t position = -1;
  bool found = false;
  try {
    FIndexes->Search(list, key, false, true, FAutoAddIndexes, position, found);
  } catch (...) {
    FCommon->_InternalFreeRecord(key, true, false);
    throw;
  }
  // The key is needed only for the comparison, so it is released on the normal path as well as in
  // the handler above.
  FCommon->_InternalFreeRecord(key, true, false);
  return found ? position : -1;
}

bool TrvxCustomMemTable::Locate(const std::string& keyFields, const Variant& keyValues,
                                TLocateOptions options) {
  // Runs before the search, so it fires even if nothing is found; DoAfterScroll follows only a
  // hit. A miss leaves the current position unchanged.
  DoBeforeScroll();
  const int32_t position = LocateRecord(keyFields, keyValues, options);
  const bool found = position >= 0;
  SetFound(found);
  if (found) {
    SetCurRec(position);
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

Variant TrvxCustomMemTable::ReadResultFields(PrvxRecord record, const std::string& resultFields) {
  // Reads fields of any record without moving the cursor, by making it the override record for a
  // moment. State and override are put back on both paths, or later field reads would still come
  // from this record.
  const TDataSetState saved = SetTempState(dsCalcFields);
  const PrvxRecord savedOverride = GetOverrideRecord();
  SetOverrideRecord(record);
  Variant result;
  try {
    // Calculated fields are refreshed first, so they can be among the result fields.
    RecalcRecord(record);
    result = FieldValues(resultFields);
  } catch (...) {
    SetOverrideRecord(savedOverride);
    RestoreState(saved);
    throw;
  }
  SetOverrideRecord(savedOverride);
  RestoreState(saved);
  return result;
}

Variant TrvxCustomMemTable::Lookup(const std::string& keyFields, const Variant& keyValues,
                                   const std::string& resultFields) {
  // Searches like Locate but without options, and leaves the cursor alone. Null means no match,
  // though a matching record whose field is null can look the same.
  const int32_t position = LocateRecord(keyFields, keyValues, {});
  SetFound(position >= 0);
  if (position < 0) return Null();
  TrvxCommon::TLockGuard hold(*FCommon);
  return ReadResultFields(GetCurIndex()->Items(position), resultFields);
}

Variant TrvxCustomMemTable::LookupByIndex(const std::string& indexName, const Variant& keyValues,
                                          const std::string& resultFields, bool respectFilter) {
  TrvxIndex* index = FIndexes->Get(indexName);
  // An unknown index name gives Null instead of an exception.
  if (index == nullptr) return Null();
  if (VarArrayDimCount(keyValues) > 1) throw EMemTableError(MsgBadDimensions);
  CheckBrowseMode();
  CursorPosChanged();
  TrvxCommon::TLockGuard hold(*FCommon);
  TrvxFieldList list;
  BuildFieldList(list, index->IndexFields());
  PrvxRecord key = MakeKeyRecord(index->IndexFields(), keyValues);
  int32_t position = -1;
  bool found = false;
  try {
    // With respectFilter false, records that the table's filter hides can be found too.
    index->Search(&list, key, false, respectFilter, position, found);
  } catch (...) {
    FCommon->_InternalFreeRecord(key, true, false);
    throw;
  }
  FCommon->_InternalFreeRecord(key, true, false);
  found = found && position >= 0 && position < index->Count();
  SetFound(found);
  if (!found) return Null();
  // The position belongs to the named index, so the record is taken from there; the same number in
  // the current index may be another record.
  return ReadResultFields(index->Items(position), resultFields);
}
