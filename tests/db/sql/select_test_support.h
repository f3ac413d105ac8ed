// Shared by the SELECT execution tests: a session whose database and private directory lie in a
// fresh temporary directory, tables created and filled through cursors, statements prepared and
// executed on it, and result cursors read back as rows of texts (a BLOB as its whole text). Test
// threads only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/field_definition.h"
#include "db/engine/index_definition.h"
#include "db/engine/cursor/cursor_test_support.h"
#include "db/sql/data_query.h"
#include "db/sql/query_statement.h"
#include "db/sql/sql_test_support.h"
#include "db/support/expr/exp_token_stack.h"
#include "db/support/os_layer.h"
#include "test_support/child_process.h"
#include "test_support/temp_directory.h"

namespace kestrova::sql_tests {

// One value of a row as a test writes it: NULL, an integer, a text or a float.
using TValue = std::variant<std::monostate, int32_t, std::string, double>;
using TRow = std::vector<TValue>;

using engine_tests::Field;
using engine_tests::IndexOn;

class TSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeSupportFunctions();
    Session.SetPrivateDirectory(Temp.Path());
    Directory = Session.OpenDataDirectory({}, Temp.Path(), false);
  }

  void TearDown() override {
    Statements.clear();
    Session.CloseDataDirectory(Directory, false);
    // Every statement of the test is gone: no expression node may be left behind.
    EXPECT_EQ(ExpTokensInUse(), 0);
    ExitSupportFunctions();
  }

  // The table's own check: what it logs besides its start and end, empty when it finds the table
  // sound.
  std::string CheckLog(const std::string& name) {
    std::string log;
    TDataCursor cursor(Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(&log),
                                [](intptr_t user, TDataCursor*, const std::string& text) {
                                  if (text.find("Verification of table") == std::string::npos)
                                    *reinterpret_cast<std::string*>(user) += text + "; ";
                                  return true;
                                });
    return cursor.RepairTable(true, false, false, true, false) ? std::string() : log;
  }

  // Creates the table; primary is slot 0 (empty: no primary index), secondaries from slot 1.
  void CreateTable(const std::string& name, std::vector<TFieldDefinition> fields,
                   std::optional<TIndexDefinition> primary = std::nullopt,
                   std::vector<TIndexDefinition> secondaries = {}, uint16_t blobBlockSize = 512) {
    std::array<TIndexDefinition, IndexSlotCount> indexes{};
    if (primary) indexes[0] = *primary;
    for (std::size_t i = 0; i < secondaries.size(); ++i) indexes[i + 1] = secondaries[i];
    TDataCursor creator(Directory);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, false, {}, {}, blobBlockSize, static_cast<uint16_t>(fields.size()),
                        fields.data(), static_cast<uint8_t>(secondaries.size()), indexes.data(), true, nullptr, {},
                        {}, false);
  }

  // The table T of the tests that change memos: ID (the primary index), Name (the index
  // "ByName") and Notes, a memo, in 64-byte BLOB blocks, so that a memo makes a chain.
  void CreateMemoTable() {
    CreateTable("T", {Field(1, "ID", dtInteger), Field(2, "Name", dtString, 20), Field(3, "Notes", dtBlob, 0, sbMemo)},
                IndexOn("", {1}, true), {IndexOn("ByName", {2}, false)}, 64);
  }

  // Appends the rows; a row gives the table's fields in order (an auto-increment field is
  // skipped by the caller: rows name the stored fields, by position from first).
  void Insert(const std::string& name, const std::vector<TRow>& rows, int32_t first = 1) {
    TDataCursor cursor(Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (const TRow& row : rows) {
      cursor.InitRecord(buffer.data());
      for (std::size_t i = 0; i < row.size(); ++i) Put(cursor, static_cast<int32_t>(i) + first, buffer.data(), row[i]);
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }

  // A table of names and points where row i holds i points and is record i; with the index
  // "ByPoints" a WHERE on the points is answered by it, without it each row is tested in turn.
  void FillPoints(const std::string& name, bool indexed, int32_t rowCount) {
    CreateTable(name, {Field(1, "Name", dtString, 20), Field(2, "Points", dtInteger)}, std::nullopt,
                indexed ? std::vector<TIndexDefinition>{IndexOn("ByPoints", {2}, false)}
                        : std::vector<TIndexDefinition>{});
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= rowCount; ++i) rows.push_back({"P" + std::to_string(i), i});
    Insert(name, rows);
  }

  static void Put(TDataCursor& cursor, int32_t field, uint8_t* buffer, const TValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
      cursor.PutField(field, buffer, nullptr, false, false);
    } else if (const auto* number = std::get_if<int32_t>(&value)) {
      cursor.PutField(field, buffer, number, false, false);
    } else if (const auto* real = std::get_if<double>(&value)) {
      cursor.PutField(field, buffer, real, false, false);
    } else {
      std::vector<char> text(256, 0);
      const std::string& s = std::get<std::string>(value);
      std::memcpy(text.data(), s.data(), std::min<std::size_t>(s.size(), 255));
      cursor.PutField(field, buffer, text.data(), false, false);
    }
  }

  // A prepared statement, owned by the fixture.
  TQueryStatement& Prepare(const std::string& text, bool live = false, int32_t maxRows = -1) {
    Statements.push_back(std::make_unique<TQueryStatement>(Directory));
    TQueryStatement& statement = *Statements.back();
    statement.RequestLive = live;
    statement.SetMaxNumOfRows(maxRows);
    statement.PrepareStatement(text);
    return statement;
  }

  static TDataCursor* Execute(TQueryStatement& statement) {
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
    return result;
  }

  // The rows of a result cursor from its start, each value as text ("NULL" for none).
  static std::vector<std::vector<std::string>> Rows(TDataCursor& cursor) {
    std::vector<std::vector<std::string>> rows;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      std::vector<std::string> row;
      for (int32_t i = 1; i <= cursor.LogicalFieldCount; ++i) {
        if (IsHidden(cursor, i)) continue;
        row.push_back(IsBlob(cursor, i) ? BlobText(cursor, buffer, i) : Text(cursor, i, buffer.data()));
      }
      rows.push_back(row);
    }
    return rows;
  }

  // A BLOB field's whole value as text ("NULL" for none).
  static std::string BlobText(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t field) {
    return engine_tests::StoredBlobText(cursor, buffer, field, "NULL");
  }

  static std::string Text(TDataCursor& cursor, int32_t field, const uint8_t* buffer) {
    TFieldDefinition definition{};
    cursor.GetFieldDefinition(field, definition);
    uint8_t value[300] = {};
    bool isNull = true;
    cursor.GetField(field, buffer, value, isNull);
    if (isNull) return "NULL";
    switch (definition.DataType) {
      case dtString:
        return reinterpret_cast<const char*>(value);
      case dtSmallInt: {
        int16_t v;
        std::memcpy(&v, value, sizeof(v));
        return std::to_string(v);
      }
      case dtWord:
      case dtBoolean: {
        uint16_t v;
        std::memcpy(&v, value, sizeof(v));
        return std::to_string(v);
      }
      case dtInteger: {
        int32_t v;
        std::memcpy(&v, value, sizeof(v));
        return std::to_string(v);
      }
      case dtLargeInt: {
        int64_t v;
        std::memcpy(&v, value, sizeof(v));
        return std::to_string(v);
      }
      case dtFloat: {
        double v;
        std::memcpy(&v, value, sizeof(v));
        char text[64];
        std::snprintf(text, sizeof(text), "%.6g", v);
        return text;
      }
      default:
        return "?";
    }
  }

  static bool IsHidden(TDataCursor& cursor, int32_t field) {
    TFieldDefinition definition{};
    cursor.GetFieldDefinition(field, definition);
    return definition.Hidden != 0;
  }

  static bool IsBlob(TDataCursor& cursor, int32_t field) {
    TFieldDefinition definition{};
    cursor.GetFieldDefinition(field, definition);
    return definition.DataType == dtBlob;
  }

  // The names of the columns a user sees (hidden ones left out).
  static std::vector<std::string> Names(TDataCursor& cursor) {
    std::vector<std::string> names;
    for (int32_t i = 1; i <= cursor.LogicalFieldCount; ++i) {
      if (IsHidden(cursor, i)) continue;
      TFieldDefinition definition{};
      cursor.GetFieldDefinition(i, definition);
      names.push_back(definition.Name.Get());
    }
    return names;
  }

  // Another program's attempt at the table's write lock: 0 taken, 1 refused. With
  // openRefusalCounts, an open refused counts as refused too (the open reads the table under its
  // read lock, which a held write lock refuses).
  int WriteLockElsewhere(const std::string& table, bool openRefusalCounts) {
    const std::string path = Temp.Path();
    return test_support::RunInChild([path, table, openRefusalCounts] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      InternalLockAttempts = 3;
      InternalLockWaitMilliseconds = 1;
      TDataSession session(false);
      session.LockRetries = 1;
      session.LockWait = 1;
      TDataDirectory* directory = session.OpenDataDirectory({}, path, false);
      TDataCursor cursor(directory);
      cursor.SetTableName(table);
      if (!openRefusalCounts) cursor.OpenCursor();
      try {
        if (openRefusalCounts) cursor.OpenCursor();
        cursor.WriteLockTable();
      } catch (const EQORVEXEngineError&) {
        return 1;
      }
      cursor.WriteUnlockTable();
      return 0;
    });
  }

  // Runs body with Directory on a folder of its own (its path given), for a randomised seed's
  // tables; then closes that database and gives the fixture's back.
  void InOwnFolder(const char* prefix, const std::function<void(const std::string& path)>& body) {
    test_support::TTempDirectory folder{prefix};
    TDataDirectory* own = Directory;
    Directory = Session.OpenDataDirectory({}, folder.Path(), false);
    body(folder.Path());
    Statements.clear();
    Session.CloseDataDirectory(Directory, false);
    Directory = own;
  }

  static std::vector<std::vector<std::string>> Sorted(std::vector<std::vector<std::string>> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Runs a script or one statement that must succeed; the rows the last statement affected.
  int32_t ExecStatement(const std::string& text) {
    TQueryStatement statement(Directory);
    int32_t rows = -1;
    const TRaised raised = Raised([&] {
      statement.PrepareStatement(text);
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
      rows = statement.RowsAffected;
    });
    EXPECT_EQ(raised.Code, 0) << text << ": " << raised.Message;
    return rows;
  }

  // The sorted rows of a SELECT that must succeed, prepared for this run alone.
  std::vector<std::vector<std::string>> SelectSorted(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    const TRaised raised = Raised([&] { rows = Sorted(Rows(*Execute(Prepare(text)))); });
    EXPECT_EQ(raised.Code, 0) << text << ": " << raised.Message;
    Statements.clear();
    return rows;
  }

  test_support::TTempDirectory Temp{"kestrova-select"};
  TDataSession Session{false};
  TDataDirectory* Directory = nullptr;
  std::vector<std::unique_ptr<TQueryStatement>> Statements;
};

// The seeds of a randomised comparison: ciSeeds fixed ones, KESTROVA_SQL_DIFF_SEEDS=n for seeds 1
// to n, KESTROVA_SQL_DIFF_SEED=s for s alone.
inline std::vector<uint32_t> DifferentialSeeds(int32_t ciSeeds) {
  if (const char* one = std::getenv("KESTROVA_SQL_DIFF_SEED")) {
    return {static_cast<uint32_t>(std::strtoul(one, nullptr, 10))};
  }
  const char* many = std::getenv("KESTROVA_SQL_DIFF_SEEDS");
  const int32_t count = many != nullptr ? std::atoi(many) : ciSeeds;
  std::vector<uint32_t> seeds;
  for (int32_t seed = 1; seed <= count; ++seed) seeds.push_back(static_cast<uint32_t>(seed));
  return seeds;
}

}  // namespace kestrova::sql_tests
