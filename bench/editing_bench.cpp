// Record editing, searches and ranges through a cursor, against SQLite in the same run on the
// same schema of 100-byte rows: 100,000 appends in one transaction with 0, 1 and 3 secondary
// indexes; 100,000 random finds by the primary and by a secondary key; range scans over 0.1, 1
// and 10 % of the rows. SQLite runs with prepared statements, synchronous=OFF and
// journal_mode=MEMORY and its default 2 MB cache; our tables run twice, once with caches of
// about that size and once with the session's default limits, never forcing flushes. Each
// benchmark reports both times and the ratio (ours / SQLite).
// Memos: 2,000 edits of the memos of 20 and of 200 rows, and 2,000 appends of rows with memos,
// each memo of 100 to 3,000 bytes, in an exclusive table, in a shared one (every post written at
// once) and in a shared one inside one transaction, with the session's default caches; the
// times are processor times (the writes reach the system's cache, and other work on the machine
// does not count) and include the close that writes what waits; the BLOB file's size at the end
// is reported beside them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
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

// ---------------------------------------------------------------------------------------------
// Memos.

constexpr int32_t MemoOperations = 2000;
constexpr int32_t ShortestMemo = 100;
constexpr int32_t LongestMemo = 3000;

enum class TMemoTableUse { Exclusive, Shared, SharedInTransaction };

double ProcessorSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

const char* MemoUseLabel(TMemoTableUse use) {
  switch (use) {
    case TMemoTableUse::Exclusive:
      return "exclusive";
    case TMemoTableUse::Shared:
      return "shared";
    case TMemoTableUse::SharedInTransaction:
      return "shared, one transaction";
  }
  return "";
}

// The memos written, of seeded random sizes and letters: those of the rows filled before the
// clock starts, then one for each operation, with the row it goes to (an edit's).
struct TMemoRun {
  std::vector<std::string> Filled;
  std::vector<std::pair<int32_t, std::string>> Operations;
};

std::string RandomMemo(std::mt19937& random) {
  std::string memo(ShortestMemo + random() % (LongestMemo - ShortestMemo + 1), ' ');
  for (char& c : memo) c = static_cast<char>('a' + random() % 26);
  return memo;
}

TMemoRun MakeMemoRun(int32_t rows) {
  std::mt19937 random(97100 + static_cast<uint32_t>(rows));
  TMemoRun run;
  for (int32_t i = 0; i < rows; ++i) run.Filled.push_back(RandomMemo(random));
  for (int32_t i = 0; i < MemoOperations; ++i) {
    const int32_t row = rows > 0 ? static_cast<int32_t>(random() % static_cast<uint32_t>(rows)) + 1 : 0;
    run.Operations.emplace_back(row, RandomMemo(random));
  }
  return run;
}

// Our side: a table of an ID (the primary key) and a memo, opened exclusively or shared.
class TOurMemos {
 public:
  TOurMemos(const std::string& path, TMemoTableUse use) : FUse(use) {
    static const bool started = [] {
      InitializeSupportFunctions();
      return true;
    }();
    (void)started;
    FDirectory.DirectoryPath = path + "/";
    FSession.SetPrivateDirectory(path);
    FBlobPath = path + "/Memos.BLB";
    std::vector<TFieldDefinition> fields = {MakeField(1, "ID", dtInteger, 0, sbAutoInc),
                                            MakeField(2, "Notes", dtBlob, 0, sbMemo)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0].Unique = 1;
    indexes[0].KeyFields[0] = 1;
    kestrova::bench::CreateBenchTable(FDirectory, "Memos", fields, indexes, 0);
    Cursor = std::make_unique<TDataCursor>(&FDirectory);
    Cursor->SetTableName("Memos");
    Cursor->SetExclusive(use == TMemoTableUse::Exclusive);
    Cursor->OpenCursor();
    FBuffer.resize(Cursor->RecordBufferSize);
  }

  // The rows before the clock starts, written out and the cursor opened again with cold caches.
  void Fill(const std::vector<std::string>& memos) {
    for (const std::string& memo : memos) Append(memo);
    Cursor->CloseCursor();
    Cursor->OpenCursor();
  }

  // Kept out of line, so that a profiler can count the instructions of our side alone.
  [[gnu::noinline]] double Run(const TMemoRun& run, bool edits) {
    const double start = ProcessorSeconds();
    if (FUse == TMemoTableUse::SharedInTransaction) FDirectory.StartTransaction(false);
    for (const auto& [row, memo] : run.Operations) {
      if (edits) {
        Edit(row, memo);
      } else {
        Append(memo);
      }
    }
    if (FUse == TMemoTableUse::SharedInTransaction) FDirectory.CommitTransaction(true, false, false);
    Cursor->CloseCursor();
    const double seconds = ProcessorSeconds() - start;
    std::error_code ignored;
    BlobFileBytes = static_cast<int64_t>(std::filesystem::file_size(FBlobPath, ignored));
    return seconds;
  }

  int64_t BlobFileBytes = 0;

 private:
  void PutMemo(const std::string& memo) {
    int32_t size = 0;
    Cursor->OpenBlob(2, FBuffer.data(), 2, false, true, size);
    Cursor->TruncateBlob(2, FBuffer.data(), 0, false);
    Cursor->PutBlob(2, FBuffer.data(), 0, memo.data(), static_cast<int32_t>(memo.size()), false);
  }

  void Append(const std::string& memo) {
    Cursor->InitRecord(FBuffer.data());
    PutMemo(memo);
    Cursor->AppendRecord(FBuffer.data(), false);
  }

  // As an editor changes a row's memo: the row found by its key and read locked, the memo
  // opened (which reads it), rewritten and posted.
  void Edit(int32_t id, const std::string& memo) {
    TDataCursor::PutRecordID(FBuffer.data(), id);
    Cursor->Find(false, FBuffer.data(), 1, false, 0, FBuffer.data());
    Cursor->GetCurrentRecord(FBuffer.data(), true);
    PutMemo(memo);
    Cursor->ModifyRecord(FBuffer.data(), true, false);
  }

  TMemoTableUse FUse;
  TDataSession FSession{false};
  TDataDirectory FDirectory{&FSession};
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<uint8_t> FBuffer;
  std::string FBlobPath;
};

// SQLite's side: the same rows in a table of an integer key and a text, each change a prepared
// statement, in one transaction where ours writes at the end (exclusive or in a transaction).
class TTheirMemos {
 public:
  TTheirMemos(const std::string& path, TMemoTableUse use) : FOneTransaction(use != TMemoTableUse::Shared) {
    sqlite3_open((path + "/memos.db").c_str(), &FDb);
    sqlite3_exec(FDb, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr);
    sqlite3_exec(FDb, "CREATE TABLE m(id INTEGER PRIMARY KEY, notes TEXT)", nullptr, nullptr, nullptr);
  }
  ~TTheirMemos() { sqlite3_close(FDb); }

  void Fill(const std::vector<std::string>& memos) {
    sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr);
    for (const std::string& memo : memos) Change("INSERT INTO m(notes) VALUES(?)", 0, memo);
    sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
  }

  double Run(const TMemoRun& run, bool edits) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(FDb, edits ? "UPDATE m SET notes = ? WHERE id = ?" : "INSERT INTO m(notes) VALUES(?)", -1,
                       &statement, nullptr);
    const double start = ProcessorSeconds();
    if (FOneTransaction) sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& [row, memo] : run.Operations) {
      sqlite3_bind_text(statement, 1, memo.data(), static_cast<int>(memo.size()), SQLITE_STATIC);
      if (edits) sqlite3_bind_int(statement, 2, row);
      sqlite3_step(statement);
      sqlite3_reset(statement);
    }
    if (FOneTransaction) sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = ProcessorSeconds() - start;
    sqlite3_finalize(statement);
    return seconds;
  }

 private:
  void Change(const char* sql, int32_t row, const std::string& memo) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(FDb, sql, -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, memo.data(), static_cast<int>(memo.size()), SQLITE_STATIC);
    if (row > 0) sqlite3_bind_int(statement, 2, row);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
  }

  sqlite3* FDb = nullptr;
  bool FOneTransaction;
};

// Memo edits (range(1) rows, each edit of a random row) or appends (range(1) = 0) in a table
// used as range(0) says.
void BM_Memos(benchmark::State& state) {
  const auto use = static_cast<TMemoTableUse>(state.range(0));
  const int32_t rows = static_cast<int32_t>(state.range(1));
  const bool edits = rows > 0;
  state.SetLabel(std::string(MemoUseLabel(use)) +
                 (edits ? ", edits of " + std::to_string(rows) + " rows" : std::string(", appends")));
  const TMemoRun run = MakeMemoRun(rows);
  double ours = 0;
  double theirs = 0;
  int64_t blobBytes = 0;
  for (auto _ : state) {
    TWorkDirectory work("kestrova-editing-bench");
    {
      TOurMemos table(work.Path, use);
      table.Fill(run.Filled);
      ours = table.Run(run, edits);
      blobBytes = table.BlobFileBytes;
    }
    TTheirMemos yardstick(work.Path, use);
    yardstick.Fill(run.Filled);
    theirs = yardstick.Run(run, edits);
    state.SetIterationTime(ours);
  }
  Report(state, ours, theirs, MemoOperations, MemoOperations);
  state.counters["blob KB"] = static_cast<double>(blobBytes) / 1024;
}

BENCHMARK(BM_Append)->ArgsProduct({{1, 0}, {0, 1, 3}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Find)->ArgsProduct({{1, 0}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RangeScan)
    ->ArgsProduct({{1, 0}, {1, 10, 100}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_Memos)
    ->ArgsProduct({{static_cast<int64_t>(TMemoTableUse::Exclusive), static_cast<int64_t>(TMemoTableUse::Shared),
                    static_cast<int64_t>(TMemoTableUse::SharedInTransaction)},
                   {200, 20, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
