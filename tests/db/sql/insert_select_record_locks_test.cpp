// The records an INSERT ... SELECT fills, as another program sees them: a lock on every record a
// new row took (deleted records filled first, then new ones at the end) and on no other until the
// transaction ends, whether the rows at the end were locked one by one or ahead in one run; the
// records a failed statement never filled stay free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "select_test_support.h"
#include "test_support/child_process.h"

namespace kestrova::sql_tests {
namespace {

constexpr int32_t SourceRows = 30;
constexpr int32_t TargetRows = 10;
// Records another program looks at: past every record a case fills.
constexpr int32_t LookedAt = 48;

class TInsertSelectRecordLocksTest : public TSelectTest {
 protected:
  void SetUp() override {
    TSelectTest::SetUp();
    CreateTable("Src", {Field(1, "Name", dtString, 20), Field(2, "Points", dtInteger)});
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= SourceRows; ++i) rows.push_back({"S" + std::to_string(i), i});
    Insert("Src", rows);
  }

  // Rows of 1001 .. 1010 points as records 1 .. 10, unique by points; with gaps, records 3 and 7
  // deleted and committed. New rows fill them before going on at the end where the points are
  // the primary key; a table without one always appends at the end.
  void FillTarget(const std::string& table, bool gaps, bool primary = true) {
    const std::vector<TFieldDefinition> fields = {Field(1, "Name", dtString, 20),
                                                  Field(2, "Points", dtInteger)};
    if (primary) {
      CreateTable(table, fields, IndexOn("", {2}, true));
    } else {
      CreateTable(table, fields, std::nullopt, {IndexOn("ByPoints", {2}, true)});
    }
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= TargetRows; ++i) rows.push_back({"T" + std::to_string(i), 1000 + i});
    Insert(table, rows);
    if (gaps) Exec("DELETE FROM " + table + " WHERE Points = 1003 OR Points = 1007");
  }

  void Exec(const std::string& text) { Execute(Prepare(text)); }

  int32_t Count(const std::string& table) {
    return std::stoi(Rows(*Execute(Prepare("SELECT COUNT(*) FROM " + table))).front().front());
  }

  // The records `rows` new rows take, ascending: the deleted ones first, then the next at the end.
  static std::vector<int32_t> Filled(int32_t rows, bool gaps, int32_t used = TargetRows) {
    std::vector<int32_t> records;
    if (gaps) {
      // The record deleted last is filled first.
      for (const int32_t record : {7, 3}) {
        if (static_cast<int32_t>(records.size()) < rows) records.push_back(record);
      }
    }
    for (int32_t record = used + 1; static_cast<int32_t>(records.size()) < rows; ++record) {
      records.push_back(record);
    }
    std::sort(records.begin(), records.end());
    return records;
  }

  // The records another program finds locked, ascending; {-1} when it could not look.
  std::vector<int32_t> LockedElsewhere(const std::string& name) {
    const std::string path = Temp.Path();
    const std::string file = path + "/locked-" + name + ".txt";
    const int status = test_support::RunInChild([path, name, file] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      TDataSession session(false);
      session.SetPrivateDirectory(path);
      TDataDirectory* directory = session.OpenDataDirectory({}, path, false);
      std::FILE* out = std::fopen(file.c_str(), "w");
      if (out == nullptr) return 3;
      try {
        TDataTable table(directory);
        table.TableName = name;
        table.OpenTable();
        for (int32_t record = 1; record <= LookedAt; ++record) {
          if (table.RecordIsLocked(record)) std::fprintf(out, "%d\n", record);
        }
        table.CloseTable(false);
      } catch (const EQORVEXEngineError& error) {
        std::fprintf(stderr, "%d %s\n", error.ErrorCode, error.what());
        std::fclose(out);
        return 3;
      }
      std::fclose(out);
      session.CloseDataDirectory(directory, false);
      return 1;
    });
    if (status != 1) return {-1};
    std::vector<int32_t> locked;
    std::FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr) return {-1};
    for (int record = 0; std::fscanf(in, "%d", &record) == 1;) locked.push_back(record);
    std::fclose(in);
    std::remove(file.c_str());
    return locked;
  }
};

TEST_F(TInsertSelectRecordLocksTest, AnotherProgramMeetsALockOnEveryFilledRecordAndOnNoOtherUntilTheEnd) {
  const struct {
    int32_t Rows;
    bool Gaps;
    bool Primary;
  } cases[] = {
      {0, false, true},
      {1, false, true},
      {2, false, true},
      {12, false, true},
      {SourceRows, false, true},
      // The deleted records first: none, one or many rows left for the end.
      {1, true, true},
      {2, true, true},
      {3, true, true},
      {4, true, true},
      {12, true, true},
      // Without a primary key the deleted records stay free.
      {12, false, false},
      {12, true, false},
  };
  int32_t number = 0;
  for (const auto& step : cases) {
    SCOPED_TRACE(std::to_string(step.Rows) + " rows" + (step.Gaps ? ", records deleted before" : "") +
                 (step.Primary ? "" : ", no primary key"));
    const std::string table = "Dst" + std::to_string(++number);
    const std::string statement =
        "INSERT INTO " + table +
        " SELECT Name, Points + 2000 FROM Src WHERE Points <= " + std::to_string(step.Rows);
    FillTarget(table, step.Gaps, step.Primary);
    const int32_t before = Count(table);
    ASSERT_EQ(LockedElsewhere(table), std::vector<int32_t>{});
    const std::vector<int32_t> filled = Filled(step.Rows, step.Gaps && step.Primary);
    Exec("START TRANSACTION");
    Exec(statement);
    EXPECT_EQ(LockedElsewhere(table), filled);
    Exec("ROLLBACK");
    EXPECT_EQ(LockedElsewhere(table), std::vector<int32_t>{});
    EXPECT_EQ(Count(table), before);
    Exec("START TRANSACTION");
    Exec(statement);
    EXPECT_EQ(LockedElsewhere(table), filled);
    Exec("COMMIT");
    EXPECT_EQ(LockedElsewhere(table), std::vector<int32_t>{});
    EXPECT_EQ(Count(table), before + step.Rows);
    // A statement of its own commits and leaves nothing locked.
    Exec("DELETE FROM " + table + " WHERE Points > 2000");
    Exec(statement);
    EXPECT_EQ(LockedElsewhere(table), std::vector<int32_t>{});
    EXPECT_EQ(Count(table), before + step.Rows);
  }
}

// A row whose key is taken stops the statement part-way: the records it never filled, locked
// ahead or not, stay free to another program; those it filled keep their locks while the
// transaction lasts.
TEST_F(TInsertSelectRecordLocksTest, AStatementStoppedByAKeyViolationLeavesTheRecordsItNeverFilledFree) {
  for (const bool gaps : {false, true}) {
    SCOPED_TRACE(gaps ? "deleted records first" : "at the end");
    const std::string table = gaps ? "Stopped2" : "Stopped1";
    // The row of 2006 points is record 11; the deleted records go after it.
    FillTarget(table, false);
    Exec("INSERT INTO " + table + " VALUES ('taken', 2006)");
    if (gaps) Exec("DELETE FROM " + table + " WHERE Points = 1003 OR Points = 1007");
    const int32_t before = Count(table);
    // With the row of 2006 points already there, the sixth selected row is refused.
    Exec("START TRANSACTION");
    EXPECT_THROW(Exec("INSERT INTO " + table + " SELECT Name, Points + 2000 FROM Src WHERE Points <= 20"),
                 EQORVEXEngineError);
    const int32_t kept = Count(table) - before;
    EXPECT_LE(kept, 5);
    EXPECT_EQ(LockedElsewhere(table), Filled(kept, gaps, TargetRows + 1));
    Exec("ROLLBACK");
    EXPECT_EQ(LockedElsewhere(table), std::vector<int32_t>{});
    EXPECT_EQ(Count(table), before);
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
