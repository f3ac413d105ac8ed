// A comparison that links two tables has the truth that the same comparison of the two values has
// in a select list, whichever table is read first: the driving row's value may become a constant
// of the joined column's type only where that keeps every comparison's answer. Each pair of
// column types below is joined by each comparison operator, as the ON of an inner and of a left
// join and as a WHERE over two tables, in both written orders with and without reordering, with
// either table the larger, without and with indexes on the compared columns.
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/sql/select_test_support.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

struct TOperator {
  const char* Text;
  const char* Mirrored;  // the same comparison with its operands exchanged
};

constexpr std::array<TOperator, 6> Operators{
    {{"=", "="}, {"<>", "<>"}, {"<", ">"}, {"<=", ">="}, {">", "<"}, {">=", "<="}}};

// Two columns, A.a and B.b, of the types named, holding the values given (SQL literals of the
// column's type); the comparison reads them through the two expressions.
struct TTypePair {
  const char* Name;  // the test's name
  std::string TypeA;
  std::vector<std::string> ValuesA;
  std::string TypeB;
  std::vector<std::string> ValuesB;
  std::string ExpressionA = "A.a";
  std::string ExpressionB = "B.b";
  bool NoCaseIndex = false;
};

// A failing case is named by its pair, not by its bytes.
void PrintTo(const TTypePair& pair, std::ostream* out) {
  *out << pair.Name;
}

// Floats beside the edges of the money rule around each amount (in ten-thousandths): the floats
// whose ten-thousandths lie nearest half a ten-thousandth below and above it, and their next
// floats either way, as literals that read back as the same floats.
std::vector<std::string> FloatsAtTheMoneyEdges(const std::vector<int64_t>& amounts) {
  std::vector<std::string> literals;
  for (const int64_t amount : amounts) {
    for (const long double edge : {amount - 0.5L, amount + 0.5L}) {
      const double middle = static_cast<double>(edge / 10000.0L);
      for (const double value : {std::nextafter(middle, -1e300), middle, std::nextafter(middle, 1e300)}) {
        char text[40];
        std::snprintf(text, sizeof(text), "%.17g", value);
        literals.push_back(text);
      }
    }
  }
  literals.push_back("NULL");
  return literals;
}

std::vector<TTypePair> TypePairs() {
  return {
      // The last amount is one no float has: a float's ten-thousandths there are 1,250 apart.
      {"DecimalAgainstFloatAtTheMoneyRulesEdges",
       "DECIMAL(8,2)",
       {"0.01", "-0.01", "0", "CAST('922337203685477.58' AS DECIMAL(8,2))", "NULL"},
       "FLOAT",
       FloatsAtTheMoneyEdges({100, -100, 0, 9223372036854775800})},
      {"DecimalAgainstFloat",
       "DECIMAL(8,2)",
       {"0.01", "19.99", "1.13", "-2.5", "NULL"},
       "FLOAT",
       {"0.010000000001", "19.99", "0.00999", "1.1300001", "1.125", "-2.50004", "NULL"}},
      {"IntegerAgainstFloat",
       "INTEGER",
       {"1", "2", "3", "-2", "NULL"},
       "FLOAT",
       {"1.5", "2", "-1.5", "3.0000001", "NULL"}},
      {"SmallIntAgainstLargeInt",
       "SMALLINT",
       {"5", "-1", "4464", "32767", "NULL"},
       "LARGEINT",
       {"70000", "-1", "-65536", "32767", "5", "9223372036854775807", "NULL"}},
      {"WordAgainstSmallInt",
       "WORD",
       {"5", "65535", "0", "NULL"},
       "SMALLINT",
       {"-1", "5", "0", "32767", "NULL"}},
      {"LargeIntAgainstFloat",
       "LARGEINT",
       {"9223372036854775807", "9007199254740993", "3", "-9223372036854775807", "NULL"},
       "FLOAT",
       {"9.3e18", "9007199254740992", "3", "2.5", "-1e30", "NULL"}},
      {"IntegerAgainstDecimal",
       "INTEGER",
       {"1", "2", "-1", "NULL"},
       "DECIMAL(8,2)",
       {"1.5", "2.00", "0.99", "-1.01", "NULL"}},
      {"DecimalScales",
       "DECIMAL(8,4)",
       {"1.5", "1.2345", "1.2", "-0.0001", "NULL"},
       "DECIMAL(8,1)",
       {"1.5", "1.2", "1.3", "0", "NULL"}},
      {"ShortTextAgainstLongerText",
       "VARCHAR(3)",
       {"'abc'", "'ab'", "'ABC'", "'b'", "NULL"},
       "VARCHAR(10)",
       {"'abcdef'", "'abc'", "'ab'", "'abd'", "'a'", "NULL"}},
      {"TextsWithoutRegardToCase",
       "VARCHAR(5)",
       {"'abc'", "'ABD'", "'ab'", "NULL"},
       "VARCHAR(8)",
       {"'ABC'", "'abd'", "'abcdef'", "'AB'", "NULL"},
       "UPPER(A.a)",
       "UPPER(B.b)",
       true},
      {"TextAgainstUpperCasedText",
       "VARCHAR(5)",
       {"'abc'", "'ABD'", "'AB'", "NULL"},
       "VARCHAR(8)",
       {"'ABC'", "'abd'", "'abcdef'", "'ab'", "NULL"},
       "A.a",
       "UPPER(B.b)",
       true},
      {"DateAgainstTimeStamp",
       "DATE",
       {"'2020-01-01'", "'2020-01-02'", "'1899-12-30'", "NULL"},
       "TIMESTAMP",
       {"'2020-01-01 10:00'", "'2020-01-02'", "'2020-01-01'", "'2019-12-31 23:59:59'", "'1899-12-29 23:00'",
        "NULL"}},
      {"IntegerAgainstInteger", "INTEGER", {"1", "2", "3", "NULL"}, "INTEGER", {"2", "3", "3", "4", "NULL"}},
  };
}

enum class TExpected { Inner, LeftOfA, LeftOfB };

// One way of reading the comparison ("%" stands for it); sizes: the reading order depends on
// which table is the larger.
struct TReading {
  const char* From;
  bool Mirrored;
  TExpected Expected;
  bool Sizes;
};

constexpr std::array<TReading, 9> Readings{{
    {"A JOIN B ON % NOJOINOPTIMIZE", false, TExpected::Inner, false},
    {"B JOIN A ON % NOJOINOPTIMIZE", true, TExpected::Inner, false},
    {"A JOIN B ON %", true, TExpected::Inner, true},
    {"B JOIN A ON %", false, TExpected::Inner, true},
    {"A, B WHERE % NOJOINOPTIMIZE", false, TExpected::Inner, false},
    {"B, A WHERE % NOJOINOPTIMIZE", true, TExpected::Inner, false},
    {"A, B WHERE %", true, TExpected::Inner, true},
    {"A LEFT JOIN B ON %", false, TExpected::LeftOfA, false},
    {"B LEFT JOIN A ON %", true, TExpected::LeftOfB, false},
}};

class TJoinComparisonTypesTest : public TSelectTest, public ::testing::WithParamInterface<TTypePair> {
 protected:
  void Exec(const std::string& text) { Execute(Prepare(text)); }

  TRows Select(const std::string& text) {
    TDataCursor* result = Execute(Prepare(text));
    return result == nullptr ? TRows{} : Sorted(Rows(*result));
  }

  // Inserts values[i] with id first + i.
  void Fill(const std::string& table, const std::vector<std::string>& values, int32_t first) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      Exec("INSERT INTO " + table + " VALUES (" + std::to_string(first + static_cast<int32_t>(i)) + ", " +
           values[i] + ")");
    }
  }

  // The truth of each operator for every pair of rows, by the select list: one row per pair,
  // A.id, B.id and a "1" or "0" for each operator in order.
  TRows Truths(const TTypePair& pair) {
    std::string columns;
    for (const TOperator& op : Operators) {
      columns += ", " + pair.ExpressionA + " " + op.Text + " " + pair.ExpressionB;
    }
    return Select("SELECT A.id, B.id" + columns + " FROM A, B");
  }

  // The rows a reading must give for operator number o: the pairs whose comparison is true, and
  // for a left join each row of its left table that has none, once, with NULL.
  static TRows Expected(const TRows& truths, std::size_t o, TExpected kind) {
    TRows rows;
    std::set<std::string> matched;
    const std::size_t left = kind == TExpected::LeftOfB ? 1 : 0;
    for (const auto& row : truths) {
      if (row[2 + o] != "1") continue;
      rows.push_back({row[0], row[1]});
      matched.insert(row[left]);
    }
    if (kind != TExpected::Inner) {
      for (const auto& row : truths) {
        if (!matched.insert(row[left]).second) continue;
        rows.push_back(kind == TExpected::LeftOfA ? std::vector<std::string>{row[0], "NULL"}
                                                  : std::vector<std::string>{"NULL", row[1]});
      }
    }
    return Sorted(rows);
  }

  void ExpectReading(const TTypePair& pair, const TRows& truths, std::size_t o, const TReading& reading) {
    const TOperator& op = Operators[o];
    std::string text = std::string("SELECT A.id, B.id FROM ") + reading.From;
    text.replace(text.find('%'), 1,
                 reading.Mirrored ? pair.ExpressionB + " " + op.Mirrored + " " + pair.ExpressionA
                                  : pair.ExpressionA + " " + op.Text + " " + pair.ExpressionB);
    EXPECT_EQ(Select(text), Expected(truths, o, reading.Expected)) << text;
  }

  void ExpectReadings(const TTypePair& pair, const TRows& truths, std::size_t o, bool sizesOnly) {
    for (const TReading& reading : Readings) {
      if (!sizesOnly || reading.Sizes) ExpectReading(pair, truths, o, reading);
    }
  }

  void CreateTables(const TTypePair& pair) {
    Exec("CREATE TABLE A (id INTEGER, a " + pair.TypeA + ")");
    Exec("CREATE TABLE B (id INTEGER, b " + pair.TypeB + ")");
  }

  void CreateIndexes(const TTypePair& pair) {
    Statements.clear();  // an index needs the tables to itself
    Exec("CREATE INDEX ia ON A (a)");
    Exec(std::string("CREATE ") + (pair.NoCaseIndex ? "NOCASE " : "") + "INDEX ib ON B (b)");
  }

  // A one-table WHERE against each of A's values as a constant agrees with the truths too.
  void ExpectOneTableWhere(const TTypePair& pair, const TRows& truths, std::size_t o) {
    for (std::size_t i = 0; i < pair.ValuesA.size(); ++i) {
      const std::string& value = pair.ValuesA[i];
      if (value == "NULL") continue;  // a NULL constant is no column's NULL
      const std::string id = std::to_string(i + 1);
      std::string constant = pair.ExpressionA;
      constant.replace(constant.find("A.a"), 3, "CAST(" + value + " AS " + pair.TypeA + ")");
      TRows expected;
      for (const auto& row : truths) {
        if (row[0] == id && row[2 + o] == "1") expected.push_back({row[1]});
      }
      const std::string text =
          "SELECT B.id FROM B WHERE " + constant + " " + Operators[o].Text + " " + pair.ExpressionB;
      EXPECT_EQ(Select(text), Sorted(expected)) << text;
    }
  }

  // Every reading with A the larger table, then those that the sizes decide with B the larger;
  // with indexes also the one-table WHERE.
  void ExpectBothSizes(const TTypePair& pair, int32_t countA, int32_t countB, bool indexed) {
    {
      SCOPED_TRACE("A larger");
      const TRows truths = Truths(pair);
      for (std::size_t o = 0; o < Operators.size(); ++o) {
        ExpectReadings(pair, truths, o, false);
        if (indexed) ExpectOneTableWhere(pair, truths, o);
      }
    }
    Exec("DELETE FROM A WHERE id > " + std::to_string(countA));
    Fill("B", pair.ValuesB, countB + 1);
    {
      SCOPED_TRACE("B larger");
      const TRows truths = Truths(pair);
      for (std::size_t o = 0; o < Operators.size(); ++o) ExpectReadings(pair, truths, o, true);
    }
    Exec("DELETE FROM B WHERE id > " + std::to_string(countB));
    Fill("A", pair.ValuesA, countA + 1);
    Statements.clear();
  }

  void ExpectPair(const TTypePair& pair) {
    const auto countA = static_cast<int32_t>(pair.ValuesA.size());
    const auto countB = static_cast<int32_t>(pair.ValuesB.size());
    InOwnFolder("kestrova-join-types", [&](const std::string&) {
      CreateTables(pair);
      Fill("A", pair.ValuesA, 1);
      Fill("A", pair.ValuesA, countA + 1);
      Fill("B", pair.ValuesB, 1);
      {
        SCOPED_TRACE("without indexes");
        ExpectBothSizes(pair, countA, countB, false);
      }
      CreateIndexes(pair);
      SCOPED_TRACE("with indexes");
      ExpectBothSizes(pair, countA, countB, true);
    });
  }
};

// The amounts that started this: a DECIMAL and a FLOAT are equal when the float's ten-thousandths
// round to the DECIMAL's amount, whichever of the two is read first, and as constants too.
TEST_F(TJoinComparisonTypesTest, ADecimalEqualsAFloatAsMoneyWhicheverTableIsReadFirst) {
  Exec("CREATE TABLE M (id INTEGER, m2 DECIMAL(8,2))");
  Exec("CREATE TABLE L (id INTEGER, fl FLOAT)");
  Fill("M", {"0.01", "19.99"}, 1);
  Fill("L", {"0.010000000001", "19.99", "5"}, 1);  // the larger: M is read first when reordered
  const TRows both{{"1", "1"}, {"2", "2"}};
  const std::vector<std::pair<std::string, TRows>> cases{
      {"SELECT M.id, L.id FROM M JOIN L ON L.fl = M.m2", both},
      {"SELECT M.id, L.id FROM M JOIN L ON L.fl = M.m2 NOJOINOPTIMIZE", both},
      {"SELECT M.id, L.id FROM L JOIN M ON L.fl = M.m2 NOJOINOPTIMIZE", both},
      {"SELECT M.id, L.id FROM M LEFT JOIN L ON M.m2 = L.fl", both},
      {"SELECT M.id, L.id FROM L LEFT JOIN M ON M.m2 = L.fl", {{"1", "1"}, {"2", "2"}, {"NULL", "3"}}},
      {"SELECT M.id, L.id FROM M, L WHERE M.m2 = L.fl NOJOINOPTIMIZE", both},
      {"SELECT M.id, L.id FROM M, L WHERE M.m2 = L.fl", both},
      {"SELECT id FROM M WHERE m2 = 0.010000000001", {{"1"}}},
      {"SELECT id FROM L WHERE fl = CAST(0.01 AS DECIMAL(8,2))", {{"1"}}},
      {"SELECT id FROM L WHERE fl IN (SELECT m2 FROM M)", {{"1"}, {"2"}}},
      {"SELECT id FROM M WHERE m2 IN (SELECT fl FROM L)", {{"1"}, {"2"}}},
  };
  for (const bool indexed : {false, true}) {
    if (indexed) {
      Statements.clear();
      Exec("CREATE INDEX im ON M (m2)");
      Exec("CREATE INDEX il ON L (fl)");
    }
    for (const auto& [text, rows] : cases) {
      // Twice on one preparation: the second run builds its join filters afresh.
      TQueryStatement& statement = Prepare(text);
      for (int run = 1; run <= 2; ++run) {
        TDataCursor* result = Execute(statement);
        ASSERT_NE(result, nullptr) << text;
        EXPECT_EQ(Sorted(Rows(*result)), rows) << text << (indexed ? ", indexed" : "") << ", run " << run;
      }
    }
  }
}

// A fraction against a whole-number column: the bound the joined column is compared with follows
// the operator as the joined table's filter reads it.
TEST_F(TJoinComparisonTypesTest, AFractionBoundsAWholeNumberColumnOnTheRightSide) {
  Exec("CREATE TABLE F (id INTEGER, f FLOAT)");
  Exec("CREATE TABLE I (id INTEGER, i INTEGER)");
  Fill("F", {"1.5"}, 1);
  Fill("I", {"1", "2", "3"}, 1);
  const std::vector<std::pair<std::string, TRows>> cases{
      {"F.f < I.i", {{"1", "2"}, {"1", "3"}}},
      {"F.f <= I.i", {{"1", "2"}, {"1", "3"}}},
      {"F.f > I.i", {{"1", "1"}}},
      {"F.f >= I.i", {{"1", "1"}}},
      {"I.i > F.f", {{"1", "2"}, {"1", "3"}}},
      {"I.i <= F.f", {{"1", "1"}}},
  };
  for (const auto& [condition, rows] : cases) {
    for (const std::string& text : {"SELECT F.id, I.id FROM F JOIN I ON " + condition + " NOJOINOPTIMIZE",
                                    "SELECT F.id, I.id FROM F, I WHERE " + condition + " NOJOINOPTIMIZE",
                                    "SELECT F.id, I.id FROM F LEFT JOIN I ON " + condition}) {
      EXPECT_EQ(Select(text), rows) << text;
    }
  }
}

// Literals of values worth comparing, by column type: the amounts of the DECIMAL types, with
// floats a little beside them, fractions among whole numbers, values beyond the smaller types.
const std::vector<std::string>& ValuesOfType(const std::string& type) {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> pools{
      {"SMALLINT", {"0", "1", "2", "-1", "-2", "4464", "32767", "-32768"}},
      {"WORD", {"0", "1", "2", "4464", "65535"}},
      {"INTEGER", {"0", "1", "2", "-1", "-2", "3", "4464", "70000"}},
      {"LARGEINT", {"0", "1", "2", "-1", "70000", "9007199254740993", "9223372036854775807"}},
      {"FLOAT",
       {"1", "2", "-2.5", "1.5", "0.01", "19.99", "0.010000000001", "0.0099999999", "19.990000001", "1.50004",
        "1.49996", "2.00001", "-2.5000000001", "-1.5", "70000", "9007199254740992", "9.3e18", "1e30"}},
      {"DECIMAL(8,2)", {"0", "1", "1.5", "-1.5", "0.01", "19.99", "2.00", "-2.5", "1.13"}},
      {"DECIMAL(8,4)", {"0", "1.5", "1.4999", "1.5001", "0.01", "0.0001", "19.99", "2.0001", "-2.5"}},
      {"DATE", {"'2020-01-01'", "'2020-01-02'", "'1899-12-30'"}},
      {"TIMESTAMP",
       {"'2020-01-01'", "'2020-01-01 10:00'", "'2020-01-02'", "'2019-12-31 23:59:59'", "'1899-12-29 23:00'"}},
      {"VARCHAR(3)", {"'a'", "'ab'", "'abc'", "'AB'", "'b'", "'B'"}},
      {"VARCHAR(8)", {"'a'", "'ab'", "'abc'", "'ABC'", "'abcdef'", "'abd'", "'Ab'", "'b'"}},
  };
  for (const auto& [name, values] : pools) {
    if (name == type) return values;
  }
  throw std::logic_error("no values of " + type);
}

template <typename T>
const T& Pick(const std::vector<T>& items, std::mt19937& random) {
  return items[random() % items.size()];
}

// The pair of types of a seed, in turn: every fixed seed meets a conversion of its own.
const std::array<std::pair<const char*, const char*>, 12> RandomTypes{{
    {"DECIMAL(8,2)", "FLOAT"},
    {"INTEGER", "FLOAT"},
    {"SMALLINT", "LARGEINT"},
    {"FLOAT", "DECIMAL(8,4)"},
    {"LARGEINT", "FLOAT"},
    {"INTEGER", "DECIMAL(8,2)"},
    {"WORD", "SMALLINT"},
    {"DATE", "TIMESTAMP"},
    {"VARCHAR(3)", "VARCHAR(8)"},
    {"DECIMAL(8,4)", "SMALLINT"},
    {"DECIMAL(8,4)", "DECIMAL(8,2)"},
    {"FLOAT", "WORD"},
}};

// The seed's pair of types with random values (NULL among them), a text read as it is or
// upper- or lower-cased.
TTypePair RandomPair(uint32_t seed, std::mt19937& random) {
  const auto& [a, b] = RandomTypes[seed % RandomTypes.size()];
  const auto values = [&](const std::string& type) {
    std::vector<std::string> chosen(3 + random() % 5);
    for (std::string& value : chosen) value = random() % 6 == 0 ? "NULL" : Pick(ValuesOfType(type), random);
    return chosen;
  };
  TTypePair pair{"random", a, values(a), b, values(b)};
  if (pair.TypeA.rfind("VARCHAR", 0) == 0) {
    const std::vector<std::string> forms{"%", "%", "UPPER(%)", "LOWER(%)"};
    pair.ExpressionA = Pick(forms, random);
    pair.ExpressionA.replace(pair.ExpressionA.find('%'), 1, "A.a");
    pair.ExpressionB = Pick(forms, random);
    pair.ExpressionB.replace(pair.ExpressionB.find('%'), 1, "B.b");
    pair.NoCaseIndex = random() % 2 == 0;
  }
  return pair;
}

// Random pairs of comparable types and random values, each comparison read in a few random
// ways, with random indexes and sizes. CI runs fixed seeds; KESTROVA_SQL_DIFF_SEEDS=n runs 1 to n.
TEST_F(TJoinComparisonTypesTest, RandomValuesHaveOneTruthInEveryReading) {
  for (const uint32_t seed : DifferentialSeeds(12)) {
    std::mt19937 random(seed);
    const TTypePair pair = RandomPair(seed, random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + pair.TypeA + " against " + pair.TypeB);
    InOwnFolder("kestrova-join-types", [&](const std::string&) {
      CreateTables(pair);
      Fill("A", pair.ValuesA, 1);
      Fill("B", pair.ValuesB, 1);
      if (random() % 2 == 0) CreateIndexes(pair);
      const TRows truths = Truths(pair);
      for (std::size_t o = 0; o < Operators.size(); ++o) {
        for (int i = 0; i < 3; ++i) ExpectReading(pair, truths, o, Readings[random() % Readings.size()]);
      }
    });
  }
}

TEST_P(TJoinComparisonTypesTest, EveryReadingOfAComparisonHasItsTruthInTheSelectList) {
  ExpectPair(GetParam());
}

INSTANTIATE_TEST_SUITE_P(TypePairs, TJoinComparisonTypesTest, ::testing::ValuesIn(TypePairs()),
                         [](const ::testing::TestParamInfo<TTypePair>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace kestrova::sql_tests
