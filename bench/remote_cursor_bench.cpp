// A remote cursor reading 100,000 rows of about 100 bytes with GetNextRecord from the test suite's
// engine-backed server on loopback, one record per request and fifty per request side by side,
// in LAN mode and compressed. Reports round trips and records per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/remote_engine_server.h"
#include "db/support/os_layer.h"
#include "db/support/qorvex_engine_error.h"

namespace {

using namespace kestrova;

constexpr int32_t RowCount = 100000;

// A player's row of a pool: about 100 bytes with the record's status, number and ID.
std::vector<TFieldDefinition> RowFields() {
  return {bench::MakeField(1, "ID", dtInteger, 0, sbAutoInc), bench::MakeField(2, "Name", dtString, 40),
          bench::MakeField(3, "Points", dtFloat),                bench::MakeField(4, "Entered", dtDate),
          bench::MakeField(5, "Tiebreak", dtSmallInt),           bench::MakeField(6, "Email", dtString, 25)};
}

// The table made once in a temporary directory, and the server over it, both gone at exit.
class TRemoteBenchEnvironment {
 public:
  TRemoteBenchEnvironment() {
    InitializeSupportFunctions();
    CreateRows();
    Server = std::make_unique<remote_tests::TEngineServer>(FDirectory + "/");
  }
  ~TRemoteBenchEnvironment() {
    Server.reset();
    ExitSupportFunctions();
  }

  std::unique_ptr<remote_tests::TEngineServer> Server;

 private:
  void CreateRows() {
    TDataSession session(false);
    TDataDirectory directory(&session);
    directory.DirectoryPath = FDirectory + "/";
    std::vector<TFieldDefinition> fields = RowFields();
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0].KeyFields[0] = 1;
    indexes[0].Unique = 1;
    {
      TDataCursor creator(&directory);
      creator.SetTableName("Rows");
      creator.SetExclusive(true);
      creator.CreateTable(0, 0, 1, 0, false, {}, {}, 512, static_cast<uint16_t>(fields.size()), fields.data(), 0,
                          indexes.data(), false, nullptr, {}, {}, false);
    }
    TDataCursor cursor(&directory);
    cursor.SetTableName("Rows");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (int32_t i = 0; i < RowCount; ++i) {
      cursor.InitRecord(buffer.data());
      const std::string name = "Player " + std::to_string(i);
      const double points = i * 0.5;
      cursor.PutField(2, buffer.data(), name.c_str(), false, false);
      cursor.PutField(3, buffer.data(), &points, false, false);
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }

  bench::TWorkDirectory FWork{"kestrova-remote-bench"};
  const std::string FDirectory = FWork.Path;
};

TRemoteBenchEnvironment& Environment() {
  static TRemoteBenchEnvironment environment;
  return environment;
}

// args: read-ahead count, LAN mode (1) or compressed (0).
void BM_RemoteGetNextRecord(benchmark::State& state) {
  TRemoteBenchEnvironment& environment = Environment();
  int64_t records = 0;
  int64_t requests = 0;
  // An engine error (a lost connection above all) ends this run with its message, not the program.
  try {
    TDataSession session(false);
    session.IsRemote = true;
    session.IsLAN = state.range(1) != 0;
    session.RemotePort = environment.Server->Port();
    session.Connect();
    TDataDirectory* database = session.OpenDataDirectory("Rows", "", false);
    {
      TDataCursor cursor(database);
      cursor.SetTableName("Rows");
      cursor.OpenCursor();
      cursor.ReadAheadCount = static_cast<int32_t>(state.range(0));
      std::vector<uint8_t> buffer(cursor.RecordBufferSize);
      for (auto _ : state) {
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) ++records;
        // One request per read-ahead run, and one that finds the end.
        requests += (RowCount + state.range(0) - 1) / state.range(0) + 1;
      }
      if (records != RowCount * static_cast<int64_t>(state.iterations())) state.SkipWithError("rows missing");
    }
    session.CloseDataDirectory(database, false);
  } catch (const EQORVEXEngineError& error) {
    const std::string message = "engine error " + std::to_string(error.ErrorCode) + ": " + error.what();
    state.SkipWithError(message.c_str());
    return;
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["round trips/s"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RemoteGetNextRecord)
    ->ArgNames({"ahead", "lan"})
    ->Args({1, 1})
    ->Args({50, 1})
    ->Args({1, 0})
    ->Args({50, 0})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
