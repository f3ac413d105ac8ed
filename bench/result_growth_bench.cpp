// The cost per row of a canned result as the table behind it grows: SELECT a, b, c FROM t WHERE
// a <= n, every row of t passing and every row of the result read, over tables t of (a INTEGER,
// b INTEGER, c VARCHAR(100)) of 16,384 to 131,072 rows, against SQLite in the same run with the
// same cache memory. The result is built whole before its first row is read, so its table
// grows by one record per row; the cost per row stays flat only when that growth does. Each
// size reports the first run (the first statement over a table of that size in the process,
// which also pays for the memory it takes from the system) and the median of the warm runs,
// each in microseconds per row and as a ratio to SQLite, by the clock and by the processor time
// the process used (which other programs on a busy machine do not stretch). Run one size alone
// (--benchmark_filter=BM_ResultGrowth/131072) to see its first run in a fresh process.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sql_bench_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/sql/query_statement.h"
#include "db/support/os_layer.h"

namespace {

using namespace kestrova;
using kestrova::bench::Median;
using kestrova::bench::Seconds;
using kestrova::bench::TClock;

constexpr int32_t WarmRuns = 5;
// The record and index caches of our table, and SQLite's page cache: the same bytes. The record
// cache holds the largest table (131,072 records of 125 bytes), so that a warm run at every size
// reads the table from the cache and the cost per row is the result's: with a cache smaller than
// the table every warm run reads the table from its file again, a cost of the cache's size that
// grows in one step where the table outgrows it.
constexpr int32_t TableDataCacheBytes = 32 * 1024 * 1024;
constexpr int32_t TableIndexCacheBytes = 4 * 1024 * 1024;

// The words of c: the same text of about forty characters in every row, as the speed suite's
// numbers in words have.
const std::string& Words() {
  static const std::string words = "seventy three thousand four hundred nine";
  return words;
}

std::string TableName(int32_t rows) { return "t" + std::to_string(rows); }

std::string Select(int32_t rows) {
  return "SELECT a, b, c FROM " + TableName(rows) + " WHERE a <= " + std::to_string(rows);
}

class TOurs {
 public:
  explicit TOurs(const std::string& path) {
    InitializeSupportFunctions();
    FSession.SetPrivateDirectory(path);
    FSession.MaxTableDataBufferSize = TableDataCacheBytes;
    FSession.MaxTableDataBufferCount = TableDataCacheBytes / 16;
    FSession.MaxTableIndexBufferSize = TableIndexCacheBytes;
    FDirectory = FSession.OpenDataDirectory({}, path, false);
  }
  ~TOurs() {
    FSession.CloseDataDirectory(FDirectory, false);
    ExitSupportFunctions();
  }
  TOurs(const TOurs&) = delete;
  TOurs& operator=(const TOurs&) = delete;

  void Create(int32_t rows) {
    Run("CREATE TABLE " + TableName(rows) + " (a INTEGER, b INTEGER, c VARCHAR(100))");
    TDataCursor cursor(FDirectory);
    cursor.SetTableName(TableName(rows));
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (int32_t a = 1; a <= rows; ++a) {
      const int32_t b = a * 7 % 1000;
      cursor.InitRecord(buffer.data());
      cursor.PutField(1, buffer.data(), &a, false, false);
      cursor.PutField(2, buffer.data(), &b, false, false);
      cursor.PutField(3, buffer.data(), Words().c_str(), false, false);
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }

  // The statement prepared, run and its result read to the end; the rows read.
  int64_t ReadAll(int32_t rows, bool& inMemory) { return bench::ReadAllRows(FDirectory, Select(rows), &inMemory); }

 private:
  void Run(const std::string& text) { bench::RunStatement(FDirectory, text); }

  TDataSession FSession{false};
  TDataDirectory* FDirectory = nullptr;
};

class TSqlite {
 public:
  explicit TSqlite(const std::string& path)
      : FDb(bench::OpenYardstick(path, int64_t{TableDataCacheBytes} + TableIndexCacheBytes)) {}
  ~TSqlite() { sqlite3_close(FDb); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Create(int32_t rows) {
    const std::string table = TableName(rows);
    sqlite3_exec(FDb, ("CREATE TABLE " + table + " (a INTEGER, b INTEGER, c VARCHAR(100)); BEGIN;").c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, ("INSERT INTO " + table + " VALUES(?, ?, ?)").c_str(), -1, &insert, nullptr);
    for (int32_t a = 1; a <= rows; ++a) {
      sqlite3_bind_int(insert, 1, a);
      sqlite3_bind_int(insert, 2, a * 7 % 1000);
      sqlite3_bind_text(insert, 3, Words().c_str(), -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
  }

  int64_t ReadAll(int32_t rows) { return bench::SqliteReadAllRows(FDb, Select(rows)); }

 private:
  sqlite3* FDb = nullptr;
};

struct TEnvironment {
  bench::TWorkDirectory Work{"kestrova-result-growth"};
  TOurs Ours{Work.Path};
  TSqlite Theirs{Work.Path};
};

TEnvironment& Environment() {
  static TEnvironment environment;
  return environment;
}

// A run's seconds by the clock and of processor time.
struct TCost {
  double Clock = 0;
  double Processor = 0;
};

template <class TRun>
TCost Measure(TRun run) {
  const TClock::time_point start = TClock::now();
  const std::clock_t processorStart = std::clock();
  run();
  return {Seconds(start), static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC};
}

void BM_ResultGrowth(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  TEnvironment& environment = Environment();
  environment.Ours.Create(rows);
  environment.Theirs.Create(rows);
  const double perRow = 1e6 / rows;
  for (auto _ : state) {
    bool inMemory = false;
    int64_t ourRows = 0;
    int64_t theirRows = 0;
    const TCost ourFirst = Measure([&] { ourRows = environment.Ours.ReadAll(rows, inMemory); });
    const TCost theirFirst = Measure([&] { theirRows = environment.Theirs.ReadAll(rows); });
    std::vector<double> ourClock, ourProcessor, theirClock, theirProcessor;
    for (int run = 0; run < WarmRuns; ++run) {
      const TCost our = Measure([&] { ourRows = environment.Ours.ReadAll(rows, inMemory); });
      const TCost their = Measure([&] { environment.Theirs.ReadAll(rows); });
      ourClock.push_back(our.Clock);
      ourProcessor.push_back(our.Processor);
      theirClock.push_back(their.Clock);
      theirProcessor.push_back(their.Processor);
    }
    if (ourRows != rows || theirRows != rows) state.SkipWithError("not every row was read");
    state.SetIterationTime(ourFirst.Clock);
    state.counters["first us/row"] = ourFirst.Clock * perRow;
    state.counters["first ratio"] = ourFirst.Clock / theirFirst.Clock;
    state.counters["first cpu us/row"] = ourFirst.Processor * perRow;
    state.counters["first cpu ratio"] = ourFirst.Processor / std::max(theirFirst.Processor, 1e-6);
    state.counters["warm us/row"] = Median(ourClock) * perRow;
    state.counters["warm ratio"] = Median(ourClock) / Median(theirClock);
    state.counters["warm cpu us/row"] = Median(ourProcessor) * perRow;
    state.counters["warm cpu ratio"] = Median(ourProcessor) / std::max(Median(theirProcessor), 1e-6);
    state.counters["result in memory"] = inMemory ? 1 : 0;
  }
}

BENCHMARK(BM_ResultGrowth)
    ->RangeMultiplier(2)
    ->Range(16384, 131072)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
