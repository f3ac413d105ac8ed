// Shared by the benchmarks that run the same SQL text through our query statements and through
// SQLite: a statement run, a result read to its end, and the SQLite database they are measured
// against. Benchmark threads only.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/sql/query_statement.h"

namespace kestrova::bench {

inline void RunStatement(TDataDirectory* directory, const std::string& text) {
  TQueryStatement statement(directory);
  statement.PrepareStatement(text);
  TDataCursor* result = nullptr;
  statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
}

// The statement prepared, run and its result read to the end; the rows read. inMemory, when
// given, tells whether the result was a table in memory.
inline int64_t ReadAllRows(TDataDirectory* directory, const std::string& text, bool* inMemory = nullptr) {
  TQueryStatement statement(directory);
  statement.PrepareStatement(text);
  TDataCursor* result = nullptr;
  statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
  if (result == nullptr) throw std::runtime_error("no result");
  if (inMemory != nullptr) *inMemory = result->InMemory;
  std::vector<uint8_t> buffer(result->RecordBufferSize);
  int64_t read = 0;
  result->SetToBegin();
  while (result->GetNextRecord(buffer.data()) == 0) {
    benchmark::DoNotOptimize(buffer.data());
    ++read;
  }
  return read;
}

// SQLite's database in the folder, never syncing, with a page cache of cacheBytes.
inline sqlite3* OpenYardstick(const std::string& path, int64_t cacheBytes) {
  sqlite3* database = nullptr;
  sqlite3_open((path + "/yardstick.db").c_str(), &database);
  const std::string pragmas = "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; PRAGMA cache_size=-" +
                              std::to_string(cacheBytes / 1024) + ";";
  sqlite3_exec(database, pragmas.c_str(), nullptr, nullptr, nullptr);
  return database;
}

// SQLite's side of ReadAllRows: each value of each row taken as its own type; the rows read.
inline int64_t SqliteReadAllRows(sqlite3* database, const std::string& text) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(database));
  }
  const int columns = sqlite3_column_count(statement);
  int64_t read = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int column = 0; column < columns; ++column) {
      if (sqlite3_column_type(statement, column) == SQLITE_TEXT) {
        benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
      } else {
        benchmark::DoNotOptimize(sqlite3_column_int64(statement, column));
      }
    }
    ++read;
  }
  sqlite3_finalize(statement);
  return read;
}

}  // namespace kestrova::bench
