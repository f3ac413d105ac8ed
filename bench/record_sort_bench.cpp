// The record sort: 1,000,000 records of 100 bytes with random integer keys, sorted in memory
// (the record cache holds them all) and through runs (the session's default cache limits). In
// the same run, at equal memory, std::stable_sort of the same (key, record ID) pairs beside the
// in-memory sort, and SQLite's CREATE INDEX on the same rows beside the sort through runs;
// each benchmark reports both times and their ratio (ours / theirs).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/support/os_layer.h"

namespace {

using namespace kestrova;
using TClock = std::chrono::steady_clock;

constexpr int32_t RecordCount = 1000000;
constexpr int32_t RecordSize = 100;
// Status, number and ID (9 bytes), the key (1 + 4) and the payload (1 + 85).
constexpr int32_t PayloadSize = RecordSize - FirstFieldOffset - 5 - 1;
// The sort's runs, write buffer and merge buffers, which SQLite gets as its page cache.
constexpr int32_t SortMemoryKiB = 3 * 1024;

double Seconds(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

const std::vector<int32_t>& Keys() {
  static const std::vector<int32_t> keys = [] {
    std::mt19937 random(4056);
    std::vector<int32_t> values(static_cast<std::size_t>(RecordCount));
    for (int32_t& value : values) value = static_cast<int32_t>(random());
    return values;
  }();
  return keys;
}

std::vector<TFieldDefinition> Fields() {
  TFieldDefinition key;
  key.FieldNo = 1;
  key.Name.Set("Key");
  key.DataType = dtInteger;
  key.Offset = FirstFieldOffset;
  UpdateFieldSize(key);
  TFieldDefinition payload;
  payload.FieldNo = 2;
  payload.Name.Set("Payload");
  payload.DataType = dtBytes;
  payload.Size = PayloadSize;
  payload.Offset = static_cast<uint16_t>(FirstFieldOffset + 5);
  UpdateFieldSize(payload);
  return {key, payload};
}

// The engine started in a temporary directory of its own, removed at exit.
class TBenchEnvironment {
 public:
  TBenchEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-sort-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) FDirectory = pattern;
    InitializeSupportFunctions();
    Directory.DirectoryPath = FDirectory + "/";
    Session.SetPrivateDirectory(FDirectory);
  }
  ~TBenchEnvironment() {
    Table.reset();
    ExitSupportFunctions();
    std::error_code ignored;
    std::filesystem::remove_all(FDirectory, ignored);
  }

  // A new table of the records in key order of Keys(); in the cache when inMemory, else on disk
  // with an empty cache.
  TDataTable& CreateTable(bool inMemory) {
    Table.reset();
    const TDataSession defaults{false};
    Session.MaxTableDataBufferCount = inMemory ? 2 * RecordCount : defaults.MaxTableDataBufferCount;
    Session.MaxTableDataBufferSize = inMemory ? 1 << 30 : defaults.MaxTableDataBufferSize;
    Table = std::make_unique<TDataTable>(&Directory);
    Table->TableName = "Sorted";
    Table->Exclusive = true;
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    const std::vector<TFieldDefinition> fields = Fields();
    Table->CreateTable(0, 0, 1, 0, false, {}, {}, 0, fields, 0, indexes, true);
    for (int32_t i = 0; i < RecordCount; ++i) {
      TRecord* record = nullptr;
      Table->GetNextFreeRecord(nullptr, record);
      uint8_t* bytes = record->GetRecordBufferPtr();
      bytes[FirstFieldOffset] = 1;
      std::memcpy(bytes + FirstFieldOffset + 1, &Keys()[static_cast<std::size_t>(i)], 4);
      bytes[FirstFieldOffset + 5] = 1;
      std::memset(bytes + FirstFieldOffset + 6, i & 0xFF, PayloadSize);
      record->SetRecordID(Table->GetNextFreeRecordID());
      Table->PutRecord(record);
      Table->IncActualRecordCount();
    }
    if (!inMemory) {
      Table->FlushBuffers(false, true, true, true, false);
      Table->DataFile->FreeRecordBuffers();
    }
    return *Table;
  }

  void Sort(TDataTable& table) {
    const std::vector<TFieldDefinition> fields = Fields();
    const TFieldDefinition* key[] = {&fields[0]};
    table.SortRecordBuffers(1, key, false, false, 0, false, nullptr, false, nullptr, false, nullptr, -1);
  }

  // Whether the table holds the keys in ascending order.
  bool Sorted(TDataTable& table) {
    int32_t last = INT32_MIN;
    for (int32_t n = 1; n <= RecordCount; ++n) {
      TRecord* record = nullptr;
      table.GetRecord(nullptr, n, true, false, 1, record);
      int32_t key;
      std::memcpy(&key, record->GetRecordBufferPtr() + FirstFieldOffset + 1, 4);
      table.PutRecord(record);
      if (key < last) return false;
      last = key;
    }
    return true;
  }

  std::string Path(const std::string& name) const { return FDirectory + "/" + name; }

  TDataSession Session{false};
  TDataDirectory Directory{&Session};
  std::unique_ptr<TDataTable> Table;

 private:
  std::string FDirectory;
};

TBenchEnvironment& Environment() {
  static TBenchEnvironment environment;
  return environment;
}

void Report(benchmark::State& state, double ours, double theirs, const char* theirName) {
  state.counters["ours ms"] = ours * 1000;
  state.counters[std::string(theirName) + " ms"] = theirs * 1000;
  state.counters["ratio"] = ours / theirs;
}

// Sorts a new table, in the cache or on disk, as the iteration's time; the seconds it took.
double TimedSort(benchmark::State& state, TBenchEnvironment& environment, bool inMemory) {
  TDataTable& table = environment.CreateTable(inMemory);
  const TClock::time_point start = TClock::now();
  environment.Sort(table);
  const double seconds = Seconds(start);
  state.SetIterationTime(seconds);
  if (!environment.Sorted(table)) state.SkipWithError("the table is not in key order");
  return seconds;
}

void BM_SortInMemoryAgainstStableSort(benchmark::State& state) {
  TBenchEnvironment& environment = Environment();
  std::vector<std::pair<int32_t, int32_t>> pairs;
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    ours += TimedSort(state, environment, true);
    pairs.clear();
    for (int32_t i = 0; i < RecordCount; ++i) pairs.emplace_back(Keys()[static_cast<std::size_t>(i)], i + 1);
    const TClock::time_point start = TClock::now();
    std::stable_sort(pairs.begin(), pairs.end());
    theirs += Seconds(start);
    benchmark::DoNotOptimize(pairs.data());
  }
  Report(state, ours / state.iterations(), theirs / state.iterations(), "stable_sort");
}

void Check(benchmark::State& state, int result, sqlite3* db) {
  if (result != SQLITE_OK && result != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
}

void BM_SortThroughRunsAgainstSqliteCreateIndex(benchmark::State& state) {
  TBenchEnvironment& environment = Environment();
  sqlite3* db = nullptr;
  const std::string path = environment.Path("yardstick.db");
  std::filesystem::remove(path);
  sqlite3_open(path.c_str(), &db);
  const std::string pragmas = "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; PRAGMA cache_size=-" +
                              std::to_string(SortMemoryKiB) + ";";
  Check(state, sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr), db);
  Check(state, sqlite3_exec(db, "CREATE TABLE t(k INTEGER, p BLOB); BEGIN;", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  std::vector<uint8_t> payload(PayloadSize);
  for (int32_t i = 0; i < RecordCount; ++i) {
    std::fill(payload.begin(), payload.end(), static_cast<uint8_t>(i & 0xFF));
    sqlite3_bind_int(insert, 1, Keys()[static_cast<std::size_t>(i)]);
    sqlite3_bind_blob(insert, 2, payload.data(), PayloadSize, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(state, sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db);

  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    ours += TimedSort(state, environment, false);
    const TClock::time_point start = TClock::now();
    Check(state, sqlite3_exec(db, "CREATE INDEX tk ON t(k);", nullptr, nullptr, nullptr), db);
    theirs += Seconds(start);
    Check(state, sqlite3_exec(db, "DROP INDEX tk;", nullptr, nullptr, nullptr), db);
  }
  sqlite3_close(db);
  Report(state, ours / state.iterations(), theirs / state.iterations(), "sqlite");
}

BENCHMARK(BM_SortInMemoryAgainstStableSort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortThroughRunsAgainstSqliteCreateIndex)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
