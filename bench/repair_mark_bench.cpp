// What the marks of tables needing a repair cost a change of a table that is not marked: an edit
// and post of one row of a shared table, with 0, 1, 100 and 1,000 other tables' data files
// marked. Each benchmark runs the same changes without marks and with them, in alternating rounds,
// and reports both times per change and their ratio (with marks / without): a change asks whether
// its own table is marked, which must cost the same however many others are.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/tables_needing_repair.h"
#include "db/support/os_layer.h"
#include "platform/io/file_system.h"

namespace {

using namespace kestrova;
using kestrova::bench::MakeField;
using kestrova::bench::Median;
using kestrova::bench::Seconds;
using kestrova::bench::TClock;
using kestrova::bench::TWorkDirectory;

constexpr int32_t RowCount = 100;
constexpr int32_t ChangesPerRound = 2000;
constexpr int32_t Rounds = 5;

// A shared table of rows (ID, V) and a cursor on it that edits them in turn.
class TEditedTable {
 public:
  explicit TEditedTable(const std::string& path) {
    static const bool started = [] {
      InitializeSupportFunctions();
      return true;
    }();
    (void)started;
    FDirectory.DirectoryPath = path + "/";
    FSession.SetPrivateDirectory(path);
    std::vector<TFieldDefinition> fields = {MakeField(1, "ID", dtInteger, 0, sbAutoInc), MakeField(2, "V", dtInteger)};
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    indexes[0].Unique = 1;
    indexes[0].KeyFields[0] = 1;
    kestrova::bench::CreateBenchTable(FDirectory, "Edited", fields, indexes, 0);
    FCursor = std::make_unique<TDataCursor>(&FDirectory);
    FCursor->SetTableName("Edited");
    FCursor->OpenCursor();
    FBuffer.resize(FCursor->RecordBufferSize);
    for (int32_t i = 0; i < RowCount; ++i) {
      FCursor->InitRecord(FBuffer.data());
      FCursor->PutField(2, FBuffer.data(), &i, false, false);
      FCursor->AppendRecord(FBuffer.data(), false);
    }
    FCursor->SetToBegin();
  }
  ~TEditedTable() { FCursor.reset(); }

  // Seconds per change over count edits and posts of the rows in turn.
  double Change(int32_t count) {
    const TClock::time_point start = TClock::now();
    for (int32_t i = 0; i < count; ++i) {
      if (FCursor->GetNextRecord(FBuffer.data()) != 0) {
        FCursor->SetToBegin();
        FCursor->GetNextRecord(FBuffer.data());
      }
      FCursor->GetCurrentRecord(FBuffer.data(), true);
      ++FValue;
      FCursor->PutField(2, FBuffer.data(), &FValue, false, false);
      FCursor->ModifyRecord(FBuffer.data(), true, false);
    }
    return Seconds(start) / count;
  }

 private:
  TDataSession FSession{false};
  TDataDirectory FDirectory{&FSession};
  std::unique_ptr<TDataCursor> FCursor;
  std::vector<uint8_t> FBuffer;
  int32_t FValue = 0;
};

// count files of the folder marked as the data files of tables needing a repair, each mark
// holding its file, as a failed flush leaves one; the marks go with the object.
class TMarkedFiles {
 public:
  TMarkedFiles(const std::string& path, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = path + "/Marked" + std::to_string(i) + ".DAT";
      std::ofstream(name) << "marked";
      TFsStat info;
      if (FsStat(name, info) != 0) continue;
      TTableIdentity table;
      table.File.Device = info.Device;
      table.File.Number = info.Inode;
      table.Creation = 1;
      MarkTableNeedingRepair(table, name);
      FFiles.push_back(table.File);
    }
  }
  ~TMarkedFiles() {
    for (const TFileIdentity& file : FFiles) ClearTableNeedingRepair(file);
  }

 private:
  std::vector<TFileIdentity> FFiles;
};

void BM_ChangeWithMarks(benchmark::State& state) {
  const auto marks = static_cast<int32_t>(state.range(0));
  TWorkDirectory work("kestrova-mark-bench");
  TEditedTable table(work.Path);
  std::vector<double> without;
  std::vector<double> with;
  for (auto _ : state) {
    for (int32_t round = 0; round < Rounds; ++round) {
      without.push_back(table.Change(ChangesPerRound));
      TMarkedFiles marked(work.Path, marks);
      with.push_back(table.Change(ChangesPerRound));
    }
    state.SetIterationTime(Median(with) * ChangesPerRound);
  }
  state.counters["us_without_marks"] = Median(without) * 1e6;
  state.counters["us_with_marks"] = Median(with) * 1e6;
  state.counters["ratio"] = Median(with) / Median(without);
}

BENCHMARK(BM_ChangeWithMarks)->Arg(0)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
