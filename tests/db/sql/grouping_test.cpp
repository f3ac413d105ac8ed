// GROUP BY and the aggregates on a canned result: sums, counts, extremes and averages per group
// over NULLs and negatives, sums wider than their values, averages of integers, BCD values and
// times, RUNSUM across groups, HAVING over aggregates and group columns, TOP counting whole
// groups, the resolution errors of GROUP BY, DISTINCT and ORDER BY, and a grouped statement run
// twice.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"
#include "db/support/errors.h"
#include "db/support/numeric_functions.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

constexpr int32_t Hour = 3600 * 1000;

class TGroupingTest : public TSelectTest {
 protected:
  // Games: Team, Points, Small (SMALLINT), Units (WORD), Clock (TIME), Money (BCD, 2 decimals).
  // Blue's points are NULL, -5, -3; Gold has no points at all; one row has no team.
  void SetUp() override {
    TSelectTest::SetUp();
    TFieldDefinition money = Field(6, "Money", dtBCD);
    money.Decimals = 2;
    UpdateFieldDecimals(money);
    CreateTable("Games", {Field(1, "Team", dtString, 10), Field(2, "Points", dtInteger), Field(3, "Small", dtSmallInt),
                          Field(4, "Units", dtWord), Field(5, "Clock", dtTime), money});
    struct TGame {
      TValue Team;
      TValue Points;
      int32_t Small;
      int32_t Units;
      int32_t Clock;
      const char* Money;  // nullptr: NULL
    };
    const TGame games[] = {
        {std::string("Red"), 10, 30000, 60000, 23 * Hour, "1.25"},
        {std::string("Red"), 4, 30000, 60000, 22 * Hour, "2.5"},
        {std::string("Blue"), std::monostate{}, -2, 1, Hour, "3.34"},
        {std::string("Blue"), -5, -7, 2, 2 * Hour, nullptr},
        {std::string("Blue"), -3, 1, 3, 3 * Hour, "0.01"},
        {std::string("Gold"), std::monostate{}, 5, 4, 4 * Hour, "7"},
        {std::monostate{}, 7, 1, 5, 5 * Hour, "1"},
    };
    TDataCursor cursor(Directory);
    cursor.SetTableName("Games");
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (const TGame& game : games) {
      cursor.InitRecord(buffer.data());
      Put(cursor, 1, buffer.data(), game.Team);
      Put(cursor, 2, buffer.data(), game.Points);
      const int16_t small = static_cast<int16_t>(game.Small);
      const uint16_t units = static_cast<uint16_t>(game.Units);
      cursor.PutField(3, buffer.data(), &small, false, false);
      cursor.PutField(4, buffer.data(), &units, false, false);
      cursor.PutField(5, buffer.data(), &game.Clock, false, false);
      const TBcd value = CurrToTBCD(StrToCurr(game.Money != nullptr ? game.Money : "0"), 2);
      cursor.PutField(6, buffer.data(), game.Money != nullptr ? &value : nullptr, false, false);
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }

  // A table of one integer, one large integer and one time column, count rows of the values.
  void CreateNumbers(const std::string& name, int32_t count, int32_t integer, int64_t large, int32_t clock) {
    CreateTable(name, {Field(1, "G", dtInteger), Field(2, "Big", dtLargeInt), Field(3, "Clock", dtTime)});
    TDataCursor cursor(Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    for (int32_t i = 0; i < count; ++i) {
      cursor.InitRecord(buffer.data());
      cursor.PutField(1, buffer.data(), &integer, false, false);
      cursor.PutField(2, buffer.data(), &large, false, false);
      cursor.PutField(3, buffer.data(), &clock, false, false);
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }

  // Like Rows, with TIME as milliseconds and BCD as its shortest decimal text.
  static TRows Values(TDataCursor& cursor) {
    TRows rows;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      std::vector<std::string> row;
      for (int32_t i = 1; i <= cursor.LogicalFieldCount; ++i) {
        if (IsHidden(cursor, i)) continue;
        TFieldDefinition definition{};
        cursor.GetFieldDefinition(i, definition);
        uint8_t value[300] = {};
        bool isNull = true;
        cursor.GetField(i, buffer.data(), value, isNull);
        if (!isNull && (definition.DataType == dtTime || definition.DataType == dtDate)) {
          int32_t number = 0;
          std::memcpy(&number, value, sizeof(number));
          row.push_back(std::to_string(number));
        } else if (!isNull && definition.DataType == dtBCD) {
          TBcd bcd;
          std::memcpy(&bcd, value, sizeof(bcd));
          row.push_back(CurrToStr(TBCDToCurr(bcd)));
        } else {
          row.push_back(Text(cursor, i, buffer.data()));
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  TRows Select(const std::string& text) {
    TDataCursor* result = Execute(Prepare(text));
    EXPECT_NE(result, nullptr);
    return result != nullptr ? Values(*result) : TRows{};
  }

  TRaised SelectError(const std::string& text) {
    return Raised([&] { Execute(Prepare(text)); });
  }
};

TEST_F(TGroupingTest, AggregatesPerGroupOverNullsAndNegatives) {
  // Groups come in key order, the group without a team first. A group without values counts 0,
  // sums to NULL and averages to 0.
  EXPECT_EQ(Select("SELECT Team, COUNT(*), COUNT(Points), SUM(Points), MIN(Points), MAX(Points), AVG(Points) "
                   "FROM Games GROUP BY Team"),
            (TRows{{"NULL", "1", "1", "7", "7", "7", "7"},
                   {"Blue", "3", "2", "-8", "-5", "-3", "-4"},
                   {"Gold", "1", "0", "NULL", "NULL", "NULL", "0"},
                   {"Red", "2", "2", "14", "4", "10", "7"}}));
  // No rows: no groups; alone, the aggregates still give their one row.
  EXPECT_EQ(Select("SELECT Team, COUNT(*), SUM(Points) FROM Games WHERE Small > 30000 GROUP BY Team"), TRows{});
  EXPECT_EQ(Select("SELECT COUNT(Points), SUM(Points), MIN(Small), AVG(Clock), AVG(Points) FROM Games "
                   "WHERE Small > 30000"),
            (TRows{{"0", "NULL", "NULL", "0", "0"}}));
  // A count is 0 also where the group's first row has no value and a later one has.
  EXPECT_EQ(Select("SELECT Team, COUNT(Points), COUNT(Money) FROM Games WHERE Team = 'Blue' GROUP BY Team"),
            (TRows{{"Blue", "2", "2"}}));
}

TEST_F(TGroupingTest, SumsAreHeldWiderThanTheirValues) {
  // 30000 + 30000 overflows a SMALLINT and 60000 + 60000 a WORD: both sum as INTEGER.
  EXPECT_EQ(Select("SELECT Team, SUM(Small), SUM(Units), RUNSUM(Small) FROM Games GROUP BY Team"),
            (TRows{{"NULL", "1", "5", "1"},
                   {"Blue", "-8", "6", "-7"},
                   {"Gold", "5", "4", "-2"},
                   {"Red", "60000", "120000", "59998"}}));
  EXPECT_EQ(Select("SELECT SUM(Small), SUM(Units) FROM Games"), (TRows{{"59998", "120015"}}));
}

TEST_F(TGroupingTest, ASumBeyondItsTypeIsAnErrorNotAWrappedValue) {
  CreateNumbers("Huge", 3, 1, int64_t{1} << 62, 0);
  for (const std::string text : {"SELECT SUM(Big) FROM Huge", "SELECT G, SUM(Big) FROM Huge GROUP BY G",
                                 "SELECT G, RUNSUM(Big) FROM Huge GROUP BY G"}) {
    SCOPED_TRACE(text);
    const TRaised raised = SelectError(text);
    EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
    EXPECT_EQ(raised.Message, "Sum exceeds the range of the aggregate's data type");
  }
  // BCD values sum as currency: beyond its range is the same error.
  CreateTable("Rich", {Field(1, "G", dtInteger), Field(2, "Money", dtBCD)});
  {
    TDataCursor cursor(Directory);
    cursor.SetTableName("Rich");
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize);
    const int32_t group = 1;
    const TBcd money = CurrToTBCD(StrToCurr("500000000000000"), 0);
    for (int32_t i = 0; i < 2; ++i) {
      cursor.InitRecord(buffer.data());
      cursor.PutField(1, buffer.data(), &group, false, false);
      cursor.PutField(2, buffer.data(), &money, false, false);
      cursor.AppendRecord(buffer.data(), false);
    }
    cursor.CloseCursor();
  }
  EXPECT_EQ(SelectError("SELECT G, SUM(Money) FROM Rich GROUP BY G").Message,
            "Sum exceeds the range of the aggregate's data type");
  EXPECT_EQ(Select("SELECT G, MAX(Money) FROM Rich GROUP BY G"), (TRows{{"1", "500000000000000"}}));
  // Below the limit the same values sum exactly.
  CreateNumbers("Large", 1, 1, (int64_t{1} << 62) + 3, 0);
  EXPECT_EQ(Select("SELECT G, SUM(Big), MAX(Big) FROM Large GROUP BY G"),
            (TRows{{"1", "4611686018427387907", "4611686018427387907"}}));
}

TEST_F(TGroupingTest, AveragesOfIntegersBcdAndTimes) {
  EXPECT_EQ(Select("SELECT Team, AVG(Small), AVG(Money), AVG(Clock) FROM Games GROUP BY Team"),
            (TRows{{"NULL", "1", "1", std::to_string(5 * Hour)},
                   // (3.34 + 0.01) / 2 = 1.675, kept to the column's two decimals.
                   {"Blue", "-2.66667", "1.68", std::to_string(2 * Hour)},
                   {"Gold", "5", "7", std::to_string(4 * Hour)},
                   {"Red", "30000", "1.88", std::to_string(22 * Hour + Hour / 2)}}));
  // 25 times late in the day sum beyond 32 bits; their average is the time itself.
  const int32_t late = 23 * Hour + 59 * 60 * 1000 + 59 * 1000;
  CreateNumbers("Late", 25, 1, 0, late);
  EXPECT_EQ(Select("SELECT AVG(Clock) FROM Late"), (TRows{{std::to_string(late)}}));
  EXPECT_EQ(Select("SELECT G, AVG(Clock), COUNT(*) FROM Late GROUP BY G"),
            (TRows{{"1", std::to_string(late), "25"}}));
}

TEST_F(TGroupingTest, AveragesOfSeveralGroupsEachTakeTheirOwnSums) {
  // Each group's average is taken after the next group has started: the sums must not mix.
  CreateTable("Shifts", {Field(1, "G", dtInteger), Field(2, "Clock", dtTime)});
  Insert("Shifts", {{1, Hour}, {1, 3 * Hour}, {2, 10 * Hour}, {3, 20 * Hour}, {3, 22 * Hour}, {3, 24 * Hour - 3}});
  EXPECT_EQ(Select("SELECT G, AVG(Clock), COUNT(G) FROM Shifts GROUP BY G HAVING COUNT(G) > 0"),
            (TRows{{"1", std::to_string(2 * Hour), "2"},
                   {"2", std::to_string(10 * Hour), "1"},
                   {"3", std::to_string(22 * Hour - 1), "3"}}));
}

TEST_F(TGroupingTest, GroupsSortedThroughRunFilesMergeAsInMemory) {
  // 3,000 rows in 50 groups of late times: each group's average, count and sum, the upper half of
  // the groups dropped by HAVING, whether the result is sorted in memory or through run files.
  CreateTable("Many", {Field(1, "G", dtInteger), Field(2, "Clock", dtTime)});
  std::vector<TRow> rows;
  for (int32_t i = 0; i < 3000; ++i) rows.push_back({(i * 7) % 50, 23 * Hour + (i % 60) * 1000});
  Insert("Many", rows);
  TRows expected;
  for (int32_t g = 0; g < 25; ++g) {
    int64_t sum = 0;
    int64_t clocks = 0;
    int32_t count = 0;
    for (int32_t i = 0; i < 3000; ++i) {
      if ((i * 7) % 50 != g) continue;
      sum += g;
      clocks += 23 * Hour + (i % 60) * 1000;
      ++count;
    }
    expected.push_back({std::to_string(g), std::to_string(count), std::to_string(sum),
                        std::to_string(static_cast<int32_t>(std::llround(static_cast<double>(clocks) / count)))});
  }
  for (const int32_t cache : {1 << 30, 16384}) {
    SCOPED_TRACE(cache);
    Session.MaxTableDataBufferSize = cache;
    EXPECT_EQ(Select("SELECT G, COUNT(G), SUM(G), AVG(Clock) FROM Many GROUP BY G HAVING SUM(G) < 1500"),
              expected);
  }
}

TEST_F(TGroupingTest, HavingFiltersGroupsByAggregatesAndGroupColumns) {
  const struct {
    std::string Text;
    TRows Rows;
  } cases[] = {
      // The aggregate's column is INTEGER in the clause as in the select list.
      {"SELECT Team, SUM(Points) FROM Games GROUP BY Team HAVING SUM(Points) > 10", {{"Red", "14"}}},
      {"SELECT Team, SUM(Points) FROM Games GROUP BY Team HAVING SUM(Points) <= 10", {{"NULL", "7"}, {"Blue", "-8"}}},
      {"SELECT Team, AVG(Points) FROM Games GROUP BY Team HAVING AVG(Points) < 0", {{"Blue", "-4"}}},
      {"SELECT Team, COUNT(Small) AS N FROM Games GROUP BY Team HAVING COUNT(Small) = 2", {{"Red", "2"}}},
      {"SELECT Team, COUNT(*) AS N FROM Games GROUP BY Team HAVING N > 1", {{"Blue", "3"}, {"Red", "2"}}},
      {"SELECT Team, MIN(Small) FROM Games GROUP BY Team HAVING Team = 'Gold' OR MIN(Small) < 0",
       {{"Blue", "-7"}, {"Gold", "5"}}},
      {"SELECT Team, SUM(Points), COUNT(Points) FROM Games GROUP BY Team HAVING SUM(Points) + COUNT(Points) > 8",
       {{"Red", "14", "2"}}},
      {"SELECT Team, SUM(Points) FROM Games GROUP BY Team HAVING SUM(Points) > 100", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Select(c.Text), c.Rows);
  }
}

TEST_F(TGroupingTest, HavingErrors) {
  const struct {
    std::string Text;
    std::string Message;
  } cases[] = {
      // An unknown column is named before the aggregate is looked for.
      {"SELECT Team, SUM(Points) FROM Games GROUP BY Team HAVING SUM(Nothing) > 1",
       "Invalid column name 'Nothing' or table correlation name '' specified in HAVING clause"},
      {"SELECT Team, SUM(Points) FROM Games GROUP BY Team HAVING SUM(Small) > 1",
       "Invalid column name 'Small' or table correlation name '' specified in HAVING clause"},
      {"SELECT Team, Small, SUM(Points) FROM Games GROUP BY Team, Small HAVING SUM(Small) > 1",
       "Expression in HAVING clause not found in source columns"},
      {"SELECT Team, SUM(Points) FROM Games GROUP BY Team HAVING SUM(Points)",
       "HAVING clause must be a boolean expression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TRaised raised = SelectError(c.Text);
    EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
    EXPECT_EQ(raised.Message, c.Message);
  }
}

TEST_F(TGroupingTest, TopKeepsWholeGroups) {
  EXPECT_EQ(Select("SELECT Team, COUNT(*) FROM Games GROUP BY Team TOP 2"),
            (TRows{{"NULL", "1"}, {"Blue", "3"}}));
  // Groups that HAVING drops do not count.
  EXPECT_EQ(Select("SELECT Team, COUNT(Small) FROM Games GROUP BY Team HAVING COUNT(Small) > 1 TOP 1"),
            (TRows{{"Blue", "3"}}));
  // With an ORDER BY of its own, TOP applies to the ordered groups.
  EXPECT_EQ(Select("SELECT Team, COUNT(*) FROM Games GROUP BY Team ORDER BY 2 DESC, 1 TOP 2"),
            (TRows{{"Blue", "3"}, {"Red", "2"}}));
  EXPECT_EQ(Select("SELECT Team, COUNT(*) FROM Games GROUP BY Team TOP 0"), TRows{});
}

TEST_F(TGroupingTest, ClausesResolveToResultColumns) {
  CreateTable("Notes", {Field(1, "Name", dtString, 10), Field(2, "Body", dtBlob)});
  const struct {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"SELECT Team FROM Games GROUP BY 2", "Invalid column number '2' specified in GROUP BY clause"},
      {"SELECT Team FROM Games GROUP BY Nothing",
       "Invalid column name 'Nothing' or table correlation name '' specified in GROUP BY clause"},
      {"SELECT Name, Body FROM Notes GROUP BY Body", "Invalid BLOB column 'Body' specified in GROUP BY clause"},
      {"SELECT Name, Body FROM Notes GROUP BY 1, 2", "Invalid BLOB column 'Body' specified in GROUP BY clause"},
      {"SELECT DISTINCT Name, Body FROM Notes", "Invalid BLOB column 'Body' specified in DISTINCT clause"},
      {"SELECT Name, Body FROM Notes ORDER BY 2", "Invalid column number '2' specified in ORDER BY clause"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TRaised raised = Raised([&] { Prepare(c.Text); });
    EXPECT_EQ(raised.Code, QORVEX_SQLPARSE);
    EXPECT_EQ(raised.Message, c.Message);
  }
  // By name or by number, a GROUP BY item names the same result column.
  EXPECT_EQ(Select("SELECT Team AS T, COUNT(*) FROM Games GROUP BY T"),
            Select("SELECT Team, COUNT(*) FROM Games GROUP BY 1"));
}

TEST_F(TGroupingTest, AGroupedStatementRunTwiceGivesTheSameGroups) {
  TQueryStatement& statement = Prepare(
      "SELECT Team, SUM(Points), AVG(Clock), RUNSUM(Small) FROM Games GROUP BY Team HAVING SUM(Points) > 0");
  const TRows first = Values(*Execute(statement));
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(Values(*Execute(statement)), first);
  EXPECT_EQ(statement.RowsAffected, 2);
}

}  // namespace
}  // namespace kestrova::sql_tests
