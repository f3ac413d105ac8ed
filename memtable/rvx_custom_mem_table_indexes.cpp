// The memory table's indexes: field lists, the index collection built from the definitions,
// and the choice of the current index. Master/detail linking, filters and index creation on
// demand are not built yet and say so.
#include <memory>
#include <string>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_indexes.h"
#include "platform/field.h"
#include "platform/master_data_link.h"
#include "platform/text.h"

namespace {

const char* const MsgNoMasterDetail = "Master/detail linking of memory tables is not available yet.";

}  // namespace

void TrvxCustomMemTable::BuildFieldList(TrvxFieldList& list, const std::string& fieldNames) {
  list.Clear();
  std::size_t pos = 0;
  while (pos < fieldNames.size()) {
    const std::string item = ExtractFieldName(fieldNames, pos);
    if (item.empty()) continue;
    std::string name = item;
    TrvxifoOptions options;
    const std::size_t colon = item.find(':');
    if (colon != std::string::npos) {
      name = Trim(item.substr(0, colon));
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
    if (field.FieldKind() == fkAggregate || !rvxSupportedFieldTypes.Contains(type) ||
        rvxBinaryTypes.Contains(type)) {
      DatabaseError("Can't index on field " + field.DisplayName());
    }
    list.Add(&field, options);
    if (field.FieldKind() == fkCalculated) SetRecalcOnIndex(true);
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    list.SetOffsets(i, FCommon->GetFieldDataOffset(*list.Fields(i)));
    list.SetFieldNos(i, list.Fields(i)->FieldNo());
  }
}

TrvxIndex* TrvxCustomMemTable::GetIndexByName(const std::string& name) {
  return FIndexes->Get(name);
}

void TrvxCustomMemTable::CreateIndexes() {
  FIndexes->Clear();
  for (int i = 0; i < FIndexDefs->Count(); ++i) FIndexes->Add(FIndexDefs->Items(i));
  SetCurIndex(FIndexes->RowOrderIndex());
  FIndexFieldList.Clear();
}

void TrvxCustomMemTable::DestroyIndexes() {
  FIndexes->Clear();
}

void TrvxCustomMemTable::UpdateIndexes() {
  bool refresh = false;
  TrvxIndex* rowOrder = FIndexes->RowOrderIndex();
  for (int32_t k = FIndexes->Count() - 1; k >= 0; --k) {
    TrvxIndex* index = FIndexes->GetIndex(k);
    if (index == rowOrder || index == GetSortIndex() || FIndexDefs->IndexOf(index->Name()) >= 0) continue;
    const bool current = index == GetCurIndex();
    FIndexes->DeleteIndex(index);
    if (current) {
      SetCurIndex(rowOrder);
      FIndexFieldList.Clear();
      FIndexFieldNames.clear();
      refresh = true;
    }
  }
  for (int i = 0; i < FIndexDefs->Count(); ++i) {
    const TIndexDef& def = FIndexDefs->Items(i);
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
  if (refresh && Active()) Refresh();
}

void TrvxCustomMemTable::SwitchToIndex(TrvxIndex* index) {
  if (index == GetCurIndex()) return;
  try {
    int32_t recordId = -1;
    if (Active()) {
      CheckBrowseMode();
      if (ActiveBuffer() != nullptr && !IsEmpty())
        recordId = reinterpret_cast<PrvxRecord>(ActiveBuffer())->RecordID;
    }
    if (GetCurIndex() != nullptr) UpdateCursorPos();
    if (index == nullptr) index = FIndexes->RowOrderIndex();
    if (!index->Ordered()) index->Rebuild();
    if (index->Internal()) {
      FIndexFieldNames.clear();
      FIndexName.clear();
    } else {
      FIndexFieldNames = index->IndexFields();
      FIndexName = index->Name();
    }
    SetCurIndex(index);
    index->IndexFieldList().AssignTo(FIndexFieldList);
    if (GetCurRec() >= index->Count()) SetCurRec(index->Count() - 1);
    if (Active() && GetCurRec() >= 0) {
      int32_t position = -1;
      index->SearchRecordID(recordId, position);
      if (position < 0 || position >= index->Count() || !FilterRecord(index->Items(position), false)) {
        _InternalFirst();
      } else {
        SetCurRec(position);
      }
    }
    Resync({});
  } catch (...) {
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

void TrvxCustomMemTable::SetMasterSource(TDataSource* /*value*/) {
  throw EMemTableError(MsgNoMasterDetail);
}

void TrvxCustomMemTable::SetMasterFields(const std::string& /*value*/) {
  throw EMemTableError(MsgNoMasterDetail);
}

void TrvxCustomMemTable::MasterChanged() {
  throw EMemTableError(MsgNoMasterDetail);
}

void TrvxCustomMemTable::MasterDisabled() {
  throw EMemTableError(MsgNoMasterDetail);
}

bool TrvxCustomMemTable::FilterRecord(PrvxRecord /*record*/, bool /*force*/) {
  return true;
}

bool TrvxCustomMemTable::FilterExpression(PrvxRecord /*record*/, TExprParser& /*parser*/) {
  throw EMemTableFilterError("Filter expressions of memory tables are not available yet.");
}

TrvxIndex* TrvxCustomMemTable::AddAutoIndex(const std::string& /*name*/, const std::string& /*fieldNames*/,
                                            TIndexOptions /*options*/) {
  throw EMemTableError("Adding indexes to a memory table is not available yet.");
}
