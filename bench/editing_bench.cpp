// Record editing, searches and ranges through a cursor, against SQLite in the same run on the
// same schema of 100-byte rows: 100,000 appends in one transaction with 0, 1 and 3 secondary
// indexes; 100,000 random finds by the primary and by a secondary key; range scans over 0.1, 1
// and 10 % of the rows. SQLite runs with prepared statements, synchronous=OFF and
// journal_mode=MEMORY and its default 2 MB cache; our tables run twice, once with caches of
// about that size and once with the session's default limits, never forcing flushes. Each
// benchmark reports both times and the ratio (ours / SQLite).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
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
#include "db/support/os_layer.h"

namespace {

using namespace kestrova;
using kestrova::bench::MakeField;
using kestrova::bench::Seconds;
using kestrova::bench::TClock;
using kestrova::bench::TWorkDirectory;

constexpr int32_t RowCount = 100000;
constexpr int32_t FindCount = 100000;
constexpr int32_t NameSize = 20;
constexpr int32_t PayloadSize = 50;
// SQLite's default page cache: 2,000 KiB.
constexpr int32_t SqliteCacheBytes = 2000 * 1024;

// Row i's values: two numbers and a name, each in random order over the rows.
struct TRow {
  int32_t A;
  int32_t B;
  std::string Name;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    std::mt19937 random(1818);
    std::vector<int32_t> order(static_cast<std::size_t>(RowCount));
    for (int32_t i = 0; i < RowCount; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<TRow> all(static_cast<std::size_t>(RowCount));
    for (int32_t i = 0; i < RowCount; ++i) {
      char name[NameSize + 1];
      std::snprintf(name, sizeof(name), "name%08u", static_cast<unsigned>(random() % 100000000u));
      all[static_cast<std::size_t>(i)] = {order[static_cast<std::size_t>(i)], static_cast<int32_t>(random() % RowCount),
                                          name};
    }
    return all;
  }();
  return rows;
}

// The keys searched: (ID, A) of random rows.
const std::vector<std::pair<int32_t, int32_t>>& Searches() {
  static const std::vector<std::pair<int32_t, int32_t>> searches = [] {
    std::mt19937 random(4242);
    std::vector<std::pair<int32_t, int32_t>> all;
    for (int32_t i = 0; i < FindCount; ++i) {
      const int32_t row = static_cast<int32_t>(random() % RowCount);
      all.emplace_back(row + 1, Rows()[static_cast<std::size_t>(row)].A);
    }
    return all;
  }();
  return searches;
}

// Our side: a session with the cache limits asked for, and a table with the secondaries.
class TOurs {
 public:
  TOurs(const std::string& path, bool equalMemory, int32_t secondaries) {
    // The engine starts once for the whole run: tables of both settings live side by side.
    static const bool started = [] {
      InitializeSupportFunctions();
      return true;
    }();
    (void)started;
    FDirectory.DirectoryPath = path + "/";
    FSession.SetPrivateDirectory(path);
    if (equalMemory) {
      // Half the bytes for records, half for index pages.
      FSession.MaxTableDataBufferSize = SqliteCacheBytes / 2;
      FSession.MaxTableDataBufferCount = SqliteCacheBytes / 2 / 100;
      FSession.MaxTableIndexBufferSize = SqliteCacheBytes / 2;
    }
    std::vector<TFieldDefinition> fields = {MakeField(1, "ID", dtInteger, 0, sbAutoInc), MakeField(2, "A", dtInteger),
                                            MakeField(3, "B", dtInteger), MakeField(4, "Name", dtString, NameSize),
                                            MakeField(5, "Payload", dtBytes, PayloadSize)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    // The primary index on the ID, as SQLite's INTEGER PRIMARY KEY.
    indexes[0].Unique = 1;
    indexes[0].KeyFields[0] = 1;
    const char* names[] = {"ByA", "ByB", "ByName"};
    for (int32_t i = 0; i < secondaries; ++i) {
      indexes[static_cast<std::size_t>(i + 1)].Name.Set(names[i]);
      indexes[static_cast<std::size_t>(i + 1)].KeyFields[0] = static_cast<uint16_t>(i + 2);
    }
    TDataCursor creator(&FDirectory);
    creator.SetTableName("Rows");
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(),
                        static_cast<uint16_t>(secondaries), indexes.data(), true, nullptr, {}, {}, false);
    Cursor = std::make_unique<TDataCursor>(&FDirectory);
    Cursor->SetTableName("Rows");
    Cursor->OpenCursor();
  }
  ~TOurs() { Cursor.reset(); }

  double Append() {
    TDataCursor& cursor = *Cursor;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    std::array<uint8_t, PayloadSize> payload{};
    // The input rows are made before the clock starts: whichever side runs first would pay for them.
    const std::vector<TRow>& rows = Rows();
    const TClock::time_point start = TClock::now();
    FDirectory.StartTransaction(false);
    for (int32_t i = 0; i < RowCount; ++i) {
      const TRow& row = rows[static_cast<std::size_t>(i)];
      cursor.InitRecord(buffer.data());
      cursor.PutField(2, buffer.data(), &row.A, false, false);
      cursor.PutField(3, buffer.data(), &row.B, false, false);
      cursor.PutField(4, buffer.data(), row.Name.c_str(), false, false);
      payload.fill(static_cast<uint8_t>(i));
      cursor.PutField(5, buffer.data(), payload.data(), false, false);
      cursor.AppendRecord(buffer.data(), false);
    }
    FDirectory.CommitTransaction(true, false, false);
    return Seconds(start);
  }

  // Finds every search key in the index; how many were found lands in found.
  double Find(bool secondary, int64_t& found) {
    TDataCursor& cursor = *Cursor;
    if (secondary) {
      cursor.SetIndexName("ByA");
    } else {
      cursor.SetIndexPos(0);
    }
    std::vector<uint8_t> wanted(cursor.RecordBufferSize);
    std::vector<uint8_t> result(cursor.RecordBufferSize);
    found = 0;
    const auto& searches = Searches();
    const TClock::time_point start = TClock::now();
    for (const auto& [id, a] : searches) {
      // The primary key is the record ID, which the record carries in its header.
      if (secondary) {
        cursor.PutField(2, wanted.data(), &a, false, false);
      } else {
        TDataCursor::PutRecordID(wanted.data(), id);
      }
      found += cursor.Find(false, wanted.data(), 1, false, 0, result.data()) ? 1 : 0;
    }
    return Seconds(start);
  }

  double Scan(int32_t low, int32_t high, int64_t& rows) {
    TDataCursor& cursor = *Cursor;
    cursor.SetIndexName("ByA");
    std::vector<uint8_t> begin(cursor.RecordBufferSize);
    std::vector<uint8_t> end(cursor.RecordBufferSize);
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    rows = 0;
    const TClock::time_point start = TClock::now();
    cursor.PutField(2, begin.data(), &low, false, false);
    cursor.PutField(2, end.data(), &high, false, false);
    cursor.SetRange(false, begin.data(), 1, end.data(), 1);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) ++rows;
    const double seconds = Seconds(start);
    cursor.ResetRange();
    return seconds;
  }

  std::unique_ptr<TDataCursor> Cursor;

 private:
  TDataSession FSession{false};
  TDataDirectory FDirectory{&FSession};
};

class TTheirs {
 public:
  TTheirs(const std::string& path, int32_t secondaries) {
    sqlite3_open((path + "/yardstick.db").c_str(), &Db);
    sqlite3_exec(Db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, name TEXT, payload BLOB)",
                 nullptr, nullptr, nullptr);
    const char* indexes[] = {"CREATE INDEX ta ON t(a)", "CREATE INDEX tb ON t(b)", "CREATE INDEX tname ON t(name)"};
    for (int32_t i = 0; i < secondaries; ++i) sqlite3_exec(Db, indexes[i], nullptr, nullptr, nullptr);
  }
  ~TTheirs() { sqlite3_close(Db); }

  double Append() {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
    std::array<uint8_t, PayloadSize> payload{};
    const std::vector<TRow>& rows = Rows();
    const TClock::time_point start = TClock::now();
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t i = 0; i < RowCount; ++i) {
      const TRow& row = rows[static_cast<std::size_t>(i)];
      payload.fill(static_cast<uint8_t>(i));
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_int(insert, 2, row.A);
      sqlite3_bind_int(insert, 3, row.B);
      sqlite3_bind_text(insert, 4, row.Name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 5, payload.data(), PayloadSize, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = Seconds(start);
    sqlite3_finalize(insert);
    return seconds;
  }

  double Find(bool secondary, int64_t& found) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(Db, secondary ? "SELECT * FROM t WHERE a = ? LIMIT 1" : "SELECT * FROM t WHERE id = ?", -1,
                       &select, nullptr);
    found = 0;
    const auto& searches = Searches();
    const TClock::time_point start = TClock::now();
    for (const auto& [id, a] : searches) {
      sqlite3_bind_int(select, 1, secondary ? a : id);
      if (sqlite3_step(select) == SQLITE_ROW) {
        ++found;
        benchmark::DoNotOptimize(sqlite3_column_blob(select, 4));
      }
      sqlite3_reset(select);
    }
    const double seconds = Seconds(start);
    sqlite3_finalize(select);
    return seconds;
  }

  double Scan(int32_t low, int32_t high, int64_t& rows) {
    sqlite3_stmt* select = nullptr;
    rows = 0;
    const TClock::time_point start = TClock::now();
    sqlite3_prepare_v2(Db, "SELECT * FROM t WHERE a BETWEEN ? AND ?", -1, &select, nullptr);
    sqlite3_bind_int(select, 1, low);
    sqlite3_bind_int(select, 2, high);
    while (sqlite3_step(select) == SQLITE_ROW) {
      ++rows;
      benchmark::DoNotOptimize(sqlite3_column_blob(select, 4));
    }
    sqlite3_finalize(select);
    return Seconds(start);
  }

  sqlite3* Db = nullptr;
};

void Report(benchmark::State& state, double ours, double theirs, int64_t ourRows, int64_t theirRows) {
  if (ourRows != theirRows) {
    state.SkipWithError(("the row counts differ: " + std::to_string(ourRows) + " and " + std::to_string(theirRows)).c_str());
  }
  state.counters["rows"] = static_cast<double>(ourRows);
  state.counters["ms"] = ours * 1000;
  state.counters["sqlite ms"] = theirs * 1000;
  state.counters["ratio"] = ours / theirs;
}

const char* MemoryLabel(benchmark::State& state) { return state.range(0) != 0 ? "equal memory" : "default caches"; }

// Appends into empty tables with 0, 1 and 3 secondary indexes.
void BM_Append(benchmark::State& state) {
  const bool equalMemory = state.range(0) != 0;
  const int32_t secondaries = static_cast<int32_t>(state.range(1));
  state.SetLabel(std::string(MemoryLabel(state)) + ", " + std::to_string(secondaries) + " secondary indexes");
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    TWorkDirectory work("kestrova-editing-bench");
    {
      TOurs table(work.Path, equalMemory, secondaries);
      ours = table.Append();
    }
    TTheirs yardstick(work.Path, secondaries);
    theirs = yardstick.Append();
    state.SetIterationTime(ours);
  }
  Report(state, ours, theirs, RowCount, RowCount);
}

// Finds and range scans over one table of both sides, filled once per memory setting.
struct TFilled {
  TWorkDirectory Work{"kestrova-editing-bench"};
  std::unique_ptr<TOurs> Ours;
  std::unique_ptr<TTheirs> Theirs;
};

TFilled& Filled(bool equalMemory) {
  static std::array<std::unique_ptr<TFilled>, 2> filled;
  std::unique_ptr<TFilled>& slot = filled[equalMemory ? 1 : 0];
  if (!slot) {
    slot = std::make_unique<TFilled>();
    slot->Ours = std::make_unique<TOurs>(slot->Work.Path, equalMemory, 3);
    slot->Ours->Append();
    // Opened again, with cold caches of the session's size.
    slot->Ours->Cursor->CloseCursor();
    slot->Ours->Cursor->OpenCursor();
    slot->Theirs = std::make_unique<TTheirs>(slot->Work.Path, 3);
    slot->Theirs->Append();
  }
  return *slot;
}

void BM_Find(benchmark::State& state) {
  const bool secondary = state.range(1) != 0;
  state.SetLabel(std::string(MemoryLabel(state)) + (secondary ? ", by a secondary key" : ", by the primary key"));
  TFilled& filled = Filled(state.range(0) != 0);
  double ours = 0;
  double theirs = 0;
  int64_t ourRows = 0;
  int64_t theirRows = 0;
  for (auto _ : state) {
    ours = filled.Ours->Find(secondary, ourRows);
    theirs = filled.Theirs->Find(secondary, theirRows);
    state.SetIterationTime(ours);
  }
  Report(state, ours, theirs, ourRows, theirRows);
}

// A range of per-mille of the rows, by the secondary key A (each value once).
void BM_RangeScan(benchmark::State& state) {
  const int32_t perMille = static_cast<int32_t>(state.range(1));
  state.SetLabel(std::string(MemoryLabel(state)) + ", " + std::to_string(perMille / 10.0).substr(0, 4) + " %");
  TFilled& filled = Filled(state.range(0) != 0);
  const int32_t low = RowCount / 3;
  const int32_t high = low + RowCount / 1000 * perMille - 1;
  double ours = 0;
  double theirs = 0;
  int64_t ourRows = 0;
  int64_t theirRows = 0;
  for (auto _ : state) {
    ours = filled.Ours->Scan(low, high, ourRows);
    theirs = filled.Theirs->Scan(low, high, theirRows);
    state.SetIterationTime(ours);
  }
  Report(state, ours, theirs, ourRows, theirRows);
}

BENCHMARK(BM_Append)->ArgsProduct({{1, 0}, {0, 1, 3}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Find)->ArgsProduct({{1, 0}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RangeScan)
    ->ArgsProduct({{1, 0}, {1, 10, 100}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
