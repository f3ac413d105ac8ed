// Statements whose result the engine sorts in place: ORDER BY, DISTINCT, GROUP BY and TOP over a
// table t of (a INTEGER, b INTEGER, c VARCHAR(100)) of 100,000 rows, their results read to the
// end, against SQLite in the same run with the same cache memory. The sort leaves the result's
// index of all record slots naming each row in its new place, a step that costs in proportion to
// the rows the sort keeps: each statement reports our time, SQLite's and the ratio (ours /
// SQLite), the median of five runs after a first that warms the caches.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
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

constexpr int32_t RowCount = 100000;
constexpr int32_t Runs = 5;
// The record and index caches of our tables, and SQLite's page cache: the same bytes.
constexpr int32_t TableDataCacheBytes = 32 * 1024 * 1024;
constexpr int32_t TableIndexCacheBytes = 4 * 1024 * 1024;

const char* const Statements[] = {
    "SELECT a, b, c FROM t ORDER BY b, a",
    "SELECT a, b, c FROM t ORDER BY c, b DESC, a",
    "SELECT DISTINCT b FROM t",
    "SELECT b, COUNT(*), SUM(a) FROM t GROUP BY b",
    "SELECT a, b, c FROM t ORDER BY b DESC, a TOP 100",
};

// The words of c: one of a thousand texts.
std::string Words(int32_t a) { return "row number " + std::to_string(a * 7919 % 1000) + " in words"; }

class TOurs {
 public:
  explicit TOurs(const std::string& path) {
    InitializeSupportFunctions();
    FSession.SetPrivateDirectory(path);
    FSession.MaxTableDataBufferSize = TableDataCacheBytes;
    FSession.MaxTableDataBufferCount = TableDataCacheBytes / 16;
    FSession.MaxTableIndexBufferSize = TableIndexCacheBytes;
    FDirectory = FSession.OpenDataDirectory({}, path, false);
    Run("CREATE TABLE t (a INTEGER, b INTEGER, c VARCHAR(100))");
    TDataCursor cursor(FDirectory);
    cursor.SetTableName("t");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (int32_t a = 1; a <= RowCount; ++a) {
      const int32_t b = a * 7 % 1000;
      const std::string c = Words(a);
      cursor.InitRecord(buffer.data());
      cursor.PutField(1, buffer.data(), &a, false, false);
      cursor.PutField(2, buffer.data(), &b, false, false);
      cursor.PutField(3, buffer.data(), c.c_str(), false, false);
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }
  ~TOurs() {
    FSession.CloseDataDirectory(FDirectory, false);
    ExitSupportFunctions();
  }
  TOurs(const TOurs&) = delete;
  TOurs& operator=(const TOurs&) = delete;

  int64_t ReadAll(const std::string& text) { return bench::ReadAllRows(FDirectory, text); }

 private:
  void Run(const std::string& text) { bench::RunStatement(FDirectory, text); }

  TDataSession FSession{false};
  TDataDirectory* FDirectory = nullptr;
};

class TSqlite {
 public:
  explicit TSqlite(const std::string& path)
      : FDb(bench::OpenYardstick(path, int64_t{TableDataCacheBytes} + TableIndexCacheBytes)) {
    sqlite3_exec(FDb, "CREATE TABLE t (a INTEGER, b INTEGER, c VARCHAR(100)); BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (int32_t a = 1; a <= RowCount; ++a) {
      const std::string c = Words(a);
      sqlite3_bind_int(insert, 1, a);
      sqlite3_bind_int(insert, 2, a * 7 % 1000);
      sqlite3_bind_text(insert, 3, c.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TSqlite() { sqlite3_close(FDb); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  int64_t ReadAll(const std::string& text) {
    // SQLite says LIMIT where we say TOP.
    std::string statement = text;
    const std::size_t top = statement.find(" TOP ");
    if (top != std::string::npos) statement.replace(top, 5, " LIMIT ");
    return bench::SqliteReadAllRows(FDb, statement);
  }

 private:
  sqlite3* FDb = nullptr;
};

struct TEnvironment {
  bench::TWorkDirectory Work{"kestrova-sorted-result"};
  TOurs Ours{Work.Path};
  TSqlite Theirs{Work.Path};
};

TEnvironment& Environment() {
  static TEnvironment environment;
  return environment;
}

void BM_SortedResult(benchmark::State& state) {
  const std::string text = Statements[state.range(0)];
  TEnvironment& environment = Environment();
  std::vector<double> ours;
  std::vector<double> theirs;
  for (auto _ : state) {
    for (int32_t run = 0; run <= Runs; ++run) {
      TClock::time_point start = TClock::now();
      const int64_t ourRows = environment.Ours.ReadAll(text);
      const double ourSeconds = Seconds(start);
      start = TClock::now();
      const int64_t theirRows = environment.Theirs.ReadAll(text);
      const double theirSeconds = Seconds(start);
      if (ourRows != theirRows) {
        state.SkipWithError("the sides read different numbers of rows");
        return;
      }
      // The first run warms the caches.
      if (run == 0) continue;
      ours.push_back(ourSeconds);
      theirs.push_back(theirSeconds);
    }
    state.SetIterationTime(Median(ours));
  }
  state.SetLabel(text);
  state.counters["ms"] = Median(ours) * 1e3;
  state.counters["sqlite_ms"] = Median(theirs) * 1e3;
  state.counters["ratio"] = Median(ours) / Median(theirs);
}

BENCHMARK(BM_SortedResult)->DenseRange(0, 4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
