// Whole-table rebuilds of a table of 100,000 rows with a memo on every tenth: optimising it in the
// order of an index, and restructuring it (a column added, then dropped again), each building the
// table anew in the session's private folder and moving its files in place of the table's.
#include <benchmark/benchmark.h>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"
#include "db/sql/query_statement.h"
#include "db/support/os_layer.h"

namespace {

using namespace kestrova;

constexpr int32_t RowCount = 100000;

TIndexDefinition IndexOn(const char* name, uint16_t field, bool unique) {
  TIndexDefinition index;
  index.Name.Set(name);
  index.Unique = unique ? 1 : 0;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = field;
  return index;
}

// The engine started on a pool folder and a private folder of its own, with the table made once
// for all the benchmarks; removed at exit.
class TBenchEnvironment {
 public:
  // The support functions are started before the session is made, and the destructor undoes the
  // steps in reverse. FFolder is a member, so it exists before this body runs and outlives the
  // destructor's, and the folders are still there while the directory and session close.
  TBenchEnvironment() {
    std::filesystem::create_directories(FFolder.Path + "/pool");
    std::filesystem::create_directories(FFolder.Path + "/private");
    InitializeSupportFunctions();
    FSession = std::make_unique<TDataSession>(false);
    FSession->SetPrivateDirectory(FFolder.Path + "/private");
    Directory = FSession->OpenDataDirectory({}, FFolder.Path + "/pool", false);
    MakeTable();
  }
  ~TBenchEnvironment() {
    FSession->CloseDataDirectory(Directory, false);
    FSession.reset();
    ExitSupportFunctions();
  }

  void Run(const std::string& text) {
    TQueryStatement statement(Directory);
    statement.PrepareStatement(text);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
  }

  TDataDirectory* Directory = nullptr;

 private:
  void MakeTable() {
    std::vector<TFieldDefinition> fields = {bench::MakeField(1, "ID", dtInteger),
                                            bench::MakeField(2, "Name", dtString, 30),
                                            bench::MakeField(3, "Points", dtInteger),
                                            bench::MakeField(4, "Notes", dtBlob, 0, sbMemo)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0] = IndexOn("", 1, true);
    indexes[1] = IndexOn("ByName", 2, false);
    bench::CreateBenchTable(*Directory, "Players", fields, indexes, 1);
    TDataCursor cursor(Directory);
    cursor.SetTableName("Players");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (int32_t id = 1; id <= RowCount; ++id) {
      // One buffer serves all the rows, so it is initialised anew before each row's fields are
      // put.
      cursor.InitRecord(buffer.data());
      cursor.PutField(1, buffer.data(), &id, false, false);
      // 7919 shares no factor with 100,000, so each number from 0 to 99,999 is given once, out of
      // ID order: ID 1 gets 7919, ID 13 gets 102947 % 100000 = 2947. The product peaks at
      // 791,900,000; a RowCount above 271,181 would overflow int32_t.
      const std::string name = "Player " + std::to_string((id * 7919) % RowCount);
      cursor.PutField(2, buffer.data(), name.c_str(), false, false);
      const int32_t points = id % 193;
      cursor.PutField(3, buffer.data(), &points, false, false);
      if (id % 10 == 0) {
        // IDs here are multiples of 10, so lengths run from 100 to 490 bytes: ID 10 gives 110
        // times 'k', ID 400 gives 100.
        const std::string notes(100 + id % 400, static_cast<char>('a' + id % 26));
        int32_t size = 0;
        // The memo is opened in this row's buffer before it is written; 2 is the read-write mode,
        // as in the BLOB stream's EngineReadWriteMode.
        cursor.OpenBlob(4, buffer.data(), 2, false, true, size);
        cursor.PutBlob(4, buffer.data(), 0, notes.data(), static_cast<int32_t>(notes.size()), false);
      }
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }

  bench::TWorkDirectory FFolder{"kestrova-bench"};
  std::unique_ptr<TDataSession> FSession;
};

// Built at the first call and shared by both benchmarks, which call it ahead of their loops so
// that filling the table is not timed.
TBenchEnvironment& Environment() {
  static TBenchEnvironment environment;
  return environment;
}

void BM_OptimiseTable(benchmark::State& state) {
  TBenchEnvironment& environment = Environment();
  for (auto _ : state) {
    TDataCursor cursor(environment.Directory);
    cursor.SetTableName("Players");
    cursor.SetExclusive(true);
    // The first pass finds the rows in ID order, the later ones already in name order, so the mean
    // mixes both cases.
    cursor.OptimizeTable("ByName", true, false);
  }
}

void BM_RestructureTable(benchmark::State& state) {
  TBenchEnvironment& environment = Environment();
  for (auto _ : state) {
    environment.Run("ALTER TABLE Players ADD Bonus INTEGER");
    // Dropping the column restores the layout, so the next pass can add Bonus again; each timed
    // pass therefore covers two rebuilds.
    environment.Run("ALTER TABLE Players DROP Bonus");
  }
}

}  // namespace

// Benchmarks run in the order registered, so the restructuring starts from the table this one
// leaves.
BENCHMARK(BM_OptimiseTable)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestructureTable)->Iterations(3)->Unit(benchmark::kMillisecond);
