// The memory table with a standings-like row (an id, a 30-character name, ten integers) and two
// descending indexes: appending 100,000 rows with both indexes kept in order (and, beside it,
// with the indexes sorted once at the end), a full walk of the rows in each index order through
// the dataset's fields, and 100,000 key searches in a descending index. Rows go into the store as
// a post leaves them, their values written by the table's PopulateField.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "memtable/rvx_common.h"
#include "memtable/rvx_index.h"
#include "memtable/rvx_indexes.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"

namespace {

constexpr int32_t RowCount = 100000;
constexpr int32_t PointsRange = 2000;
const char* const IndexNames[] = {"", "IndexPointsDesc", "IndexPotentialDesc"};

struct TRow {
  int32_t Id;
  std::string Name;
  int32_t Values[10];
};

std::vector<TRow> MakeRows() {
  std::mt19937 random(20240321);
  std::vector<TRow> rows(RowCount);
  for (int32_t i = 0; i < RowCount; ++i) {
    TRow& row = rows[static_cast<std::size_t>(i)];
    row.Id = i + 1;
    row.Name = "Player ";
    row.Name += std::to_string(i + 1);
    row.Name.resize(30, '.');
    for (int32_t& value : row.Values) value = static_cast<int32_t>(random() % PointsRange);
  }
  return rows;
}

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = MakeRows();
  return rows;
}

// Id, Name, PointsTot, Potential and eight more integers; the two point columns are indexed in
// descending order.
std::unique_ptr<TrvxMemTable> MakeTable() {
  auto table = std::make_unique<TrvxMemTable>(nullptr);
  auto add = [&](const std::string& name, TFieldType type, int size) {
    TField* field = CreateFieldOfType(type, *table, name);
    if (size != 0) field->SetSize(size);
    field->SetDataSet(table.get());
  };
  add("Id", ftInteger, 0);
  add("Name", ftString, 30);
  add("PointsTot", ftInteger, 0);
  add("Potential", ftInteger, 0);
  for (int i = 3; i <= 10; ++i) {
    std::string name = "R";
    name += std::to_string(i);
    add(name, ftInteger, 0);
  }
  table->IndexDefs().Add("IndexPointsDesc", "PointsTot", {ixDescending});
  table->IndexDefs().Add("IndexPotentialDesc", "Potential", {ixDescending});
  return table;
}

void AppendRows(TrvxMemTable& table) {
  TrvxCommon& store = table.GetCommon();
  TrvxCommon::TLockGuard hold(store);
  std::vector<TField*> fields;
  for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(&table.Fields().Fields(i));
  for (const TRow& row : Rows()) {
    PrvxRecord record = store._InternalAllocRecord();
    table.PopulateField(record, fields[0], Variant(row.Id));
    table.PopulateField(record, fields[1], Variant(row.Name));
    for (int k = 0; k < 10; ++k)
      table.PopulateField(record, fields[static_cast<std::size_t>(2 + k)], Variant(row.Values[k]));
    store.AppendRecord(record);
    record->TransactionLevel = store.GetTransactionLevel();
    store.ReflectToIndexes(&table, mtiuhInsert, nullptr, record, -1, false);
  }
}

void BM_AppendRowsKeepingIndexesInOrder(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TrvxMemTable> table = MakeTable();
    table->Open();
    state.ResumeTiming();
    AppendRows(*table);
    state.PauseTiming();
    if (table->RecordCount() != RowCount) state.SkipWithError("rows missing");
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_AppendRowsKeepingIndexesInOrder)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AppendRowsThenSortIndexes(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TrvxMemTable> table = MakeTable();
    table->Open();
    state.ResumeTiming();
    table->SetEnableIndexes(false);
    AppendRows(*table);
    table->SetEnableIndexes(true);
    table->Indexes().MarkAllDirty();
    table->UpdateIndexes();
    state.PauseTiming();
    if (table->RecordCount() != RowCount) state.SkipWithError("rows missing");
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_AppendRowsThenSortIndexes)->Unit(benchmark::kMillisecond)->Iterations(1);

// One filled table for the walks and searches.
TrvxMemTable& FilledTable() {
  static std::unique_ptr<TrvxMemTable> table = [] {
    std::unique_ptr<TrvxMemTable> made = MakeTable();
    made->Open();
    AppendRows(*made);
    return made;
  }();
  return *table;
}

// Arg: 0 row order, 1 PointsTot descending, 2 Potential descending.
void BM_WalkInIndexOrder(benchmark::State& state) {
  TrvxMemTable& table = FilledTable();
  table.SetIndexName(IndexNames[state.range(0)]);
  TField& points = table.FieldByName("PointsTot");
  TField& name = table.FieldByName("Name");
  for (auto _ : state) {
    int64_t sum = 0;
    int32_t rows = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      sum += points.AsInteger();
      benchmark::DoNotOptimize(name.AsString());
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
    if (rows != RowCount) state.SkipWithError("walk missed rows");
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_WalkInIndexOrder)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_KeySearchInDescendingIndex(benchmark::State& state) {
  TrvxMemTable& table = FilledTable();
  TrvxIndex* index = table.GetIndexByName("IndexPointsDesc");
  TrvxCommon& store = table.GetCommon();
  TField& points = table.FieldByName("PointsTot");
  PrvxRecord key = store._InternalAllocRecord();
  std::mt19937 random(7);
  for (auto _ : state) {
    int32_t found = 0;
    for (int32_t i = 0; i < RowCount; ++i) {
      table.PopulateField(key, &points, Variant(static_cast<int32_t>(random() % PointsRange)));
      int32_t position;
      bool exact;
      index->Search(nullptr, key, false, false, position, exact);
      found += exact ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  store._InternalFreeRecord(key, true, false);
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_KeySearchInDescendingIndex)->Unit(benchmark::kMillisecond);

}  // namespace
