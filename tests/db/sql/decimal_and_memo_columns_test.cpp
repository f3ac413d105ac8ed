// DECIMAL columns compared with decimal constants, FLOAT parameters and FLOAT columns, MEMO
// columns counted, ordered, merged by UNION and chosen by IF, and BLOB columns, NULL or not,
// tested by conditions and copied: each query as written, with indexes on the compared columns,
// and on the database opened afresh.
#include <cstring>
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

struct TQueryCase {
  std::string Text;
  TRows Rows;
  bool Ordered = false;
};

class TDecimalAndMemoTest : public TSelectTest {
 protected:
  int32_t Exec(const std::string& text) {
    TQueryStatement& statement = Prepare(text);
    Execute(statement);
    return statement.RowsAffected;
  }

  TRows Select(const std::string& text, bool ordered = false) {
    TDataCursor* result = Execute(Prepare(text));
    if (result == nullptr) return {};
    return ordered ? Rows(*result) : Sorted(Rows(*result));
  }

  void Reopen() {
    Statements.clear();
    Session.CloseDataDirectory(Directory, false);
    Directory = Session.OpenDataDirectory({}, Temp.Path(), false);
  }

  // Every case as written, again with the indexes made, and again on the database opened afresh.
  void ExpectEachWay(const std::vector<TQueryCase>& cases, const std::vector<std::string>& indexes) {
    const auto expectAll = [&](const std::string& way) {
      for (const TQueryCase& c : cases) {
        SCOPED_TRACE(way + ": " + c.Text);
        EXPECT_EQ(Select(c.Text, c.Ordered), c.Rows);
      }
      Statements.clear();
    };
    expectAll("as written");
    for (const std::string& index : indexes) Exec(index);
    expectAll("with indexes");
    Reopen();
    expectAll("reopened");
  }

  // Executes the statement with one FLOAT parameter, or with no parameter block when value is
  // null; the result's rows, sorted.
  static TRows WithParameter(TQueryStatement& statement, const double* value) {
    TFieldDefinition definition{};
    definition.DataType = dtFloat;
    definition.PhysicalSize = sizeof(double);
    definition.Offset = 0;
    uint8_t slot[1 + sizeof(double)] = {1};
    if (value != nullptr) std::memcpy(slot + 1, value, sizeof(double));
    const TFieldDefinition* definitions[] = {&definition};
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, value != nullptr ? 1 : 0, definitions, slot, false);
    return result == nullptr ? TRows{} : Sorted(Rows(*result));
  }

  void CreateAmounts() {
    Exec("CREATE TABLE T (id INTEGER, m2 DECIMAL(8,2), dc DECIMAL(12,4), fl FLOAT, fd FLOAT)");
    Exec("INSERT INTO T VALUES (1, 0.29, 760.4033, 0.29, 760.4033)");
    Exec("INSERT INTO T VALUES (2, 1.13, -640.5899, 1.13, -640.5899)");
    Exec("INSERT INTO T VALUES (3, 19.99, 0.0001, 19.99, 0.0001)");
  }

  // Memos of which two are equal, one NULL, and one that differs from another only past the
  // 250 characters a text column holds.
  void CreateMemos() {
    Exec("CREATE TABLE M (id INTEGER, g INTEGER, h VARCHAR(6), mo MEMO)");
    Exec("INSERT INTO M VALUES (1, 1, 'abc', 'pear')");
    Exec("INSERT INTO M VALUES (2, 5, 'kiwi c', 'apple')");
    Exec("INSERT INTO M VALUES (3, 2, NULL, NULL)");
    Exec("INSERT INTO M VALUES (4, 5, 'x', 'pear')");
    Exec("INSERT INTO M VALUES (5, 3, 'b', 'Banana')");
    Exec("INSERT INTO M VALUES (6, 1, 'long', '" + LongMemo('b') + "')");
    Exec("INSERT INTO M VALUES (7, 2, 'long', '" + LongMemo('a') + "')");
  }

  static std::string LongMemo(char last) { return std::string(300, 'y') + last; }

  // NULL BLOBs between ones that hold bytes, so that a condition reads each after the other.
  void CreateBlobs() {
    Exec("CREATE TABLE B (id INTEGER, bl BLOB, mo MEMO)");
    Exec("INSERT INTO B VALUES (1, CAST('pear' AS BLOB), 'pear')");
    Exec("INSERT INTO B VALUES (2, NULL, NULL)");
    Exec("INSERT INTO B VALUES (3, CAST('fig' AS BLOB), NULL)");
    Exec("INSERT INTO B VALUES (4, NULL, 'kiwi')");
    Exec("INSERT INTO B VALUES (5, CAST('apple' AS BLOB), 'apple')");
  }
};

TEST_F(TDecimalAndMemoTest, ADecimalEqualsTheConstantsParametersAndFloatsThatHoldItsValue) {
  CreateAmounts();
  const TRows all{{"1"}, {"2"}, {"3"}};
  ExpectEachWay(
      {
          {"SELECT id FROM T WHERE m2 = 19.99", {{"3"}}},
          {"SELECT id FROM T WHERE 19.99 = m2", {{"3"}}},
          {"SELECT id FROM T WHERE m2 IN (0.29, 1.13, 19.99)", all},
          {"SELECT id FROM T WHERE m2 <= 19.99", all},
          {"SELECT id FROM T WHERE m2 >= 0.29 AND m2 < 1.13", {{"1"}}},
          {"SELECT id FROM T WHERE m2 BETWEEN 1.13 AND 19.99", {{"2"}, {"3"}}},
          {"SELECT id FROM T WHERE m2 <> 1.13", {{"1"}, {"3"}}},
          // More places than the column holds: compared as they are, never rounded to its scale.
          {"SELECT id FROM T WHERE m2 = 1.134", {}},
          {"SELECT id FROM T WHERE m2 > 1.125", {{"2"}, {"3"}}},
          {"SELECT id FROM T WHERE m2 <= 1.1299", {{"1"}}},
          {"SELECT id FROM T WHERE dc = 760.4033", {{"1"}}},
          {"SELECT id FROM T WHERE dc >= -640.5899", all},
          {"SELECT id FROM T WHERE dc < 0.0001", {{"2"}}},
          {"SELECT id FROM T WHERE m2 = fl", all},
          {"SELECT id FROM T WHERE fl = m2 AND dc = fd", all},
          {"SELECT id FROM T WHERE fd <= dc AND m2 >= fl", all},
          {"SELECT id FROM T WHERE m2 < fl OR dc > fd", {}},
          // The joined table's filter takes the other row's FLOAT as a constant.
          {"SELECT a.id, b.id FROM T a, T b WHERE a.m2 = b.fl", {{"1", "1"}, {"2", "2"}, {"3", "3"}}},
          {"SELECT a.id, b.id FROM T a, T b WHERE a.fd = b.dc", {{"1", "1"}, {"2", "2"}, {"3", "3"}}},
          {"SELECT a.id, b.id FROM T a INNER JOIN T b ON b.m2 = a.fl WHERE a.id = 3", {{"3", "3"}}},
      },
      {"CREATE INDEX ByM2 ON T (m2)", "CREATE INDEX ByDc ON T (dc)"});
  EXPECT_EQ(Exec("UPDATE T SET m2 = 5 WHERE m2 = 19.99"), 1);
  EXPECT_EQ(Select("SELECT id FROM T WHERE m2 = 5"), (TRows{{"3"}}));
}

TEST_F(TDecimalAndMemoTest, AFloatParameterFindsTheDecimalItHolds) {
  CreateAmounts();
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "no index");
    if (indexed) Exec("CREATE INDEX ByDc ON T (dc)");
    TQueryStatement& two = Prepare("SELECT id FROM T WHERE m2 = ?");
    const double amounts[] = {19.99, 0.29, 1.134};
    EXPECT_EQ(WithParameter(two, &amounts[0]), (TRows{{"3"}}));
    EXPECT_EQ(WithParameter(two, &amounts[1]), (TRows{{"1"}}));
    EXPECT_EQ(WithParameter(two, &amounts[2]), TRows{});
    TQueryStatement& four = Prepare("SELECT id FROM T WHERE dc >= ?");
    const double bound = -640.5899;
    EXPECT_EQ(WithParameter(four, &bound), (TRows{{"1"}, {"2"}, {"3"}}));
    Statements.clear();
  }
}

// Executed again without a parameter block, a statement keeps the values it was last given; a
// marker that never had one is NULL ("ni = NULL" finds the NULL row).
TEST_F(TDecimalAndMemoTest, AStatementExecutedWithoutParametersKeepsTheLastValues) {
  Exec("CREATE TABLE N (id INTEGER, ni FLOAT)");
  Exec("INSERT INTO N VALUES (1, 5)");
  Exec("INSERT INTO N VALUES (2, NULL)");
  Exec("INSERT INTO N VALUES (3, 7)");
  TQueryStatement& statement = Prepare("SELECT id FROM N WHERE ni = ?");
  EXPECT_EQ(WithParameter(statement, nullptr), (TRows{{"2"}}));
  const double five = 5;
  const double seven = 7;
  EXPECT_EQ(WithParameter(statement, &five), (TRows{{"1"}}));
  EXPECT_EQ(WithParameter(statement, nullptr), (TRows{{"1"}}));
  EXPECT_EQ(WithParameter(statement, nullptr), (TRows{{"1"}}));
  EXPECT_EQ(WithParameter(statement, &seven), (TRows{{"3"}}));
  EXPECT_EQ(WithParameter(statement, nullptr), (TRows{{"3"}}));
  // A new text starts without values.
  statement.PrepareStatement("SELECT id FROM N WHERE ni = ? OR id = 1");
  EXPECT_EQ(WithParameter(statement, nullptr), (TRows{{"1"}, {"2"}}));
}

TEST_F(TDecimalAndMemoTest, MemosAreCountedOrderedAndMergedByTheirText) {
  CreateMemos();
  const std::string a = LongMemo('a');
  const std::string b = LongMemo('b');
  ExpectEachWay(
      {
          {"SELECT COUNT(mo) FROM M", {{"6"}}},
          {"SELECT COUNT(*), COUNT(mo), COUNT(h) FROM M WHERE g > 1", {{"5", "4", "4"}}},
          {"SELECT g, COUNT(mo) FROM M GROUP BY g", {{"1", "2"}, {"2", "1"}, {"3", "1"}, {"5", "2"}}},
          {"SELECT COUNT(UPPER(mo)) FROM M WHERE g = 2", {{"1"}}},
          {"SELECT DISTINCT COUNT(mo), COUNT(h) FROM M", {{"6", "6"}}},
          {"SELECT COUNT(mo) FROM M WHERE id < 4 UNION SELECT COUNT(h) FROM M WHERE id < 4", {{"2"}}},
          {"SELECT mo, id FROM M ORDER BY mo",
           {{"NULL", "3"}, {"Banana", "5"}, {"apple", "2"}, {"pear", "1"}, {"pear", "4"}, {a, "7"}, {b, "6"}},
           true},
          {"SELECT id, mo FROM M ORDER BY mo DESC, id DESC",
           {{"6", b}, {"7", a}, {"4", "pear"}, {"1", "pear"}, {"2", "apple"}, {"5", "Banana"}, {"3", "NULL"}},
           true},
          {"SELECT id, mo FROM M WHERE g < 5 ORDER BY mo NOCASE", {{"3", "NULL"}, {"5", "Banana"}, {"1", "pear"},
                                                                 {"7", a}, {"6", b}}, true},
          {"SELECT mo FROM M ORDER BY mo DESC TOP 2", {{b}, {a}}, true},
          {"SELECT mo FROM M UNION SELECT mo FROM M", {{"Banana"}, {"NULL"}, {"apple"}, {"pear"}, {a}, {b}}},
          {"SELECT mo FROM M WHERE g = 5 UNION SELECT mo FROM M WHERE id = 1 ORDER BY mo",
           {{"apple"}, {"pear"}}, true},
          {"SELECT g, mo FROM M UNION SELECT g, mo FROM M WHERE g = 5 ORDER BY mo, g",
           {{"2", "NULL"}, {"3", "Banana"}, {"5", "apple"}, {"1", "pear"}, {"5", "pear"}, {"2", a}, {"1", b}}, true},
          {"SELECT mo FROM M WHERE g = 5 UNION ALL SELECT mo FROM M WHERE g = 5", {{"apple"}, {"apple"}, {"pear"},
                                                                                 {"pear"}}},
      },
      {"CREATE INDEX ByG ON M (g)"});
}

// IF gives its first result argument's type; a MEMO among its results makes the result a text
// that holds the memo whole, as COALESCE does.
TEST_F(TDecimalAndMemoTest, IfKeepsAMemoResultWhole) {
  CreateMemos();
  const std::string b = LongMemo('b');
  const std::string c = LongMemo('c');
  Exec("INSERT INTO M VALUES (8, 4, NULL, '" + c + "')");
  ExpectEachWay(
      {
          {"SELECT id, IF(g > 3, h, mo) FROM M WHERE id IN (1, 2, 3, 6)",
           {{"1", "pear"}, {"2", "kiwi c"}, {"3", "NULL"}, {"6", b}}},
          {"SELECT id FROM M WHERE IF(g > 3, h, mo) = '" + b + "'", {{"6"}}},
          {"SELECT id, COALESCE(h, mo) FROM M WHERE id IN (1, 3, 8)", {{"1", "abc"}, {"3", "NULL"}, {"8", c}}},
          {"SELECT id, IFNULL(h, mo, h) FROM M WHERE id IN (1, 3, 8)", {{"1", "abc"}, {"3", "NULL"}, {"8", c}}},
          {"SELECT id, IF(g > 3, h, 'pear') FROM M WHERE id IN (1, 2)", {{"1", "pear"}, {"2", "kiwi c"}}},
      },
      {"CREATE INDEX ByG ON M (g)"});
}

// A NULL BLOB is a value a condition reads and a copy takes like any other.
TEST_F(TDecimalAndMemoTest, NullBlobsAreTestedAndCopied) {
  CreateBlobs();
  Exec("CREATE TABLE C (id INTEGER, bl BLOB, mo MEMO)");
  EXPECT_EQ(Exec("INSERT INTO C SELECT * FROM B WHERE id > 1"), 4);
  Exec("INSERT INTO C (id, bl) SELECT id + 10, bl FROM B WHERE bl IS NULL OR id = 1");
  ExpectEachWay(
      {
          {"SELECT id FROM B WHERE bl IS NULL", {{"2"}, {"4"}}},
          {"SELECT id FROM B WHERE bl IS NOT NULL AND mo IS NOT NULL", {{"1"}, {"5"}}},
          {"SELECT id FROM B WHERE bl IS NULL OR mo IS NULL", {{"2"}, {"3"}, {"4"}}},
          {"SELECT COUNT(bl), COUNT(mo) FROM B", {{"3", "3"}}},
          {"SELECT id, bl FROM B WHERE id IN (1, 2, 3)", {{"1", "pear"}, {"2", "NULL"}, {"3", "fig"}}},
          {"SELECT id, bl, mo FROM C",
           {{"11", "pear", "NULL"},
            {"12", "NULL", "NULL"},
            {"14", "NULL", "NULL"},
            {"2", "NULL", "NULL"},
            {"3", "fig", "NULL"},
            {"4", "NULL", "kiwi"},
            {"5", "apple", "apple"}}},
          {"SELECT id FROM C WHERE bl IS NULL", {{"12"}, {"14"}, {"2"}, {"4"}}},
      },
      {"CREATE INDEX ById ON B (id)"});
}

}  // namespace
}  // namespace kestrova::sql_tests
