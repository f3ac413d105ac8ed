// SELECT edge cases as tables: result names, live or canned results and the index that serves a
// live ORDER BY, calculated columns of a live result, MaxRowCount and TOP, COUNT(*) with a filter,
// the messages of join set-up, WHERE reduction and result columns, the transaction statements,
// progress and abort, saving a result, and WITH LOCKS seen by another program.
#include <string>
#include <vector>

#include "db/engine/qorvexen.h"
#include "db/sql/select_test_support.h"
#include "db/support/errors.h"
#include "db/support/expr/expression_verification.h"
#include "test_support/child_process.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Fixture that gives each test a fresh five-row Players and two-row Teams table. The expected
// values below are worked out from these rows, so a changed row, index or insertion order ripples
// through the file.
class TSelectEdgeCaseTest : public TSelectTest {
 protected:
  void SetUp() override {
    TSelectTest::SetUp();
    // Each index has a part to play in the live cases. ByPoints ascends, ByName ignores case and
    // ByTeamDown descends, so ORDER BY Points, Name NOCASE and Team DESC can be live, while the
    // opposite direction or a case-sensitive name order cannot.
    CreateTable("Players",
                {Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 20),
                 Field(3, "Points", dtInteger), Field(4, "Team", dtString, 10)},
                IndexOn("", {1}, true),
                {IndexOn("ByPoints", {3}, false), IndexOn("ByName", {2}, false, false, true), IndexOn("ByTeamDown", {4}, false, true)});
    // The values start at field 2, which leaves ID to the auto-increment: Ann gets 1 and Eve 5.
    // The lower-case bob tells case-sensitive order from NOCASE, bob and Cid tie at 20 points, and
    // Cid has a null Team.
    Insert("Players", {{std::string("Ann"), 10, std::string("Red")},
                       {std::string("bob"), 20, std::string("Blue")},
                       {std::string("Cid"), 20, std::monostate{}},
                       {std::string("Dee"), 5, std::string("Red")},
                       {std::string("Eve"), 30, std::string("Blue")}},
           2);
    CreateTable("Teams", {Field(1, "Team", dtString, 10), Field(2, "City", dtString, 20)});
    Insert("Teams", {{std::string("Red"), std::string("Rome")}, {std::string("Blue"), std::string("Bonn")}});
  }

  // Stops after preparation, so a case that uses it proves the message is raised before anything
  // is executed.
  TRaised PrepareError(const std::string& text, bool live = false) {
    return Raised([&] { Prepare(text, live); });
  }

  // Covers preparation and execution together; it does not tell which of the two raised the error.
  TRaised ExecuteError(const std::string& text) {
    return Raised([&] { Execute(Prepare(text)); });
  }
};

TEST_F(TSelectEdgeCaseTest, ResultNamesAreUniqueAsTheTableStoresThem) {
  const std::string forty(40, 'x');
  const struct {
    std::string Text;
    // A repeated name gets _1, _2 and so on. The alias case is 10 x's plus 30 characters, 40 in
    // all, and the last 30 are kept: a name that is too long loses its start, not its end.
    std::vector<std::string> Names;
  } cases[] = {
      {"SELECT Name, Name FROM Players", {"Name", "Name_1"}},
      {"SELECT Name, Name, Name FROM Players", {"Name", "Name_1", "Name_2"}},
      {"SELECT COUNT(*) FROM Players", {"Count Of *"}},
      {"SELECT SUM(Points) FROM Players", {"Sum Of Points"}},
      {"SELECT SUM(Points * 2) FROM Players", {"Sum Of Expr"}},
      {"SELECT Points + 1 FROM Players", {"Expression"}},
      {"SELECT Points + 1, Points - 1 FROM Players", {"Expression", "Expression_1"}},
      {"SELECT Name AS " + forty.substr(0, 10) + "abcdefghijklmnopqrstuvwxyz0123 FROM Players",
       {"abcdefghijklmnopqrstuvwxyz0123"}},
      {"SELECT P.*, T.City FROM Players P, Teams T", {"ID", "Name", "Points", "Team", "City"}},
      {"SELECT * FROM Players P, Teams T", {"ID", "Name", "Points", "Team", "Team_1", "City"}},
      {"SELECT MAX(ID) MaxId FROM Players", {"MaxId"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TDataCursor* result = Execute(Prepare(c.Text));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Names(*result), c.Names);
  }
}

TEST_F(TSelectEdgeCaseTest, LongDefaultNamesSharingTheirStartStayApart) {
  // "Running Sum Of " and two names that share their first 16 characters: the defaults are cut
  // to 30 characters before they are made unique, so the result table takes both.
  CreateTable("Long", {Field(1, "PointsOfTheFirstRoundA", dtInteger), Field(2, "PointsOfTheFirstRoundB", dtInteger)});
  Insert("Long", {{1, 2}, {3, 4}});
  TDataCursor* result =
      Execute(Prepare("SELECT RUNSUM(PointsOfTheFirstRoundA), RUNSUM(PointsOfTheFirstRoundB) FROM Long"));
  ASSERT_NE(result, nullptr);
  // "Running Sum Of " has 15 characters, so 15 of the column name fit and both defaults become the
  // same 30 characters. Adding _1 to the second makes 32, and dropping the first two, "Ru", brings
  // it back to 30.
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"Running Sum Of PointsOfTheFirs", "nning Sum Of PointsOfTheFirs_1"}));
  // Without GROUP BY the running sums end in a single row: 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_EQ(Rows(*result), (TRows{{"4", "6"}}));
}

TEST_F(TSelectEdgeCaseTest, LiveOrCannedByIndexDirectionAndCase) {
  const struct {
    std::string Text;
    bool Live;
  } cases[] = {
      {"SELECT * FROM Players", true},
      {"SELECT Name, Points FROM Players WHERE Points > 5", true},
      {"SELECT * FROM Players ORDER BY Points", true},
      {"SELECT * FROM Players ORDER BY ID", true},
      {"SELECT * FROM Players ORDER BY Name NOCASE", true},
      {"SELECT * FROM Players ORDER BY Team DESC", true},
      {"SELECT * FROM Players TOP 2", false},
      {"SELECT * FROM Players P, Teams T", false},
      {"SELECT COUNT(*) FROM Players", false},
      {"SELECT * INTO Copy FROM Players", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Asking for a live result is a request, not a demand. TOP, a second table, an aggregate or
    // INTO makes preparation choose a canned result without an error, and LiveResult tells which
    // one it was.
    TQueryStatement& statement = Prepare(c.Text, true);
    EXPECT_EQ(statement.LiveResult, c.Live);
  }
  // No index serves these orders, so the result is sorted in a table of its own.
  const struct {
    std::string Text;
    // Names in expected order. Upper case sorts before lower case, so bob comes after Eve; a null
    // Team comes before Blue; and bob stays ahead of Cid at 20 points, as they were inserted.
    std::vector<std::string> Names;
  } sorted[] = {
      {"SELECT * FROM Players ORDER BY Points DESC", {"Eve", "bob", "Cid", "Ann", "Dee"}},
      {"SELECT * FROM Players ORDER BY Name", {"Ann", "Cid", "Dee", "Eve", "bob"}},
      {"SELECT * FROM Players ORDER BY Team, Name", {"Cid", "Eve", "bob", "Ann", "Dee"}},
  };
  for (const auto& c : sorted) {
    SCOPED_TRACE(c.Text);
    TQueryStatement& statement = Prepare(c.Text, true);
    EXPECT_FALSE(statement.LiveResult);
    std::vector<std::string> names;
    // Column 1 is Name, because SELECT * puts ID first.
    for (const auto& row : Rows(*Execute(statement))) names.push_back(row[1]);
    EXPECT_EQ(names, c.Names);
  }
}

TEST_F(TSelectEdgeCaseTest, ALiveResultIsTheTableInTheIndexOrderWithCalculatedColumns) {
  TQueryStatement& statement =
      Prepare("SELECT Name, Points * 2 AS Twice, Team, Points FROM Players WHERE Points >= 10 ORDER BY Points", true);
  ASSERT_TRUE(statement.LiveResult);
  TDataCursor* result = Execute(statement);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"Name", "Twice", "Team", "Points"}));
  // Dee's 5 points fail the filter. Twice is worked out from the row, 10 * 2 = 20 for Ann, and is
  // no column of Players. The rows are compared unsorted, since the index order is part of what is
  // tested.
  EXPECT_EQ(Rows(*result), (TRows{{"Ann", "20", "Red", "10"}, {"bob", "40", "Blue", "20"},
                                  {"Cid", "40", "NULL", "20"}, {"Eve", "60", "Blue", "30"}}));
  // A second execution rebuilds only the WHERE filters.
  result = Execute(statement);
  EXPECT_EQ(Rows(*result).size(), 4u);
  // The count belongs to the latest execution: 4 after two runs, not 8.
  EXPECT_EQ(statement.RowsAffected, 4);
}

TEST_F(TSelectEdgeCaseTest, MaxRowCountAndTopLimitTheScan) {
  // The third argument of Prepare is the row limit, here the first two rows in insertion order.
  EXPECT_EQ(Rows(*Execute(Prepare("SELECT Name FROM Players", false, 2))), (TRows{{"Ann"}, {"bob"}}));
  // A limit of zero means no rows; it does not mean unlimited.
  EXPECT_EQ(Rows(*Execute(Prepare("SELECT Name FROM Players", false, 0))), TRows{});
  EXPECT_EQ(Rows(*Execute(Prepare("SELECT Name FROM Players TOP 3"))), (TRows{{"Ann"}, {"bob"}, {"Cid"}}));
  // When TOP and the row limit are both given, the smaller one wins: min(3, 1) = 1.
  EXPECT_EQ(Rows(*Execute(Prepare("SELECT Name FROM Players TOP 3", false, 1))), (TRows{{"Ann"}}));
  // Four players have more than 5 points, so a TOP above that number changes nothing.
  EXPECT_EQ(Rows(*Execute(Prepare("SELECT Name FROM Players WHERE Points > 5 TOP 10"))).size(), 4u);
}

TEST_F(TSelectEdgeCaseTest, CountStarIsTheFilteredCount) {
  const struct {
    std::string Where;
    // A filter that matches nothing still gives one row holding 0, not an empty result. For the
    // NOT case, bob and Cid drop out with 20 points and Ann and Dee as Red, which leaves Eve.
    std::string Count;
  } cases[] = {{"", "5"},
               {" WHERE Points = 20", "2"},
               {" WHERE Points > 100", "0"},
               {" WHERE Team IS NULL", "1"},
               {" WHERE NOT (Points = 20 OR Team = 'Red')", "1"},
               {" WHERE Points + 0 = 20 AND Name = 'Cid'", "1"},
               {" WHERE 1 = 1", "5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Where);
    EXPECT_EQ(Rows(*Execute(Prepare("SELECT COUNT(*) FROM Players" + c.Where))), (TRows{{c.Count}}));
    // COUNT(Points) must agree with COUNT(*) because no player has null Points. Counting Team
    // instead would skip Cid.
    EXPECT_EQ(Rows(*Execute(Prepare("SELECT COUNT(Points) FROM Players" + c.Where))), (TRows{{c.Count}}));
  }
}

TEST_F(TSelectEdgeCaseTest, MessagesOfJoinsWhereAndColumns) {
  const struct {
    std::string Text;
    // Full texts are compared, since these cases share one error code and it could not tell them
    // apart. Two join cases are easy to misread: ON 1 = 1 mentions no column of T, and the other
    // uses X in the first ON clause although X is joined by the second.
    std::string Message;
  } cases[] = {
      {"SELECT * FROM Players P, Teams T WHERE P.Points + T.Team = T.Team",
       "The join condition cannot contain multiple table correlation names in either the left or right operand in "
       "WHERE or JOIN clause"},
      {"SELECT * FROM Players P INNER JOIN Teams T ON 1 = 1",
       "Internal join error - JOIN clause expression for table \"T\" is invalid"},
      {"SELECT * FROM Players P INNER JOIN Teams T ON T.Team = X.Team INNER JOIN Players X ON X.ID = P.ID",
       "Internal join error - table correlation name \"X\" in JOIN clause expression is invalid"},
      {"SELECT * AS N FROM Players", "Invalid use of column correlation name 'N' for '*' specified in source columns"},
      {"SELECT Z.* FROM Players",
       "Invalid column name '*' or table correlation name 'Z' specified in source columns"},
      {"SELECT Name, COUNT(*) FROM Players",
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
      {"SELECT MAX(Points) FROM Players HAVING MAX(Points) > 1",
       "A GROUP BY clause must exist in order to use the HAVING clause"},
      {"SELECT Name FROM Players ORDER BY 9", "Invalid column number '9' specified in ORDER BY clause"},
      {"SELECT Name FROM Players ORDER BY Nothing",
       "Invalid column name 'Nothing' or table correlation name '' specified in ORDER BY clause"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // A live result is asked for, so the messages must also come out when preparation starts with
    // that request.
    const TRaised raised = PrepareError(c.Text, true);
    EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
    EXPECT_EQ(raised.Message, c.Message);
  }
  EXPECT_EQ(PrepareError("DELETE FROM Players P RIGHT OUTER JOIN Teams T ON P.Team = T.Team").Message,
            "Internal join error - table correlation name \"T\" cannot be the target of a RIGHT OUTER JOIN");
  EXPECT_EQ(ExecuteError("SELECT Name FROM Players WHERE Z.Points = 1").Message,
            "Table correlation name 'Z' referenced in WHERE clause is not defined in the FROM clause");
  EXPECT_EQ(ExecuteError("SELECT Name FROM Players WHERE Points").Message,
            "WHERE or JOIN clause must be a boolean expression");
  // A constant may stand beside an aggregate without GROUP BY; the column Name in the cases above
  // may not.
  EXPECT_EQ(Rows(*Execute(Prepare("SELECT COUNT(*), 1 FROM Players"))), (TRows{{"5", "1"}}));
}

TEST_F(TSelectEdgeCaseTest, ResultTablesLiveWhereIntoPutsThem) {
  // Without INTO: a temporary table in memory, gone with the statement; past the memory limit,
  // in the session's private directory.
  TDataCursor* result = Execute(Prepare("SELECT Name FROM Players"));
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->IsTemporary);
  EXPECT_TRUE(result->Directory->GetIsMemory());
  // The limit is kept so that it can be put back; otherwise the zero would carry over to later
  // statements.
  const int64_t limit = MemoryResultLimit();
  // With a limit of zero the next result cannot stay in memory, so a small table is enough to
  // reach the disk path.
  SetMemoryResultLimit(0);
  TDataCursor* large = nullptr;
  // Three unfiltered copies of Players give 5 * 5 * 5 = 125 rows. EXPECT_NO_THROW catches an
  // exception and carries on, so the line that restores the limit is reached even when the query
  // fails.
  EXPECT_NO_THROW(large = Execute(Prepare("SELECT P.Name FROM Players P, Players Q, Players R")));
  SetMemoryResultLimit(limit);
  // Checked after the limit is restored, because a failing ASSERT leaves the test at once.
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(large->IsTemporary);
  EXPECT_EQ(large->Directory->DirectoryPath, Session.GetPrivateDirectory());
  EXPECT_EQ(Rows(*large).size(), 125u);
  // INTO a table of the statement's database: it stays.
  Execute(Prepare("SELECT Name, Points INTO Copy FROM Players WHERE Points > 10"));
  // Dropping the prepared statements first shows that Copy outlives the one that filled it. The
  // cursors result and large came from those statements and must not be used from here on.
  Statements.clear();
  TDataCursor copy(Directory);
  copy.SetTableName("Copy");
  copy.OpenCursor();
  EXPECT_EQ(Rows(copy), (TRows{{"bob", "20"}, {"Cid", "20"}, {"Eve", "30"}}));
  copy.CloseCursor();
  // INTO MEMORY: the in-memory database.
  TDataCursor* memory = Execute(Prepare("SELECT Name INTO MEMORY Kept FROM Players WHERE Points = 5"));
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->Directory->GetIsMemory());
  EXPECT_EQ(Rows(*memory), (TRows{{"Dee"}}));
}

TEST_F(TSelectEdgeCaseTest, InSubSelectLiveAndCanned) {
  // A plain sub-select is read where it lies; one with TOP fills a table of its own.
  EXPECT_EQ(Sorted(Rows(*Execute(Prepare("SELECT Name FROM Players WHERE Team IN (SELECT Team FROM Teams WHERE City = 'Rome')")))),
            (TRows{{"Ann"}, {"Dee"}}));
  // Teams was filled with Red first, so TOP 1 yields Red and the answer equals that of the City =
  // 'Rome' sub-select above.
  EXPECT_EQ(Sorted(Rows(*Execute(Prepare("SELECT Name FROM Players WHERE Team IN (SELECT Team FROM Teams TOP 1)")))),
            (TRows{{"Ann"}, {"Dee"}}));
  // Cid's null Team passes NOT IN: a null counts as not found here rather than making the
  // condition unknown.
  EXPECT_EQ(Sorted(Rows(*Execute(Prepare("SELECT Name FROM Players WHERE Team NOT IN (SELECT Team FROM Teams WHERE City = 'Rome')")))),
            (TRows{{"Cid"}, {"Eve"}, {"bob"}}));
  // Eve alone has more than 25 points; her team Blue leads to Bonn.
  EXPECT_EQ(Sorted(Rows(*Execute(Prepare("SELECT T.City FROM Teams T WHERE T.Team IN (SELECT Team FROM Players WHERE Points > 25)")))),
            (TRows{{"Bonn"}}));
}

TEST_F(TSelectEdgeCaseTest, TableFunctionsReadTheirTablesAtEveryExecution) {
  // One prepared statement is executed before and after an insert. Nobody has 1 point at first,
  // and Fay must show up without a new Prepare.
  TQueryStatement& plain = Prepare("SELECT Name FROM Players WHERE Points + 0 = 1");
  EXPECT_EQ(Rows(*Execute(plain)), TRows{});
  Insert("Players", {{std::string("Fay"), 1, std::string("Red")}}, 2);
  EXPECT_EQ(Rows(*Execute(plain)), (TRows{{"Fay"}}));
  // The function names Players while the query reads Teams, so its value has to come from a table
  // outside the FROM clause. The result is one row, although Teams has two.
  TQueryStatement& last = Prepare("SELECT LASTAUTOINC('Players') FROM Teams");
  EXPECT_EQ(Rows(*Execute(last)), (TRows{{"6"}}));
  Insert("Players", {{std::string("Gus"), 1, std::string("Red")}}, 2);
  // Fay took ID 6 and Gus 7. A value kept from preparation or from the first execution would still
  // say 6.
  EXPECT_EQ(Rows(*Execute(last)), (TRows{{"7"}}));
  // The WHERE clause is verified again before each execution and keeps its table.
  TQueryStatement& where = Prepare("SELECT Name FROM Players WHERE ID = LASTAUTOINC('Players')");
  EXPECT_EQ(Rows(*Execute(where)), (TRows{{"Gus"}}));
  EXPECT_EQ(Rows(*Execute(where)), (TRows{{"Gus"}}));
  // Two executions leave one extra table, so verifying the clause again does not add another entry
  // for Players.
  EXPECT_EQ(where.MasterQuery->ExtraTables.size(), 1u);
}

// Each WHERE condition ends up exactly once: as a cursor filter or in the row-by-row scan
// expression, whatever the record counts do between the two passes that install them.
TEST_F(TSelectEdgeCaseTest, EveryWhereConditionIsInstalledOnce) {
  const struct {
    std::string Text;
    // Counts installed pieces, not the terms in the text. The three terms of the first case make
    // one piece, the OR group of the second is one beside P.ID > 1, and the join P.Team = T.Team
    // counts as none.
    int32_t Conditions;
    TRows Rows;
  } cases[] = {
      {"SELECT P.Name FROM Players P WHERE P.Points = 20 AND P.ID > 1 AND P.Name = 'Cid'", 1, {{"Cid"}}},
      {"SELECT P.Name FROM Players P WHERE P.ID > 1 AND (P.Points + 0 = 20 OR P.Points = 30)", 2,
       {{"Cid"}, {"Eve"}, {"bob"}}},
      {"SELECT P.Name FROM Players P, Teams T WHERE P.Team = T.Team AND P.Points = 20 AND T.City = 'Bonn'", 2,
       {{"bob"}}},
      {"SELECT P.Name FROM Players P, Teams T WHERE P.Team = T.Team AND P.Points + 0 > 5 AND T.City + '' = 'Rome'", 2,
       {{"Ann"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement& statement = Prepare(c.Text);
    // Executing comes first, because the filters and the scan expression are read below as the
    // execution left them.
    EXPECT_EQ(Sorted(Rows(*Execute(statement))), c.Rows);
    const TDataQuery& query = *statement.MasterQuery;
    int32_t installed = 0;
    for (const auto& table : query.SourceTables) {
      installed += static_cast<int32_t>(table->Cursor->FilterList.size());
      // A join's own filter sits in the same FilterList but is no WHERE condition, so one is taken
      // off for each join that has such a filter.
      for (const auto& join : table->Joins) installed -= join->JoinFilter != nullptr ? 1 : 0;
    }
    // An explicit stack walks the scan expression. When every condition became a cursor filter the
    // starting pointer is null, and the loop skips it without counting.
    std::vector<const TExpToken*> pending{query.TempScanExpression.get()};
    while (!pending.empty()) {
      const TExpToken* node = pending.back();
      pending.pop_back();
      if (node == nullptr) continue;
      // An AND without a parent joins separate conditions and is split. An AND with a parent
      // belongs inside a condition and is counted together with its operands as one.
      if (node->NodeClass == enBINARY && node->Operator == eoAND && node->Parent == nullptr) {
        pending.push_back(node->Left);
        pending.push_back(node->Right);
      } else {
        ++installed;
      }
    }
    EXPECT_EQ(installed, c.Conditions);
  }
}

TEST_F(TSelectEdgeCaseTest, TransactionStatements) {
  const std::string name = Directory->GetProperDataDirectoryName();
  Execute(Prepare("START TRANSACTION"));
  EXPECT_TRUE(Directory->InTransaction);
  // The refused second start leaves the first transaction open; otherwise the ROLLBACK below would
  // raise.
  TRaised twice = ExecuteError("START TRANSACTION");
  EXPECT_EQ(twice.Code, QORVEX_SQLPARSE);
  EXPECT_EQ(twice.Message, "Transaction already in progress for database '" + name + "'");
  Execute(Prepare("ROLLBACK"));
  EXPECT_FALSE(Directory->InTransaction);
  EXPECT_EQ(ExecuteError("ROLLBACK").Message, "Transaction not in progress for database '" + name + "'");
  EXPECT_EQ(ExecuteError("COMMIT").Message, "Transaction not in progress for database '" + name + "'");
  Execute(Prepare("START TRANSACTION"));
  // The FLUSH form has to end the transaction just as a plain COMMIT would.
  Execute(Prepare("COMMIT FLUSH"));
  EXPECT_FALSE(Directory->InTransaction);
}

// Stops the scan at the first report and counts the reports.
struct TAbortAtFirst {
  std::vector<uint16_t> Reported;
  // A static function fits the plain callback pointer, so the object travels as an integer in
  // userData and is cast back here. It must still exist whenever the statement executes.
  static bool Callback(intptr_t userData, TQueryStatementBase*, uint16_t percent, bool& abort) {
    auto& self = *reinterpret_cast<TAbortAtFirst*>(userData);
    self.Reported.push_back(percent);
    abort = true;
    return true;
  }
};

TEST_F(TSelectEdgeCaseTest, ProgressStaysWithinAHundredAndAbortKeepsTheRowsRead) {
  TQueryStatement& statement = Prepare("SELECT Name FROM Players");
  TAbortAtFirst progress;
  statement.SetQueryProgressCallback(reinterpret_cast<intptr_t>(&progress), TAbortAtFirst::Callback);
  // The first report comes when the scan reaches the second row, which is still taken.
  EXPECT_EQ(Rows(*Execute(statement)), (TRows{{"Ann"}, {"bob"}}));
  // At the second row one of five is done, which gives 20. The closing 100 is reported even though
  // the scan was stopped early.
  EXPECT_EQ(progress.Reported, (std::vector<uint16_t>{20, 100}));
  // An empty scan and a table without rows report 100 once and never divide by zero.
  progress.Reported.clear();
  TQueryStatement& empty = Prepare("SELECT Name FROM Players WHERE Points > 100");
  empty.SetQueryProgressCallback(reinterpret_cast<intptr_t>(&progress), TAbortAtFirst::Callback);
  EXPECT_EQ(Rows(*Execute(empty)), TRows{});
  EXPECT_EQ(progress.Reported, (std::vector<uint16_t>{100}));
  // The aborted statement must still end up with an execution time that is not negative.
  EXPECT_GE(statement.ExecutionTime, 0);
}

TEST_F(TSelectEdgeCaseTest, SavingALiveOrCannedResultCopiesItsRows) {
  for (bool live : {false, true}) {
    SCOPED_TRACE(live);
    // Twice exists in no table, so saving the live result has to work out its values while
    // copying: 20 * 2 = 40 for bob.
    TQueryStatement& statement = Prepare("SELECT Name, Points * 2 AS Twice FROM Players WHERE Points > 10", live);
    Execute(statement);
    EXPECT_EQ(statement.LiveResult, live);
    // Separate names keep the second pass from running into the table saved by the first.
    const std::string name = live ? "SavedLive" : "SavedCanned";
    statement.SaveResultToTable({}, name, false);
    TDataCursor saved(Directory);
    saved.SetTableName(name);
    saved.OpenCursor();
    EXPECT_EQ(Names(saved), (std::vector<std::string>{"Name", "Twice"}));
    EXPECT_EQ(Sorted(Rows(saved)), (TRows{{"Cid", "40"}, {"Eve", "60"}, {"bob", "40"}}));
    saved.CloseCursor();
  }
  // Prepared but never executed, so it has no result to offer and opens no transaction either.
  TQueryStatement& unexecuted = Prepare("START TRANSACTION");
  EXPECT_EQ(Raised([&] { unexecuted.SaveResultToTable({}, "Saved", false); }).Message, "There is no result to save");
}

TEST_F(TSelectEdgeCaseTest, EachExecutionRefillsTheCannedResult) {
  TQueryStatement& statement = Prepare("SELECT Name FROM Players WHERE Points + 0 > 10");
  EXPECT_EQ(Rows(*Execute(statement)).size(), 3u);
  // Still 3 rows, not 6: the result table is emptied before it is filled again.
  EXPECT_EQ(Rows(*Execute(statement)).size(), 3u);
  EXPECT_EQ(statement.RowsAffected, 3);
}

TEST_F(TSelectEdgeCaseTest, ReducedWhereKeepsItsParentLinks) {
  // A.K = B.K becomes a join; the AND takes over its other operand in place and must keep its own
  // place in the tree, its new operands pointing back at it.
  TQueryStatement& statement =
      Prepare("SELECT P.Name FROM Players P, Teams T WHERE P.Team = T.Team AND (P.Points > 5 AND P.Points < 25)");
  // The tree is inspected between Prepare and Execute, so the join condition must already have
  // been taken out by preparation.
  TDataQuery& query = *statement.MasterQuery;
  ASSERT_TRUE(query.WhereExpression);
  const TExpToken& root = *query.WhereExpression;
  EXPECT_EQ(root.Parent, nullptr);
  ASSERT_NE(root.Left, nullptr);
  ASSERT_NE(root.Right, nullptr);
  // With a stale parent link, code that climbs from an operand would end up in a node that is no
  // longer part of the tree.
  EXPECT_EQ(root.Left->Parent, &root);
  EXPECT_EQ(root.Right->Parent, &root);
  EXPECT_FALSE(ContainsNots(root.Left));
  // Cid's 20 points are in range, but a null Team matches no team, so the join drops that row.
  EXPECT_EQ(Sorted(Rows(*Execute(statement))), (TRows{{"Ann"}, {"bob"}}));
}

// Tries to write-lock Players from elsewhere while a WITH LOCKS scan is running. The progress
// callback is the way in, as it runs in the middle of Execute.
class TWithLocksTest : public TSelectEdgeCaseTest {
 protected:
  struct TDuringScan {
    TWithLocksTest* Test;
    // Holds the outcome of the attempt: 1 when the writer was held off, 0 when it got the lock.
    // Being non-empty also marks the attempt as made.
    std::vector<int> Seen;
    bool Fail = false;
    static bool Callback(intptr_t userData, TQueryStatementBase*, uint16_t percent, bool&) {
      auto& self = *reinterpret_cast<TDuringScan*>(userData);
      // A report below 100 means the scan is still under way, and the check on Seen limits the
      // attempt to one per execution.
      if (percent < 100 && self.Seen.empty()) {
        self.Seen.push_back(self.Test->WriteLockElsewhere("Players", false));
        // Raised after the outcome is stored, so the failing pass is checked for the held lock as
        // well. The error leaves through Execute, which must release the locks on its way out.
        if (self.Fail) RaiseError(QORVEX_OSUNKNOWN, {}, {}, {}, {}, {}, {}, "stopped");
      }
      return true;
    }
  };
};

TEST_F(TWithLocksTest, ReadLocksHoldOffAWriterDuringTheScanAndAreGivenBackOnEveryPath) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    TQueryStatement& statement = Prepare("SELECT Name FROM Players WITH LOCKS");
    TDuringScan during{this, {}, fail};
    statement.SetQueryProgressCallback(reinterpret_cast<intptr_t>(&during), TDuringScan::Callback);
    // Raised gives code 0 when nothing is thrown, which is what the pass without failure expects.
    const TRaised raised = Raised([&] { Execute(statement); });
    EXPECT_EQ(raised.Code, fail ? QORVEX_OSUNKNOWN : 0);
    EXPECT_EQ(during.Seen, (std::vector<int>{1}));
    // The statement still exists here, so a free lock shows that the end of the execution released
    // it, not the end of the statement.
    EXPECT_EQ(WriteLockElsewhere("Players", false), 0);
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
