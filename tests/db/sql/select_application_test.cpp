// The SELECT statements the pool application runs, on small copies of its tables Tourneys,
// Players and Picks2 with their columns, canned and live.
#include <string>
#include <vector>

#include "db/sql/select_test_support.h"

namespace kestrova::sql_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Each test gets its own small database: SetUp creates and fills the three tables, then the tests
// run the application's SELECT texts through Select or First. Both prepare with GetParam, so the
// same expectations are checked for a canned and for a live result. The expected Ids are literals
// that follow from the order in which the rows are inserted, so a row added anywhere but at the
// end of a table shifts them.
class TApplicationSelectTest : public TSelectTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TSelectTest::SetUp();
    CreateTourneys();
    CreatePlayers();
    CreatePicks();
  }

  void CreateTourneys() {
    // Field numbers are given by hand up to 3; from here on size + 1 continues them, so a column
    // added in the middle renumbers those after it. The total is 3 + 7 + 2 + 9 = 21 columns, which
    // the standings test counts.
    std::vector<TFieldDefinition> fields{Field(1, "Id", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 50),
                                         Field(3, "StatusFlag", dtString, 1)};
    for (int round = 0; round <= 6; ++round) {
      fields.push_back(Field(static_cast<uint16_t>(fields.size() + 1), "r" + std::to_string(round) + "p", dtInteger));
    }
    for (const char* name : {"NarrowRptFlag", "PlayInFlag"}) {
      fields.push_back(Field(static_cast<uint16_t>(fields.size() + 1), name, dtString, 1));
    }
    for (const std::string name : {"PlayInRegion", "BonusMode", "Bonus1Enabled", "Bonus2Enabled", "Bonus3Enabled",
                                   "Bonus4Enabled", "Bonus5Enabled", "Bonus6Enabled", "BonusFlatPoints"}) {
      fields.push_back(Field(static_cast<uint16_t>(fields.size() + 1), name, dtInteger));
    }
    // Created in capitals but queried as Tourneys, so the tests also rely on table names matching
    // without regard to case.
    CreateTable("TOURNEYS", fields, IndexOn("", {1}, true));
    Insert("TOURNEYS", {TourneyRow("2025 Pool", " "), TourneyRow("2026 Pool", "A")}, 2);
  }

  // The values for fields 2 to 21 in column order; Id is absent because it is auto-increment. A
  // column added to CreateTourneys needs its value at the same place here.
  static TRow TourneyRow(const std::string& name, const std::string& status) {
    TRow row{name, status};
    // r0p to r6p double from round to round: 1, 2, 4, up to 64 for r6p.
    for (int round = 0; round <= 6; ++round) row.emplace_back(1 << round);
    row.emplace_back(std::string("N"));
    row.emplace_back(std::string("Y"));
    // PlayInRegion gets 3, the eight bonus columns 0.
    for (int i = 0; i < 9; ++i) row.emplace_back(i == 0 ? 3 : 0);
    return row;
  }

  void CreatePlayers() {
    CreateTable("PLAYERS",
                {Field(1, "Id", dtInteger, 0, sbAutoInc), Field(2, "Name", dtString, 30),
                 Field(3, "StatusFlag", dtString, 1), Field(4, "TourneyId", dtInteger), Field(5, "TypeFlag", dtString, 1)},
                IndexOn("", {1}, true), {IndexOn("ByTourney", {4}, false)});
    const std::monostate none;
    // Inserted in Id order: 1 to 3 belong to tournament 1, 4 to 7 to tournament 2. So Id 4 is
    // tournament 2's R row, 5 its W row, 6 Ann and 7 Bob.
    Insert("PLAYERS", {{std::string("** ACTUAL RESULTS **"), none, 1, std::string("R")},
                       {std::string("** WHAT IF **"), none, 1, std::string("W")},
                       {std::string("Old Timer"), none, 1, std::string("P")},
                       {std::string("** ACTUAL RESULTS **"), none, 2, std::string("R")},
                       {std::string("** WHAT IF **"), none, 2, std::string("W")},
                       {std::string("Ann"), none, 2, std::string("P")},
                       {std::string("Bob"), none, 2, std::string("P")}},
           2);
  }

  void CreatePicks() {
    std::vector<TFieldDefinition> fields{Field(1, "Id", dtInteger, 0, sbAutoInc), Field(2, "TourneyId", dtInteger),
                                         Field(3, "PlayerId", dtInteger), Field(4, "StatusFlag", dtInteger),
                                         Field(5, "TiePoints", dtInteger), Field(6, "TieFlag", dtInteger)};
    // g0 to g63 are fields 7 to 70 and PlayerType is field 71, so in a SELECT * row game n stands
    // at index 6 + n.
    for (int game = 0; game <= 63; ++game) {
      fields.push_back(Field(static_cast<uint16_t>(fields.size() + 1), "g" + std::to_string(game), dtInteger));
    }
    fields.push_back(Field(static_cast<uint16_t>(fields.size() + 1), "PlayerType", dtString, 1));
    CreateTable("Picks2", fields, IndexOn("", {1}, true), {IndexOn("ByTourneyPlayer", {2, 3}, false)});
    std::vector<TRow> rows;
    // One row for each player, in player order, so that a pick row's Id equals its PlayerId.
    for (const auto& [tourney, player, type] : std::vector<std::tuple<int, int, std::string>>{
             {1, 1, "R"}, {1, 2, "W"}, {1, 3, "P"}, {2, 4, "R"}, {2, 5, "W"}, {2, 6, "P"}, {2, 7, "P"}}) {
      TRow row{tourney, player, std::monostate{}, 100 + player, std::monostate{}};
      // g0 is -1; the others fall in 1 to 64 and differ by player: g1 of player 4 is 4 % 64 + 1 =
      // 5.
      for (int game = 0; game <= 63; ++game) row.emplace_back(game == 0 ? -1 : (game * player) % 64 + 1);
      row.emplace_back(type);
      rows.push_back(row);
    }
    Insert("Picks2", rows, 2);
  }

  TRows Select(const std::string& text) {
    TQueryStatement& statement = Prepare(text, GetParam());
    TDataCursor* result = Execute(statement);
    EXPECT_NE(result, nullptr);
    // The failed expectation above does not stop the test, so a missing result becomes an empty
    // row set here.
    return result != nullptr ? Rows(*result) : TRows{};
  }

  // The first row's value of the named column, as the application reads it.
  std::string First(const std::string& text, const std::string& column, const std::string& none) {
    TQueryStatement& statement = Prepare(text, GetParam());
    TDataCursor* result = Execute(statement);
    const std::vector<std::string> names = Names(*result);
    const TRows rows = Rows(*result);
    const auto at = std::find(names.begin(), names.end(), column);
    EXPECT_NE(at, names.end()) << column;
    // No row is an ordinary outcome that yields the caller's default; an unknown column yields it
    // too, but has already failed the test.
    if (rows.empty() || at == names.end()) return none;
    return rows.front()[static_cast<std::size_t>(at - names.begin())];
  }
};

TEST_P(TApplicationSelectTest, ServiceOperationsFindTheirRows) {
  EXPECT_EQ(First("SELECT Name FROM Players WHERE Id = 6", "Name", "NAME NOT FOUND"), "Ann");
  EXPECT_EQ(First("SELECT Name FROM Players WHERE Id = 60", "Name", "NAME NOT FOUND"), "NAME NOT FOUND");
  EXPECT_EQ(First("SELECT Name, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'", "Name", "NONE-ACTIVE"), "2026 Pool");
  EXPECT_EQ(First("SELECT Id, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'", "Id", "0"), "2");
  EXPECT_EQ(First("SELECT Id FROM Players WHERE TourneyId = 2 AND TypeFlag = 'R'", "Id", "none"), "4");
  EXPECT_EQ(First("SELECT Id FROM Players WHERE TourneyId = 2 AND TypeFlag = 'W'", "Id", "none"), "5");
  // There is no tournament 3, so the default comes back.
  EXPECT_EQ(First("SELECT Id FROM Players WHERE TourneyId = 3 AND TypeFlag = 'W'", "Id", "none"), "none");
  EXPECT_EQ(Select("SELECT Id FROM Tourneys"), (TRows{{"1"}, {"2"}}));
  EXPECT_EQ(Select("SELECT Id FROM Picks2 WHERE TourneyId = 2 AND PlayerId = 7"), (TRows{{"7"}}));
}

TEST_P(TApplicationSelectTest, StandingsReadTheTournamentAndItsPicks) {
  TRows tourney = Select("SELECT * FROM Tourneys WHERE Id = 2");
  // Fatal, unlike the checks below, because they index into the first row.
  ASSERT_EQ(tourney.size(), 1u);
  EXPECT_EQ(tourney[0].size(), 21u);
  EXPECT_EQ(tourney[0][1], "2026 Pool");
  EXPECT_EQ(tourney[0][9], "64");  // r6p
  const TRows results = Select("SELECT * FROM Picks2 WHERE TourneyId = 2 AND PlayerType = 'R'");
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].size(), 71u);
  EXPECT_EQ(results[0][6], "-1");  // g0
  EXPECT_EQ(results[0][7], "5");   // g1 of player 4
  EXPECT_EQ(results[0][70], "R");
  const TRows players = Select("SELECT * FROM Picks2 WHERE TourneyId = 2 AND PlayerType = 'P'");
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[0][2], "6");
  EXPECT_EQ(players[1][2], "7");
  EXPECT_EQ(Select("SELECT * FROM Picks2 WHERE TourneyId = 2 AND PlayerType = 'W'").size(), 1u);
}

TEST_P(TApplicationSelectTest, ANewTournamentsIdIsTheLargestPlusOne) {
  TQueryStatement& statement = Prepare("SELECT MAX(Id) MaxId FROM Tourneys", GetParam());
  TDataCursor* result = Execute(statement);
  ASSERT_NE(result, nullptr);
  // Holds in the live run as well: an aggregate gives a canned result even when a live one is
  // requested.
  EXPECT_FALSE(statement.LiveResult);
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"MaxId"}));
  // The statement gives only the largest Id; the plus one is not part of the SQL.
  EXPECT_EQ(Rows(*result), (TRows{{"2"}}));
}

// Bool() supplies false and true, so each test runs twice, with the mode as its name's suffix.
INSTANTIATE_TEST_SUITE_P(LiveAndCanned, TApplicationSelectTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Live" : "Canned"; });

}  // namespace
}  // namespace kestrova::sql_tests
