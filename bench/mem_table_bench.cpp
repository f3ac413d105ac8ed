// The memory table with a standings-like row (an id, a 30-character name, ten integers) and two
// descending indexes: appending 1,000, 10,000, 50,000 and 100,000 rows with both indexes kept in
// order, with the cost per row (counters us_per_row, std_us_per_row), which should not grow with
// the table (and, beside it at 100,000, with the indexes sorted once at the end), a full walk of
// the rows in each index order through the dataset's fields, and 100,000 key searches in a
// descending index. Rows go into the store as a post leaves them, their values written by the
// table's PopulateField.
//
// Each benchmark also runs, in the same run and on the same rows, what the standard library does
// for the same work, and reports the ratio of the two beside its target (counters std_ms, ratio,
// target; a summary table follows the run): the searches against std::multimap::lower_bound, the
// ordered appends against sorted std::vectors with one insert per row, the append and sort against
// std::stable_sort of the rows with the same comparison, and the walk against a plain loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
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

// Appends the first rowCount rows.
void AppendRows(TrvxMemTable& table, int32_t rowCount = RowCount) {
  TrvxCommon& store = table.GetCommon();
  TrvxCommon::TLockGuard hold(store);
  std::vector<TField*> fields;
  for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(&table.Fields().Fields(i));
  for (int32_t i = 0; i < rowCount; ++i) {
    const TRow& row = Rows()[static_cast<std::size_t>(i)];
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

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the standard library keeps of the rows: one heap copy per row, in row order.
using TStdRows = std::vector<std::unique_ptr<TRow>>;

// The two indexes' order: PointsTot (Values[0]) or Potential (Values[1]), highest first.
struct TDescending {
  int Column;
  bool operator()(const TRow* a, const TRow* b) const { return a->Values[Column] > b->Values[Column]; }
};

// One comparison of the run: our time, the standard library's, and the target of their ratio.
struct TRatio {
  double Ours = 0;  // summed over the iterations
  double Std = 0;
  double Target = 0;
  int64_t Iterations = 0;
};

// The ratios of the run, printed when the program ends.
class TRatioSummary {
 public:
  ~TRatioSummary() {
    if (FRatios.empty()) return;
    std::printf("\n%-50s %12s %12s %8s %8s\n", "operation (100,000 rows unless named)", "memory table", "std",
                "ratio", "target");
    for (const auto& [name, ratio] : FRatios) {
      const double ours = ratio.Ours / static_cast<double>(ratio.Iterations);
      const double std = ratio.Std / static_cast<double>(ratio.Iterations);
      std::printf("%-50s %9.2f ms %9.2f ms %7.2fx %7.1fx%s\n", name.c_str(), ours * 1e3, std * 1e3,
                  ours / std, ratio.Target, ours / std <= ratio.Target ? "" : "  (above)");
    }
  }
  void Put(const std::string& name, const TRatio& ratio) { FRatios[name] = ratio; }

 private:
  std::map<std::string, TRatio> FRatios;
};

TRatioSummary& Summary() {
  static TRatioSummary summary;
  return summary;
}

// Sets the iteration's time to ours and reports the mean ratio of the iterations so far.
void Report(benchmark::State& state, const std::string& name, TRatio& total, double ours, double std,
            double target) {
  state.SetIterationTime(ours);
  total.Ours += ours;
  total.Std += std;
  total.Target = target;
  ++total.Iterations;
  state.counters["std_ms"] = benchmark::Counter(total.Std * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = total.Ours / total.Std;
  state.counters["target"] = target;
  Summary().Put(name, total);
}

// Keeps a heap copy of each of the first rowCount rows and hands each copy to `place` as it is
// added.
template <class Place>
void StdAppendRows(TStdRows& rows, Place place, int32_t rowCount = RowCount) {
  for (int32_t i = 0; i < rowCount; ++i) {
    rows.push_back(std::make_unique<TRow>(Rows()[static_cast<std::size_t>(i)]));
    place(rows.back().get());
  }
}

// Appends the first rowCount rows to the store and both sorted lists, each row inserted at the
// first place whose key is not above its own, as the indexes place a new row before its equals.
double StdOrderedAppend(int32_t rowCount) {
  const Clock::time_point start = Clock::now();
  TStdRows rows;
  std::vector<const TRow*> byPoints;
  std::vector<const TRow*> byPotential;
  StdAppendRows(
      rows,
      [&](const TRow* added) {
        byPoints.insert(std::lower_bound(byPoints.begin(), byPoints.end(), added, TDescending{0}), added);
        byPotential.insert(std::lower_bound(byPotential.begin(), byPotential.end(), added, TDescending{1}),
                           added);
      },
      rowCount);
  const double seconds = SecondsSince(start);
  const auto expected = static_cast<std::size_t>(rowCount);
  if (byPoints.size() != expected || byPotential.size() != expected) std::abort();
  return seconds;
}

// Appends every row to the store, then sorts the two lists of rows once; sortSeconds: the part
// the sorts took.
double StdAppendThenSort(double& sortSeconds) {
  const Clock::time_point start = Clock::now();
  TStdRows rows;
  std::vector<const TRow*> byPoints;
  std::vector<const TRow*> byPotential;
  StdAppendRows(rows, [&](const TRow* added) {
    byPoints.push_back(added);
    byPotential.push_back(added);
  });
  const Clock::time_point sorting = Clock::now();
  std::stable_sort(byPoints.begin(), byPoints.end(), TDescending{0});
  std::stable_sort(byPotential.begin(), byPotential.end(), TDescending{1});
  const double seconds = SecondsSince(start);
  sortSeconds = SecondsSince(sorting);
  benchmark::DoNotOptimize(byPoints.data());
  benchmark::DoNotOptimize(byPotential.data());
  return seconds;
}

// Arg: the rows appended. The cost of a row should not grow with the table: the counters give
// it per row, ours and the standard library's (whose sorted vectors do grow, by their inserts).
void BM_AppendRowsKeepingIndexesInOrder(benchmark::State& state) {
  const auto rowCount = static_cast<int32_t>(state.range(0));
  std::string name = "append, both indexes kept in order";
  if (rowCount != RowCount) name = "append " + std::to_string(rowCount) + " rows, both indexes kept in order";
  TRatio total;
  for (auto _ : state) {
    std::unique_ptr<TrvxMemTable> table = MakeTable();
    table->Open();
    const Clock::time_point start = Clock::now();
    AppendRows(*table, rowCount);
    const double ours = SecondsSince(start);
    if (table->RecordCount() != rowCount) state.SkipWithError("rows missing");
    table.reset();
    Report(state, name, total, ours, StdOrderedAppend(rowCount), 1.5);
  }
  const double iterations = static_cast<double>(total.Iterations);
  state.counters["us_per_row"] = total.Ours * 1e6 / iterations / rowCount;
  state.counters["std_us_per_row"] = total.Std * 1e6 / iterations / rowCount;
  state.SetItemsProcessed(state.iterations() * rowCount);
}
BENCHMARK(BM_AppendRowsKeepingIndexesInOrder)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_AppendRowsKeepingIndexesInOrder)
    ->Arg(RowCount)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

// Beside the whole, the sorts alone (counters sort_ms and std_sort_ms): the appends write every
// value through the table's PopulateField, as a post does.
void BM_AppendRowsThenSortIndexes(benchmark::State& state) {
  TRatio total;
  TRatio sorts;
  for (auto _ : state) {
    std::unique_ptr<TrvxMemTable> table = MakeTable();
    table->Open();
    const Clock::time_point start = Clock::now();
    table->SetEnableIndexes(false);
    AppendRows(*table);
    table->SetEnableIndexes(true);
    const Clock::time_point sorting = Clock::now();
    table->Indexes().MarkAllDirty();
    table->UpdateIndexes();
    const double ours = SecondsSince(start);
    const double oursSort = SecondsSince(sorting);
    if (table->RecordCount() != RowCount) state.SkipWithError("rows missing");
    table.reset();
    double stdSort = 0;
    const double std = StdAppendThenSort(stdSort);
    sorts.Ours += oursSort;
    sorts.Std += stdSort;
    sorts.Target = 3.0;
    ++sorts.Iterations;
    Summary().Put("  of which the two sorts", sorts);
    state.counters["sort_ms"] = benchmark::Counter(sorts.Ours * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["std_sort_ms"] = benchmark::Counter(sorts.Std * 1e3, benchmark::Counter::kAvgIterations);
    Report(state, "append, then sort both indexes once", total, ours, std, 3.0);
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_AppendRowsThenSortIndexes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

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

// The same rows as the standard library keeps them, with both orders sorted.
struct TStdTable {
  TStdRows Rows;
  std::vector<const TRow*> Orders[3];
};

const TStdTable& StdTable() {
  static const TStdTable table = [] {
    TStdTable made;
    StdAppendRows(made.Rows, [&](const TRow* added) {
      for (auto& order : made.Orders) order.push_back(added);
    });
    std::stable_sort(made.Orders[1].begin(), made.Orders[1].end(), TDescending{0});
    std::stable_sort(made.Orders[2].begin(), made.Orders[2].end(), TDescending{1});
    return made;
  }();
  return table;
}

// Arg: 0 row order, 1 PointsTot descending, 2 Potential descending.
void BM_WalkInIndexOrder(benchmark::State& state) {
  TrvxMemTable& table = FilledTable();
  const std::vector<const TRow*>& order = StdTable().Orders[state.range(0)];
  table.SetIndexName(IndexNames[state.range(0)]);
  TField& points = table.FieldByName("PointsTot");
  TField& name = table.FieldByName("Name");
  const char* const names[] = {"walk in row order", "walk in PointsTot order", "walk in Potential order"};
  TRatio total;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    int64_t sum = 0;
    int32_t rows = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      sum += points.AsInteger();
      benchmark::DoNotOptimize(name.AsString());
      ++rows;
    }
    const double ours = SecondsSince(start);
    benchmark::DoNotOptimize(sum);
    if (rows != RowCount) state.SkipWithError("walk missed rows");
    // The plain loop reads the same two values of every row, the name as a string of its own.
    start = Clock::now();
    int64_t stdSum = 0;
    for (const TRow* row : order) {
      stdSum += row->Values[0];
      benchmark::DoNotOptimize(std::string(row->Name));
    }
    const double std = SecondsSince(start);
    benchmark::DoNotOptimize(stdSum);
    if (stdSum != sum) state.SkipWithError("walks disagree");
    Report(state, names[state.range(0)], total, ours, std, 2.0);
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_WalkInIndexOrder)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_KeySearchInDescendingIndex(benchmark::State& state) {
  TrvxMemTable& table = FilledTable();
  TrvxIndex* index = table.GetIndexByName("IndexPointsDesc");
  TrvxCommon& store = table.GetCommon();
  TField& points = table.FieldByName("PointsTot");
  PrvxRecord key = store._InternalAllocRecord();
  std::multimap<int32_t, const TRow*, std::greater<>> byPoints;
  for (const auto& row : StdTable().Rows) byPoints.emplace(row->Values[0], row.get());
  std::vector<int32_t> keys(RowCount);
  std::mt19937 random(7);
  TRatio total;
  for (auto _ : state) {
    for (int32_t& each : keys) each = static_cast<int32_t>(random() % PointsRange);
    Clock::time_point start = Clock::now();
    int32_t found = 0;
    for (const int32_t each : keys) {
      table.PopulateField(key, &points, Variant(each));
      int32_t position;
      bool exact;
      index->Search(nullptr, key, false, false, position, exact);
      found += exact ? 1 : 0;
    }
    const double ours = SecondsSince(start);
    start = Clock::now();
    int32_t stdFound = 0;
    for (const int32_t each : keys) {
      const auto at = byPoints.lower_bound(each);
      stdFound += at != byPoints.end() && at->first == each ? 1 : 0;
    }
    const double std = SecondsSince(start);
    if (found != stdFound) state.SkipWithError("searches disagree");
    benchmark::DoNotOptimize(found);
    Report(state, "100,000 key searches, descending index", total, ours, std, 2.0);
  }
  store._InternalFreeRecord(key, true, false);
  state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_KeySearchInDescendingIndex)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
