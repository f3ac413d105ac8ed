// The memory table's editing: the auto-increment counter, emptying the table and the new-row
// hook. Storing and deleting rows are not built yet and say so.
#include "memtable/mem_table_errors.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_indexes.h"
#include "platform/field.h"

void TrvxCustomMemTable::ResetAutoInc() {
  FAutoIncField = nullptr;
  // One below the minimum, so that the first row draws the minimum; wraps like the counter.
  FCommon->SetAutoIncMax(static_cast<int32_t>(int64_t{FCommon->GetAutoIncMin()} - 1));
  CheckAutoInc();
}

bool TrvxCustomMemTable::CheckAutoInc() {
  FAutoIncField = nullptr;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields().Fields(i);
    if (field.DataType() == ftAutoInc) {
      FAutoIncField = &field;
      return true;
    }
  }
  return false;
}

void TrvxCustomMemTable::EmptyTable() {
  Progress(0, mtpcEmpty);
  DisableControls();
  try {
    FCommon->EmptyTables();
  } catch (...) {
    EnableControls();
    Progress(100, mtpcEmpty);
    throw;
  }
  EnableControls();
  Progress(100, mtpcEmpty);
}

void TrvxCustomMemTable::InternalEmptyTable() {
  const TrvxState saved = GetTableState();
  SetTableState(mtstEmpty);
  try {
    // The rows are going: a pending change has nowhere to go.
    if (State() == dsEdit || State() == dsInsert) Cancel();
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    FIndexes->EmptyAll();
    SetCurRec(-1);
  } catch (...) {
    SetTableState(saved);
    throw;
  }
  SetTableState(saved);
}

void TrvxCustomMemTable::DoBeforeInsert() {
  FInsertRecNo = RecNo();
  TDataSet::DoBeforeInsert();
}

void TrvxCustomMemTable::InternalPost() {
  throw EMemTableError("Posting rows to a memory table is not available yet.");
}

void TrvxCustomMemTable::InternalAddRecord(TRecordBuffer /*buffer*/, bool /*append*/) {
  throw EMemTableError("Posting rows to a memory table is not available yet.");
}

void TrvxCustomMemTable::InternalDelete() {
  throw EMemTableError("Deleting rows of a memory table is not available yet.");
}
