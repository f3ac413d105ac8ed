// An in-memory SQLite database, the oracle that the SQL engine's differential tests compare their
// answers with: runs statements and reads a query's rows as texts. A statement SQLite refuses is
// a test failure. One test thread at a time.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::sql_tests {

class TSqliteDatabase {
 public:
  TSqliteDatabase() { sqlite3_open(":memory:", &FDatabase); }
  ~TSqliteDatabase() { sqlite3_close(FDatabase); }
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  void Exec(const std::string& text) {
    char* message = nullptr;
    if (sqlite3_exec(FDatabase, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite refused: " << text << ": " << (message != nullptr ? message : "");
    }
    sqlite3_free(message);
  }

  // The rows the last statement changed.
  int32_t Changes() const { return sqlite3_changes(FDatabase); }

  // Each value as text, NULL as "NULL"; sorted unless the order is part of what is compared.
  std::vector<std::vector<std::string>> Rows(const std::string& text, bool sorted = true) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDatabase, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite refused: " << text << ": " << sqlite3_errmsg(FDatabase);
      return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const unsigned char* value = sqlite3_column_text(statement, column);
        row.emplace_back(value == nullptr ? "NULL" : reinterpret_cast<const char*>(value));
      }
    }
    sqlite3_finalize(statement);
    if (sorted) std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  sqlite3* FDatabase = nullptr;
};

}  // namespace kestrova::sql_tests
