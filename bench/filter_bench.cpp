// Filters over 1,000,000 rows of about 100 bytes on disk, against SQLite in the same run with the
// same cache memory: a value 0-99 in an indexed and in an unindexed column, conditions that pass
// 1, 10, 50, 90 and 95 % of the rows on each, an AND and an OR of two conditions, with the
// optimiser by costs and off (SQLite NOT INDEXED). Each benchmark reports the time to the first
// and to the last row on both sides and the ratios (ours / SQLite); a condition on the indexed
// column by costs also against SQLite made to use its index, its best plan there.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/field_definition.h"
#include "db/engine/filter.h"
#include "db/engine/record.h"
#include "db/support/os_layer.h"

namespace {

using namespace kestrova;
using kestrova::bench::MakeField;
using kestrova::bench::Seconds;
using kestrova::bench::TClock;

constexpr int32_t RowCount = 1000000;
constexpr int32_t PayloadSize = 75;
// The record and index page caches of our table, and SQLite's page cache: the same bytes.
constexpr int32_t CacheBytes = 4 * 1024 * 1024;

// The values of row i: (indexed, plain).
std::pair<int32_t, int32_t> Values(int32_t i) {
  static const std::vector<std::pair<int32_t, int32_t>> values = [] {
    std::mt19937 random(1212);
    std::vector<std::pair<int32_t, int32_t>> all(static_cast<std::size_t>(RowCount));
    for (auto& [a, b] : all) {
      a = static_cast<int32_t>(random() % 100);
      b = static_cast<int32_t>(random() % 100);
    }
    return all;
  }();
  return values[static_cast<std::size_t>(i)];
}

class TBenchEnvironment {
 public:
  TBenchEnvironment() {
    InitializeSupportFunctions();
    Directory.DirectoryPath = FDirectory + "/";
    Session.SetPrivateDirectory(FDirectory);
    Session.MaxTableDataBufferSize = CacheBytes / 2;
    Session.MaxTableDataBufferCount = CacheBytes / 2 / 100;
    Session.MaxTableIndexBufferSize = CacheBytes / 2;
    CreateOurs();
    CreateSqlite();
  }
  ~TBenchEnvironment() {
    Cursor.reset();
    sqlite3_close(Db);
    ExitSupportFunctions();
  }

  std::unique_ptr<TDataCursor> Cursor;
  sqlite3* Db = nullptr;

 private:
  void CreateOurs() {
    std::vector<TFieldDefinition> fields = {MakeField(1, "ID", dtInteger, 0, sbAutoInc), MakeField(2, "Indexed", dtInteger),
                                            MakeField(3, "Plain", dtInteger), MakeField(4, "Payload", dtBytes, PayloadSize)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[1].Name.Set("ByIndexed");
    indexes[1].KeyFields[0] = 2;
    bench::CreateBenchTable(Directory, "Rows", fields, indexes, 1);
    Cursor = std::make_unique<TDataCursor>(&Directory);
    Cursor->SetTableName("Rows");
    Cursor->SetExclusive(true);
    Cursor->OpenCursor();
    TDataCursor& cursor = *Cursor;
    const TFieldDefinition& indexed = cursor.FieldDefinitions[1];
    const TFieldDefinition& plain = cursor.FieldDefinitions[2];
    const TFieldDefinition& payload = cursor.FieldDefinitions[3];
    for (int32_t i = 0; i < RowCount; ++i) {
      bench::AppendStraight(cursor, 1, [&](uint8_t* bytes, int32_t /*id*/) {
        const auto [a, b] = Values(i);
        bytes[indexed.Offset] = 1;
        std::memcpy(bytes + indexed.Offset + 1, &a, 4);
        bytes[plain.Offset] = 1;
        std::memcpy(bytes + plain.Offset + 1, &b, 4);
        bytes[payload.Offset] = 1;
        std::memset(bytes + payload.Offset + 1, i & 0xFF, PayloadSize);
      });
    }
    cursor.CloseCursor();
    // Opened again, with cold caches of the session's size.
    cursor.OpenCursor();
  }

  void CreateSqlite() {
    const std::string path = FDirectory + "/yardstick.db";
    sqlite3_open(path.c_str(), &Db);
    const std::string pragmas = "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; PRAGMA cache_size=-" +
                                std::to_string(CacheBytes / 1024) + ";";
    sqlite3_exec(Db, pragmas.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, indexed INTEGER, plain INTEGER, payload BLOB); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    std::vector<uint8_t> payload(PayloadSize);
    for (int32_t i = 0; i < RowCount; ++i) {
      const auto [a, b] = Values(i);
      std::fill(payload.begin(), payload.end(), static_cast<uint8_t>(i & 0xFF));
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_int(insert, 2, a);
      sqlite3_bind_int(insert, 3, b);
      sqlite3_bind_blob(insert, 4, payload.data(), PayloadSize, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Db, "COMMIT; CREATE INDEX tindexed ON t(indexed); ANALYZE;", nullptr, nullptr, nullptr);
  }

  TDataSession Session{false};
  TDataDirectory Directory{&Session};
  bench::TWorkDirectory FWork{"kestrova-filter-bench"};
  const std::string FDirectory = FWork.Path;
};

TBenchEnvironment& Environment() {
  static TBenchEnvironment environment;
  return environment;
}

struct TTimes {
  double First = 0;
  double Last = 0;
  int64_t Rows = 0;
};

TTimes RunOurs(TDataCursor& cursor, const std::string& condition) {
  TTimes times;
  std::vector<uint8_t> buffer(cursor.RecordBufferSize);
  // A walk from the top, as a statement makes: the filter then repositions on the first record.
  cursor.SetToBegin();
  const TClock::time_point start = TClock::now();
  TFilter* filter = nullptr;
  cursor.AddFilter(0, condition.c_str(), nullptr, true, nullptr, false, true, true, false, false, filter);
  cursor.ActivateFilter(filter);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    if (times.Rows++ == 0) times.First = Seconds(start);
    benchmark::DoNotOptimize(buffer.data());
  }
  times.Last = Seconds(start);
  cursor.DropFilter(filter);
  return times;
}

// SQLite's plans: its own choice, no index, or its index on the indexed column forced.
enum class TSqlitePlan { Default, NotIndexed, Index };

TTimes RunSqlite(sqlite3* db, const std::string& condition, TSqlitePlan plan) {
  TTimes times;
  const char* clause = plan == TSqlitePlan::Default ? "" : (plan == TSqlitePlan::NotIndexed ? " NOT INDEXED" : " INDEXED BY tindexed");
  const std::string sql = std::string("SELECT id, indexed, plain, payload FROM t") + clause + " WHERE " + condition;
  const TClock::time_point start = TClock::now();
  sqlite3_stmt* statement = nullptr;
  // A forced index that cannot answer the condition has no plan: no times then.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return {};
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (times.Rows++ == 0) times.First = Seconds(start);
    benchmark::DoNotOptimize(sqlite3_column_int(statement, 0) + sqlite3_column_int(statement, 1) +
                             sqlite3_column_int(statement, 2));
    benchmark::DoNotOptimize(sqlite3_column_blob(statement, 3));
  }
  times.Last = Seconds(start);
  sqlite3_finalize(statement);
  return times;
}

const std::vector<std::pair<std::string, std::string>>& Conditions() {
  // (our condition, SQLite's); a value below k passes k % of the rows.
  static const std::vector<std::pair<std::string, std::string>> conditions = [] {
    std::vector<std::pair<std::string, std::string>> all;
    for (const char* column : {"Indexed", "Plain"}) {
      for (int k : {1, 10, 50, 90, 95}) {
        const std::string text = std::string(column) + " < " + std::to_string(k);
        all.emplace_back(text, text);
      }
    }
    all.emplace_back("Indexed < 10 AND Plain < 50", "indexed < 10 AND plain < 50");
    all.emplace_back("Indexed < 5 OR Plain < 5", "indexed < 5 OR plain < 5");
    return all;
  }();
  return conditions;
}

void BM_Filter(benchmark::State& state) {
  TBenchEnvironment& environment = Environment();
  const auto& [ours, theirs] = Conditions()[static_cast<std::size_t>(state.range(0))];
  const bool optimised = state.range(1) != 0;
  SetFilterOptimizerMode(optimised ? TFilterOptimizerMode::CostBased : TFilterOptimizerMode::Off);
  state.SetLabel(ours + (optimised ? " (costs)" : " (off)"));
  TTimes our{};
  TTimes their{};
  TTimes theirIndex{};
  // SQLite's best plan for a condition on the indexed column: its own index, whatever it chose.
  const bool onIndexed = theirs.find("ndexed") != std::string::npos;
  for (auto _ : state) {
    our = RunOurs(*environment.Cursor, ours);
    their = RunSqlite(environment.Db, theirs, optimised ? TSqlitePlan::Default : TSqlitePlan::NotIndexed);
    if (optimised && onIndexed) theirIndex = RunSqlite(environment.Db, theirs, TSqlitePlan::Index);
    state.SetIterationTime(our.Last);
  }
  if (theirIndex.Last > 0) {
    state.counters["sqlite index last ms"] = theirIndex.Last * 1000;
    state.counters["index last ratio"] = our.Last / theirIndex.Last;
  }
  if (our.Rows != their.Rows) state.SkipWithError("the row counts differ");
  state.counters["rows"] = static_cast<double>(our.Rows);
  state.counters["first ms"] = our.First * 1000;
  state.counters["last ms"] = our.Last * 1000;
  state.counters["sqlite first ms"] = their.First * 1000;
  state.counters["sqlite last ms"] = their.Last * 1000;
  state.counters["first ratio"] = their.First > 0 ? our.First / their.First : 0;
  state.counters["last ratio"] = our.Last / their.Last;
  SetFilterOptimizerMode(TFilterOptimizerMode::CostBased);
}

BENCHMARK(BM_Filter)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
