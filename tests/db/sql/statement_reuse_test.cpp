// What a session keeps between its statements, and what it keeps for one statement: a table
// kept with its caches is read afresh once another program changed it; an unnamed result lives
// in memory; a row-changing statement holds the table's write lock from its first row to its last,
// and no longer; each statement holds a use of its database, and one past the ceiling is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "db/engine/data_file.h"
#include "db/engine/data_table.h"
#include "db/support/errors.h"
#include "select_test_support.h"
#include "test_support/child_process.h"

namespace kestrova::sql_tests {
namespace {

class TStatementReuseTest : public TSelectTest {
 protected:
  void SetUp() override {
    TSelectTest::SetUp();
    CreateTable("Players", {Field(1, "Name", dtString, 20), Field(2, "Points", dtInteger)});
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= 40; ++i) rows.push_back({"P" + std::to_string(i), i});
    Insert("Players", rows);
  }

  // Runs the statement text in another program on the same database; 0 when it went through.
  int RunElsewhere(const std::string& text) {
    const std::string path = Temp.Path();
    return test_support::RunInChild([path, text] {
      ExitSupportFunctions();
      InitializeSupportFunctions();
      TDataSession session(false);
      session.SetPrivateDirectory(path);
      TDataDirectory* directory = session.OpenDataDirectory({}, path, false);
      try {
        TQueryStatement statement(directory);
        statement.PrepareStatement(text);
        TDataCursor* result = nullptr;
        statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
      } catch (const EQORVEXEngineError&) {
        return 1;
      }
      session.CloseDataDirectory(directory, false);
      return 0;
    });
  }

  // The records the cache of the table holds, open or kept; 0 for a table not found.
  int32_t CachedRecords(const std::string& name) const {
    for (const auto* tables : {&Directory->DataTables, &Directory->KeptTables}) {
      for (const auto& table : *tables) {
        if (table->TableName.find(name) != std::string::npos) return table->DataFile->GetCachedRecordCount();
      }
    }
    return 0;
  }

  // The first value of the statement's first row, the statement freed afterwards.
  std::string FirstValue(const std::string& text) {
    TQueryStatement statement(Directory);
    statement.PrepareStatement(text);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
    const std::vector<std::vector<std::string>> rows = Rows(*result);
    return rows.empty() || rows.front().empty() ? std::string("no row") : rows.front().front();
  }
};

TEST_F(TStatementReuseTest, AStatementRunTwiceSeesWhatAnotherProgramChangedInBetween) {
  const std::string count = "SELECT COUNT(*), SUM(Points) FROM Players WHERE Points > 10";
  const std::string total = "SELECT SUM(Points) FROM Players";
  EXPECT_EQ(FirstValue(count), "30");
  EXPECT_EQ(FirstValue(total), "820");
  // Kept with its caches between the statements.
  ASSERT_EQ(Directory->KeptTables.size(), 1u);
  const struct {
    const char* Change;
    const char* Count;
    const char* Total;
  } cases[] = {
      {"INSERT INTO Players VALUES ('Q', 100)", "31", "920"},
      {"UPDATE Players SET Points = Points + 1 WHERE Points = 100", "31", "921"},
      {"DELETE FROM Players WHERE Points <= 20", "21", "711"},
      {"DELETE FROM Players", "0", "NULL"},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.Change);
    ASSERT_EQ(RunElsewhere(step.Change), 0);
    EXPECT_EQ(FirstValue(count), step.Count);
    EXPECT_EQ(FirstValue(total), step.Total);
  }
}

// A table this session wrote is kept as well: its own writes and another program's, taking
// turns, are each seen by the next statement of either side.
TEST_F(TStatementReuseTest, ATableKeptAfterItsOwnWritesSeesAnotherProgramsWrites) {
  const std::string count = "SELECT COUNT(*), SUM(Points) FROM Players";
  int32_t rows = 40;
  int32_t sum = 820;
  const auto expectTotals = [&] {
    TQueryStatement statement(Directory);
    statement.PrepareStatement(count);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
    EXPECT_EQ(Rows(*result), (std::vector<std::vector<std::string>>{{std::to_string(rows), std::to_string(sum)}}));
  };
  const auto runHere = [&](const std::string& text) {
    TQueryStatement statement(Directory);
    statement.PrepareStatement(text);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
  };
  for (int32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    runHere("INSERT INTO Players VALUES ('H" + std::to_string(round) + "', 1000)");
    rows += 1;
    sum += 1000;
    ASSERT_EQ(Directory->KeptTables.size(), 1u);
    ASSERT_EQ(RunElsewhere("UPDATE Players SET Points = Points + 1 WHERE Points = 1000"), 0);
    sum += 1;
    expectTotals();
    runHere("DELETE FROM Players WHERE Points = 1001");
    rows -= 1;
    sum -= 1001;
    ASSERT_EQ(RunElsewhere("INSERT INTO Players VALUES ('E', 7)"), 0);
    rows += 1;
    sum += 7;
    expectTotals();
    // One 'E' per round so far.
    runHere("UPDATE Players SET Points = Points + 2 WHERE Name = 'E'");
    sum += 2 * round;
    // Points 1 and 2 go in the first round; no row is below 3 afterwards.
    ASSERT_EQ(RunElsewhere("DELETE FROM Players WHERE Points < 3"), 0);
    if (round == 1) {
      rows -= 2;
      sum -= 3;
    }
    expectTotals();
  }
}

// Another program's change made while a statement of this session reads the table (between the
// table's resume and its keeping) is seen by the next statement, though this one read nothing anew.
TEST_F(TStatementReuseTest, AChangeMadeWhileAStatementReadsIsSeenByTheNext) {
  const std::string total = "SELECT COUNT(*), SUM(Points) FROM Players";
  EXPECT_EQ(FirstValue(total), "40");
  ASSERT_EQ(Directory->KeptTables.size(), 1u);
  struct TChangeAtFirstReport {
    std::function<int()> Change;
    int Result = -1;
    static bool Callback(intptr_t userData, TQueryStatementBase*, uint16_t, bool&) {
      auto& self = *reinterpret_cast<TChangeAtFirstReport*>(userData);
      if (self.Result < 0) self.Result = self.Change();
      return true;
    }
  } change;
  change.Change = [this] { return RunElsewhere("INSERT INTO Players VALUES ('Mid', 5000)"); };
  {
    TQueryStatement statement(Directory);
    statement.PrepareStatement(total);
    statement.SetQueryProgressCallback(reinterpret_cast<intptr_t>(&change), TChangeAtFirstReport::Callback);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
  }
  ASSERT_EQ(change.Result, 0);
  ASSERT_EQ(Directory->KeptTables.size(), 1u);
  TQueryStatement statement(Directory);
  statement.PrepareStatement(total);
  TDataCursor* result = nullptr;
  statement.ExecuteStatement(result, 0, nullptr, nullptr, false);
  EXPECT_EQ(Rows(*result), (std::vector<std::vector<std::string>>{{"41", "5820"}}));
}

// Resuming a kept table compares its stored headers under the table's read lock, which the
// cursor's open hands back: between a statement's preparation and its run, and after it, another
// program takes the write lock and writes, and the run sees its row.
TEST_F(TStatementReuseTest, AKeptTableResumedUnderTheReadLockGivesItBackAtTheOpen) {
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM Players"), "40");
  ASSERT_EQ(Directory->KeptTables.size(), 1u);
  TQueryStatement& statement = Prepare("SELECT COUNT(*) FROM Players WHERE Points > 10");
  EXPECT_EQ(WriteLockElsewhere("Players", true), 0);
  ASSERT_EQ(RunElsewhere("INSERT INTO Players VALUES ('Late', 50)"), 0);
  EXPECT_EQ(Rows(*Execute(statement)), (std::vector<std::vector<std::string>>{{"31"}}));
  EXPECT_EQ(WriteLockElsewhere("Players", true), 0);
  // A cursor of this program's own on the kept table, and one that opens it for a restructure.
  for (const bool restructuring : {false, true}) {
    SCOPED_TRACE(restructuring);
    Statements.clear();
    EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM Players"), "41");
    ASSERT_EQ(Directory->KeptTables.size(), 1u);
    TDataCursor cursor(Directory);
    cursor.SetTableName("Players");
    cursor.Restructuring = restructuring;
    cursor.OpenCursor();
    EXPECT_EQ(WriteLockElsewhere("Players", true), 0);
    cursor.CloseCursor();
  }
}

// A statement's first run after its preparation finds a change made in between: another program's
// under the table's read lock, this session's own (inside a transaction as well) through the
// cursor it was made by, and reads and changes the changed table.
TEST_F(TStatementReuseTest, AStatementRunAfterAChangeSinceItsPreparationReadsTheChangedTable) {
  const struct {
    bool InTransaction;
    bool Elsewhere;
  } cases[] = {{false, false}, {false, true}, {true, false}};
  int32_t rows = 40;
  int32_t sum = 820;
  for (const auto& step : cases) {
    SCOPED_TRACE(std::string(step.InTransaction ? "in a transaction, " : "") + (step.Elsewhere ? "elsewhere" : "here"));
    Statements.clear();
    if (step.InTransaction) Execute(Prepare("START TRANSACTION"));
    TQueryStatement& select = Prepare("SELECT COUNT(*), SUM(Points) FROM Players WHERE Points > 0");
    TQueryStatement& update = Prepare("UPDATE Players SET Points = Points + 1 WHERE Points > 0");
    const std::string insert = "INSERT INTO Players VALUES ('N', 5)";
    if (step.Elsewhere) {
      ASSERT_EQ(RunElsewhere(insert), 0);
    } else {
      Execute(Prepare(insert));
    }
    rows += 1;
    sum += 5;
    EXPECT_EQ(Rows(*Execute(select)),
              (std::vector<std::vector<std::string>>{{std::to_string(rows), std::to_string(sum)}}));
    Execute(update);
    EXPECT_EQ(update.RowsAffected, rows);
    sum += rows;
    if (step.InTransaction) Execute(Prepare("COMMIT"));
  }
  Statements.clear();
  EXPECT_EQ(FirstValue("SELECT SUM(Points) FROM Players"), std::to_string(sum));
}

// The rows an index answers are read into the cache together as the scan starts, under one read
// lock: they are the rows as another program committed them before the execution, whether it
// changed the indexed column (the index and records read anew) or another one (records only).
TEST_F(TStatementReuseTest, IndexAnsweredRowsShowWhatAnotherProgramCommittedBeforeTheExecution) {
  FillPoints("Indexed", true, 300);
  using TRows = std::vector<std::vector<std::string>>;
  const struct {
    const char* Change;
    const char* Select;
    TRows Rows;
  } cases[] = {
      {"UPDATE Indexed SET Points = Points + 1000 WHERE Points >= 150 AND Points < 160",
       "SELECT COUNT(*), SUM(Points) FROM Indexed WHERE Points >= 100 AND Points < 200", {{"90", "13405"}}},
      {"UPDATE Indexed SET Name = 'X' WHERE Points >= 100 AND Points < 120",
       "SELECT Name FROM Indexed WHERE Points >= 118 AND Points < 122", {{"X"}, {"X"}, {"P120"}, {"P121"}}},
      {"DELETE FROM Indexed WHERE Points = 119", "SELECT Name, Points FROM Indexed WHERE Points >= 117 AND Points < 121",
       {{"X", "117"}, {"X", "118"}, {"P120", "120"}}},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.Change);
    Statements.clear();
    // Read once, so that the table is kept with its caches full.
    EXPECT_FALSE(Rows(*Execute(Prepare(step.Select))).empty());
    TQueryStatement& select = Prepare(step.Select);
    ASSERT_EQ(RunElsewhere(step.Change), 0);
    EXPECT_EQ(Rows(*Execute(select)), step.Rows);
  }
}

// A cache with room reads the rows an index answers together with their neighbours in the file;
// a neighbour another program changed, deleted or moved out of a range before the next execution
// shows as that program committed it.
TEST_F(TStatementReuseTest, NeighboursCachedWithIndexAnsweredRowsShowWhatAnotherProgramCommitted) {
  Session.MaxTableDataBufferSize = 1 << 20;
  FillPoints("Neighbours", true, 300);
  using TRows = std::vector<std::vector<std::string>>;
  const std::string first = "SELECT Name FROM Neighbours WHERE Points >= 100 AND Points < 102";
  const struct {
    const char* Change;
    const char* Select;
    TRows Rows;
  } cases[] = {
      {"UPDATE Neighbours SET Name = 'Y' WHERE Points = 103",
       "SELECT Name FROM Neighbours WHERE Points >= 102 AND Points < 105", {{"P102"}, {"Y"}, {"P104"}}},
      {"UPDATE Neighbours SET Points = 1106 WHERE Points = 106",
       "SELECT Name, Points FROM Neighbours WHERE Points >= 105 AND Points < 108", {{"P105", "105"}, {"P107", "107"}}},
      {"DELETE FROM Neighbours WHERE Points = 109", "SELECT Name FROM Neighbours WHERE Points >= 108 AND Points < 111",
       {{"P108"}, {"P110"}}},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.Change);
    Statements.clear();
    // A change elsewhere first, so that the first statement finds no record cached.
    ASSERT_EQ(RunElsewhere("UPDATE Neighbours SET Name = 'Q' WHERE Points = 300"), 0);
    EXPECT_EQ(Rows(*Execute(Prepare(first))), (TRows{{"P100"}, {"P101"}}));
    // More than the two rows asked for: their neighbours came with them.
    EXPECT_GT(CachedRecords("Neighbours"), 100);
    TQueryStatement& select = Prepare(step.Select);
    ASSERT_EQ(RunElsewhere(step.Change), 0);
    EXPECT_EQ(Rows(*Execute(select)), step.Rows);
  }
}

// An INSERT prepared once and run again appends after every change made since its last run, here
// or by another program: it fills the slots freed in between and never overwrites a row appended
// in between.
TEST_F(TStatementReuseTest, AnInsertRunAgainAppendsAfterTheChangesMadeSinceItsLastRun) {
  const struct {
    bool Elsewhere;
    bool StrictDetection;
    bool InTransaction;
  } cases[] = {{false, false, false}, {false, true, false}, {true, false, false},
               {true, true, false},   {false, false, true}};
  std::vector<std::vector<std::string>> expected;
  for (int32_t i = 1; i <= 40; ++i) expected.push_back({"P" + std::to_string(i), std::to_string(i)});
  int32_t round = 0;
  for (const auto& step : cases) {
    SCOPED_TRACE(std::string(step.Elsewhere ? "elsewhere" : "here") + (step.StrictDetection ? ", strict" : "") +
                 (step.InTransaction ? ", in a transaction" : ""));
    Statements.clear();
    Session.SetStrictChangeDetection(step.StrictDetection);
    if (step.InTransaction) Execute(Prepare("START TRANSACTION"));
    TQueryStatement& insert = Prepare("INSERT INTO Players VALUES ('N', 5)");
    Execute(insert);
    expected.push_back({"N", "5"});
    for (int32_t run = 0; run < 3; ++run) {
      ++round;
      // A freed slot (the last 'N' in every third round) and a row appended past this cursor's end.
      const std::string freed = round % 3 == 0 ? "DELETE FROM Players WHERE Name = 'N'"
                                               : "DELETE FROM Players WHERE Points = " + std::to_string(round);
      const std::string added = "INSERT INTO Players VALUES ('E" + std::to_string(round) + "', 100)";
      const auto change = [&](const std::string& text) {
        if (step.Elsewhere) {
          ASSERT_EQ(RunElsewhere(text), 0);
        } else {
          Execute(Prepare(text));
        }
      };
      change(freed);
      change(added);
      const auto gone = [&](const std::vector<std::string>& row) {
        return round % 3 == 0 ? row[0] == "N" : row[1] == std::to_string(round);
      };
      expected.erase(std::remove_if(expected.begin(), expected.end(), gone), expected.end());
      expected.push_back({"E" + std::to_string(round), "100"});
      Execute(insert);
      expected.push_back({"N", "5"});
    }
    if (step.InTransaction) Execute(Prepare("COMMIT"));
    Statements.clear();
    TQueryStatement& all = Prepare("SELECT Name, Points FROM Players");
    std::vector<std::vector<std::string>> rows = Rows(*Execute(all));
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
  Session.SetStrictChangeDetection(false);
}

TEST_F(TStatementReuseTest, ATableDroppedAndMadeAgainByAnotherProgramIsReadAsNew) {
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM Players"), "40");
  ASSERT_EQ(RunElsewhere("DROP TABLE Players"), 0);
  EXPECT_NE(Raised([&] { FirstValue("SELECT COUNT(*) FROM Players"); }).Code, 0);
  ASSERT_EQ(RunElsewhere("CREATE TABLE Players (Name VARCHAR(20), Points INTEGER, Bonus INTEGER)"), 0);
  ASSERT_EQ(RunElsewhere("INSERT INTO Players VALUES ('R', 7, 3)"), 0);
  EXPECT_EQ(FirstValue("SELECT SUM(Points + Bonus) FROM Players"), "10");
}

// Each statement holds a use of its database, and so does each table it reads. The statement past
// the database's use ceiling is refused, naming the database, before anything of it is made, and
// so is the preparation whose table would take a use past it: freeing every statement that was
// made and closing every other open leaves the database to its holder, whole and usable.
TEST_F(TStatementReuseTest, AStatementPastTheDatabasesUseCeilingIsRefusedAndTheHolderKeepsItsDatabase) {
  constexpr std::size_t Statements = 3;
  const int32_t held = Directory->UseCount;
  // Other opens take all but the last uses, which the statements take.
  const int32_t opens = TDataDirectory::MaxUseCount - held - static_cast<int32_t>(Statements);
  for (int32_t i = 0; i < opens; ++i) ASSERT_EQ(Session.OpenDataDirectory({}, Temp.Path(), false), Directory);
  const std::string refused = std::to_string(QORVEX_DATABASEUSELIMIT) + " " + Directory->GetProperDataDirectoryName();
  const auto refusal = [](const std::function<void()>& use) -> std::string {
    try {
      use();
    } catch (const EQORVEXEngineError& error) {
      return std::to_string(error.ErrorCode) + " " + error.ErrorDatabase;
    }
    return "granted";
  };
  std::vector<std::unique_ptr<TQueryStatement>> made;
  std::string last;
  while (made.size() <= Statements &&
         (last = refusal([&] { made.push_back(std::make_unique<TQueryStatement>(Directory)); })) == "granted") {
  }
  EXPECT_EQ(last, refused);
  EXPECT_EQ(made.size(), Statements);
  EXPECT_EQ(Directory->QueryStatements.size(), Statements);
  EXPECT_EQ(Directory->UseCount, TDataDirectory::MaxUseCount);
  EXPECT_EQ(refusal([&] { made.front()->PrepareStatement("SELECT COUNT(*) FROM Players"); }), refused);
  EXPECT_EQ(Directory->UseCount, TDataDirectory::MaxUseCount);
  made.clear();
  for (int32_t i = 0; i < opens; ++i) Session.CloseDataDirectory(Directory, false);
  ASSERT_EQ(std::count_if(Session.DataDirectories.begin(), Session.DataDirectories.end(),
                          [&](const auto& open) { return open.get() == Directory; }),
            1);
  EXPECT_EQ(Directory->UseCount, held);
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM Players"), "40");
}

TEST_F(TStatementReuseTest, ResultsLiveInMemoryButAUnionsOnDisk) {
  TQueryStatement& single = Prepare("SELECT COUNT(*), MAX(Points) FROM Players");
  TDataCursor* result = Execute(single);
  EXPECT_TRUE(result->InMemory);
  EXPECT_EQ(Rows(*result), (std::vector<std::vector<std::string>>{{"40", "40"}}));
  TQueryStatement& many = Prepare("SELECT Name FROM Players WHERE Points + 0 > 35");
  result = Execute(many);
  EXPECT_TRUE(result->InMemory);
  EXPECT_EQ(Rows(*result).size(), 5u);
  // A union's first member may be one row alone, but the union's rows are not.
  TQueryStatement& united =
      Prepare("SELECT COUNT(*) FROM Players UNION ALL SELECT Points FROM Players WHERE Points + 0 > 38");
  result = Execute(united);
  EXPECT_FALSE(result->InMemory);
  EXPECT_EQ(Rows(*result).size(), 3u);
}

TEST_F(TStatementReuseTest, AStatementExecutedAgainGivesItsRowsOnce) {
  const struct {
    const char* Text;
    std::size_t Rows;
    std::string First;
  } cases[] = {
      {"SELECT COUNT(*), AVG(Points) FROM Players WHERE Points >= 11 AND Points < 21", 1, "10"},
      {"SELECT Name, Points FROM Players WHERE Points + 0 > 35 ORDER BY Points DESC", 5, "P40"},
      {"SELECT DISTINCT Points - Points + 7 FROM Players", 1, "7"},
      {"SELECT Name, COUNT(*) FROM Players WHERE Points > 36 GROUP BY Name", 4, "P37"},
      {"SELECT Name INTO MEMORY Top FROM Players WHERE Points > 38", 2, "P39"},
      {"SELECT Name INTO Top FROM Players WHERE Points > 38", 2, "P39"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement& statement = Prepare(c.Text);
    // The first execution fills the table the preparation made; each later one starts it afresh.
    for (int execution = 0; execution < 3; ++execution) {
      const std::vector<std::vector<std::string>> rows = Rows(*Execute(statement));
      ASSERT_EQ(rows.size(), c.Rows);
      EXPECT_EQ(rows.front().front(), c.First);
    }
  }
}

class TWriteHoldTest : public TStatementReuseTest {
 protected:
  struct TDuringRows {
    TWriteHoldTest* Test;
    std::vector<int> Seen;
    static bool Callback(intptr_t userData, TQueryStatementBase*, uint16_t percent, bool&) {
      auto& self = *reinterpret_cast<TDuringRows*>(userData);
      if (percent > 0 && percent < 100 && self.Seen.size() < 2) {
        self.Seen.push_back(self.Test->WriteLockElsewhere("Players", true));
      }
      return true;
    }
  };
};

TEST_F(TWriteHoldTest, ARowChangingStatementHoldsTheWriteLockBetweenItsRowsAndGivesItBack) {
  for (const char* text : {"UPDATE Players SET Points = Points * 2 WHERE Points > 5",
                           "DELETE FROM Players WHERE Points > 30"}) {
    SCOPED_TRACE(text);
    TQueryStatement& statement = Prepare(text);
    TDuringRows during{this, {}};
    statement.SetQueryProgressCallback(reinterpret_cast<intptr_t>(&during), TDuringRows::Callback);
    Execute(statement);
    EXPECT_FALSE(during.Seen.empty());
    for (int seen : during.Seen) EXPECT_EQ(seen, 1);
    EXPECT_EQ(WriteLockElsewhere("Players", true), 0);
  }
  // 1 to 5 as they were, 6 to 15 doubled; the rest doubled past 30 and deleted.
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM Players"), "15");
}

}  // namespace
}  // namespace kestrova::sql_tests
