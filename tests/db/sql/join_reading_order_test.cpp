// The order in which a join tree is read never changes its rows or whether the statement runs:
// chains of inner joins below an outer-joined table, conditions that read a table of another
// branch, each statement run twice on one preparation, with and without NOJOINOPTIMIZE, and again
// after a table has grown past another so that another table would drive. A tree whose
// conditions cannot all be tested where their rows are current is refused while preparing.
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

const char* const InvalidA =
    "Internal join error - table correlation name \"A\" in JOIN clause expression is invalid";

// A statement over tables the setup script makes; the growth script adds rows that change none
// of its rows (or its refusal) but the tables' sizes.
struct TReadingOrderCase {
  std::string Setup;
  std::string Growth;
  std::string Text;
  TRows Expected;
  std::string Refusal;
};

// C (and D, which is C again) is empty: the smallest table, D, would drive if the tree let it.
const char* const ChainBelowOuterSetup =
    "CREATE TABLE A (id INTEGER, n1 INTEGER);\nCREATE TABLE B (id INTEGER, x1 INTEGER);\n"
    "CREATE TABLE C (id INTEGER, g1 INTEGER, t1 DATE);\n"
    "INSERT INTO A (id, n1) VALUES (1, 5);\nINSERT INTO A (id, n1) VALUES (2, 6);\n"
    "INSERT INTO B (id, x1) VALUES (7, 5)";
const char* const ChainBelowOuterGrowth =
    "INSERT INTO C (id, g1, t1) VALUES (1, 90, '2021-01-01');\n"
    "INSERT INTO C (id, g1, t1) VALUES (2, 91, '2021-01-02');\n"
    "INSERT INTO C (id, g1, t1) VALUES (3, 92, '2021-01-03')";
const char* const ChainBelowOuter =
    "FROM A LEFT JOIN B ON A.n1 = B.x1 JOIN C ON C.g1 = B.x1 JOIN C D ON D.t1 = C.t1";

class TJoinReadingOrderTest : public TSelectTest {
 protected:
  int32_t Exec(const std::string& text) { return ExecStatement(text); }
  TRows Select(const std::string& text) { return SelectSorted(text); }

  void DropTables() {
    for (const char* name : {"A", "B", "C", "D", "Z"}) Exec(std::string("DROP TABLE IF EXISTS ") + name);
  }

  // The statement's rows or refusal: prepared with and without NOJOINOPTIMIZE, each run twice,
  // then twice more after the growth on the same preparations, and once prepared afresh.
  void ExpectSameEveryTime(const TReadingOrderCase& c) {
    DropTables();
    Exec(c.Setup);
    const std::vector<std::string> texts{c.Text, c.Text + " NOJOINOPTIMIZE"};
    if (!c.Refusal.empty()) {
      for (bool grown : {false, true}) {
        if (grown) Exec(c.Growth);
        for (const std::string& text : texts) {
          const TRaised raised = Raised([&] { Prepare(text); });
          EXPECT_EQ(raised.Code, 11949) << text;
          EXPECT_NE(raised.Message.find(c.Refusal), std::string::npos) << text << ": " << raised.Message;
        }
      }
      Statements.clear();
      return;
    }
    const TRaised raised = Raised([&] {
      std::vector<TQueryStatement*> prepared;
      for (const std::string& text : texts) prepared.push_back(&Prepare(text));
      for (bool grown : {false, true}) {
        if (grown) Exec(c.Growth);
        for (std::size_t i = 0; i < prepared.size(); ++i) {
          for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(Sorted(Rows(*Execute(*prepared[i]))), c.Expected)
                << texts[i] << (grown ? " (grown)" : "") << " run " << run;
          }
        }
      }
    });
    EXPECT_EQ(raised.Code, 0) << c.Text << ": " << raised.Message;
    Statements.clear();
    for (const std::string& text : texts) EXPECT_EQ(Select(text), c.Expected) << text;
  }
};

TEST_F(TJoinReadingOrderTest, AJoinTreeGivesItsRowsWhicheverTableCouldDrive) {
  const std::string chain = ChainBelowOuter;
  const TRows unmatched{{"1", "NULL", "NULL", "NULL"}, {"2", "NULL", "NULL", "NULL"}};
  const std::vector<TReadingOrderCase> cases = {
      // A chain of inner joins below an outer-joined table is read below it.
      {ChainBelowOuterSetup, ChainBelowOuterGrowth, "SELECT A.id, B.id, C.id, D.id " + chain, unmatched, ""},
      {ChainBelowOuterSetup,
       ChainBelowOuterGrowth,
       "SELECT A.id, B.id, C.id, D.id " + chain + " WHERE D.id IS NOT NULL",
       {},
       ""},
      {ChainBelowOuterSetup,
       ChainBelowOuterGrowth,
       "SELECT B.id, COUNT(*) " + chain + " GROUP BY B.id",
       {{"NULL", "2"}},
       ""},
      {ChainBelowOuterSetup,
       ChainBelowOuterGrowth,
       "SELECT DISTINCT B.id, D.id " + chain,
       {{"NULL", "NULL"}},
       ""},
      {ChainBelowOuterSetup,
       ChainBelowOuterGrowth,
       "SELECT A.id, B.id " + chain + " ORDER BY B.id, A.id",
       {{"1", "NULL"}, {"2", "NULL"}},
       ""},
      {ChainBelowOuterSetup,
       ChainBelowOuterGrowth,
       "SELECT X.id FROM B X WHERE X.id IN (SELECT B.id " + chain + ")",
       {},
       ""},
      // A condition of C reads A, one of D reads C: no reading order has both rows current.
      {"CREATE TABLE A (id INTEGER, k1 INTEGER, n1 INTEGER, s2 VARCHAR(8));\nCREATE TABLE B (id INTEGER);\n"
       "CREATE TABLE C (id INTEGER, g1 INTEGER, w1 VARCHAR(8));\n"
       "INSERT INTO A (id, k1, n1, s2) VALUES (1, 1, 5, 'x');\nINSERT INTO B (id) VALUES (1);\n"
       "INSERT INTO B (id) VALUES (2);\nINSERT INTO B (id) VALUES (3);\n"
       "INSERT INTO C (id, g1, w1) VALUES (1, 1, 'x')",
       "INSERT INTO C (id, g1, w1) VALUES (2, 50, 'y');\nINSERT INTO C (id, g1, w1) VALUES (3, 51, 'y');\n"
       "INSERT INTO C (id, g1, w1) VALUES (4, 52, 'y')",
       "SELECT A.id, B.id, C.id, D.id FROM A RIGHT JOIN B ON A.k1 = B.id JOIN C ON C.g1 = B.id AND A.n1 > 0 "
       "JOIN C D ON D.w1 = A.s2 AND C.id > 0",
       {},
       InvalidA},
      // Read from A, C's condition finds A's row current and D's finds C's; read from B it would not.
      {"CREATE TABLE A (id INTEGER, n2 INTEGER);\nCREATE TABLE B (id INTEGER, x1 INTEGER);\n"
       "CREATE TABLE C (id INTEGER, g1 INTEGER);\n"
       "INSERT INTO A (id, n2) VALUES (1, 5);\nINSERT INTO A (id, n2) VALUES (2, 5);\n"
       "INSERT INTO A (id, n2) VALUES (3, 6);\nINSERT INTO B (id, x1) VALUES (1, 5);\n"
       "INSERT INTO C (id, g1) VALUES (1, 1);\nINSERT INTO C (id, g1) VALUES (2, 5)",
       "INSERT INTO B (id, x1) VALUES (2, 50);\nINSERT INTO B (id, x1) VALUES (3, 51);\n"
       "INSERT INTO B (id, x1) VALUES (4, 52);\nINSERT INTO B (id, x1) VALUES (5, 53);\n"
       "INSERT INTO B (id, x1) VALUES (6, 54);\nINSERT INTO B (id, x1) VALUES (7, 55)",
       "SELECT A.id, B.id, C.id, D.id FROM A JOIN B ON B.x1 = A.n2 LEFT JOIN C ON C.g1 = B.id AND A.n2 > 0 "
       "LEFT JOIN C D ON D.g1 = A.n2 AND C.id > 0",
       {{"1", "1", "1", "2"}, {"2", "1", "1", "2"}},
       ""},
  };
  for (const TReadingOrderCase& c : cases) {
    SCOPED_TRACE(c.Text);
    ExpectSameEveryTime(c);
  }
}

// Four tables of one key each, indexed on A and B: the tree A LEFT JOIN (B JOIN (C JOIN D)) holds
// a row for every match of the chain below each row of A, and A's row alone where none.
TEST_F(TJoinReadingOrderTest, AnInnerChainBelowAnOuterJoinKeepsEveryCombination) {
  const std::vector<std::vector<int32_t>> keys{
      {3, 1, 3, 0, 3, 2, 1}, {2, 2, 3, 1, 2, 2, 1}, {2, 2, 3, 1}, {2, 2, 3, 3, 2, 2}};
  const char* const names[] = {"A", "B", "C", "D"};
  std::string setup;
  for (std::size_t t = 0; t < keys.size(); ++t) {
    setup += std::string(t == 0 ? "" : ";\n") + "CREATE TABLE " + names[t] + " (id INTEGER, k INTEGER)";
    for (std::size_t i = 0; i < keys[t].size(); ++i) {
      setup += std::string(";\nINSERT INTO ") + names[t] + " (id, k) VALUES (" + std::to_string(i + 1) +
               ", " + std::to_string(keys[t][i]) + ")";
    }
  }
  setup += ";\nCREATE INDEX ByK ON A (k);\nCREATE INDEX ByK ON B (k)";
  // The model: nested loops over the tree.
  TRows expected;
  const auto id = [](std::size_t i) { return std::to_string(i + 1); };
  for (std::size_t a = 0; a < keys[0].size(); ++a) {
    const std::size_t before = expected.size();
    for (std::size_t b = 0; b < keys[1].size(); ++b) {
      if (keys[1][b] != keys[0][a]) continue;
      for (std::size_t c = 0; c < keys[2].size(); ++c) {
        if (keys[2][c] != keys[1][b]) continue;
        for (std::size_t d = 0; d < keys[3].size(); ++d) {
          if (keys[3][d] == keys[2][c]) expected.push_back({id(a), id(b), id(c), id(d)});
        }
      }
    }
    if (expected.size() == before) expected.push_back({id(a), "NULL", "NULL", "NULL"});
  }
  ASSERT_EQ(expected.size(), 41u);
  std::sort(expected.begin(), expected.end());
  ExpectSameEveryTime({setup,
                       "INSERT INTO C (id, k) VALUES (5, 70);\nINSERT INTO C (id, k) VALUES (6, 71);\n"
                       "INSERT INTO C (id, k) VALUES (7, 72);\nINSERT INTO C (id, k) VALUES (8, 73)",
                       "SELECT A.id, B.id, C.id, D.id FROM A LEFT JOIN B ON B.k = A.k JOIN C ON C.k = B.k "
                       "JOIN D ON D.k = C.k",
                       expected, ""});
}

// The chain below an outer join reaches stored rows through INSERT ... SELECT and DELETE as it
// reads in a SELECT.
TEST_F(TJoinReadingOrderTest, ChangesThroughAChainBelowAnOuterJoinTouchTheTreesRows) {
  for (const std::string option : {"", " NOJOINOPTIMIZE"}) {
    SCOPED_TRACE(option);
    DropTables();
    Exec(ChainBelowOuterSetup);
    Exec("CREATE TABLE Z (p INTEGER, q INTEGER)");
    EXPECT_EQ(Exec(std::string("INSERT INTO Z (p, q) SELECT A.id, B.id ") + ChainBelowOuter + option), 2);
    EXPECT_EQ(Select("SELECT p, q FROM Z"), (TRows{{"1", "NULL"}, {"2", "NULL"}}));
    EXPECT_EQ(Exec(std::string("DELETE FROM A LEFT JOIN B ON A.n1 = B.x1 JOIN C ON C.g1 = B.x1 JOIN C D ON "
                               "D.t1 = C.t1 WHERE B.id IS NULL") +
                   option),
              2);
    EXPECT_EQ(Select("SELECT id FROM A"), TRows{});
  }
}

// A DELETE reads its joins from its target: a smaller table of a chain reached through a cross
// join does not drive it.
TEST_F(TJoinReadingOrderTest, ADeleteOverACrossJoinDeletesEveryRowItReaches) {
  for (const std::string option : {"", " NOJOINOPTIMIZE"}) {
    SCOPED_TRACE(option);
    DropTables();
    Exec(
        "CREATE TABLE A (id INTEGER, n INTEGER);\nCREATE TABLE B (id INTEGER, x INTEGER);\n"
        "CREATE TABLE C (id INTEGER, x INTEGER);\nINSERT INTO A (id, n) VALUES (1, 1);\n"
        "INSERT INTO A (id, n) VALUES (2, 2);\nINSERT INTO A (id, n) VALUES (3, 3);\n"
        "INSERT INTO B (id, x) VALUES (1, 5);\nINSERT INTO B (id, x) VALUES (2, 6);\n"
        "INSERT INTO C (id, x) VALUES (9, 5)");
    EXPECT_EQ(Exec("DELETE FROM A, B, C WHERE B.x = C.x" + option), 3);
    EXPECT_EQ(Select("SELECT id FROM A"), TRows{});
    EXPECT_EQ(Select("SELECT id FROM B"), (TRows{{"1"}, {"2"}}));
    EXPECT_EQ(Select("SELECT id FROM C"), (TRows{{"9"}}));
  }
}

// An UPDATE reads its joins from its target too: C, the smallest table, never drives it. Each
// statement changes every row of A its joins reach, once, and reports that many.
TEST_F(TJoinReadingOrderTest, AnUpdateOverJoinsChangesEveryRowItReaches) {
  const struct {
    std::string Text;
    int32_t Reported;
    TRows Changed;
  } cases[] = {
      {"UPDATE A SET n = n + 10 FROM A, B, C WHERE B.x = C.x", 3, {{"1", "11"}, {"2", "12"}, {"3", "13"}}},
      {"UPDATE A SET n = n + 10 FROM A JOIN B ON B.x = A.n + 4 JOIN C ON C.x = B.x", 1,
       {{"1", "11"}, {"2", "2"}, {"3", "3"}}},
      {"UPDATE A SET n = n + 10 FROM A, B JOIN C ON C.x = B.x", 3, {{"1", "11"}, {"2", "12"}, {"3", "13"}}},
  };
  for (const auto& c : cases) {
    for (const std::string option : {"", " NOJOINOPTIMIZE"}) {
      SCOPED_TRACE(c.Text + option);
      DropTables();
      Exec(
          "CREATE TABLE A (id INTEGER, n INTEGER);\nCREATE TABLE B (id INTEGER, x INTEGER);\n"
          "CREATE TABLE C (id INTEGER, x INTEGER);\nINSERT INTO A (id, n) VALUES (1, 1);\n"
          "INSERT INTO A (id, n) VALUES (2, 2);\nINSERT INTO A (id, n) VALUES (3, 3);\n"
          "INSERT INTO B (id, x) VALUES (1, 5);\nINSERT INTO B (id, x) VALUES (2, 6);\n"
          "INSERT INTO C (id, x) VALUES (9, 5)");
      EXPECT_EQ(Exec(c.Text + option), c.Reported);
      EXPECT_EQ(Select("SELECT id, n FROM A"), c.Changed);
      EXPECT_EQ(Select("SELECT id, x FROM B"), (TRows{{"1", "5"}, {"2", "6"}}));
      EXPECT_EQ(Select("SELECT id, x FROM C"), (TRows{{"9", "5"}}));
    }
  }
}

}  // namespace
}  // namespace kestrova::sql_tests
