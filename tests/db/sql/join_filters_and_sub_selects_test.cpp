// Results that hang on how a statement reads its tables: a join's ON condition, whatever node
// holds the columns of the tables other than the joined one; a live sub-select that reads a table
// the statement's join reads too, run on a database opened afresh (its record cache starts
// empty); and INSERT, UPDATE and DELETE whose sub-selects read the table they change.
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

class TJoinFiltersAndSubSelectsTest : public TSelectTest {
 protected:
  int32_t Exec(const std::string& text) { return ExecStatement(text); }
  TRows Select(const std::string& text) { return SelectSorted(text); }

  // The rows of each of two runs of one prepared statement: a run may leave the join tree turned
  // round for the next.
  std::vector<TRows> SelectTwice(const std::string& text) {
    std::vector<TRows> runs;
    const TRaised raised = Raised([&] {
      TQueryStatement& statement = Prepare(text);
      for (int run = 0; run < 2; ++run) runs.push_back(Sorted(Rows(*Execute(statement))));
    });
    EXPECT_EQ(raised.Code, 0) << text << ": " << raised.Message;
    Statements.clear();
    return runs;
  }

  // The database closed and opened again: its tables' record caches start empty.
  void Reopen() {
    Statements.clear();
    Session.CloseDataDirectory(Directory, false);
    Directory = Session.OpenDataDirectory({}, Temp.Path(), false);
  }

  // Whether the statement's sub-select, its second query, shows its table's own cursor as its
  // result.
  bool SubSelectIsLive(const std::string& text) {
    TQueryStatement& statement = Prepare(text);
    EXPECT_EQ(statement.Queries.size(), 2u) << text;
    const bool live = statement.Queries.size() == 2 && statement.Queries[1]->LiveResult;
    Statements.clear();
    return live;
  }
};

struct TJoinCase {
  std::string Text;
  TRows Expected;
};

TEST_F(TJoinFiltersAndSubSelectsTest, AJoinConditionReadsEveryOtherTableFromItsCurrentRow) {
  Exec("CREATE TABLE Ta (id INTEGER NOT NULL, s2 VARCHAR(8), k1 INTEGER, PRIMARY KEY (id))");
  Exec("CREATE TABLE Tb (id INTEGER NOT NULL, x1 INTEGER, y1 VARCHAR(8), PRIMARY KEY (id))");
  Exec("CREATE TABLE Tc (id INTEGER NOT NULL, PRIMARY KEY (id))");
  Exec("INSERT INTO Ta (id, s2, k1) VALUES (1, 'a1', 1)");
  Exec("INSERT INTO Ta (id, s2, k1) VALUES (2, 'b2', 1)");
  Exec("INSERT INTO Tb (id, x1, y1) VALUES (1, 10, 'q')");
  Exec("INSERT INTO Tc (id) VALUES (1)");
  const std::string left = "SELECT A.id, B.x1 FROM Ta A LEFT JOIN Tb B ON A.k1 = B.id AND ";
  const TRows second = {{"1", "NULL"}, {"2", "10"}};
  const TRows first = {{"1", "10"}, {"2", "NULL"}};
  const TRows both = {{"1", "10"}, {"2", "10"}};
  const TRows neither = {{"1", "NULL"}, {"2", "NULL"}};
  const std::vector<TJoinCase> cases = {
      // The driving table's column in a list, a range, a pattern, a null test, a function.
      {left + "A.id IN (2)", second},
      {left + "A.id IN (1)", first},
      {left + "A.id NOT IN (1)", second},
      {left + "A.id BETWEEN 1 AND 1", first},
      {left + "A.id NOT BETWEEN 2 AND 5", first},
      {left + "NOT (A.s2 LIKE 'a1%')", second},
      {left + "A.s2 LIKE 'b_'", second},
      {left + "A.s2 IS NULL", neither},
      {left + "A.s2 IS NOT NULL AND B.y1 IS NOT NULL", both},
      {left + "UPPER(A.s2) IN ('B2')", second},
      {left + "SUBSTRING(A.s2 FROM 2 FOR 1) = '1'", first},
      // Nested under NOT, AND and OR, beside the joined table's own columns.
      {left + "(A.id IN (2) OR (A.s2 LIKE 'zz%' AND B.y1 = 'q'))", second},
      {left + "NOT (A.id IN (1) OR B.y1 IN ('x'))", second},
      {left + "B.y1 IN ('q', 'r') AND A.id BETWEEN B.id AND B.id", first},
      // A side that reads both tables.
      {"SELECT A.id, B.x1 FROM Ta A LEFT JOIN Tb B ON B.x1 = A.k1 * 10 + B.id - A.id", first},
      // A field number the joined table does not have.
      {"SELECT A.id, B.id FROM Ta A LEFT JOIN Tc B ON A.id = B.id AND A.k1 IN (1)",
       {{"1", "1"}, {"2", "NULL"}}},
      // The right outer join is read from its other side; the null test keeps its shape.
      {"SELECT A.id, B.x1 FROM Tb B RIGHT OUTER JOIN Ta A ON A.k1 = B.id AND A.id IN (2)", second},
      {"SELECT A.id, B.x1 FROM Tb B RIGHT OUTER JOIN Ta A ON A.k1 = B.id AND B.y1 IS NOT NULL", both},
      {"SELECT A.id, B.x1 FROM Tb B RIGHT OUTER JOIN Ta A ON A.k1 = B.id AND A.s2 IS NULL", neither},
      // The optimiser makes the smaller table drive: the condition's table is then the other one.
      {"SELECT A.id, B.y1 FROM Ta A JOIN Tb B ON A.k1 = B.id AND B.y1 IN ('q')", {{"1", "q"}, {"2", "q"}}},
      {"SELECT A.id, B.y1 FROM Ta A JOIN Tb B ON A.k1 = B.id AND B.y1 IN ('q') NOJOINOPTIMIZE",
       {{"1", "q"}, {"2", "q"}}},
      {"SELECT A.id, B.y1 FROM Ta A JOIN Tb B ON A.k1 = B.id AND A.s2 LIKE 'a%'", {{"1", "q"}}},
      {"SELECT A.id, B.y1 FROM Ta A JOIN Tb B ON A.k1 = B.id AND A.s2 LIKE 'a%' NOJOINOPTIMIZE",
       {{"1", "q"}}},
      {"SELECT A.id, B.y1 FROM Ta A JOIN Tb B ON A.k1 = B.id AND A.s2 IS NOT NULL", {{"1", "q"}, {"2", "q"}}},
  };
  for (const TJoinCase& c : cases)
    EXPECT_EQ(SelectTwice(c.Text), std::vector<TRows>(2, c.Expected)) << c.Text;
}

TEST_F(TJoinFiltersAndSubSelectsTest, AConditionOnAThirdTableReadsThatTablesRowOfTheCombination) {
  Exec("CREATE TABLE Tx (id INTEGER NOT NULL, g INTEGER, w VARCHAR(4), PRIMARY KEY (id))");
  Exec("CREATE TABLE Ty (id INTEGER NOT NULL, g INTEGER, PRIMARY KEY (id))");
  Exec("CREATE TABLE Tz (id INTEGER NOT NULL, PRIMARY KEY (id))");
  Exec(
      "INSERT INTO Tx (id, g, w) VALUES (1, 1, 'x');\nINSERT INTO Tx (id, g, w) VALUES (2, 1, 'y');\n"
      "INSERT INTO Tx (id, g, w) VALUES (3, 1, 'z');\nINSERT INTO Ty (id, g) VALUES (1, 1);\n"
      "INSERT INTO Tz (id) VALUES (1)");
  const TRows onlyY = {{"1", "NULL"}, {"2", "1"}, {"3", "NULL"}};
  const std::vector<TJoinCase> cases = {
      // Tz's condition reads Tx beside Ty, its key's table: Tz is read below Tx, and so again
      // for each of Tx's rows.
      {"SELECT X.id, Z.id FROM Ty Y JOIN Tx X ON Y.g = X.g LEFT OUTER JOIN Tz Z ON Z.id = Y.id AND X.w IN "
       "('y') "
       "NOJOINOPTIMIZE",
       onlyY},
      // The smaller Ty would drive and read Tx only after Tz: the order stays.
      {"SELECT X.id, Z.id FROM Tx X JOIN Ty Y ON X.g = Y.g LEFT OUTER JOIN Tz Z ON Z.id = Y.id AND X.w IN "
       "('y')",
       onlyY},
      {"SELECT X.id, Z.id FROM Tx X JOIN Ty Y ON X.g = Y.g LEFT OUTER JOIN Tz Z ON Z.id = Y.id AND X.w IN "
       "('y') "
       "NOJOINOPTIMIZE",
       onlyY},
  };
  for (const TJoinCase& c : cases)
    EXPECT_EQ(SelectTwice(c.Text), std::vector<TRows>(2, c.Expected)) << c.Text;
}

TEST_F(TJoinFiltersAndSubSelectsTest, ALiveSubSelectOverAJoinedTableReadsEveryRowOnce) {
  // The sub-select is tested for each row while the driving table is read, and reads the same
  // table through a cursor of its own. With this record size the table outgrows the record
  // cache, so that both cursors' reads evict each other's records.
  Exec(
      "CREATE TABLE Ta (id INTEGER NOT NULL, s1 VARCHAR(25), k1 INTEGER, d1 DATE, x1 INTEGER, s2 VARCHAR(8), "
      "f1 FLOAT, b1 BOOLEAN, y1 INTEGER, PRIMARY KEY (id))");
  Exec("CREATE TABLE Tb (id INTEGER NOT NULL, PRIMARY KEY (id))");
  std::string script;
  for (int32_t id = 1; id <= 216; ++id) {
    std::string date = id % 2 == 1 ? "'2020-01-02'" : "'2020-01-03'";
    if (id <= 113 || id == 204) {
      date = "NULL";
    } else if (id <= 201) {
      date = "'2020-01-01'";
    }
    script += "INSERT INTO Ta (id, s1, k1, d1, x1, s2, f1, b1, y1) VALUES (" + std::to_string(id) +
              ", 'a', 1, " + date + ", 5, 'bb', 1.5, TRUE, 7);\n";
  }
  Exec(script);
  Reopen();
  TRows everyRow;
  for (int32_t id = 1; id <= 216; ++id) everyRow.push_back({std::to_string(id)});
  everyRow = Sorted(everyRow);
  // The dialect's NULL dates compare equal: every row's date is among the sub-select's.
  ASSERT_EQ(Select("SELECT A.id FROM Ta A WHERE A.d1 IN (SELECT q.d1 FROM Ta q)"), everyRow);
  Reopen();
  const std::vector<std::string> joins = {
      "SELECT A.id FROM Ta A LEFT JOIN Tb B ON B.id = A.k1 WHERE A.d1 IN (SELECT q.d1 FROM Ta q)",
      "SELECT A.id FROM Ta A LEFT JOIN Tb B ON B.id = A.k1 WHERE A.d1 IN (SELECT q.d1 FROM Ta q)",
      "SELECT A.id FROM Tb B RIGHT OUTER JOIN Ta A ON B.id = A.k1 WHERE A.d1 IN (SELECT q.d1 FROM Ta q)",
  };
  for (const std::string& text : joins) EXPECT_EQ(Select(text), everyRow) << text;
}

struct TChangeCase {
  std::string Setup;
  std::string Change;
  int32_t RowsAffected;
  std::string Check;
  TRows Expected;
};

TEST_F(TJoinFiltersAndSubSelectsTest, AChangeSeesTheTableItChangesAsItStoodBefore) {
  const std::string table = "CREATE TABLE T (id INTEGER NOT NULL, x INTEGER, y INTEGER, PRIMARY KEY (id));\n";
  const std::string twoRows = table +
                              "INSERT INTO T (id, x, y) VALUES (1, 2, 1);\n"
                              "INSERT INTO T (id, x, y) VALUES (2, 1, 7)";
  const std::string all = "SELECT id, x, y FROM T";
  const std::vector<TChangeCase> cases = {
      // Each row's x names the other row: both qualify before either is deleted.
      {twoRows, "DELETE FROM T WHERE x IN (SELECT q.id FROM T q)", 2, all, {}},
      {twoRows,
       "DELETE FROM T WHERE x NOT IN (SELECT q.y FROM T q WHERE q.y < 7)",
       1,
       all,
       {{"2", "1", "7"}}},
      // Row 1's y is row 2's x, and row 2's y becomes 0 only after row 1 was tested.
      {table + "INSERT INTO T (id, x, y) VALUES (1, 7, 1);\nINSERT INTO T (id, x, y) VALUES (2, 1, 7)",
       "UPDATE T SET y = 0 WHERE x IN (SELECT q.y FROM T q)",
       2,
       all,
       {{"1", "7", "0"}, {"2", "1", "0"}}},
      {twoRows,
       "UPDATE T SET x = x + 10 WHERE x IN (SELECT q.id FROM T q WHERE q.x < 3)",
       2,
       all,
       {{"1", "12", "1"}, {"2", "11", "7"}}},
      // The sub-select of a sub-select reads the changed table: row 1's id is the b that lets
      // row 2 qualify.
      {twoRows + ";\nCREATE TABLE U (a INTEGER, b INTEGER);\nINSERT INTO U (a, b) VALUES (1, 1);\n"
                 "INSERT INTO U (a, b) VALUES (2, 2)",
       "DELETE FROM T WHERE x IN (SELECT u.a FROM U u WHERE u.b IN (SELECT q.id FROM T q))",
       2,
       all,
       {}},
      // An INSERT's SELECT, and a sub-select in it, read the table as it was: the row that the
      // first U row adds does not let the second qualify.
      {twoRows,
       "INSERT INTO T (id, x, y) SELECT q.id + 10, q.x, q.y FROM T q",
       2,
       all,
       {{"1", "2", "1"}, {"11", "2", "1"}, {"12", "1", "7"}, {"2", "1", "7"}}},
      {twoRows + ";\nCREATE TABLE U (a INTEGER, b INTEGER);\nINSERT INTO U (a, b) VALUES (1, 5);\n"
                 "INSERT INTO U (a, b) VALUES (5, 0)",
       "INSERT INTO T (id, x, y) SELECT u.a + 20, u.b, 0 FROM U u WHERE u.a IN (SELECT q.x FROM T q)",
       1,
       "SELECT id, x FROM T WHERE y = 0",
       {{"21", "5"}}},
  };
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(c.Change);
    Exec(c.Setup);
    EXPECT_EQ(Exec(c.Change), c.RowsAffected);
    EXPECT_EQ(Select(c.Check), c.Expected);
    Exec("DROP TABLE T;\nDROP TABLE IF EXISTS U");
  }
}

TEST_F(TJoinFiltersAndSubSelectsTest, OnlyASubSelectOfTheChangedTableIsReadWholeFirst) {
  Exec(
      "CREATE TABLE T (id INTEGER NOT NULL, x INTEGER, PRIMARY KEY (id));\n"
      "CREATE TABLE U (a INTEGER)");
  // A SELECT shows its sub-select live, as does a change whose sub-select reads another table.
  EXPECT_TRUE(SubSelectIsLive("SELECT id FROM T WHERE x IN (SELECT q.id FROM T q)"));
  EXPECT_TRUE(SubSelectIsLive("DELETE FROM T WHERE x IN (SELECT u.a FROM U u)"));
  EXPECT_TRUE(SubSelectIsLive("UPDATE U SET a = 0 WHERE a IN (SELECT q.id FROM T q)"));
  EXPECT_FALSE(SubSelectIsLive("DELETE FROM T WHERE x IN (SELECT q.id FROM T q)"));
  EXPECT_FALSE(SubSelectIsLive("UPDATE t SET x = 0 WHERE x IN (SELECT q.id FROM T q)"));
  EXPECT_FALSE(SubSelectIsLive("INSERT INTO T (id, x) SELECT q.id + 1, q.x FROM t q"));
}

// Three tables whose rows hang on the join tree: each JOIN is read below the table its ON
// comparisons link it to, whatever order the tree is read in, with or without an index.
struct TThreeTableCase {
  std::string Setup;  // a script that begins with CREATE starts from new tables
  std::string Text;
  TRows Expected;
};

TEST_F(TJoinFiltersAndSubSelectsTest, ThreeTablesGiveTheRowsOfTheirJoinTree) {
  const std::vector<TThreeTableCase> cases = {
      // Below an outer-joined table without a row, the next table shows none either, though
      // rows of it hold NULL keys.
      {"CREATE TABLE A (id INTEGER, k1 INTEGER, d1 DATE);\n"
       "CREATE TABLE B (id INTEGER, e1 DATE);\n"
       "CREATE TABLE C (id INTEGER, g1 INTEGER);\n"
       "INSERT INTO B (id) VALUES (73);\nINSERT INTO B (id) VALUES (74);\n"
       "INSERT INTO B (id, e1) VALUES (75, '2020-01-01');\nINSERT INTO C (id, g1) VALUES (32, 5)",
       "SELECT C.id, A.id, B.id FROM C LEFT JOIN A ON C.g1 = A.k1 JOIN B ON A.d1 = B.e1",
       {{"32", "NULL", "NULL"}}},
      {"", "SELECT C.id, A.id, B.id FROM C LEFT JOIN A ON C.g1 = A.k1 JOIN B ON A.d1 = B.e1 AND B.id > 73",
       {{"32", "NULL", "NULL"}}},
      {"CREATE TABLE A (id INTEGER, k1 INTEGER);\nCREATE TABLE B (id INTEGER);\n"
       "CREATE TABLE C (id INTEGER, g1 INTEGER);\n"
       "INSERT INTO A (id) VALUES (1);\nINSERT INTO C (id) VALUES (2);\nINSERT INTO C (id) VALUES (3)",
       "SELECT A.id, B.id, C.id FROM A LEFT JOIN B ON A.k1 = B.id LEFT JOIN C ON B.id = C.g1",
       {{"1", "NULL", "NULL"}}},
      // A one-column test of B does not hang C below B: C is inner-joined to A and empty.
      {"CREATE TABLE A (id INTEGER, n2 SMALLINT, d1 DATE);\n"
       "CREATE TABLE B (id INTEGER, e1 DATE, x1 INTEGER);\nCREATE TABLE C (id INTEGER, g1 INTEGER);\n"
       "INSERT INTO A (id, n2, d1) VALUES (1, 17, '2020-03-03')",
       "SELECT A.id, C.id FROM A LEFT JOIN B ON A.d1 = B.e1 JOIN C ON C.g1 = A.n2 AND B.x1 > 3",
       {}},
      {"", "SELECT A.id, C.id FROM A LEFT JOIN B ON A.d1 = B.e1 JOIN C ON C.g1 = A.n2 AND B.x1 > 3 NOJOINOPTIMIZE",
       {}},
      // A right join turned round: every table a condition reads holds its row of the combination.
      {"CREATE TABLE A (id INTEGER, k1 INTEGER);\nCREATE TABLE B (id INTEGER, x1 INTEGER);\n"
       "CREATE TABLE C (id INTEGER);\n"
       "INSERT INTO A (id, k1) VALUES (1, 3);\nINSERT INTO A (id, k1) VALUES (2, 4);\n"
       "INSERT INTO B (id, x1) VALUES (3, 5);\nINSERT INTO C (id) VALUES (3)",
       "SELECT A.id, B.id, C.id FROM A RIGHT JOIN B ON A.k1 = B.id JOIN C ON C.id = A.k1 AND B.x1 < 27",
       {{"1", "3", "3"}}},
      {"", "SELECT A.id, B.id, C.id FROM A RIGHT JOIN B ON A.k1 = B.id LEFT JOIN C ON C.id = A.k1 AND B.id IS NOT NULL",
       {{"1", "3", "3"}}},
      {"", "SELECT A.id, B.id, C.id FROM A RIGHT JOIN B ON A.k1 = B.id JOIN C ON C.id = B.id AND A.id = 1",
       {{"1", "3", "3"}}},
      {"", "SELECT A.id, B.id, C.id FROM A RIGHT JOIN B ON A.k1 = B.id RIGHT JOIN C ON C.id = B.id AND A.id = 1",
       {{"1", "3", "3"}}},
      // A join whose condition reads a table joined before it finds its row with another row of that table.
      {"INSERT INTO B (id, x1) VALUES (3, 40)",
       "SELECT A.id, B.id, C.id FROM A LEFT JOIN B ON B.id = A.k1 JOIN C ON C.id = A.k1 AND B.x1 > 30",
       {{"1", "3", "3"}}},
      // A WHERE condition that an index answers is tested on the combination in which C has no row.
      {"CREATE TABLE A (id INTEGER, d1 DATE, s2 VARCHAR(8));\n"
       "CREATE TABLE B (id INTEGER, y1 VARCHAR(16), e1 DATE);\n"
       "CREATE TABLE C (id INTEGER, t1 DATE, w1 VARCHAR(8));\n"
       "INSERT INTO B (id, y1, e1) VALUES (79, 'grape fruit', '2020-01-31');\n"
       "CREATE DESC INDEX Ix0 ON C (t1)",
       "SELECT B.y1, C.t1 FROM A RIGHT JOIN B ON A.d1 = B.e1 JOIN C ON A.s2 = C.w1 WHERE C.t1 IN ('2020-01-13')",
       {}},
  };
  for (const TThreeTableCase& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Setup.rfind("CREATE", 0) == 0) Exec("DROP TABLE IF EXISTS A;\nDROP TABLE IF EXISTS B;\nDROP TABLE IF EXISTS C");
    if (!c.Setup.empty()) Exec(c.Setup);
    EXPECT_EQ(SelectTwice(c.Text), std::vector<TRows>(2, c.Expected));
    Reopen();
    EXPECT_EQ(Select(c.Text), c.Expected);
  }
}

// A change whose sub-select names the changed table by another spelling of its path reads it
// whole first, as under its own name, instead of waiting for its own lock.
TEST_F(TJoinFiltersAndSubSelectsTest, AChangeKnowsItsTableUnderAnotherSpellingOfItsPath) {
  Exec("CREATE TABLE T (id INTEGER NOT NULL, x INTEGER, PRIMARY KEY (id))");
  Exec("INSERT INTO T (id, x) VALUES (1, 2);\nINSERT INTO T (id, x) VALUES (2, 7);\nINSERT INTO T (id, x) VALUES (3, 1)");
  const std::string other = "\"" + Temp.Path() + "/./T\"";
  EXPECT_FALSE(SubSelectIsLive("DELETE FROM T WHERE x IN (SELECT q.id FROM " + other + " q)"));
  EXPECT_EQ(Exec("DELETE FROM T WHERE x IN (SELECT q.id FROM " + other + " q)"), 2);
  EXPECT_EQ(Select("SELECT id, x FROM T"), (TRows{{"2", "7"}}));
}

}  // namespace
}  // namespace kestrova::sql_tests
