// The data module's small operations on a real pool folder: names and ids by SQL, the active
// flag, the pool players' filter, the pseudo-players and the teams check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/data_module_fixture.h"

namespace kestrova::app_tests {
namespace {

class DataModuleServices : public TDataModuleTest {
 protected:
  // Prompts shown during start-up are dropped, so a test that compares messages sees only those of
  // the calls it makes itself.
  void SetUp() override {
    TDataModuleTest::SetUp();
    Start();
    OpenTables();
    Prompter.Shown.clear();
  }

  // Sets the flag by SQL and so goes round SetActiveTourney, which lets a test flag several
  // tournaments at once.
  void SetStatus(int32_t id, const std::string& flag) {
    Exec("UPDATE Tourneys SET StatusFlag = '" + flag + "' WHERE Id = " + std::to_string(id));
  }

  // Walks the table through whatever filter is on, so the result is what a window would show. The
  // cursor is left at the end.
  std::vector<std::string> VisibleNames(TQORVEXTable& table) {
    std::vector<std::string> names;
    for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldByName("Name").AsString());
    return names;
  }
};

TEST_F(DataModuleServices, PlayerNameByIdFindsTheNameOrSaysItIsMissing) {
  const int32_t ann = AddPlayer(1, "Ann");
  // A player who exists with an empty name must give an empty string, so that he is not taken for
  // one who is missing.
  const int32_t unnamed = AddPlayer(1, "");
  struct TCase {
    int32_t Id;
    std::string Name;
  };
  for (const TCase& c : std::vector<TCase>{{ann, "Ann"}, {unnamed, ""}, {ann + 100, "NAME NOT FOUND"},
                                           {0, "NAME NOT FOUND"}, {-5, "NAME NOT FOUND"}}) {
    EXPECT_EQ(Module->PlayerNameById(c.Id), c.Name) << c.Id;
    // The shared query is closed after each lookup, found or not, and so is free for the next
    // user.
    EXPECT_FALSE(Module->qMisc3->Active());
  }
  // Closing keeps the SQL text, so it still shows the last id asked for. The negative id goes into
  // the statement like any other and simply matches no row.
  EXPECT_EQ(Module->qMisc3->SQL().Text(), "SELECT Name FROM Players WHERE Id = -5\r\n");
}

TEST_F(DataModuleServices, ActiveTourneyAnswersTheFirstFlaggedRowOrNone) {
  EXPECT_EQ(Module->ActiveTourneyName(), "NONE-ACTIVE");
  EXPECT_EQ(Module->ActiveTourneyId(), 0);
  const int32_t spring = AddTourney("Spring");
  const int32_t march = AddTourney("March");
  const int32_t april = AddTourney("April");
  // The tournaments now exist but none is flagged, which must give the same answer as an empty
  // table.
  EXPECT_EQ(Module->ActiveTourneyName(), "NONE-ACTIVE");

  Module->SetActiveTourney(march);
  EXPECT_EQ(Module->ActiveTourneyName(), "March");
  EXPECT_EQ(Module->ActiveTourneyId(), march);
  // Two rows flagged: both answers come from the first row of the result.
  SetStatus(april, "A");
  // Spring is flagged last but was added first. The answer "Spring" below therefore shows that the
  // row's place in the result decides, and not the time of flagging.
  SetStatus(spring, "A");
  const auto first = Select("SELECT Name, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'").at(0).at(0);
  EXPECT_EQ(Module->ActiveTourneyName(), first);
  const auto firstId = Select("SELECT Id, StatusFlag FROM Tourneys WHERE StatusFlag = 'A'").at(0).at(0);
  EXPECT_EQ(std::to_string(Module->ActiveTourneyId()), firstId);
  EXPECT_EQ(Module->ActiveTourneyName(), "Spring");

  Module->ClearActiveFlags();
  EXPECT_EQ(Module->ActiveTourneyName(), "NONE-ACTIVE");
  EXPECT_EQ(Module->ActiveTourneyId(), 0);
  // Clearing takes the flag off both rows, not just the first, and the next check shows that the
  // three tournaments themselves stay.
  EXPECT_EQ(Select("SELECT Id FROM Tourneys WHERE StatusFlag = 'A'").size(), 0u);
  EXPECT_EQ(Select("SELECT Id FROM Tourneys").size(), 3u);
  EXPECT_FALSE(Module->qMisc3->Active());
}

TEST_F(DataModuleServices, SavePlayInRegionShowsTheNewValueOnTheOpenRow) {
  // Spring starts with the same region as March, so a change that reached more than the open
  // tournament would show in the last check.
  AddTourney("Spring", {1, 1, 2, 3, 5, 7, 10}, true, 1);
  const int32_t march = AddTourney("March", {1, 1, 2, 3, 5, 7, 10}, true, 1);
  OpenTourney(march, true);
  ASSERT_EQ(Module->tblTourneys->FieldByName("PlayInRegion").AsInteger(), 1);
  Module->SavePlayInRegion(4);
  EXPECT_TRUE(Module->tblTourneys->Filtered());
  EXPECT_EQ(Module->tblTourneys->FieldByName("Name").AsString(), "March");
  // The value is read through the open table with no refresh by the test: SavePlayInRegion itself
  // has to bring the row up to date and keep the cursor on March.
  EXPECT_EQ(Module->tblTourneys->FieldByName("PlayInRegion").AsInteger(), 4);
  EXPECT_EQ(Select("SELECT Id, PlayInRegion FROM Tourneys ORDER BY Id"),
            (std::vector<std::vector<std::string>>{{"1", "1"}, {"2", "4"}}));
}

TEST_F(DataModuleServices, FilterPoolPlayersShowsTheTournamentsPoolPlayersOnly) {
  AddPlayer(1, "Ann");
  // This row shares the tournament with Ann and Cy and is kept out by its type flag alone, while
  // Bob is kept out by his tournament.
  AddPlayer(1, "** ACTUAL RESULTS **", "R");
  AddPlayer(2, "Bob");
  AddPlayer(1, "Cy");
  Module->CurrentTourneyId = 1;
  Module->FilterPoolPlayers();
  EXPECT_TRUE(Module->tblPlayers->Filtered());
  EXPECT_EQ(Module->tblPlayers->Filter(), "(TourneyId = 1) AND (TypeFlag = 'P')");
  EXPECT_EQ(VisibleNames(*Module->tblPlayers), (std::vector<std::string>{"Ann", "Cy"}));
  Module->CurrentTourneyId = 2;
  // The filter text holds the tournament's number itself, so it has to be built again after
  // CurrentTourneyId changes.
  Module->FilterPoolPlayers();
  EXPECT_EQ(VisibleNames(*Module->tblPlayers), (std::vector<std::string>{"Bob"}));
}

TEST_F(DataModuleServices, AddPseudoPlayersAddsTheResultsAndWhatIfPlayers) {
  Module->AddPseudoPlayers(7);
  EXPECT_TRUE(Prompter.Shown.empty());
  EXPECT_EQ(Select("SELECT Id, TourneyId, Name, TypeFlag FROM Players ORDER BY Id"),
            (std::vector<std::vector<std::string>>{{"1", "7", "** ACTUAL RESULTS **", "R"},
                                                   {"2", "7", "** WHAT IF **", "W"}}));
}

// The number is checked before anything is written: a refusal shows one message and adds neither
// of the two rows.
TEST_F(DataModuleServices, AddPseudoPlayersRefusesANegativeTournament) {
  Module->AddPseudoPlayers(-1);
  EXPECT_EQ(Prompter.Messages(),
            (std::vector<std::string>{"Critical error during the addition of a new tournament -- contact support!"}));
  EXPECT_TRUE(Select("SELECT Id FROM Players").empty());
  // 0 is no negative number: the rows are added.
  Module->AddPseudoPlayers(0);
  EXPECT_EQ(Select("SELECT Id FROM Players").size(), 2u);
}

TEST_F(DataModuleServices, LoadPseudoPlayerIdsFindsBothPlayers) {
  // Ann takes id 1 so that the pseudo-players' ids differ from their place within the tournament:
  // tournament 1 gets 2 and 3, tournament 2 gets 4 and 5.
  AddPlayer(1, "Ann");
  Module->AddPseudoPlayers(1);
  Module->AddPseudoPlayers(2);
  Module->LoadPseudoPlayerIds(2);
  EXPECT_TRUE(Prompter.Shown.empty());
  EXPECT_EQ(Module->ResultsPlayerId, 4);
  EXPECT_EQ(Module->WhatIfPlayerId, 5);
  // Going back to tournament 1 shows that both ids are replaced on each call and not kept from the
  // first.
  Module->LoadPseudoPlayerIds(1);
  EXPECT_EQ(Module->ResultsPlayerId, 2);
  EXPECT_EQ(Module->WhatIfPlayerId, 3);
}

// A tournament without its pseudo-players must not keep the previous tournament's ids: a results
// bracket saved then would land under another tournament's player.
TEST_F(DataModuleServices, LoadPseudoPlayerIdsWithoutAPlayerLeavesNoOtherTournamentsId) {
  Module->AddPseudoPlayers(1);
  // Tournament 2 gets only its results player, with id 3, so one lookup succeeds and the other
  // fails in the same call.
  AddPlayer(2, "** ACTUAL RESULTS **", "R");
  Module->LoadPseudoPlayerIds(1);
  ASSERT_EQ(Module->ResultsPlayerId, 1);
  ASSERT_EQ(Module->WhatIfPlayerId, 2);

  Module->LoadPseudoPlayerIds(2);
  EXPECT_EQ(Module->ResultsPlayerId, 3);
  // Falls back to 0 and not to 2, the value loaded for tournament 1 just before.
  EXPECT_EQ(Module->WhatIfPlayerId, 0);
  EXPECT_EQ(Prompter.Messages(),
            (std::vector<std::string>{"Problem encountered setting WHAT IF record -- exit and contact support"}));

  Prompter.Shown.clear();
  // With neither player present both messages appear, in this order, so a failed first lookup does
  // not stop the second.
  Module->LoadPseudoPlayerIds(3);
  EXPECT_EQ(Module->ResultsPlayerId, 0);
  EXPECT_EQ(Module->WhatIfPlayerId, 0);
  EXPECT_EQ(Prompter.Messages(),
            (std::vector<std::string>{"Problem encountered setting RESULTS record -- exit and contact support",
                                      "Problem encountered setting WHAT IF record -- exit and contact support"}));
}

TEST_F(DataModuleServices, TeamsAreSetUpOnceTheFirstTeamHasAName) {
  TQORVEXTable& teams = *Module->tblTeams;
  auto addTeams = [&](int32_t tourneyId, const std::string& team1, const std::string& team2) {
    teams.SetFiltered(false);
    teams.Append();
    teams.FieldByName("TourneyId").SetAsInteger(tourneyId);
    // An empty first name leaves the field unset, so tournament 1 covers a row whose Team1Name was
    // never given a value.
    if (!team1.empty()) teams.FieldByName("Team1Name").SetAsString(team1);
    teams.FieldByName("Team2Name").SetAsString(team2);
    teams.Post();
  };
  // Only the first team's name decides: tournament 1 has a second team and still does not count as
  // set up, while tournament 2 does with its first team alone.
  addTeams(1, "", "Second");
  addTeams(2, "Duke", "");
  addTeams(3, " ", "");
  struct TCase {
    int32_t TourneyId;
    bool SetUp;
  };
  // 4 has no Teams row; a name of blanks is stored empty.
  for (const TCase& c : std::vector<TCase>{{1, false}, {2, true}, {3, false}, {4, false}}) {
    Module->CurrentTourneyId = c.TourneyId;
    EXPECT_EQ(Module->TeamsAreSetUp(), c.SetUp) << c.TourneyId;
    // The filter stays on the tournament's row for the windows that read it next.
    EXPECT_TRUE(teams.Filtered());
    EXPECT_EQ(teams.Filter(), "TourneyId = " + std::to_string(c.TourneyId));
  }
  Module->CurrentTourneyId = 2;
  // After the tournaments that failed the check, a successful call must again stand on its own
  // row, so that the caller can read the team fields directly.
  ASSERT_TRUE(Module->TeamsAreSetUp());
  EXPECT_EQ(teams.FieldByName("Team1Name").AsString(), "Duke");
}

TEST_F(DataModuleServices, ConfigurePlayInFollowsTheOpenTournament) {
  const int32_t third = AddTourney("Third", {1, 1, 2, 3, 5, 7, 10}, true, 3);
  const int32_t none = AddTourney("None", {1, 1, 2, 3, 5, 7, 10}, false, 2);
  OpenTourney(third, true);
  EXPECT_EQ(Module->TeamCount, 66);
  // Region 3's first game is 8 * (3 - 1) + 1 = 17, and its second slot is team 2 * 17 = 34, which
  // gives the two labels below.
  EXPECT_EQ(Module->NextGame[0], 17);
  EXPECT_EQ(Module->PlayInSlotLabel, "TeamText34");
  EXPECT_EQ(Module->PlayInRegionText, "3");
  EXPECT_EQ(Module->PlayInGameLabel, "g17");
  // Without the play-in game the region and game labels keep their values.
  OpenTourney(none, false);
  // The count of teams stays at 66 with or without the play-in game, so it cannot be used to tell
  // whether the game is on; NextGame[0] is -1 when it is off.
  EXPECT_EQ(Module->TeamCount, 66);
  EXPECT_EQ(Module->NextGame[0], -1);
  EXPECT_EQ(Module->PlayInSlotLabel, "ZZZ");
  // This tournament's own region is 2, yet the text still says 3 from the one opened before. Code
  // that uses the region or game label must first know that the play-in game is on.
  EXPECT_EQ(Module->PlayInRegionText, "3");
  EXPECT_EQ(Module->PlayInGameLabel, "g17");
}

}  // namespace
}  // namespace kestrova::app_tests
