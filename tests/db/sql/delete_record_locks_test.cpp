// The rows a DELETE removes, as another user sees them: a lock on every deleted row and on no
// other until the transaction ends, whether the statement found its rows first and locked them
// in runs or locked them one by one; a row deleted before (a gap inside a run), the rows the
// statement kept and the rows a stopped statement never reached stay free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "select_test_support.h"
#include "test_support/child_process.h"

namespace kestrova::sql_tests {
namespace {

constexpr int32_t RowCount = 40;

class TDeleteRecordLocksTest : public TSelectTest {
 protected:
  // Row 15, deleted and committed, is the gap inside a later run. With the index the statement
  // finds its rows before it deletes the first; without it each row is tested as the deleting
  // walk meets it.
  void Fill(const std::string& table, bool indexed) {
    FillPoints(table, indexed, RowCount);
    Exec("DELETE FROM " + table + " WHERE Points = 15");
  }

  void Exec(const std::string& text) { Execute(Prepare(text)); }

  // The records another program finds locked: 1 when exactly the expected ones, 2 otherwise,
  // 3 when it could not look.
  int LockedElsewhere(const std::string& name, const std::vector<int32_t>& expected) {
    const std::string path = Temp.Path();
    return test_support::RunInChild([path, name, expected] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      TDataSession session(false);
      session.SetPrivateDirectory(path);
      TDataDirectory* directory = session.OpenDataDirectory({}, path, false);
      std::vector<int32_t> locked;
      try {
        TDataTable table(directory);
        table.TableName = name;
        table.OpenTable();
        for (int32_t record = 1; record <= RowCount; ++record) {
          if (table.RecordIsLocked(record)) locked.push_back(record);
        }
        table.CloseTable(false);
      } catch (const EQORVEXEngineError& error) {
        std::fprintf(stderr, "%d %s\n", error.ErrorCode, error.what());
        return 3;
      }
      session.CloseDataDirectory(directory, false);
      return locked == expected ? 1 : 2;
    });
  }

  static std::vector<int32_t> Records(int32_t first, int32_t last) {
    std::vector<int32_t> records;
    for (int32_t record = first; record <= last; ++record) records.push_back(record);
    return records;
  }

  static std::vector<int32_t> Joined(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

// Looks at the locks from another session of this program while the statement runs, at its
// first progress report: the table is opened before the statement, since nobody opens a table
// while a statement holds its write lock.
struct TProbeAtFirstReport {
  TDataTable* Peer = nullptr;
  bool Abort = false;
  std::optional<std::vector<int32_t>> Seen;

  static bool Callback(intptr_t userData, TQueryStatementBase*, uint16_t, bool& abort) {
    auto& self = *reinterpret_cast<TProbeAtFirstReport*>(userData);
    if (!self.Seen) {
      std::vector<int32_t> locked;
      for (int32_t record = 1; record <= RowCount; ++record) {
        if (self.Peer->RecordIsLocked(record)) locked.push_back(record);
      }
      self.Seen = locked;
      abort = self.Abort;
    }
    return true;
  }
};

TEST_F(TDeleteRecordLocksTest, AStatementOfItsOwnLocksItsRowsAndGivesBackWhatItDidNotDelete) {
  const struct {
    const char* Where;
    std::vector<int32_t> Deleted;
    bool Indexed;
    // Whether the rows are found and locked before the first is deleted: where some of them lie
    // in runs and the condition is cheap to test twice.
    bool Ahead;
  } cases[] = {
      {"Points >= 10 AND Points <= 20", Joined(Records(10, 14), Records(16, 20)), true, true},
      // Nearly every row: the index does not pay, each row's condition is tested in both walks.
      {"Points > 0", Joined(Records(1, 14), Records(16, RowCount)), true, true},
      // Rows all apart: locked one by one as they are deleted.
      {"Points = 3 OR Points = 7 OR Points = 25 OR Points = 40", {3, 7, 25, 40}, true, false},
      {"Points >= 10 AND Points <= 20", Joined(Records(10, 14), Records(16, 20)), false, true},
      {"Name LIKE 'P1%'", Joined({1}, Joined(Records(10, 14), Records(16, 19))), false, true},
      // A sub-select filters its own result for every row it tests: tested once, row by row.
      {"Points IN (SELECT Points FROM Source WHERE Points BETWEEN 10 AND 20)",
       Joined(Records(10, 14), Records(16, 20)), false, false},
  };
  FillPoints("Source", false, RowCount);
  int32_t number = 0;
  for (const auto& step : cases) {
    for (const bool abort : {false, true}) {
      SCOPED_TRACE(std::string(step.Where) + (abort ? ", stopped at the first report" : ""));
      const std::string table = "Own" + std::to_string(++number);
      Fill(table, step.Indexed);
      TDataSession session(false);
      session.SetPrivateDirectory(Temp.Path());
      TDataDirectory* directory = session.OpenDataDirectory({}, Temp.Path(), false);
      {
        TDataTable peer(directory);
        peer.TableName = table;
        peer.OpenTable();
        TProbeAtFirstReport probe;
        probe.Peer = &peer;
        probe.Abort = abort;
        TQueryStatement& statement = Prepare("DELETE FROM " + table + " WHERE " + step.Where);
        statement.SetQueryProgressCallback(reinterpret_cast<intptr_t>(&probe), TProbeAtFirstReport::Callback);
        Execute(statement);
        ASSERT_TRUE(probe.Seen.has_value());
        if (step.Ahead) {
          EXPECT_EQ(*probe.Seen, step.Deleted);
        } else {
          EXPECT_TRUE(std::includes(step.Deleted.begin(), step.Deleted.end(), probe.Seen->begin(), probe.Seen->end()));
          EXPECT_LT(probe.Seen->size(), step.Deleted.size());
        }
        // After the statement nothing stays locked, also where it stopped early.
        for (int32_t record = 1; record <= RowCount; ++record) EXPECT_FALSE(peer.RecordIsLocked(record)) << record;
        peer.CloseTable(false);
      }
      session.CloseDataDirectory(directory, false);
      const std::vector<std::vector<std::string>> left = Rows(*Execute(Prepare("SELECT COUNT(*) FROM " + table)));
      const std::size_t deleted = RowCount - 1 - static_cast<std::size_t>(std::stoi(left.front().front()));
      if (abort) {
        EXPECT_LT(deleted, step.Deleted.size());
      } else {
        EXPECT_EQ(deleted, step.Deleted.size());
      }
    }
  }
}

TEST_F(TDeleteRecordLocksTest, AnotherProgramMeetsALockOnEveryDeletedRowAndOnNoOtherUntilTheCommit) {
  const struct {
    const char* Where;
    std::vector<int32_t> Deleted;
  } cases[] = {
      // Two runs, one of them around the gap: found first and locked run by run.
      {"Points BETWEEN 10 AND 20 OR Points BETWEEN 30 AND 33", Joined(Joined(Records(10, 14), Records(16, 20)),
                                                                         Records(30, 33))},
      // Rows apart: locked one by one as they are deleted.
      {"Points = 3 OR Points = 7 OR Points = 25 OR Points = 40", {3, 7, 25, 40}},
      // Every row left.
      {"Points > 0", Joined(Records(1, 14), Records(16, RowCount))},
      // Tested row by row in both walks.
      {"Name LIKE 'P1%'", Joined({1}, Joined(Records(10, 14), Records(16, 19)))},
      // No row.
      {"Points > 1000", {}},
  };
  int32_t number = 0;
  for (const auto& step : cases) {
    for (const bool indexed : {true, false}) {
      SCOPED_TRACE(std::string(step.Where) + (indexed ? ", indexed" : ""));
      // A table of its own for each case: each deleted row is the record of its points.
      const std::string table = "Players" + std::to_string(++number);
      const std::string statement = "DELETE FROM " + table + " WHERE " + step.Where;
      Fill(table, indexed);
      ASSERT_EQ(LockedElsewhere(table, {}), 1);
      Exec("START TRANSACTION");
      Exec(statement);
      EXPECT_EQ(LockedElsewhere(table, step.Deleted), 1);
      Exec("ROLLBACK");
      EXPECT_EQ(LockedElsewhere(table, {}), 1);
      // Committed, the same rows go and their locks with them.
      Exec("START TRANSACTION");
      Exec(statement);
      EXPECT_EQ(LockedElsewhere(table, step.Deleted), 1);
      Exec("COMMIT");
      EXPECT_EQ(LockedElsewhere(table, {}), 1);
      EXPECT_EQ(Rows(*Execute(Prepare("SELECT COUNT(*) FROM " + table + " WHERE " + step.Where))),
                (std::vector<std::vector<std::string>>{{"0"}}));
      EXPECT_EQ(Rows(*Execute(Prepare("SELECT COUNT(*) FROM " + table))),
                (std::vector<std::vector<std::string>>{{std::to_string(RowCount - 1 - step.Deleted.size())}}));
    }
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
