// The index file and its B-trees: inserting 1,000,000 random keys into a unique index of a
// table on disk (8-byte integers, and 32-character strings), then 1,000,000 random finds and a
// full scan along the leaves of each. Reports keys per second and the index file's size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_file.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/index_file.h"
#include "db/engine/page.h"
#include "db/support/key_encodings.h"
#include "db/support/os_layer.h"

namespace {

using namespace kestrova;

// Keys are numbered from 0 in the vectors but their record numbers run from 1 to KeyCount. The
// find and scan checks multiply this count by the iterations, so all benchmarks must use the same
// value.
constexpr int32_t KeyCount = 1000000;
// 256 MiB of page cache per index (32,768 pages): the whole tree stays in memory.
constexpr int32_t LargeCache = 256 * 1024 * 1024;

enum TKeyKind { kInteger = 0, kString = 1 };

// The key of a unique index on one large-integer field, or on one 32-character string field.
uint16_t KeySizeOf(TKeyKind kind) {
  // The sizes come to 9 and 34 bytes. They must match what MakeKeys writes, because the cursor is
  // given only a pointer to a key and takes the length from the index definition.
  return kind == kInteger ? 1 + 8 : 1 + 33;
}

std::vector<std::string> MakeKeys(TKeyKind kind) {
  // Fixed seeds, one for each kind, give the same keys in the same order on each run, so results
  // can be compared.
  std::mt19937_64 random(kind == kInteger ? 1 : 2);
  std::vector<std::string> keys;
  keys.reserve(KeyCount);
  const uint16_t size = KeySizeOf(kind);
  for (int32_t i = 0; i < KeyCount; ++i) {
    // The zero fill matters for strings: byte 0 becomes 1, bytes 1 to 32 receive letters, and byte
    // 33 stays zero as the terminator.
    std::string key(size, '\0');
    key[0] = 1;
    if (kind == kInteger) {
      // Nothing filters out duplicates, although the index is unique. Among 2^64 values, a million
      // draws hold a repeated one with a chance of about 3 in 100 million.
      FlipLargeIntBits(static_cast<int64_t>(random()), key.data() + 1);
    } else {
      static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
      for (int32_t c = 0; c < 32; ++c) key[static_cast<std::size_t>(1 + c)] = letters[random() % 36];
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

// The first call builds both sets, whichever kind is asked for. Callers fetch the keys before
// their timed loop, so that this work is not measured.
const std::vector<std::string>& Keys(TKeyKind kind) {
  static const std::vector<std::string> integers = MakeKeys(kInteger);
  static const std::vector<std::string> strings = MakeKeys(kString);
  return kind == kInteger ? integers : strings;
}

const uint8_t* Bytes(const std::string& key) {
  return reinterpret_cast<const uint8_t*>(key.data());
}

// The engine started in a temporary directory of its own, removed at exit.
class TBenchEnvironment {
 public:
  TBenchEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern holds the real directory name only after
    // the call succeeds.
    if (::mkdtemp(pattern.data()) != nullptr) FDirectory = pattern;
    InitializeSupportFunctions();
    Directory.DirectoryPath = FDirectory + "/";
  }
  ~TBenchEnvironment() {
    // The tables go first, while the support functions and the directory with their files still
    // exist.
    for (std::unique_ptr<TDataTable>& table : Tables) table.reset();
    ExitSupportFunctions();
    // With an error code, a failed removal is ignored instead of throwing out of the destructor,
    // which would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(FDirectory, ignored);
  }

  // A new table whose index file has one secondary index for the kind of key.
  TDataTable& CreateTable(TKeyKind kind) {
    // The previous table of this kind uses the same file names, so it is destroyed before the new
    // files are created. No cursor on it may be in use by then.
    Tables[kind].reset();
    auto table = std::make_unique<TDataTable>(&Directory);
    const std::string name = kind == kInteger ? "Integers" : "Strings";
    table->TableName = name;
    table->Exclusive = true;
    for (TFileHandler* file : {static_cast<TFileHandler*>(table->DataFile.get()),
                               static_cast<TFileHandler*>(table->IndexFile.get())}) {
      file->Exclusive = true;
    }
    table->DataFile->FileName = FDirectory + "/" + name + ".DAT";
    table->IndexFile->FileName = FDirectory + "/" + name + ".IDX";
    TFieldDefinition field;
    field.FieldNo = 1;
    field.Name.Set("Value");
    field.DataType = kind == kInteger ? dtLargeInt : dtString;
    field.Size = kind == kInteger ? 0 : 32;
    field.Offset = FirstFieldOffset;
    UpdateFieldSize(field);
    // The data file gets its one field but no rows: the benchmarks add keys straight to the index,
    // with made-up record numbers.
    table->DataFile->CreateDataFile(0, 0, 1, 0, false, {}, "Benchmark", 0, {&field, 1});
    table->IndexFile->CreateFile();
    TIndexDefinition index;
    index.Name.Set("ByValue");
    index.KeySize = KeySizeOf(kind);
    index.Unique = 1;
    index.KeyFieldCount = 1;
    index.KeyFields[0] = 1;
    table->IndexFile->AddSecondaryIndex(index);
    // The table stays here after the insert benchmark ends, which is how the finds and the scan
    // get it. The returned reference holds until the next CreateTable of the same kind.
    Tables[kind] = std::move(table);
    return *Tables[kind];
  }

  // Sets up by hand a cursor on the index added by CreateTable, found in slot 1 of the header. The
  // key size is read from there, so the index must exist first. The cursor keeps a plain pointer
  // and does not own the table.
  std::unique_ptr<TDataCursor> NewCursor(TDataTable& table) {
    auto cursor = std::make_unique<TDataCursor>(&Directory);
    cursor->Table = &table;
    cursor->Exclusive = true;
    cursor->IndexPosition = 1;
    cursor->IndexName = "ByValue";
    cursor->KeySize = table.IndexFile->Header.Indexes[1].KeySize;
    cursor->Unique = 1;
    return cursor;
  }

  // The declaration order matters: the directory points to the session and the tables to the
  // directory, and members are destroyed in reverse.
  TDataSession Session{false};
  TDataDirectory Directory{&Session};
  std::unique_ptr<TDataTable> Tables[2];

 private:
  std::string FDirectory;
};

TBenchEnvironment& Environment() {
  static TBenchEnvironment environment;
  return environment;
}

void BM_InsertKeys(benchmark::State& state) {
  const auto kind = static_cast<TKeyKind>(state.range(0));
  const int32_t cacheBytes = static_cast<int32_t>(state.range(1));
  TBenchEnvironment& environment = Environment();
  const std::vector<std::string>& keys = Keys(kind);
  // Set before the table is created, so the whole build runs under this limit. Pages are 8,192
  // bytes (256 MiB / 32,768), so 16384 allows two.
  environment.Session.MaxTableIndexBufferSize = cacheBytes;
  int64_t fileSize = 0;
  int64_t pages = 0;
  for (auto _ : state) {
    TDataTable& table = environment.CreateTable(kind);
    std::unique_ptr<TDataCursor> cursor = environment.NewCursor(table);
    for (int32_t i = 0; i < KeyCount; ++i)
      cursor->AddIndexKey(Bytes(keys[static_cast<std::size_t>(i)]), i + 1);
    // Flushing inside the timed loop counts the writing of pages still in the cache, and comes
    // before the file size is read.
    table.FlushBuffers(true, false, true, false, false);
    fileSize = table.IndexFile->GetFileSize();
    pages = table.IndexFile->GetPhysicalPagesUsed();
  }
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(KeyCount), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file MB"] = static_cast<double>(fileSize) / (1024.0 * 1024.0);
  state.counters["pages"] = static_cast<double>(pages);
  // Leaves the large cache in force for the finds and scans that follow, whatever size this run
  // used.
  environment.Session.MaxTableIndexBufferSize = LargeCache;
}

void BM_FindKeys(benchmark::State& state) {
  const auto kind = static_cast<TKeyKind>(state.range(0));
  TBenchEnvironment& environment = Environment();
  TDataTable* table = environment.Tables[kind].get();
  if (table == nullptr) {
    state.SkipWithError("insert first");
    return;
  }
  std::unique_ptr<TDataCursor> cursor = environment.NewCursor(*table);
  const std::vector<std::string>& keys = Keys(kind);
  std::mt19937 random(3);
  std::vector<int32_t> order(static_cast<std::size_t>(KeyCount));
  for (int32_t i = 0; i < KeyCount; ++i) order[static_cast<std::size_t>(i)] = i;
  // The searches follow a shuffled order, not the order of insertion.
  std::shuffle(order.begin(), order.end(), random);
  int64_t found = 0;
  for (auto _ : state) {
    for (int32_t i : order)
      found += cursor->SearchIndexKeys(Bytes(keys[static_cast<std::size_t>(i)])) ? 1 : 0;
  }
  // The count adds up over all iterations, and each key searched was inserted, so anything less
  // than a full count is an error.
  if (found != static_cast<int64_t>(KeyCount) * state.iterations())
    state.SkipWithError("a key was not found");
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(KeyCount), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ScanKeys(benchmark::State& state) {
  const auto kind = static_cast<TKeyKind>(state.range(0));
  TBenchEnvironment& environment = Environment();
  TDataTable* table = environment.Tables[kind].get();
  if (table == nullptr) {
    state.SkipWithError("insert first");
    return;
  }
  std::unique_ptr<TDataCursor> cursor = environment.NewCursor(*table);
  int64_t seen = 0;
  uint64_t checksum = 0;
  for (auto _ : state) {
    TPage* page = nullptr;
    bool changed = false;
    cursor->GetRootPage(page, changed);
    // Goes down the left edge to the first leaf. Entries count from 1, and entry 1 of an inner
    // page gives the leftmost child. If the root is itself a leaf, the loop is skipped.
    while (!page->GetIsLeaf()) {
      // The child's number is read before the page is handed back, since the page must not be used
      // after PutPage.
      const int32_t child = page->GetRecordNumber(1);
      cursor->PutPage(page);
      cursor->GetPage(child, false, page);
    }
    for (;;) {
      // Reading a key byte and the record number makes the scan touch each entry, not just the
      // page headers.
      for (int32_t i = 1; i <= page->KeyCount; ++i)
        checksum += page->GetKeyEntryPtr(i)[1] + page->GetRecordNumber(i);
      seen += page->KeyCount;
      // Saved before PutPage for the same reason as the child above. Zero marks the last leaf, and
      // each page fetched is put back once.
      const int32_t next = page->RightPage;
      cursor->PutPage(page);
      if (next == 0) break;
      cursor->GetPage(next, false, page);
    }
  }
  benchmark::DoNotOptimize(checksum);
  if (seen != static_cast<int64_t>(KeyCount) * state.iterations())
    state.SkipWithError("the scan missed keys");
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(KeyCount), benchmark::Counter::kIsIterationInvariantRate);
}

// Each kind is built first with the session's default cache of two pages per index, which
// writes and reads pages all the time, then with a large cache; the finds and the scan run on
// the second build.
BENCHMARK(BM_InsertKeys)
    ->Args({kInteger, 16384})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgNames({"kind", "cache"});
BENCHMARK(BM_InsertKeys)
    ->Args({kString, 16384})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgNames({"kind", "cache"});
// Replaces the integer table of the small-cache run. It must stay registered ahead of the integer
// finds and scan, which otherwise would use that earlier build.
BENCHMARK(BM_InsertKeys)
    ->Args({kInteger, LargeCache})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgNames({"kind", "cache"});
BENCHMARK(BM_FindKeys)->Arg(kInteger)->Unit(benchmark::kMillisecond)->Iterations(1)->ArgName("kind");
// Three passes over the same leaves, so the scan must count 3,000,000 keys in total.
BENCHMARK(BM_ScanKeys)->Arg(kInteger)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("kind");
BENCHMARK(BM_InsertKeys)
    ->Args({kString, LargeCache})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgNames({"kind", "cache"});
BENCHMARK(BM_FindKeys)->Arg(kString)->Unit(benchmark::kMillisecond)->Iterations(1)->ArgName("kind");
BENCHMARK(BM_ScanKeys)->Arg(kString)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("kind");

}  // namespace
