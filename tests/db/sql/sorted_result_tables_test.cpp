// Tables a statement sorts: a SELECT ... INTO whose rows are grouped, made distinct, limited,
// ordered or joined by UNION leaves a table that its own check finds sound, with the rows the same
// SELECT gives, and that stays so through inserts, deletes and memo rewrites, sorted in memory and
// through runs. A statement whose sort fails at a write gives its rows when it runs again; one
// that sorts into a table of the database leaves it sound, or refusing to run until the table is
// repaired.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"
#include "db/support/errors.h"
#include "platform/io/file_system.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// A statement with "{into}" where INTO R goes; the integer column of R that the changes pick
// rows by, and whether R has the memo column Notes.
struct TSortedCase {
  std::string Text;
  std::string Column;
  bool Notes;
};

const TSortedCase SortedCases[] = {
    {"SELECT K, COUNT(*) AS C, MAX(ID) AS MX {into} FROM S GROUP BY K", "K", false},
    {"SELECT K, COUNT(ID) AS C {into} FROM S GROUP BY K HAVING COUNT(ID) > 3", "K", false},
    {"SELECT K, SUM(ID) AS T {into} FROM S GROUP BY K TOP 2", "K", false},
    {"SELECT DISTINCT K, Name {into} FROM S", "K", false},
    {"SELECT DISTINCT K, Name {into} FROM S TOP 4", "K", false},
    {"SELECT * {into} FROM S ORDER BY K, ID TOP 5", "K", true},
    {"SELECT K, Notes, Pic {into} FROM S ORDER BY K DESC TOP 7", "K", true},
    {"SELECT * {into} FROM S ORDER BY Name DESC, ID", "K", true},
    {"SELECT K, Notes {into} FROM S WHERE K < 2 UNION SELECT K, Notes FROM S WHERE K > 0", "K", true},
};

// How many rows S holds and whether the record cache holds them all.
struct TSize {
  const char* What;
  int32_t Rows;
  bool LargeCache;
};

class TSortedResultTableTest : public TSelectTest {
 protected:
  // S: K repeats and is sometimes NULL, Name takes three values, and every fourth memo is the
  // same text, so that every form of the statements drops rows.
  void FillSource(int32_t rows) {
    ExecStatement(
        "CREATE TABLE S (ID INTEGER, K INTEGER, Name VARCHAR(30), Notes MEMO, Pic BLOB, PRIMARY KEY (ID))");
    TDataCursor cursor(Directory);
    cursor.SetTableName("S");
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (int32_t i = 1; i <= rows; ++i) {
      cursor.InitRecord(buffer.data());
      Put(cursor, 1, buffer.data(), i);
      Put(cursor, 2, buffer.data(), i % 7 == 0 ? TValue{} : TValue{i % 5});
      Put(cursor, 3, buffer.data(), "N" + std::to_string(i % 3));
      PutBlob(cursor, buffer, 4, Memo(i % 4 == 0 ? 0 : i, 300 + (i * 97) % 1200));
      PutBlob(cursor, buffer, 5, Memo(i, 200 + (i * 31) % 700));
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }

  static void PutBlob(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t field,
                      const std::string& value) {
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(field, buffer.data(), 2, false, true, size), 0);
    ASSERT_EQ(
        cursor.PutBlob(field, buffer.data(), 0, value.data(), static_cast<int32_t>(value.size()), false), 0);
  }

  static std::string Memo(int32_t seed, int32_t length) {
    std::string text = "memo " + std::to_string(seed) + " ";
    while (static_cast<int32_t>(text.size()) < length)
      text += static_cast<char>('a' + (seed + text.size()) % 26);
    return text;
  }

  // A table's rows in its own order, read through a cursor of its own; an encrypted table's with
  // the password of the statements that make one, known to the session for the read alone.
  TRows TableRows(const std::string& name) {
    Session.AddPassword(Password);
    TDataCursor cursor(Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    TRows rows = Rows(cursor);
    cursor.CloseCursor();
    Session.DeletePassword(Password);
    return rows;
  }

  std::string CheckLogWithPassword(const std::string& name) {
    Session.AddPassword(Password);
    const std::string log = CheckLog(name);
    Session.DeletePassword(Password);
    return log;
  }

  void DropWithPassword(const std::string& name) {
    Session.AddPassword(Password);
    ExecStatement("DROP TABLE " + name);
    Session.DeletePassword(Password);
  }

  static constexpr char Password[] = "secret";

  static std::string WithInto(const std::string& text, const std::string& into) {
    std::string result = text;
    result.replace(result.find("{into}"), 6, into);
    return result;
  }

  // The same changes on R and on RC: rows deleted, thirty inserted and memos rewritten.
  void Change(const TSortedCase& c, const std::string& table) {
    ExecStatement("DELETE FROM " + table + " WHERE " + c.Column + " = 1 OR " + c.Column + " IS NULL");
    for (int32_t i = 0; i < 30; ++i) {
      ExecStatement("INSERT INTO " + table + " (" + c.Column + ") VALUES (" + std::to_string(10 + i) + ")");
    }
    if (!c.Notes) return;
    for (int32_t round = 0; round < 3; ++round) {
      ExecStatement("UPDATE " + table + " SET Notes = '" + Memo(1000 + round, 400 + round * 500) +
                    "' WHERE " + c.Column + " = " + std::to_string(round % 2 == 0 ? 2 : 0) + " OR " +
                    c.Column + " = " + std::to_string(10 + round));
    }
  }
};

TEST_F(TSortedResultTableTest, AnIntoTableThatASortLeftChecksSoundAndKeepsItsRowsThroughChanges) {
  const TSize sizes[] = {
      {"20 rows, sorted in memory", 20, false},
      {"300 rows, sorted through runs", 300, false},
      {"300 rows, sorted in memory", 300, true},
  };
  const int32_t defaultCount = Session.MaxTableDataBufferCount;
  const int32_t defaultSize = Session.MaxTableDataBufferSize;
  for (const TSize& size : sizes) {
    SCOPED_TRACE(size.What);
    InOwnFolder("kestrova-sorted", [&](const std::string&) {
      if (size.LargeCache) {
        Session.MaxTableDataBufferCount = 1 << 20;
        Session.MaxTableDataBufferSize = 1 << 30;
      }
      FillSource(size.Rows);
      for (const TSortedCase& c : SortedCases) {
        SCOPED_TRACE(c.Text);
        const TRows expected = SelectSorted(WithInto(c.Text, ""));
        ExecStatement(WithInto(c.Text, "INTO R"));
        EXPECT_EQ(CheckLog("R"), "");
        EXPECT_EQ(SelectSorted("SELECT * FROM R"), expected);
        // A copy made without a sort takes the same changes as a model.
        ExecStatement("SELECT * INTO RC FROM R");
        Change(c, "R");
        Change(c, "RC");
        EXPECT_EQ(CheckLog("R"), "");
        EXPECT_EQ(SelectSorted("SELECT * FROM R"), SelectSorted("SELECT * FROM RC"));
        ExecStatement("DROP TABLE R");
        ExecStatement("DROP TABLE RC");
      }
      Session.MaxTableDataBufferCount = defaultCount;
      Session.MaxTableDataBufferSize = defaultSize;
    });
  }
}

// Inside a transaction each statement gives its INTO table the rows, in their order, that it
// gives it outside one, and its unnamed result the same rows as outside; committed, the table
// keeps them and checks sound; rolled back, it is left as a table that CREATE TABLE made in the
// transaction is left. The statement's own tables live in the database's folder, or apart.
TEST_F(TSortedResultTableTest, AnIntoTableSortedInsideATransactionTakesTheRowsItTakesOutsideOne) {
  struct TRun {
    const char* What;
    bool ThroughRuns;
    bool ResultsBesideTables;
  };
  const TRun runs[] = {
      {"sorted in memory", false, false},
      {"sorted through runs, results in the database's folder", true, true},
  };
  const int32_t defaultCount = Session.MaxTableDataBufferCount;
  for (const TRun& run : runs) {
    SCOPED_TRACE(run.What);
    InOwnFolder("kestrova-sorted-txn", [&](const std::string& path) {
      if (run.ResultsBesideTables) Session.SetPrivateDirectory(path);
      FillSource(40);
      Session.MaxTableDataBufferCount = run.ThroughRuns ? 16 : defaultCount;
      // What a rollback leaves of a table that CREATE TABLE made in the transaction: the table,
      // without the rows.
      ExecStatement("START TRANSACTION");
      ExecStatement("CREATE TABLE Made (A INTEGER)");
      ExecStatement("INSERT INTO Made (A) VALUES (1)");
      ExecStatement("ROLLBACK");
      const bool madeStays = Directory->DataTableExists("Made", false);
      const TRows madeRows = madeStays ? TableRows("Made") : TRows{};
      // An encrypted table is made apart encrypted as well.
      std::vector<TSortedCase> cases(std::begin(SortedCases), std::end(SortedCases));
      cases.push_back(
          {"SELECT K, COUNT(*) AS C {into} FROM S GROUP BY K ORDER BY C DESC ENCRYPTED WITH 'secret'", "K",
           false});
      for (const TSortedCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::string unnamed = WithInto(c.Text, "");
        const TRows expectedResult = Rows(*Execute(Prepare(unnamed)));
        Statements.clear();
        ExecStatement(WithInto(c.Text, "INTO R"));
        const TRows expected = TableRows("R");
        DropWithPassword("R");
        for (const bool commit : {true, false}) {
          SCOPED_TRACE(commit ? "committed" : "rolled back");
          ExecStatement("START TRANSACTION");
          if (commit) {
            EXPECT_EQ(Rows(*Execute(Prepare(unnamed))), expectedResult);
            Statements.clear();
          }
          ExecStatement(WithInto(c.Text, "INTO R"));
          EXPECT_EQ(TableRows("R"), expected);
          ExecStatement(commit ? "COMMIT" : "ROLLBACK");
          const bool stays = commit || madeStays;
          ASSERT_EQ(Directory->DataTableExists("R", false), stays);
          if (!stays) continue;
          EXPECT_EQ(CheckLogWithPassword("R"), "");
          EXPECT_EQ(TableRows("R").size(), commit ? expected.size() : madeRows.size());
          if (commit) {
            EXPECT_EQ(TableRows("R"), expected);
          }
          DropWithPassword("R");
        }
      }
      Session.SetPrivateDirectory(Temp.Path());
      Session.MaxTableDataBufferCount = defaultCount;
    });
  }
}

TEST_F(TSortedResultTableTest, AStatementWhoseSortFailsAtAWriteGivesItsRowsWhenRunAgain) {
  struct TRun {
    const char* What;
    bool ThroughRuns;
    bool Into;
  };
  const TRun runs[] = {
      {"a result of its own, sorted in memory", false, false},
      {"a result of its own, sorted through runs", true, false},
      {"a table of the database, sorted in memory", false, true},
      {"a table of the database, sorted through runs", true, true},
  };
  const int32_t defaultCount = Session.MaxTableDataBufferCount;
  // A UNION's result lies in a file, as does an INTO table: the writes reach the file system.
  const std::string text =
      "SELECT K, Notes {into} FROM S WHERE ID < 30 UNION SELECT K, Notes FROM S WHERE ID > 15";
  for (const TRun& run : runs) {
    SCOPED_TRACE(run.What);
    InOwnFolder("kestrova-sort-fault", [&](const std::string&) {
      FillSource(40);
      const TRows expected = SelectSorted(WithInto(text, ""));
      Session.MaxTableDataBufferCount = run.ThroughRuns ? 16 : defaultCount;
      int32_t refused = 0;
      for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth));
        ASSERT_LT(nth, 100u);
        TQueryStatement& statement = Prepare(WithInto(text, run.Into ? "INTO R" : ""));
        FsInjectFault(TFsFaultOperation::Write, nth, EIO, 100);
        const TRaised failed = Raised([&] { Execute(statement); });
        const bool struck = FsFaultStruck(TFsFaultOperation::Write);
        FsClearFaults();
        EXPECT_EQ(failed.Code != 0, struck);
        TRows rows;
        const TRaised again = Raised([&] { rows = Sorted(Rows(*Execute(statement))); });
        if (again.Code == QORVEX_NEEDREPAIR && run.Into) {
          // The sorted records reached the table part-way: repaired it is sound, and dropped it is
          // made again by the statement.
          ++refused;
          Statements.clear();
          TDataCursor cursor(Directory);
          cursor.SetTableName("R");
          cursor.SetExclusive(true);
          cursor.RepairTable(false, false, false, false, false);
          EXPECT_EQ(CheckLog("R"), "");
          ExecStatement("DROP TABLE R");
          rows = Sorted(Rows(*Execute(Prepare(WithInto(text, "INTO R")))));
        } else {
          EXPECT_EQ(again.Code, 0) << again.Message;
        }
        EXPECT_EQ(rows, expected);
        Statements.clear();
        if (run.Into) {
          EXPECT_EQ(CheckLog("R"), "");
          ExecStatement("DROP TABLE R");
        }
        if (!struck || HasFailure()) break;
      }
      if (run.Into) {
        EXPECT_GT(refused, 0);
      }
      Session.MaxTableDataBufferCount = defaultCount;
    });
  }
}

// A result of its own that a statement hands out inside a transaction, kept in a file beside the
// database's tables, keeps its rows when the transaction is rolled back: it is no part of it.
TEST_F(TSortedResultTableTest, AResultHandedOutInsideATransactionKeepsItsRowsThroughTheRollback) {
  InOwnFolder("kestrova-result-txn", [&](const std::string& path) {
    Session.SetPrivateDirectory(path);
    FillSource(40);
    for (const TSortedCase& c : SortedCases) {
      SCOPED_TRACE(c.Text);
      const std::string text = WithInto(c.Text, "");
      const TRows expected = Rows(*Execute(Prepare(text)));
      Statements.clear();
      ExecStatement("START TRANSACTION");
      TDataCursor& result = *Execute(Prepare(text));
      ExecStatement("ROLLBACK");
      EXPECT_EQ(Rows(result), expected);
      Statements.clear();
    }
    Session.SetPrivateDirectory(Temp.Path());
  });
}

// Inside a transaction, a write that fails while the rows are made and sorted apart fails the
// statement before the INTO table takes a row: the table is empty or holds the statement's rows,
// never a part of them, and the commit that follows leaves it sound.
TEST_F(TSortedResultTableTest, AnIntoTableAFailedWriteStruckInsideATransactionHoldsAllItsRowsOrNone) {
  const std::string text =
      "SELECT K, Notes INTO R FROM S WHERE ID < 30 UNION SELECT K, Notes FROM S WHERE ID > 15 ORDER BY K";
  InOwnFolder("kestrova-sort-fault-txn", [&](const std::string&) {
    FillSource(40);
    ExecStatement(text);
    const TRows expected = TableRows("R");
    ExecStatement("DROP TABLE R");
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth));
      ASSERT_LT(nth, 100u);
      ExecStatement("START TRANSACTION");
      TQueryStatement& statement = Prepare(text);
      FsInjectFault(TFsFaultOperation::Write, nth, EIO, 100);
      const TRaised failed = Raised([&] { Execute(statement); });
      const bool struck = FsFaultStruck(TFsFaultOperation::Write);
      FsClearFaults();
      EXPECT_EQ(failed.Code != 0, struck);
      Statements.clear();
      if (Directory->DataTableExists("R", false)) {
        const TRows rows = TableRows("R");
        EXPECT_EQ(rows, failed.Code != 0 ? TRows{} : expected);
        ExecStatement("COMMIT");
        EXPECT_EQ(CheckLog("R"), "");
        EXPECT_EQ(TableRows("R"), rows);
        ExecStatement("DROP TABLE R");
      } else {
        ExecStatement("COMMIT");
      }
      if (!struck || HasFailure()) break;
    }
  });
}

}  // namespace
}  // namespace kestrova::sql_tests
