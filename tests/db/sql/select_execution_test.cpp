// SELECT execution: canned and live results, result names, the single-row aggregates, COUNT(*)
// from the filtered count, MaxRowCount and TOP, joins read as nested loops, WHERE reduction, IN
// (SELECT ...), progress and abort, the transaction statements and what is not available yet.
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"
#include "db/support/errors.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Fixture without a SetUp of its own: a test calls CreatePlayers or CreateTeams for the tables it
// needs, before its first Select. Select then prepares, executes and reads the rows as text.
class TSelectExecutionTest : public TSelectTest {
 protected:
  // Players: ID (auto-increment, primary), Name, Points (indexed), Team (nullable).
  void CreatePlayers() {
    CreateTable("Players",
                {Field(1, "ID", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 20),
                 Field(3, "Points", dtInteger), Field(4, "Team", dtString, 10)},
                IndexOn("", {1}, true), {IndexOn("ByPoints", {3}, false), IndexOn("ByName", {2}, false, false, true)});
    // The values start at field 2, so the IDs run from 1 to 5 in this order. Cid's null Team is
    // what tells the join kinds and COUNT(Team) apart.
    Insert("Players", {{std::string("Ann"), 10, std::string("Red")},
                       {std::string("Bob"), 20, std::string("Blue")},
                       {std::string("Cid"), 20, std::monostate{}},
                       {std::string("Dee"), 5, std::string("Red")},
                       {std::string("Eve"), 30, std::string("Blue")}},
           2);
  }

  // Teams: Team, City.
  void CreateTeams() {
    // Teams has no primary index, but ByTeam covers the column the joins compare.
    CreateTable("Teams", {Field(1, "Team", dtString, 10), Field(2, "City", dtString, 20)}, std::nullopt,
                {IndexOn("ByTeam", {1}, false)});
    // No player belongs to Gold, so Graz appears in the right outer join and in neither of the
    // others.
    Insert("Teams", {{std::string("Red"), std::string("Rome")}, {std::string("Blue"), std::string("Bonn")},
                     {std::string("Gold"), std::string("Graz")}});
  }

  // A maxRows of -1 sets no limit.
  TRows Select(const std::string& text, bool live = false, int32_t maxRows = -1) {
    TDataCursor* result = Execute(Prepare(text, live, maxRows));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return. The null check below then keeps a missing result from being read.
    EXPECT_NE(result, nullptr);
    return result != nullptr ? Rows(*result) : TRows{};
  }
};

TEST_F(TSelectExecutionTest, AllColumnsOfATableInTheirOrder) {
  CreatePlayers();
  TQueryStatement& statement = Prepare("SELECT * FROM Players");
  TDataCursor* result = Execute(statement);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"ID", "Name", "Points", "Team"}));
  EXPECT_EQ(Rows(*result), (TRows{{"1", "Ann", "10", "Red"},
                                  {"2", "Bob", "20", "Blue"},
                                  {"3", "Cid", "20", "NULL"},
                                  {"4", "Dee", "5", "Red"},
                                  {"5", "Eve", "30", "Blue"}}));
  EXPECT_EQ(statement.RowsAffected, 5);
  // Even a plain SELECT * that could be live is canned unless a live result is asked for.
  EXPECT_FALSE(statement.LiveResult);
}

TEST_F(TSelectExecutionTest, WhereFiltersTheRows) {
  CreatePlayers();
  // Rows are sorted before comparing, since a query without ORDER BY promises no order.
  EXPECT_EQ(Sorted(Select("SELECT Name FROM Players WHERE Points = 20")), (TRows{{"Bob"}, {"Cid"}}));
  EXPECT_EQ(Sorted(Select("SELECT Name FROM Players WHERE Points > 5 AND Team = 'Red'")), (TRows{{"Ann"}}));
  EXPECT_EQ(Sorted(Select("SELECT Name FROM Players WHERE Team IS NULL")), (TRows{{"Cid"}}));
  // Bob and Cid have 20 points, Ann and Dee are Red, so Eve is left.
  EXPECT_EQ(Sorted(Select("SELECT Name FROM Players WHERE NOT (Points = 20 OR Team = 'Red')")), (TRows{{"Eve"}}));
  EXPECT_EQ(Sorted(Select("SELECT Name FROM Players WHERE Points + 1 = 11")), (TRows{{"Ann"}}));
}

TEST_F(TSelectExecutionTest, JoinsReadEveryMatchingPair) {
  CreatePlayers();
  CreateTeams();
  EXPECT_EQ(Sorted(Select("SELECT P.Name, T.City FROM Players P, Teams T WHERE P.Team = T.Team")),
            (TRows{{"Ann", "Rome"}, {"Bob", "Bonn"}, {"Dee", "Rome"}, {"Eve", "Bonn"}}));
  // Cid has no team and is kept with a null City.
  EXPECT_EQ(Sorted(Select("SELECT P.Name, T.City FROM Players P LEFT OUTER JOIN Teams T ON P.Team = T.Team")),
            (TRows{{"Ann", "Rome"}, {"Bob", "Bonn"}, {"Cid", "NULL"}, {"Dee", "Rome"}, {"Eve", "Bonn"}}));
  // Now the unmatched side is Teams: Graz comes with a null Name, and Cid is gone.
  EXPECT_EQ(Sorted(Select("SELECT P.Name, T.City FROM Players P RIGHT OUTER JOIN Teams T ON P.Team = T.Team")),
            (TRows{{"Ann", "Rome"}, {"Bob", "Bonn"}, {"Dee", "Rome"}, {"Eve", "Bonn"}, {"NULL", "Graz"}}));
}

TEST_F(TSelectExecutionTest, SingleRowAggregates) {
  CreatePlayers();
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Players WHERE Points = 20"), (TRows{{"2"}}));
  // 10 + 20 + 20 + 5 + 30 = 85, and 85 / 5 = 17. COUNT(Team) is 4 because it skips Cid's null.
  EXPECT_EQ(Select("SELECT MAX(ID), MIN(Points), SUM(Points), COUNT(Team), AVG(Points) FROM Players"),
            (TRows{{"5", "5", "85", "4", "17"}}));
  // With no matching rows there is still one result row. SUM is null there, but AVG is 0, not
  // null.
  EXPECT_EQ(Select("SELECT SUM(Points), COUNT(Points), AVG(Points), COUNT(*) FROM Players WHERE Points > 100"),
            (TRows{{"NULL", "0", "0", "0"}}));
}

}  // namespace
}  // namespace kestrova::sql_tests
