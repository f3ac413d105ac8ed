// Reading a 100,000-row table shaped like the application's picks table (ids, flags and 64
// integer picks) through each layer: the engine cursor directly, the table component as the
// application reads it, and the query component with "SELECT * FROM" the table, once with a live
// result on the table's cursor and once with a result table, each also read through its result
// cursor directly. One run; the counters give the times in milliseconds and each component's
// ratio to the cursor it reads.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/components/qorvex_database.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/record.h"
#include "db/support/os_layer.h"
#include "platform/data/field.h"

namespace {

using namespace kestrova;
using kestrova::bench::MakeField;
using kestrova::bench::Milliseconds;
using kestrova::bench::Seconds;
using kestrova::bench::TClock;

constexpr int32_t RowCount = 100000;
constexpr int PickCount = 64;
constexpr char TableName[] = "Picks";

std::vector<TFieldDefinition> PicksFields() {
  std::vector<TFieldDefinition> fields = {MakeField(1, "Id", dtInteger, 0, sbAutoInc),
                                          MakeField(2, "TourneyId", dtInteger), MakeField(3, "PlayerId", dtInteger),
                                          MakeField(4, "PlayerType", dtString, 1), MakeField(5, "Flags", dtInteger)};
  // The picks follow the five leading fields, so Pick1 is field number 6 and Pick64 is field
  // number 69.
  for (int p = 1; p <= PickCount; ++p) {
    static std::vector<std::string> names;
    names.push_back("Pick" + std::to_string(p));
    fields.push_back(MakeField(static_cast<uint16_t>(5 + p), names.back().c_str(), dtInteger));
  }
  return fields;
}

// Writes the rows straight through an exclusive cursor, with the primary index on Id.
void CreatePicks(TDataDirectory& directory) {
  std::vector<TFieldDefinition> fields = PicksFields();
  std::array<TIndexDefinition, IndexSlotCount> indexes{};
  // The key holds a field number, counted from 1, so this 1 is Id.
  indexes[0].KeyFields[0] = 1;
  indexes[0].Unique = 1;
  bench::CreateBenchTable(directory, TableName, fields, indexes, 0);
  // The cursor that created the table is gone by now, which leaves the table free for a second
  // exclusive opening; AppendStraight needs one.
  TDataCursor cursor(&directory);
  cursor.SetTableName(TableName);
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  for (int32_t i = 0; i < RowCount; ++i) {
    bench::AppendStraight(cursor, PrimaryIndexSlot, [&](uint8_t* bytes, int32_t id) {
      for (std::size_t f = 0; f < fields.size(); ++f) {
        // Offsets come from the opened table's own definitions; the local list gives only the
        // number of fields.
        const TFieldDefinition& field = cursor.FieldDefinitions[f];
        // A field is a leading byte, set to 1 here in a record that AppendStraight has zeroed, and
        // then the value, which therefore starts at Offset + 1.
        bytes[field.Offset] = 1;
        if (field.DataType == dtString) {
          bytes[field.Offset + 1] = "RWP"[i % 3];
          continue;
        }
        // Id must be the number the cursor assigned, because AppendStraight builds the primary key
        // from these bytes after the fill. The other integers stay within 0 to 127: row 10 at f =
        // 2 gives (310 + 14) % 128 = 68.
        const int32_t value = f == 0 ? id : (i * 31 + static_cast<int32_t>(f) * 7) % 128;
        std::memcpy(bytes + field.Offset + 1, &value, sizeof(value));
      }
    });
  }
  cursor.CloseCursor();
}

// Every row and every field's value through the engine cursor; a checksum keeps the reads.
int64_t ReadCursor(TDataCursor& cursor) {
  std::vector<uint8_t> record(cursor.RecordBufferSize);
  std::array<uint8_t, 256> value{};
  int64_t sum = 0;
  // Starting over matters for a query's result, which ReadDataSet has already read to its end on
  // the same cursor.
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    // Field numbers start at 1 here, while the data set's Fields in ReadDataSet are indexed from
    // 0.
    for (int32_t f = 1; f <= cursor.LogicalFieldCount; ++f) {
      bool isNull = false;
      cursor.GetField(f, record.data(), value.data(), isNull);
      sum += value[0];
    }
  }
  return sum;
}

// Every row and field as the application reads them: Next, AsInteger or AsString.
int64_t ReadDataSet(TDataSet& dataSet) {
  // The field pointers are collected once, so that the loop over the rows measures reading values
  // and not looking fields up.
  std::vector<TField*> fields;
  for (int f = 0; f < dataSet.FieldCount(); ++f) fields.push_back(&dataSet.Fields()[f]);
  int64_t sum = 0;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    for (TField* field : fields) {
      if (field->DataType() == ftString) {
        sum += static_cast<int64_t>(field->AsString().size());
      } else {
        sum += field->AsInteger();
      }
    }
  }
  return sum;
}

// Takes its own times with a steady clock, because a single pass holds several measurements. The
// work directory is declared first and so removed last, after everything that has files open in
// it.
void BM_ReadPicksThroughEachLayer(benchmark::State& state) {
  bench::TWorkDirectory work("kestrova-components-bench");
  InitializeSupportFunctions();
  {
    // The engine session and directory that write the table live only in this block, so they have
    // ended before the component session opens the same files.
    TDataSession session(false);
    TDataDirectory directory(&session);
    directory.DirectoryPath = work.Path + "/";
    CreatePicks(directory);
  }
  Session().SetActive(true);
  Session().SetPrivateDir(work.Path);
  auto owner = MakeComponent<TComponent>();
  auto* database = CreateComponent<TQORVEXDatabase>(*owner);
  database->SetDatabaseName("BENCH");
  database->SetDirectory(work.Path);
  database->Open();
  for (auto _ : state) {
    // The baseline for the ratios: a bare cursor on the same database handle. It is opened before
    // the clock starts, so only the reading counts.
    TDataCursor cursor(database->Handle());
    cursor.SetTableName(TableName);
    cursor.OpenCursor();
    auto start = TClock::now();
    benchmark::DoNotOptimize(ReadCursor(cursor));
    const double cursorMs = Milliseconds(start);
    cursor.CloseCursor();

    auto* table = CreateComponent<TQORVEXTable>(*owner);
    table->SetDatabaseName("BENCH");
    table->SetTableName(TableName);
    table->Open();
    start = TClock::now();
    benchmark::DoNotOptimize(ReadDataSet(*table));
    const double tableMs = Milliseconds(start);
    table->Close();
    state.counters["cursor_ms"] = cursorMs;
    state.counters["table_ms"] = tableMs;
    // With 50 ms for the cursor and 200 ms for the table component, the ratio is 4.
    state.counters["table_ratio"] = tableMs / cursorMs;

    for (bool live : {true, false}) {
      const std::string tag = live ? "live_" : "copy_";
      auto* query = CreateComponent<TQORVEXQuery>(*owner);
      query->SetDatabaseName("BENCH");
      query->SetRequestLive(live);
      query->SQL().SetText(std::string("SELECT * FROM ") + TableName);
      try {
        // Preparing, opening and reading are timed apart, so that the cost of building a result
        // does not hide in the read time.
        start = TClock::now();
        query->Prepare();
        const double prepareMs = Milliseconds(start);
        start = TClock::now();
        query->Open();
        const double executeMs = Milliseconds(start);
        start = TClock::now();
        benchmark::DoNotOptimize(ReadDataSet(*query));
        const double readMs = Milliseconds(start);
        start = TClock::now();
        // Reads the same open result again beneath the component, so that the two times differ by
        // the component's work. It has to come before Close, while the query still has its cursor.
        benchmark::DoNotOptimize(ReadCursor(*query->Handle()));
        const double resultCursorMs = Milliseconds(start);
        // RequestLive is only a request; this records what the query really gave, 1 for a live
        // result.
        state.counters[tag + "is_live"] = query->ResultIsLive() ? 1 : 0;
        query->Close();
        query->UnPrepare();
        state.counters[tag + "prepare_ms"] = prepareMs;
        state.counters[tag + "execute_ms"] = executeMs;
        state.counters[tag + "read_ms"] = readMs;
        state.counters[tag + "result_cursor_ms"] = resultCursorMs;
        // The first ratio is the component's cost over its own result, the second its cost over
        // the plain table: a read of 300 ms against cursors of 100 ms and 50 ms gives 3 and 6.
        state.counters[tag + "ratio_to_result_cursor"] = readMs / resultCursorMs;
        state.counters[tag + "ratio_to_table_cursor"] = readMs / cursorMs;
      } catch (const std::exception& error) {
        // The break leaves only the loop over the two kinds of result, so the closing steps at the
        // end still run.
        state.SkipWithError(error.what());
        break;
      }
    }
  }
  // Taken down in the reverse order of the start: the database, the owner with its components, the
  // session, and last the support functions they rest on.
  database->Close();
  owner.reset();
  Session().SetActive(false);
  ExitSupportFunctions();
}

// The time the library reports spans the whole pass, with opening and preparing; the counters hold
// the separate figures.
BENCHMARK(BM_ReadPicksThroughEachLayer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
