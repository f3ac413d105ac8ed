// Helpers of the memory-table tests: persistent fields, and rows put into and taken out of a
// table's store the way a post and a delete leave them (values written through the table's
// PopulateField), for tests that need rows before the table edits them itself. One thread.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <utility>

#include "memtable/rvx_common.h"
#include "memtable/rvx_custom_mem_table.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "platform/data/variant.h"

namespace memtable_test {

// A persistent field of the table, owned by it.
inline TField& AddField(TrvxCustomMemTable& table, const std::string& name, TFieldType type, int size = 0) {
  TField* field = CreateFieldOfType(type, table, name);
  if (size != 0) field->SetSize(size);
  field->SetDataSet(&table);
  return *field;
}

using TRowValues = std::initializer_list<std::pair<const char*, Variant>>;

// A new stored row, placed in every index of every open table on the store.
inline PrvxRecord AddRow(TrvxCustomMemTable& table, std::span<const std::pair<const char*, Variant>> values) {
  TrvxCommon& store = table.GetCommon();
  TrvxCommon::TLockGuard hold(store);
  PrvxRecord record = store._InternalAllocRecord();
  for (const auto& [name, value] : values) table.PopulateField(record, &table.FieldByName(name), value);
  store.AppendRecord(record);
  record->TransactionLevel = store.GetTransactionLevel();
  store.ReflectToIndexes(&table, mtiuhInsert, nullptr, record, -1, false);
  return record;
}

inline PrvxRecord AddRow(TrvxCustomMemTable& table, TRowValues values) {
  return AddRow(table, std::span<const std::pair<const char*, Variant>>(values.begin(), values.size()));
}

// Takes the stored row out of every index and frees it.
inline void DeleteRow(TrvxCustomMemTable& table, PrvxRecord stored) {
  TrvxCommon& store = table.GetCommon();
  TrvxCommon::TLockGuard hold(store);
  store.ReflectToIndexes(&table, mtiuhDelete, stored, nullptr, -1, true);
  store._InternalDeleteRecord(stored);
}

// Changes stored values as an edit post does with versions on: the old row is kept as the
// previous version at the current transaction level.
inline void EditRowKeepingVersion(TrvxCustomMemTable& table, PrvxRecord stored, TRowValues values) {
  TrvxCommon& store = table.GetCommon();
  TrvxCommon::TLockGuard hold(store);
  PrvxRecord buffer = store._InternalAllocRecord();
  store._InternalMoveRecord(stored, buffer);
  for (const auto& [name, value] : values) table.PopulateField(buffer, &table.FieldByName(name), value);
  buffer->UpdateStatus = usModified;
  PrvxRecord version = store._InternalCopyRecord(stored, true);
  version->Flag |= kestrova::rvxRecordOwned;
  buffer->PrevRecordVersion = version;
  store.ReflectToIndexes(&table, mtiuhEdit, stored, buffer, -1, false);
  store._InternalTransferRecord(buffer, stored);
  stored->Flag |= kestrova::rvxRecordOwned;
  stored->TransactionLevel = store.GetTransactionLevel();
  store._InternalFreeRecord(buffer, true, false);
}

}  // namespace memtable_test
