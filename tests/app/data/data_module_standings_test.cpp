// The standings of a pool on a real pool folder: rows per pool player in the order of the chosen
// index, equal totals, a missing or doubled results row, what-if results with the eliminated
// teams of the actual results, and whole random pools against the pool's scoring and a plain
// model of the order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "app/data/data_module_fixture.h"
#include "app/peer_program.h"
#include "app/pool/bracket_scorer.h"

namespace kestrova::app_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

class DataModuleStandings : public TDataModuleTest {
 protected:
  void SetUp() override {
    TDataModuleTest::SetUp();
    Start();
    OpenTables();
  }

  // A tournament with its pseudo-players, opened.
  int32_t NewTourney(const std::array<int32_t, 7>& points = {4, 1, 2, 3, 5, 7, 10}, bool playIn = false) {
    const int32_t id = AddTourney("Pool", points, playIn, 1);
    Module->AddPseudoPlayers(id);
    OpenTourney(id, playIn);
    return id;
  }

  // Orders the standings as the standings window does.
  void SortByPotential(bool byPotential) {
    TrvxMemTable& table = *Module->memStandings;
    table.Close();
    table.SetIndexFieldNames(byPotential ? "Potential" : "PointsTot");
    table.SetIndexName(byPotential ? "IndexPotentialDesc" : "IndexPointsDesc");
  }

  // The standings rows: name, total, possible.
  TRows Standings() {
    TRows rows;
    TrvxMemTable& table = *Module->memStandings;
    for (table.First(); !table.Eof(); table.Next()) {
      rows.push_back({table.FieldByName("PlayerName").AsString(), table.FieldByName("PointsTot").AsString(),
                      table.FieldByName("Potential").AsString()});
    }
    return rows;
  }

  // Picks of a bracket with a range of games replaced.
  static TPicks With(TPicks picks, int first, int last, int32_t (*pick)(int game)) {
    for (int game = first; game <= last; ++game) picks[game] = pick(game);
    return picks;
  }
  static int32_t Undecided(int) { return 0; }
  static int32_t EvenSlotWins(int game) { return 2 * game; }
};

TEST_F(DataModuleStandings, AWholeCorrectBracketEarnsEveryPoint) {
  const int32_t tourney = NewTourney();
  AddPicks(tourney, Module->ResultsPlayerId, "R", FirstFeederWins());
  AddPicks(tourney, AddPlayer(tourney, "Ann"), "P", FirstFeederWins());
  ASSERT_TRUE(Module->ComputeStandings(false));
  EXPECT_EQ(Standings(), (TRows{{"Ann", "132", "132"}}));
  TrvxMemTable& table = *Module->memStandings;
  table.First();
  const std::vector<std::string> points{"", "32", "32", "24", "20", "14", "10"};
  for (int round = 0; round <= 6; ++round)
    EXPECT_EQ(table.FieldByName("Points" + std::to_string(round)).AsString(), points[round]) << round;
  // Without the play-in game Points0 stays empty; Bonus0 is never set.
  EXPECT_TRUE(table.FieldByName("Points0").IsNull());
  EXPECT_TRUE(table.FieldByName("Bonus0").IsNull());
  EXPECT_EQ(table.FieldByName("BonusTot").AsInteger(), 0);
  EXPECT_FALSE(Module->qMisc1->Active());
  EXPECT_FALSE(Module->qMisc2->Active());
  EXPECT_FALSE(Module->qMisc3->Active());
}

// Round 1 decided, the odd slots winning. Ann picked everything so; Bob only round 1; Cy round 1
// right for the first half; Dan round 1 all wrong but his later picks are the winners.
TEST_F(DataModuleStandings, ASmallPoolInBothOrders) {
  const int32_t tourney = NewTourney();
  const TPicks results = With(FirstFeederWins(), 33, 63, Undecided);
  AddPicks(tourney, Module->ResultsPlayerId, "R", results);
  AddPicks(tourney, Module->WhatIfPlayerId, "W", FirstFeederWins());
  AddPicks(tourney, AddPlayer(tourney, "Ann"), "P", FirstFeederWins());
  AddPicks(tourney, AddPlayer(tourney, "Bob"), "P", With(FirstFeederWins(), 33, 63, Undecided));
  AddPicks(tourney, AddPlayer(tourney, "Cy"), "P", With(FirstFeederWins(), 17, 32, EvenSlotWins));
  AddPicks(tourney, AddPlayer(tourney, "Dan"), "P", With(FirstFeederWins(), 1, 32, EvenSlotWins));

  ASSERT_TRUE(Module->ComputeStandings(false));
  // Ann and Bob share 32: the one computed later comes first. A game without a pick can never
  // score, so Bob can reach no more than he has.
  EXPECT_EQ(Standings(), (TRows{{"Bob", "32", "32"}, {"Ann", "32", "132"}, {"Cy", "16", "116"}, {"Dan", "0", "100"}}));
  // The results' losers of round 1 are out.
  EXPECT_TRUE(Module->BadTeamsBuilt);
  std::vector<int32_t> bad;
  TrvxMemTable& badTeams = *Module->memBadTeams;
  for (badTeams.First(); !badTeams.Eof(); badTeams.Next()) bad.push_back(badTeams.FieldByName("TeamNumber").AsInteger());
  ASSERT_EQ(bad.size(), 32u);
  EXPECT_EQ(bad.front(), 2);
  EXPECT_EQ(bad.back(), 64);

  SortByPotential(true);
  ASSERT_TRUE(Module->ComputeStandings(false));
  EXPECT_EQ(Standings(), (TRows{{"Ann", "32", "132"}, {"Cy", "16", "116"}, {"Dan", "0", "100"}, {"Bob", "32", "32"}}));
  // The order chosen last stays in force for the next computation.
  ASSERT_TRUE(Module->ComputeStandings(false));
  EXPECT_EQ(Standings().front().front(), "Ann");
  SortByPotential(false);
  ASSERT_TRUE(Module->ComputeStandings(false));
  EXPECT_EQ(Standings().front().front(), "Bob");
}

TEST_F(DataModuleStandings, EqualTotalsListThePlayerComputedLaterFirst) {
  const int32_t tourney = NewTourney();
  AddPicks(tourney, Module->ResultsPlayerId, "R", FirstFeederWins());
  for (const char* name : {"Ann", "Bob", "Cy", "Dan"}) AddPicks(tourney, AddPlayer(tourney, name), "P", TPicks{});
  AddPicks(tourney, AddPlayer(tourney, "Eve"), "P", FirstFeederWins());
  ASSERT_TRUE(Module->ComputeStandings(false));
  EXPECT_EQ(Standings(),
            (TRows{{"Eve", "132", "132"}, {"Dan", "0", "0"}, {"Cy", "0", "0"}, {"Bob", "0", "0"}, {"Ann", "0", "0"}}));
}

TEST_F(DataModuleStandings, WithoutExactlyOneResultsRowTheStandingsAreEmpty) {
  const int32_t tourney = NewTourney();
  AddPicks(tourney, AddPlayer(tourney, "Ann"), "P", FirstFeederWins());
  AddPicks(tourney, Module->WhatIfPlayerId, "W", FirstFeederWins());
  ASSERT_TRUE(Module->ComputeStandings(true));
  ASSERT_EQ(Standings().size(), 1u);

  // No "R" row: the earlier rows are gone and nothing is computed.
  EXPECT_FALSE(Module->ComputeStandings(false));
  EXPECT_TRUE(Module->memStandings->Active());
  EXPECT_TRUE(Standings().empty());
  EXPECT_FALSE(Module->qMisc1->Active());

  AddPicks(tourney, Module->ResultsPlayerId, "R", FirstFeederWins());
  ASSERT_TRUE(Module->ComputeStandings(false));
  EXPECT_EQ(Standings().size(), 1u);
  // A second "R" row: the same.
  AddPicks(tourney, Module->ResultsPlayerId, "R", FirstFeederWins());
  EXPECT_FALSE(Module->ComputeStandings(false));
  EXPECT_TRUE(Standings().empty());
  EXPECT_FALSE(Module->qMisc1->Active());
}

TEST_F(DataModuleStandings, WithoutTheTournamentRowTheStandingsStayAsTheyWere) {
  const int32_t tourney = NewTourney();
  AddPicks(tourney, Module->ResultsPlayerId, "R", FirstFeederWins());
  AddPicks(tourney, AddPlayer(tourney, "Ann"), "P", FirstFeederWins());
  ASSERT_TRUE(Module->ComputeStandings(false));
  Module->CurrentTourneyId = tourney + 1;
  EXPECT_FALSE(Module->ComputeStandings(false));
  EXPECT_EQ(Standings(), (TRows{{"Ann", "132", "132"}}));
  EXPECT_FALSE(Module->qMisc3->Active());
}

TEST_F(DataModuleStandings, PlayerNamesAreThoseOfTheLookup) {
  const int32_t tourney = NewTourney();
  const int32_t other = AddTourney("Other");
  AddPicks(tourney, Module->ResultsPlayerId, "R", FirstFeederWins());
  AddPicks(tourney, AddPlayer(tourney, "Ann"), "P", FirstFeederWins());
  // A bracket of a removed player, one of another tournament's player, and one of a player
  // without a name.
  AddPicks(tourney, 999, "P", TPicks{});
  AddPicks(tourney, AddPlayer(other, "Stranger"), "P", TPicks{});
  AddPicks(tourney, AddPlayer(tourney, ""), "P", TPicks{});
  ASSERT_TRUE(Module->ComputeStandings(false));
  std::vector<std::string> names;
  for (const auto& row : Standings()) names.push_back(row[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "", "Stranger", "NAME NOT FOUND"}));
  TrvxMemTable& table = *Module->memStandings;
  table.Last();
  EXPECT_EQ(table.FieldByName("PlayerId").AsInteger(), 999);
}

TEST_F(DataModuleStandings, ThePlayInGameEarnsItsPointsWhenTheTournamentHasIt) {
  const int32_t tourney = NewTourney({4, 1, 2, 3, 5, 7, 10}, true);
  TPicks results = FirstFeederWins();
  results[0] = 65;
  AddPicks(tourney, Module->ResultsPlayerId, "R", results);
  AddPicks(tourney, AddPlayer(tourney, "Ann"), "P", results);
  TPicks wrong = results;
  wrong[0] = 66;
  AddPicks(tourney, AddPlayer(tourney, "Bob"), "P", wrong);
  ASSERT_TRUE(Module->ComputeStandings(false));
  EXPECT_EQ(Standings(), (TRows{{"Ann", "136", "136"}, {"Bob", "132", "132"}}));
  TrvxMemTable& table = *Module->memStandings;
  table.First();
  EXPECT_EQ(table.FieldByName("Points0").AsString(), "4");
  table.Next();
  EXPECT_EQ(table.FieldByName("Points0").AsString(), "0");
}

TEST_F(DataModuleStandings, TheUpsetBonusCountsInPointsAndPossiblePoints) {
  const int32_t tourney = NewTourney({0, 1, 2, 3, 5, 7, 10});
  Exec("UPDATE Tourneys SET BonusMode = 2, Bonus1Enabled = 1 WHERE Id = " + std::to_string(tourney));
  TPicks results{};
  results[0] = -1;
  results[3] = 6;  // the 12 seed beats the 5 seed
  AddPicks(tourney, Module->ResultsPlayerId, "R", results);
  TPicks picks{};
  picks[3] = 6;
  AddPicks(tourney, AddPlayer(tourney, "Ann"), "P", picks);
  ASSERT_TRUE(Module->ComputeStandings(false));
  TrvxMemTable& table = *Module->memStandings;
  table.First();
  EXPECT_EQ(table.FieldByName("Points1").AsInteger(), 8);
  EXPECT_EQ(table.FieldByName("Bonus1").AsInteger(), 7);
  EXPECT_EQ(table.FieldByName("BonusTot").AsInteger(), 7);
  EXPECT_EQ(table.FieldByName("PointsTot").AsInteger(), 8);
  // The possible total holds the bonus already earned: never below the points.
  EXPECT_EQ(table.FieldByName("Potential").AsInteger(), 8);
}

// What-if results are scored for every player, while what can still happen comes from the actual
// results: there the even slots won round 1, so the odd slots every later pick names are out.
TEST_F(DataModuleStandings, WhatIfScoresAgainstTheWhatIfRowWithTheActuallyEliminatedTeams) {
  const int32_t tourney = NewTourney();
  AddPicks(tourney, Module->ResultsPlayerId, "R", With(With(TPicks{}, 1, 32, EvenSlotWins), 0, 0, [](int) {
             return -1;
           }));
  AddPicks(tourney, Module->WhatIfPlayerId, "W", With(FirstFeederWins(), 49, 63, Undecided));
  AddPicks(tourney, AddPlayer(tourney, "Ann"), "P", FirstFeederWins());
  AddPicks(tourney, AddPlayer(tourney, "Bob"), "P", FirstFeederWins());

  ASSERT_TRUE(Module->ComputeStandings(true));
  EXPECT_EQ(Standings(), (TRows{{"Bob", "64", "64"}, {"Ann", "64", "64"}}));
  EXPECT_TRUE(Module->BadTeamsBuilt);
  std::vector<int32_t> bad;
  TrvxMemTable& badTeams = *Module->memBadTeams;
  for (badTeams.First(); !badTeams.Eof(); badTeams.Next()) bad.push_back(badTeams.FieldByName("TeamNumber").AsInteger());
  std::vector<int32_t> oddSlots;
  for (int32_t team = 1; team <= 63; team += 2) oddSlots.push_back(team);
  EXPECT_EQ(bad, oddSlots);
  EXPECT_TRUE(Module->IsTeamEliminated(1));
  EXPECT_FALSE(Module->IsTeamEliminated(2));
  EXPECT_FALSE(Module->IsTeamEliminated(0));
  EXPECT_FALSE(Module->IsTeamEliminated(67));

  // Against the actual results the same brackets have nothing.
  ASSERT_TRUE(Module->ComputeStandings(false));
  EXPECT_EQ(Standings(), (TRows{{"Bob", "0", "0"}, {"Ann", "0", "0"}}));
}

TEST_F(DataModuleStandings, EliminatedTeamsFollowTheOpenTournament) {
  const int32_t first = NewTourney();
  AddPicks(first, Module->ResultsPlayerId, "R", With(TPicks{}, 1, 1, [](int) { return 2; }));
  EXPECT_TRUE(Module->IsTeamEliminated(1));
  EXPECT_FALSE(Module->IsTeamEliminated(3));
  const int32_t second = NewTourney();
  EXPECT_FALSE(Module->BadTeamsBuilt);
  AddPicks(second, Module->ResultsPlayerId, "R", With(TPicks{}, 2, 2, [](int) { return 4; }));
  EXPECT_FALSE(Module->IsTeamEliminated(1));
  EXPECT_TRUE(Module->IsTeamEliminated(3));
  EXPECT_EQ(Module->memBadTeams->RecordCount(), 1);

  // Without a results row no team is out, and the set is built again at the next question.
  const int32_t third = NewTourney();
  EXPECT_FALSE(Module->IsTeamEliminated(3));
  EXPECT_FALSE(Module->BadTeamsBuilt);
  EXPECT_EQ(Module->memBadTeams->RecordCount(), 0);
  AddPicks(third, Module->ResultsPlayerId, "R", With(TPicks{}, 2, 2, [](int) { return 4; }));
  EXPECT_TRUE(Module->IsTeamEliminated(3));
  EXPECT_TRUE(Module->BadTeamsBuilt);
}

// Whole random pools: every row is the pool's score of that bracket, and the rows stand in the
// order of a plain model: the key descending, equal keys with the later row first.
TEST_F(DataModuleStandings, RandomPoolsMatchTheScoringAndTheOrderModel) {
  std::mt19937 random(20261213);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const bool playIn = round % 2 == 1;
    std::array<int32_t, 7> points{};
    for (int32_t& value : points) value = static_cast<int32_t>(random() % 4);
    const int32_t tourney = NewTourney(points, playIn);
    TBonusSettings bonus;
    bonus.BonusMode = static_cast<int32_t>(random() % 4);
    for (int k = 1; k <= 6; ++k) bonus.BonusEnabled[k] = static_cast<int32_t>(random() % 2);
    bonus.BonusFlatPoints = 3;
    std::string update = "UPDATE Tourneys SET BonusMode = " + std::to_string(bonus.BonusMode) +
                         ", BonusFlatPoints = 3";
    for (int k = 1; k <= 6; ++k)
      update += ", Bonus" + std::to_string(k) + "Enabled = " + std::to_string(bonus.BonusEnabled[k]);
    Exec(update + " WHERE Id = " + std::to_string(tourney));

    // Results decided up to a random game, consistent with the feeder games.
    TPicks results{};
    results[0] = playIn ? 65 + static_cast<int32_t>(random() % 2) : -1;
    const int decidedUpTo = static_cast<int>(random() % 64);
    for (int game = 1; game <= decidedUpTo; ++game) {
      if (game <= 32) {
        results[game] = 2 * game - static_cast<int32_t>(random() % 2);
      } else {
        const int feeder = 2 * (game - 32) - 1;
        results[game] = results[feeder + static_cast<int>(random() % 2)];
      }
    }
    AddPicks(tourney, Module->ResultsPlayerId, "R", results);
    const int players = 25;
    for (int p = 0; p < players; ++p) {
      TPicks picks{};
      for (int32_t& pick : picks) pick = static_cast<int32_t>(random() % 8 == 0 ? 0 : 1 + random() % 66);
      // Several players share one bracket so that equal totals occur.
      if (p % 5 == 4) picks = results;
      AddPicks(tourney, AddPlayer(tourney, "P" + std::to_string(p)), "P", picks);
    }

    const bool byPotential = round % 3 == 2;
    SortByPotential(byPotential);
    ASSERT_TRUE(Module->ComputeStandings(false));

    // The model: the brackets in the query's order, scored by the pool's rules.
    const TEliminatedTeams eliminated = EliminatedTeams(results, playIn, Module->NextGame, Module->TeamFirstGame);
    const TBracket scored = results;
    const TBracketScorer scorer(scored, bonus, Module->NextGame);
    struct TModelRow {
      std::string Name;
      TPlayerScore Score;
      int Position;
    };
    std::vector<TModelRow> model;
    const TRows rows = Select("SELECT * FROM Picks2 WHERE TourneyId = " + std::to_string(tourney) +
                              " AND PlayerType = 'P'");
    for (const auto& row : rows) {
      TBracket picks{};
      for (int game = 0; game < 64; ++game) {
        const std::string& text = row.at(6 + static_cast<std::size_t>(game));
        picks[game] = text.empty() ? 0 : std::stoi(text);
      }
      model.push_back({Module->PlayerNameById(std::stoi(row.at(2))),
                       scorer.ScorePlayer(picks, points, playIn, eliminated), static_cast<int>(model.size())});
    }
    std::sort(model.begin(), model.end(), [&](const TModelRow& a, const TModelRow& b) {
      const int64_t keyA = byPotential ? a.Score.Potential : a.Score.PointsTot;
      const int64_t keyB = byPotential ? b.Score.Potential : b.Score.PointsTot;
      return keyA != keyB ? keyA > keyB : a.Position > b.Position;
    });

    TrvxMemTable& table = *Module->memStandings;
    ASSERT_EQ(table.RecordCount(), players);
    table.First();
    for (const TModelRow& expected : model) {
      ASSERT_FALSE(table.Eof());
      EXPECT_EQ(table.FieldByName("PlayerName").AsString(), expected.Name);
      EXPECT_EQ(table.FieldByName("PointsTot").AsInteger(), expected.Score.PointsTot);
      EXPECT_EQ(table.FieldByName("Potential").AsInteger(), expected.Score.Potential);
      EXPECT_EQ(table.FieldByName("BonusTot").AsInteger(), expected.Score.BonusTot);
      EXPECT_EQ(table.FieldByName("Points0").IsNull(), !playIn);
      if (playIn) {
        EXPECT_EQ(table.FieldByName("Points0").AsInteger(), expected.Score.Points[0]);
      }
      for (int r = 1; r <= 6; ++r) {
        EXPECT_EQ(table.FieldByName("Points" + std::to_string(r)).AsInteger(), expected.Score.Points[r]);
        EXPECT_EQ(table.FieldByName("Bonus" + std::to_string(r)).AsInteger(), expected.Score.Bonus[r]);
      }
      table.Next();
    }
  }
}


// Results another copy of the program saves count in the next standings, what-if standings
// included: the eliminated teams come from the results as stored when the standings are computed.
class DataModuleStandingsSharedPool : public TDataModuleTest {
 protected:
  void SetUp() override {
    TDataModuleTest::SetUp();
    Peer = std::make_unique<TPeerProgram>();  // before this program opens anything
    Start();
    OpenTables();
  }
  void TearDown() override {
    Peer.reset();
    TDataModuleTest::TearDown();
  }
  int64_t Potential(bool whatIf) {
    EXPECT_TRUE(Module->ComputeStandings(whatIf));
    Module->memStandings->First();
    return Module->memStandings->FieldByName("Potential").AsLargeInt();
  }

  std::unique_ptr<TPeerProgram> Peer;
};

TEST_F(DataModuleStandingsSharedPool, ResultsThePeerSavedCountInTheNextStandings) {
  const int32_t id = AddTourney("Pool", {1, 1, 2, 3, 5, 7, 10});
  Module->AddPseudoPlayers(id);
  OpenTourney(id, false);
  // Ann takes team 1 to the title; the results and what-if rows are empty.
  AddPicks(id, AddPlayer(id, "Ann"), "P", FirstFeederWins());
  AddPicks(id, Module->ResultsPlayerId, "R", TPicks{});
  AddPicks(id, Module->WhatIfPlayerId, "W", TPicks{});
  EXPECT_EQ(Potential(false), 132);
  EXPECT_EQ(Potential(true), 132);
  // The peer's save of results: team 1 lost its first game, and with it every later game Ann gave
  // it (1 + 2 + 3 + 5 + 7 + 10 points).
  ASSERT_TRUE(Peer->Exec("UPDATE Picks2 SET g1 = 2 WHERE PlayerType = 'R'"));
  EXPECT_EQ(Potential(false), 104);
  ASSERT_TRUE(Peer->Exec("UPDATE Picks2 SET g1 = 1 WHERE PlayerType = 'R'"));
  EXPECT_EQ(Potential(true), 132) << "what-if standings too";
  ASSERT_TRUE(Peer->Exec("UPDATE Picks2 SET g1 = 2 WHERE PlayerType = 'R'"));
  EXPECT_EQ(Potential(true), 104);
}

// A stored point value may be any integer a column holds (a table written by another program or
// before the settings' limits): points, totals and the order stay right, with no overflow.
TEST_F(DataModuleStandings, TheLargestStoredPointValuesAddUpWithoutOverflow) {
  constexpr int64_t Largest = 2147483647;
  const int32_t id = NewTourney({1, static_cast<int32_t>(Largest), 1, 1, 1, 1, 1});
  Exec("UPDATE Tourneys SET BonusMode = 1, Bonus1Enabled = 1, BonusFlatPoints = 2147483647 WHERE Id = " +
       std::to_string(id));
  const TPicks results = FirstFeederWins();
  AddPicks(id, Module->ResultsPlayerId, "R", results);
  // Leader: every first-round game right (the odd slots, no upsets); Trailer: every one wrong.
  AddPicks(id, AddPlayer(id, "Leader"), "P", results);
  AddPicks(id, AddPlayer(id, "Trailer"), "P", With(results, 1, 32, [](int game) { return 2 * game; }));
  ASSERT_TRUE(Module->ComputeStandings(false));
  const int64_t firstRound = 32 * Largest;
  const TRows rows = Standings();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Leader", std::to_string(firstRound + 31), std::to_string(firstRound + 31)}));
  EXPECT_EQ(rows[1][0], "Trailer");
  Module->memStandings->First();
  EXPECT_EQ(Module->memStandings->FieldByName("Points1").AsLargeInt(), firstRound);

  // Upsets all picked right in round 1 with the largest flat bonus.
  TPicks upsets = results;
  for (int game = 1; game <= 32; ++game) upsets[game] = 2 * game;  // the lower slot: the higher seed number
  Exec("DELETE FROM Picks2 WHERE TourneyId = " + std::to_string(id));
  AddPicks(id, Module->ResultsPlayerId, "R", upsets);
  AddPicks(id, AddPlayer(id, "Upsets"), "P", upsets);
  ASSERT_TRUE(Module->ComputeStandings(false));
  Module->memStandings->First();
  // Games 1..32 pay the value and the flat bonus for each upset (a 1 seed losing to a 16 seed is
  // one; a pair of equal seeds never occurs in round 1).
  EXPECT_EQ(Module->memStandings->FieldByName("Bonus1").AsLargeInt(), 32 * Largest);
  EXPECT_EQ(Module->memStandings->FieldByName("Points1").AsLargeInt(), 32 * Largest + 32 * Largest);

  std::string message;
  ASSERT_TRUE(Module->WriteRankingText(message)) << message;
}

}  // namespace
}  // namespace kestrova::app_tests
