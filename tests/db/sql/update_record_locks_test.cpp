// The rows an UPDATE changes inside a transaction, as another program sees them: a lock on every
// changed row and on no other until the transaction ends, and the committed values, never the
// transaction's own, both while the statement runs and after it; after the commit the new
// values and no lock, after a rollback the old values and no lock. A statement of its own
// leaves no lock and its values behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "select_test_support.h"
#include "test_support/child_process.h"

namespace kestrova::sql_tests {
namespace {

constexpr int32_t RowCount = 40;
// Each changed row gains this many points.
constexpr int32_t Raise = 100;

// What another program finds: the records locked and the sum of the points it reads.
struct TSeen {
  std::vector<int32_t> Locked;
  int64_t Points = 0;
};

// The child's answers.
constexpr int SeenExactly = 1;
constexpr int LocksDiffer = 2;
constexpr int CouldNotLook = 3;
constexpr int PointsDiffer = 4;
constexpr int LocksOutsideTheRows = 5;

class TUpdateRecordLocksTest : public TSelectTest {
 protected:
  void Fill(const std::string& table, bool indexed) { FillPoints(table, indexed, RowCount); }

  void Exec(const std::string& text) { Execute(Prepare(text)); }

  // Looks from another program at the table's locks and points. Exactly: the locks must be the
  // expected ones; otherwise they must lie among them.
  int LookElsewhere(const std::string& name, const std::vector<int32_t>& locks, int64_t points, bool exactly) {
    const std::string path = Temp.Path();
    return test_support::RunInChild([path, name, locks, points, exactly] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      TDataSession session(false);
      session.SetPrivateDirectory(path);
      TDataDirectory* directory = session.OpenDataDirectory({}, path, false);
      TSeen seen;
      try {
        TDataTable table(directory);
        table.TableName = name;
        table.OpenTable();
        for (int32_t record = 1; record <= RowCount; ++record) {
          if (table.RecordIsLocked(record)) seen.Locked.push_back(record);
        }
        table.CloseTable(false);
        TDataCursor cursor(directory);
        cursor.SetTableName(name);
        cursor.OpenCursor();
        std::vector<uint8_t> buffer(cursor.RecordBufferSize);
        while (cursor.GetNextRecord(buffer.data()) == 0) {
          int32_t value = 0;
          bool isNull = true;
          cursor.GetField(2, buffer.data(), &value, isNull);
          seen.Points += value;
        }
        cursor.CloseCursor();
      } catch (const EQORVEXEngineError& error) {
        std::fprintf(stderr, "%d %s\n", error.ErrorCode, error.what());
        return CouldNotLook;
      }
      session.CloseDataDirectory(directory, false);
      if (seen.Points != points) return PointsDiffer;
      if (exactly) return seen.Locked == locks ? SeenExactly : LocksDiffer;
      return std::includes(locks.begin(), locks.end(), seen.Locked.begin(), seen.Locked.end()) ? SeenExactly
                                                                                                 : LocksOutsideTheRows;
    });
  }

  static std::vector<int32_t> Records(int32_t first, int32_t last) {
    std::vector<int32_t> records;
    for (int32_t record = first; record <= last; ++record) records.push_back(record);
    return records;
  }

  struct TCase {
    std::string Where;
    std::vector<int32_t> Changed;
  };
  static std::vector<TCase> Cases() {
    return {{"Points >= 10 AND Points <= 20", Records(10, 20)},
            {"Points = 3 OR Points = 7 OR Points = 25 OR Points = 40", {3, 7, 25, 40}},
            {"Points > 0", Records(1, RowCount)},
            {"Points > 1000", {}}};
  }

  static int64_t PointsBefore() { return int64_t{RowCount} * (RowCount + 1) / 2; }
  static int64_t PointsAfter(const std::vector<int32_t>& changed) {
    return PointsBefore() + int64_t{Raise} * static_cast<int64_t>(changed.size());
  }
};

// Looks from another program while the statement runs, at its first progress report.
struct TLookAtFirstReport {
  std::function<int()> Look;
  std::optional<int> Answer;

  static bool Callback(intptr_t userData, TQueryStatementBase*, uint16_t, bool&) {
    auto& self = *reinterpret_cast<TLookAtFirstReport*>(userData);
    if (!self.Answer) self.Answer = self.Look();
    return true;
  }
};

TEST_F(TUpdateRecordLocksTest, InATransactionAnotherProgramReadsTheCommittedRowsAndMeetsALockOnEveryChangedRow) {
  int32_t number = 0;
  for (const TCase& step : Cases()) {
    const std::vector<int32_t>& changed = step.Changed;
    for (const bool indexed : {true, false}) {
      for (const bool commit : {true, false}) {
        SCOPED_TRACE(step.Where + (indexed ? ", indexed" : "") + (commit ? ", committed" : ""));
        const std::string table = "Players" + std::to_string(++number);
        Fill(table, indexed);
        ASSERT_EQ(LookElsewhere(table, {}, PointsBefore(), true), SeenExactly);
        Exec("START TRANSACTION");
        TLookAtFirstReport look;
        look.Look = [&] { return LookElsewhere(table, changed, PointsBefore(), false); };
        TQueryStatement& statement =
            Prepare("UPDATE " + table + " SET Points = Points + " + std::to_string(Raise) + " WHERE " + step.Where);
        statement.SetQueryProgressCallback(reinterpret_cast<intptr_t>(&look), TLookAtFirstReport::Callback);
        Execute(statement);
        ASSERT_TRUE(look.Answer.has_value());
        EXPECT_EQ(*look.Answer, SeenExactly);
        EXPECT_EQ(LookElsewhere(table, changed, PointsBefore(), true), SeenExactly);
        Exec(commit ? "COMMIT" : "ROLLBACK");
        EXPECT_EQ(LookElsewhere(table, {}, commit ? PointsAfter(changed) : PointsBefore(), true), SeenExactly);
      }
    }
  }
}

TEST_F(TUpdateRecordLocksTest, AStatementOfItsOwnLeavesItsValuesAndNoLock) {
  int32_t number = 0;
  for (const TCase& step : Cases()) {
    for (const bool indexed : {true, false}) {
      SCOPED_TRACE(step.Where + (indexed ? ", indexed" : ""));
      const std::string table = "Own" + std::to_string(++number);
      Fill(table, indexed);
      Exec("UPDATE " + table + " SET Points = Points + " + std::to_string(Raise) + " WHERE " + step.Where);
      EXPECT_EQ(LookElsewhere(table, {}, PointsAfter(step.Changed), true), SeenExactly);
    }
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
