/*
 * Checks bracket scoring in two ways: small brackets whose points are worked out by hand, and
 * random pools compared with a second, plainer scorer kept at the end. A bracket is an array
 * indexed by game, where 0 is the play-in game, 1 to 32 the first round and 63 the final; an entry
 * holds a team, or 0 while open. Link tables are built first, the scorer and the eliminated teams
 * are then derived from results and tables, and player picks are scored last. The plain model
 * shares the bracket and settings types but has its own seeds, rounds and elimination rule.
 */
#include "app/pool/bracket_scorer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kestrova {
namespace {

// Value of one right pick by round, index 0 being the play-in game. Without that game a perfect
// bracket earns 32*1 + 16*2 + 8*3 + 4*5 + 2*7 + 1*10 = 132.
constexpr std::array<int32_t, 7> StandardValues = {1, 1, 2, 3, 5, 7, 10};

// The link tables as the data module holds them, play-in placement included.
struct TTables {
  TNextGameTable NextGame{};
  TTeamFirstGameTable TeamFirstGame{};

  // The next-game table must be filled before ConfigurePlayIn receives it. The placement is a
  // local that ends with the constructor, since the tests need just the two tables.
  explicit TTables(bool playIn = false, int32_t region = 1) {
    BuildNextGameTable(NextGame);
    BuildTeamFirstGameTable(TeamFirstGame);
    TPlayInPlacement placement;
    ConfigurePlayIn(playIn, region, placement, NextGame);
  }
};

TBracket EmptyBracket(bool playIn) {
  TBracket bracket{};
  // The other entries stay 0, which means undecided or not picked; -1 marks a play-in game that
  // does not exist, so that it is not mistaken for an open one.
  bracket[0] = playIn ? 0 : -1;
  return bracket;
}

// A whole tournament decided by the better seed (the lower slot on equal seeds), play-in off.
TBracket Chalk() {
  TBracket results = EmptyBracket(false);
  // Game g of the first round is played by slots 2g-1 and 2g. Game 3 has slots 5 and 6 with seeds
  // 5 and 12, so slot 5 goes through.
  for (int32_t g = 1; g <= 32; ++g) results[g] = SeedOfTeam(2 * g - 1) < SeedOfTeam(2 * g) ? 2 * g - 1 : 2 * g;
  // Games must be filled in ascending order, because each one reads the winners of two
  // lower-numbered games: game 33 reads 1 and 2, game 63 reads 61 and 62.
  for (int32_t g = 33; g <= 63; ++g) {
    const int32_t a = results[2 * (g - 32) - 1];
    const int32_t b = results[2 * (g - 32)];
    // Equal seeds do meet here, once the four 1 seeds reach games 61 and 62. Taking the first
    // feeder on a tie makes the outcome fixed, with slot 1 as champion.
    results[g] = SeedOfTeam(a) <= SeedOfTeam(b) ? a : b;
  }
  return results;
}

TEST(BracketScorerTest, RoundRanges) {
  const int32_t firsts[] = {0, 1, 33, 49, 57, 61, 63};
  const int32_t counts[] = {1, 32, 16, 8, 4, 2, 1};
  for (int32_t round = 0; round <= 6; ++round) {
    EXPECT_EQ(FirstGameOfRound(round), firsts[round]);
    EXPECT_EQ(GameCountOfRound(round), counts[round]);
    // RoundOfGame works on a column name such as g33, so the number is converted first. Walking
    // whole ranges also checks both edges of a round, for example 32 against 33.
    for (int32_t g = firsts[round]; g < firsts[round] + counts[round]; ++g) {
      EXPECT_EQ(RoundOfGame(GameColumn(g)), round);
    }
  }
  // A round outside 0 to 6 has no games, so a loop over its count does nothing.
  EXPECT_EQ(GameCountOfRound(7), 0);
  EXPECT_EQ(GameCountOfRound(-1), 0);
}

// Scoring the results against themselves gives the highest total for these values. Round 0 stays
// at 0 points although its value is 1, because the play-in game is off, and potential equals the
// points since no game is open.
TEST(BracketScorerTest, PerfectBracketScores132) {
  const TTables tables;
  const TBracket results = Chalk();
  const TBracketScorer scorer(results, TBonusSettings{}, tables.NextGame);
  const TEliminatedTeams eliminated = EliminatedTeams(results, false, tables.NextGame, tables.TeamFirstGame);
  const TPlayerScore score = scorer.ScorePlayer(results, StandardValues, false, eliminated);
  EXPECT_EQ(score.Points, (std::array<int64_t, 7>{0, 32, 32, 24, 20, 14, 10}));
  EXPECT_EQ(score.PointsTot, 132);
  EXPECT_EQ(score.Potential, 132);
  EXPECT_EQ(score.BonusTot, 0);
  int32_t out = 0;
  // All 63 games are decided and each puts out one team, which leaves one of the 64 slots.
  for (int32_t team = 1; team <= 64; ++team) out += eliminated[team] ? 1 : 0;
  EXPECT_EQ(out, 63) << "only the champion is still in";
  EXPECT_FALSE(eliminated[results[63]]);
}

TEST(BracketScorerTest, UpsetBonusByModeAndSwitch) {
  // Game 3 is slot 5 (seed 5) against slot 6 (seed 12).
  ASSERT_EQ(SeedOfTeam(5), 5);
  ASSERT_EQ(SeedOfTeam(6), 12);
  struct TCase {
    int32_t Mode;
    bool RoundOn;
    int32_t Winner;
    int32_t Points;  // round value 1 included
  };
  // With winner 6 the seeds are 12 over 5: mode 1 pays the flat 4, mode 2 the difference 12 - 5 =
  // 7, mode 3 the winner's own seed 12, and modes 0 and 4 nothing. Winner 5 is the favourite and
  // earns no bonus in any mode tried.
  const TCase cases[] = {
      {0, true, 6, 1},  {1, true, 6, 1 + 4}, {2, true, 6, 1 + 7}, {3, true, 6, 1 + 12}, {4, true, 6, 1},
      {1, false, 6, 1}, {2, false, 6, 1},    {3, false, 6, 1},    {1, true, 5, 1},      {2, true, 5, 1},
      {3, true, 5, 1},
  };
  const TTables tables;
  for (const TCase& c : cases) {
    TBracket results = EmptyBracket(false);
    results[3] = c.Winner;
    TBracket picks = EmptyBracket(false);
    picks[3] = c.Winner;
    TBonusSettings bonus;
    bonus.BonusMode = c.Mode;
    bonus.BonusFlatPoints = 4;
    bonus.BonusEnabled = {1, 1, 1, 1, 1, 1, 1};
    // Switches are indexed by round. Turning off round 1 alone, with the others left on, shows
    // that the game's own round decides.
    if (!c.RoundOn) bonus.BonusEnabled[1] = 0;
    const TBracketScorer scorer(results, bonus, tables.NextGame);
    // Starts at a value no bonus can have, so the check below fails if the call leaves it
    // unwritten.
    int64_t bonusPaid = -1;
    EXPECT_EQ(scorer.ScoreRound(picks, 1, 1, 32, bonusPaid), c.Points)
        << "mode " << c.Mode << " on " << c.RoundOn << " winner " << c.Winner;
    // The returned points already contain the bonus; bonusPaid reports that part separately and
    // must not be added again.
    EXPECT_EQ(bonusPaid, c.Points - 1);
    // A wrong pick earns neither the value nor the bonus.
    picks[3] = c.Winner == 6 ? 5 : 6;
    EXPECT_EQ(scorer.ScoreRound(picks, 1, 1, 32, bonusPaid), 0);
    // The previous call may have left a bonus here, so 0 proves that the output is set afresh on
    // every call.
    EXPECT_EQ(bonusPaid, 0);
  }
}

// A switch counts as on at exactly 1. Treating it as a truth value would let 2 and -1 pay the 7
// points that game 3 is worth in mode 2.
TEST(BracketScorerTest, SwitchMustHoldExactlyOne) {
  const TTables tables;
  TBracket results = EmptyBracket(false);
  results[3] = 6;
  TBonusSettings bonus;
  bonus.BonusMode = 2;
  const TBracketScorer scorer(results, bonus, tables.NextGame);
  for (const int32_t value : {0, 2, -1}) {
    bonus.BonusEnabled[1] = value;
    const TBracketScorer switched(results, bonus, tables.NextGame);
    EXPECT_EQ(switched.UpsetBonus("g3", 6), 0) << value;
  }
  bonus.BonusEnabled[1] = 1;
  EXPECT_EQ(TBracketScorer(results, bonus, tables.NextGame).UpsetBonus("g3", 6), 7);
}

TEST(BracketScorerTest, LaterRoundPaysBonusOnlyWithBothFeedersDecided) {
  const TTables tables;
  TBonusSettings bonus;
  bonus.BonusMode = 2;
  bonus.BonusEnabled = {0, 1, 1, 1, 1, 1, 1};
  // Game 33 is fed by games 1 (slots 1, 2) and 2 (slots 3, 4): seed 16 (team 2) against seed 8
  // (team 3).
  TBracket results = EmptyBracket(false);
  results[2] = 3;
  // Slot 2 wins game 33 without a recorded win in game 1, so one of the two entrants cannot be
  // read from the results.
  results[33] = 2;  // a results bracket with a gap: game 1 left undecided
  TBracket picks = EmptyBracket(false);
  picks[33] = 2;
  int64_t paid = -1;
  {
    const TBracketScorer scorer(results, bonus, tables.NextGame);
    int32_t team1 = -1;
    int32_t team2 = -1;
    scorer.TeamsOfGame("g33", team1, team2);
    EXPECT_EQ(team1, 0);
    EXPECT_EQ(team2, 3);
    // A right pick keeps its round value of 2 even when the opponent is unknown; just the bonus is
    // withheld.
    EXPECT_EQ(scorer.ScoreRound(picks, 2, 33, 16, paid), 2);
    EXPECT_EQ(paid, 0);
  }
  // With game 1 decided both entrants are known, and seed 16 over seed 8 pays 16 - 8 = 8 on top of
  // the value 2.
  results[1] = 2;
  const TBracketScorer scorer(results, bonus, tables.NextGame);
  EXPECT_EQ(scorer.ScoreRound(picks, 2, 33, 16, paid), 2 + 8);
  EXPECT_EQ(paid, 8);
}

TEST(BracketScorerTest, TeamsOfGame) {
  const TTables tables;
  const TBracket results = Chalk();
  const TBracketScorer scorer(results, TBonusSettings{}, tables.NextGame);
  struct TCase {
    const char* Column;
    int32_t Team1;
    int32_t Team2;
  };
  // First-round entrants are the slots themselves, later ones the feeders' winners: g48 reads
  // games 2*(48-32)-1 = 31 and 32. Games without entrants of this kind, g0, g64 and g-3, give 0
  // for both teams.
  const TCase cases[] = {{"g1", 1, 2},   {"g32", 63, 64}, {"g0", 0, 0},    {"g64", 0, 0},
                         {"g-3", 0, 0},  {"g33", results[1], results[2]}, {"g63", results[61], results[62]},
                         {"g48", results[31], results[32]}};
  for (const TCase& c : cases) {
    // Beginning at -1 shows that both outputs are written even for a game that does not exist.
    int32_t team1 = -1;
    int32_t team2 = -1;
    scorer.TeamsOfGame(c.Column, team1, team2);
    EXPECT_EQ(team1, c.Team1) << c.Column;
    EXPECT_EQ(team2, c.Team2) << c.Column;
  }
}

TEST(BracketScorerTest, PlayInWinnerCountsAsItsSixteenSeedSlot) {
  // Region 1 sends the play-in winner to game 1, where it stands in for slot 2, the 16 seed.
  const TTables tables(true, 1);
  TBracket results = EmptyBracket(true);
  results[0] = 65;
  results[1] = 65;  // the play-in winner beats the 1 seed
  TBracket picks = results;
  TBonusSettings bonus;
  bonus.BonusMode = 3;
  bonus.BonusEnabled = {1, 1, 1, 1, 1, 1, 1};
  const TBracketScorer scorer(results, bonus, tables.NextGame);
  const TEliminatedTeams eliminated = EliminatedTeams(results, true, tables.NextGame, tables.TeamFirstGame);
  // The play-in game is worth 3 here and the first round 1. Mode 3 adds the winner's seed, 16, so
  // game 1 pays 17 and the total is 20.
  const TPlayerScore score = scorer.ScorePlayer(picks, {3, 1, 2, 3, 5, 7, 10}, true, eliminated);
  EXPECT_EQ(score.Points[0], 3) << "the play-in game pays its value and never a bonus";
  EXPECT_EQ(score.Bonus[0], 0);
  EXPECT_EQ(score.Points[1], 1 + 16);
  EXPECT_EQ(score.Bonus[1], 16);
  EXPECT_EQ(score.BonusTot, 16);
  EXPECT_EQ(score.PointsTot, 3 + 17);
  EXPECT_TRUE(eliminated[66]);
  EXPECT_FALSE(eliminated[65]);
  EXPECT_TRUE(eliminated[1]);
  EXPECT_TRUE(eliminated[2]) << "the placeholder slot never wins its game";
}

TEST(BracketScorerTest, PlayInRoundCountsOnlyWithThePlayInGame) {
  const TTables tables(false);
  TBracket results = EmptyBracket(false);
  TBracket picks = EmptyBracket(false);
  // Nobody is marked as eliminated, so a pick can lose its potential here through the game itself
  // alone.
  const TEliminatedTeams none{};
  const TBracketScorer scorer(results, TBonusSettings{}, tables.NextGame);
  // Just round 0 has a value, so any point in the result would have to come from the play-in game
  // that is switched off.
  const TPlayerScore off = scorer.ScorePlayer(picks, {5, 0, 0, 0, 0, 0, 0}, false, none);
  EXPECT_EQ(off.Points[0], 0);
  EXPECT_EQ(off.PointsTot, 0);
  EXPECT_EQ(off.Potential, 0);
  // An undecided play-in game with a pick still in is possible; a decided one pays.
  const TTables playInTables(true, 2);
  TBracket playInResults = EmptyBracket(true);
  TBracket playInPicks = EmptyBracket(true);
  playInPicks[0] = 66;
  const TBracketScorer playIn(playInResults, TBonusSettings{}, playInTables.NextGame);
  TPlayerScore on = playIn.ScorePlayer(playInPicks, {5, 0, 0, 0, 0, 0, 0}, true, none);
  EXPECT_EQ(on.Points[0], 0);
  EXPECT_EQ(on.Potential, 5);
  // The scorer was built before this change and is still expected to see it, so it reads the
  // caller's bracket instead of a copy. That bracket must outlive the scorer.
  playInResults[0] = 66;
  on = playIn.ScorePlayer(playInPicks, {5, 0, 0, 0, 0, 0, 0}, true, none);
  EXPECT_EQ(on.Points[0], 5);
  EXPECT_EQ(on.PointsTot, 5);
  EXPECT_EQ(on.Potential, 5);
}

// A pick in an open game is possible while its team is still in; a pick in a decided game is
// possible when it was right. Three decided games supply both kinds, and game 4 stays open so that
// teams 7 and 8 are undecided.
TEST(BracketScorerTest, PossiblePicksFollowTheEliminatedTeams) {
  const TTables tables;
  TBracket results = EmptyBracket(false);
  results[1] = 2;  // team 1 lost its first game
  results[2] = 3;  // team 3 still winning
  results[3] = 6;
  const TEliminatedTeams eliminated = EliminatedTeams(results, false, tables.NextGame, tables.TeamFirstGame);
  EXPECT_TRUE(eliminated[1]);
  EXPECT_FALSE(eliminated[2]);
  EXPECT_FALSE(eliminated[3]);
  EXPECT_TRUE(eliminated[4]);
  EXPECT_TRUE(eliminated[5]);
  EXPECT_FALSE(eliminated[7]) << "an undecided first game leaves both teams in";
  const TBracketScorer scorer(results, TBonusSettings{}, tables.NextGame);
  struct TCase {
    int32_t Game;
    int32_t Pick;
    int32_t Possible;
  };
  // Picks of 0, -1, 67 and 1000 name no team and must be turned down before they are used to look
  // up an eliminated team.
  const TCase cases[] = {
      {33, 1, 0},   // undecided, picked for an eliminated team
      {49, 1, 0},   // so is every later game picked for it
      {33, 3, 1},   // undecided, picked for a team still winning
      {57, 3, 1},   {63, 7, 1},  // undecided, team whose first game is undecided
      {33, 0, 0},   // no pick: nothing can ever pay
      {33, -1, 0},  {33, 67, 0}, {33, 1000, 0},
      {1, 2, 1},    // decided and picked right
      {1, 1, 0},    // decided for another team
      {0, -1, 0},   // the absent play-in game
  };
  for (const TCase& c : cases) {
    // One pick in an otherwise empty bracket, counted over a range of one game, keeps each case
    // independent of the others.
    TBracket picks = EmptyBracket(false);
    picks[c.Game] = c.Pick;
    EXPECT_EQ(scorer.CountPossiblePicks(picks, c.Game, 1, eliminated), c.Possible)
        << "game " << c.Game << " pick " << c.Pick;
  }
  TBracket picks = EmptyBracket(false);
  // The range would run from -5 to 194, well outside the bracket on both sides.
  EXPECT_EQ(scorer.CountPossiblePicks(picks, -5, 200, eliminated), 0) << "a range beyond the games is cut";
}

TEST(BracketScorerTest, PotentialIncludesBonusAlreadyEarned) {
  const TTables tables;
  TBracket results = EmptyBracket(false);
  results[3] = 6;  // 12 over 5
  TBracket picks = EmptyBracket(false);
  picks[3] = 6;
  TBonusSettings bonus;
  bonus.BonusMode = 2;
  bonus.BonusEnabled = {0, 1, 1, 1, 1, 1, 1};
  const TBracketScorer scorer(results, bonus, tables.NextGame);
  const TEliminatedTeams eliminated = EliminatedTeams(results, false, tables.NextGame, tables.TeamFirstGame);
  const TPlayerScore score = scorer.ScorePlayer(picks, StandardValues, false, eliminated);
  EXPECT_EQ(score.PointsTot, 8);
  EXPECT_EQ(score.BonusTot, 7);
  // Potential is the value 1 of the game won plus the bonus 12 - 5 = 7. Bonuses that open games
  // might still bring are not part of it.
  EXPECT_EQ(score.Potential, 8) << "the other games have no picks; the bonus earned stays";
}

// The walk follows a team from game to game through the next-game table. Entry 0 would lead the
// play-in game back to itself, so the walk needs an end that does not rest on the table; the
// outcome of the play-in game must come out the same for each entry.
TEST(BracketScorerTest, EliminationWalkEndsWhateverThePlayInEntry) {
  for (const int32_t entry : {0, -1, 1, 63}) {
    TTables tables(false);
    tables.NextGame[0] = entry;
    TBracket results = EmptyBracket(true);
    results[0] = 65;
    const TEliminatedTeams eliminated = EliminatedTeams(results, true, tables.NextGame, tables.TeamFirstGame);
    EXPECT_FALSE(eliminated[65]) << entry;
    EXPECT_TRUE(eliminated[66]) << entry;
  }
  // A results bracket naming one team everywhere ends each walk too.
  TTables tables(true, 1);
  TBracket results{};
  // Team 65 wins wherever its walk leads, so the walk is not cut short by a loss, and team 1 still
  // goes out in its first game.
  results.fill(65);
  const TEliminatedTeams eliminated = EliminatedTeams(results, true, tables.NextGame, tables.TeamFirstGame);
  EXPECT_FALSE(eliminated[65]);
  EXPECT_TRUE(eliminated[1]);
}

TEST(BracketScorerTest, EliminatedTeamsWithoutPlayInLeaveItsTeamsAlone) {
  const TTables tables(false);
  TBracket results = EmptyBracket(false);
  // A play-in result left in the bracket must be ignored when the game is off. Index 0 is checked
  // too, because open games hold 0 and that must not be taken for a losing team.
  results[0] = 66;
  const TEliminatedTeams eliminated = EliminatedTeams(results, false, tables.NextGame, tables.TeamFirstGame);
  EXPECT_FALSE(eliminated[65]);
  EXPECT_FALSE(eliminated[66]);
  EXPECT_FALSE(eliminated[0]);
}

// ---------------------------------------------------------------------------------------------
// Whole pools against a plain model of the rules.

struct TModelPool {
  bool PlayIn = false;
  // Lies between 1 and 4 and picks the first-round game the play-in winner enters: 8*(Region-1)+1,
  // so 1, 9, 17 or 25.
  int32_t Region = 1;
  TBracket Results{};
  std::vector<TBracket> Players;
  std::array<int32_t, 7> Values{};
  TBonusSettings Bonus;
};

// Seeds of the 16 slots in a region, in bracket order. Neighbours meet in the first round and add
// up to 17.
constexpr int32_t ModelSeeds[16] = {1, 16, 8, 9, 5, 12, 4, 13, 6, 11, 3, 14, 7, 10, 2, 15};

// The pattern repeats every 16 slots, so team 18 has index 17 % 16 = 1 and seed 16. Both play-in
// teams are 16 seeds, and a number that is no team gives 0.
int32_t ModelSeed(int32_t team) {
  if (team >= 65 && team <= 66) return 16;
  return team >= 1 && team <= 64 ? ModelSeeds[(team - 1) % 16] : 0;
}

int32_t ModelRound(int32_t game) {
  if (game == 0) return 0;
  int32_t round = 1;
  // Each round halves the games left: 32, 16, 8, 4, 2, 1.
  for (int32_t first = 1, count = 32; game >= first + count; first += count, count /= 2) ++round;
  return round;
}

// The two entrants of a game, read from the results: slots in the first round, the feeders'
// winners later.
std::pair<int32_t, int32_t> ModelEntrants(const TBracket& results, int32_t game) {
  if (game <= 32) return {2 * game - 1, 2 * game};
  const int32_t k = 2 * (game - 32) - 1;
  return {results[k], results[k + 1]};
}

// Everyone who took part in a decided game and is not its winner is out.
std::array<bool, 67> ModelEliminated(const TModelPool& pool) {
  std::array<bool, 67> out{};
  const int32_t playInGame = 8 * (pool.Region - 1) + 1;
  for (int32_t game = 0; game < 64; ++game) {
    const int32_t winner = pool.Results[game];
    if (winner <= 0) continue;
    std::vector<int32_t> entrants;
    if (game == 0) {
      if (!pool.PlayIn) continue;
      entrants = {65, 66};
    } else {
      const auto [a, b] = ModelEntrants(pool.Results, game);
      entrants = {a, b};
      // The play-in winner joins both slots as a third entrant. If 65 wins game 1, slots 1 and 2
      // go out; if slot 1 wins, slot 2 and 65 do.
      if (pool.PlayIn && game == playInGame) entrants.push_back(pool.Results[0]);
    }
    for (const int32_t team : entrants) {
      // Zero is the winner of an open feeder game, not a team. Teams 65 and 66 can go out just
      // when the play-in game is on.
      if (team > 0 && team != winner && (team <= 64 || pool.PlayIn)) out[team] = true;
    }
  }
  return out;
}

// Goes through the games once and adds up points, bonus and possible values together, without the
// scorer's round ranges or link tables.
TPlayerScore ModelScore(const TModelPool& pool, const TBracket& picks) {
  const std::array<bool, 67> out = ModelEliminated(pool);
  TPlayerScore score;
  int32_t possible = 0;
  for (int32_t game = pool.PlayIn ? 0 : 1; game < 64; ++game) {
    const int32_t round = ModelRound(game);
    const int32_t value = pool.Values[round];
    const int32_t winner = pool.Results[game];
    const int32_t pick = picks[game];
    if (winner > 0 && pick == winner) {
      int32_t bonus = 0;
      const auto [a, b] = ModelEntrants(pool.Results, game);
      if (round > 0 && pool.Bonus.BonusEnabled[round] == 1 && a > 0 && b > 0) {
        // A play-in winner is neither slot of its first game, so it falls to b, the slot of the 16
        // seed it replaces, and gets the right seed that way.
        const int32_t winnerSeed = ModelSeed(winner == a ? a : b);
        const int32_t loserSeed = ModelSeed(winner == a ? b : a);
        if (winnerSeed > loserSeed) {
          if (pool.Bonus.BonusMode == 1) bonus = pool.Bonus.BonusFlatPoints;
          if (pool.Bonus.BonusMode == 2) bonus = winnerSeed - loserSeed;
          if (pool.Bonus.BonusMode == 3) bonus = winnerSeed;
        }
      }
      score.Points[round] += value + bonus;
      score.Bonus[round] += bonus;
      score.BonusTot += bonus;
      score.PointsTot += value + bonus;
      // Just the value is added; the bonus joins once at the end through BonusTot and would
      // otherwise be counted twice.
      possible += value;
    } else if (winner == 0 && pick >= 1 && pick <= 66 && !out[pick]) {
      possible += value;
    }
  }
  score.Potential = possible + score.BonusTot;
  return score;
}

// A results bracket decided game by game up to a random point, with random upsets.
TBracket RandomResults(std::mt19937& random, bool playIn, int32_t region, double decidedShare) {
  std::bernoulli_distribution decided(decidedShare);
  std::bernoulli_distribution coin(0.5);
  TBracket results = EmptyBracket(playIn);
  if (playIn && decided(random)) results[0] = coin(random) ? 65 : 66;
  const int32_t playInGame = 8 * (region - 1) + 1;
  // Ascending order again matters: the entrants of a later game are the winners drawn before it.
  for (int32_t game = 1; game < 64; ++game) {
    auto [a, b] = ModelEntrants(results, game);
    // The play-in winner takes the 16 seed's place; the placeholder slot never plays.
    if (playIn && game == playInGame) b = results[0];
    // An open feeder game keeps every game after it on that path open, so the random results have
    // no gaps. An undecided play-in game likewise holds back the game it feeds.
    if (a <= 0 || b <= 0 || !decided(random)) continue;
    results[game] = coin(random) ? a : b;
  }
  return results;
}

TBracket RandomPicks(std::mt19937& random, bool playIn, int32_t region) {
  std::uniform_int_distribution<int32_t> kind(0, 3);
  // Three brackets in four are plausible ones with nearly all games picked; the fourth is filled
  // with numbers from -2 to 68, which includes values that are no team.
  if (kind(random) > 0) return RandomResults(random, playIn, region, 0.97);
  // A damaged bracket: any number in any game.
  std::uniform_int_distribution<int32_t> anyTeam(-2, 68);
  TBracket picks{};
  for (int32_t& pick : picks) pick = anyTeam(random);
  return picks;
}

TEST(BracketScorerModelTest, RandomPoolsScoreAsThePlainRules) {
  // A fixed seed repeats the same pools on every run with the same standard library, so a pool
  // number in a failure message can be found again.
  std::mt19937 random(20260313);
  std::uniform_int_distribution<int32_t> mode(0, 4);
  std::uniform_int_distribution<int32_t> value(0, 12);
  std::uniform_int_distribution<int32_t> region(0, 5);
  std::bernoulli_distribution coin(0.5);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  for (int32_t poolNumber = 0; poolNumber < 300; ++poolNumber) {
    TModelPool pool;
    pool.PlayIn = coin(random);
    const int32_t regionValue = region(random);
    // Region numbers 0 and 5 are drawn on purpose. The tables get the raw number while the model
    // gets 1 for it, so the two agree just if ConfigurePlayIn falls back to region 1.
    pool.Region = regionValue >= 2 && regionValue <= 4 ? regionValue : 1;
    pool.Results = RandomResults(random, pool.PlayIn, pool.Region, share(random));
    for (int32_t& v : pool.Values) v = value(random);
    pool.Bonus.BonusMode = mode(random);
    pool.Bonus.BonusFlatPoints = value(random);
    for (int32_t round = 1; round <= 6; ++round) pool.Bonus.BonusEnabled[round] = coin(random) ? 1 : 0;
    const TTables tables(pool.PlayIn, regionValue);
    const TEliminatedTeams eliminated =
        EliminatedTeams(pool.Results, pool.PlayIn, tables.NextGame, tables.TeamFirstGame);
    const std::array<bool, 67> modelOut = ModelEliminated(pool);
    for (int32_t team = 0; team <= 66; ++team) {
      // Elimination is compared before any score, since the potential depends on it and a
      // difference is easier to trace here.
      ASSERT_EQ(eliminated[team], modelOut[team]) << "pool " << poolNumber << " team " << team;
    }
    const TBracketScorer scorer(pool.Results, pool.Bonus, tables.NextGame);
    for (int32_t player = 0; player < 20; ++player) {
      // Player 0 picks exactly the results, so each pool also has a bracket without a wrong pick.
      const TBracket picks = player == 0 ? pool.Results : RandomPicks(random, pool.PlayIn, pool.Region);
      const TPlayerScore got = scorer.ScorePlayer(picks, pool.Values, pool.PlayIn, eliminated);
      const TPlayerScore want = ModelScore(pool, picks);
      ASSERT_EQ(got.Points, want.Points) << "pool " << poolNumber << " player " << player;
      ASSERT_EQ(got.Bonus, want.Bonus) << "pool " << poolNumber << " player " << player;
      ASSERT_EQ(got.PointsTot, want.PointsTot) << "pool " << poolNumber << " player " << player;
      ASSERT_EQ(got.BonusTot, want.BonusTot) << "pool " << poolNumber << " player " << player;
      ASSERT_EQ(got.Potential, want.Potential) << "pool " << poolNumber << " player " << player;
      // Holds because each point earned is also part of the potential, and open games can just add
      // to it.
      ASSERT_GE(got.Potential, got.PointsTot);
    }
  }
}

}  // namespace
}  // namespace kestrova
