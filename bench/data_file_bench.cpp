// The data file and its record cache: appending 1,000,000 rows of a typical 100-byte record to
// a table on disk, then reading them back in record order (with read-ahead) and in random order.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/record.h"
#include "db/support/os_layer.h"

namespace {

using namespace kestrova;

constexpr int32_t RecordCount = 1000000;

TFieldDefinition Field(uint16_t fieldNo, const char* name, TDataType type, uint8_t size = 0) {
  TFieldDefinition field;
  field.FieldNo = fieldNo;
  field.Name.Set(name);
  field.DataType = type;
  field.Size = size;
  UpdateFieldSize(field);
  return field;
}

// A player's row of a pool: 100 bytes with the record's status, number and ID.
std::vector<TFieldDefinition> RowFields() {
  std::vector<TFieldDefinition> fields = {
      Field(1, "TourneyId", dtInteger), Field(2, "Name", dtString, 40),   Field(3, "Points", dtFloat),
      Field(4, "Entered", dtDate),      Field(5, "Tiebreak", dtSmallInt), Field(6, "PlayerType", dtString, 1),
      Field(7, "Paid", dtBoolean),      Field(8, "Email", dtString, 19)};
  uint16_t offset = FirstFieldOffset;
  for (TFieldDefinition& field : fields) {
    // Each field takes its physical size and one leading byte, so after the 4-byte TourneyId the
    // next field starts 5 bytes further on. AppendRows writes through these same offsets.
    field.Offset = offset;
    offset = static_cast<uint16_t>(offset + field.PhysicalSize + 1);
  }
  return fields;
}

// The engine started in a temporary directory of its own, removed at exit.
class TBenchEnvironment {
 public:
  TBenchEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) FDirectory = pattern;
    InitializeSupportFunctions();
    Directory.DirectoryPath = FDirectory + "/";
  }
  ~TBenchEnvironment() {
    ExitSupportFunctions();
    std::error_code ignored;
    std::filesystem::remove_all(FDirectory, ignored);
  }

  // Opens the data file directly and not through the table, which is why the exclusive flag is set
  // on both. With create false the file must already have been written.
  std::unique_ptr<TDataTable> OpenTable(bool create) {
    auto table = std::make_unique<TDataTable>(&Directory);
    table->TableName = "Players";
    table->Exclusive = true;
    table->DataFile->FileName = FDirectory + "/Players.DAT";
    table->DataFile->Exclusive = true;
    if (create) {
      table->DataFile->CreateDataFile(0, 0, 1, 0, false, {}, "Benchmark", 0, RowFields());
    } else {
      table->DataFile->OpenFile();
    }
    return table;
  }

  // Set once the rows are in the file, by BM_AppendRecords or by EnsureRows, so that they are not
  // written twice.
  bool Written = false;
  // Declared before Directory, which takes its address and must be destroyed before it.
  TDataSession Session{false};
  TDataDirectory Directory{&Session};

 private:
  std::string FDirectory;
};

TBenchEnvironment& Environment() {
  static TBenchEnvironment environment;
  return environment;
}

void AppendRows(TDataTable& table) {
  TDataFile& file = *table.DataFile;
  // One buffer serves all rows. Only the tourney and the points change from row to row; the fields
  // without a value of their own keep zeros after their leading byte.
  std::vector<uint8_t> row(static_cast<std::size_t>(file.GetRecordSize()), 0);
  const std::vector<TFieldDefinition> fields = RowFields();
  const char name[] = "A pool player with a longish name";
  for (int32_t n = 1; n <= RecordCount; ++n) {
    TRecord* record = nullptr;
    // The number is read from the header on every turn, because it moves on as records are added.
    file.GetRecord(nullptr, file.Header.NextNewRecord, false, false, 1, record);
    record->Initialize(true);
    for (const TFieldDefinition& field : fields) row[field.Offset] = 1;
    // Row 123 gets tourney 23 and 61.5 points.
    const int32_t tourney = n % 50;
    std::memcpy(&row[fields[0].Offset + 1u], &tourney, 4);
    // The size includes the closing zero: 34 bytes, within the field's 40 characters.
    std::memcpy(&row[fields[1].Offset + 1u], name, sizeof(name));
    const double points = n * 0.5;
    std::memcpy(&row[fields[2].Offset + 1u], &points, 8);
    record->CopyRecordBuffer(row.data());
    file.PutRecord(record);
  }
  // Part of the measured time, so that rows still waiting in the cache are paid for as well.
  table.FlushBuffers(true, true, false, false, false);
}

void BM_AppendRecords(benchmark::State& state) {
  TBenchEnvironment& environment = Environment();
  for (auto _ : state) {
    std::unique_ptr<TDataTable> table = environment.OpenTable(true);
    AppendRows(*table);
    // The file is opened exclusively, so it is closed here before a read benchmark opens it again.
    table->DataFile->CloseFile();
  }
  environment.Written = true;
  state.SetItemsProcessed(state.iterations() * RecordCount);
  // The 100 is the record size that RowFields lays out; a change to the fields has to be carried
  // over here.
  state.SetBytesProcessed(state.iterations() * RecordCount * 100);
}

// Lets a read benchmark run alone, for example under a filter; after the append benchmark it
// returns at once.
void EnsureRows() {
  TBenchEnvironment& environment = Environment();
  if (environment.Written) return;
  std::unique_ptr<TDataTable> table = environment.OpenTable(true);
  AppendRows(*table);
  environment.Written = true;
}

void ReadRows(benchmark::State& state, const std::vector<int32_t>& order, bool readAhead) {
  std::unique_ptr<TDataTable> table = Environment().OpenTable(false);
  TDataFile& file = *table->DataFile;
  int64_t sum = 0;
  for (auto _ : state) {
    // Empties the engine's record cache so that no pass profits from the one before. The operating
    // system's file cache is left as it is.
    file.FreeRecordBuffers();
    for (int32_t n : order) {
      TRecord* record = nullptr;
      file.GetRecord(nullptr, n, readAhead, false, 1, record);
      sum += record->GetRecordID();
      // Each record fetched is handed back before the next one, as the cache expects.
      file.PutRecord(record);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
  state.counters["physical_reads"] = static_cast<double>(file.GetRecordReads());
}

void BM_ReadSequential(benchmark::State& state) {
  EnsureRows();
  std::vector<int32_t> order(RecordCount);
  // Record numbers start at 1, so the order is 1 to 1,000,000.
  std::iota(order.begin(), order.end(), 1);
  ReadRows(state, order, true);
}

void BM_ReadRandom(benchmark::State& state) {
  EnsureRows();
  std::vector<int32_t> order(RecordCount);
  std::iota(order.begin(), order.end(), 1);
  // The fixed seed gives the same order on each run of a build, so results can be compared. The
  // shuffle happens before the timed loop.
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  // Read-ahead is off, since the next record wanted is rarely a neighbour.
  ReadRows(state, order, false);
}

}  // namespace

// Registered first, so in a full run its rows are the ones that both read benchmarks use.
BENCHMARK(BM_AppendRecords)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSequential)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRandom)->Iterations(1)->Unit(benchmark::kMillisecond);
