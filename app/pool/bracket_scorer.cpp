#include "app/pool/bracket_scorer.h"

#include <algorithm>

#include "platform/base/number_format.h"

namespace kestrova {

namespace {

constexpr std::array<int32_t, 7> RoundFirstGame = {0, 1, 33, 49, 57, 61, 63};
constexpr std::array<int32_t, 7> RoundGameCount = {1, 32, 16, 8, 4, 2, 1};
constexpr int32_t HighestTeamNumber = TeamNumberCount - 1;
// A team plays at most the play-in game and one game of each of the six rounds.
constexpr int32_t LongestWalk = 7;

// The games of a range that exist.
int32_t RangeBegin(int32_t firstGame) { return std::max(firstGame, 0); }
int32_t RangeEnd(int32_t firstGame, int32_t gameCount) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{firstGame} + gameCount, 0, GameCount));
}

}  // namespace

TBracketScorer::TBracketScorer(const TBracket& scored, const TBonusSettings& bonus, const TNextGameTable& nextGame)
    : FScored(scored), FBonus(bonus), FNextGame(nextGame) {}

int64_t TBracketScorer::ScoreRound(const TBracket& picks, int32_t roundValue, int32_t firstGame, int32_t gameCount,
                                   int64_t& bonus) const {
  const int32_t correct = CountCorrectPicks(picks, firstGame, gameCount, bonus);
  return int64_t{roundValue} * correct + bonus;
}

int32_t TBracketScorer::CountCorrectPicks(const TBracket& picks, int32_t firstGame, int32_t gameCount,
                                          int64_t& bonusSum) const {
  int32_t correct = 0;
  bonusSum = 0;
  for (int32_t g = RangeBegin(firstGame); g < RangeEnd(firstGame, gameCount); ++g) {
    const int32_t result = FScored[g];
    if (result > 0 && picks[g] == result) {
      ++correct;
      bonusSum += UpsetBonus(GameColumn(g), result);
    }
  }
  return correct;
}

int32_t TBracketScorer::UpsetBonus(const std::string& columnName, int32_t winner) const {
  if (FBonus.BonusMode == 0) return 0;
  const int32_t round = RoundOfGame(columnName);
  if (round == 0 || FBonus.BonusEnabled[round] != 1) return 0;
  int32_t team1 = 0;
  int32_t team2 = 0;
  TeamsOfGame(columnName, team1, team2);
  if (team1 <= 0 || team2 <= 0) return 0;
  // In a first-round game the teams are the slots, so a play-in winner counts as the slot it holds.
  const int32_t winnerSide = winner == team1 ? team1 : team2;
  const int32_t loser = winner == team1 ? team2 : team1;
  const int32_t difference = SeedOfTeam(winnerSide) - SeedOfTeam(loser);
  if (difference <= 0) return 0;
  switch (FBonus.BonusMode) {
    case 1:
      return FBonus.BonusFlatPoints;
    case 2:
      return difference;
    case 3:
      return SeedOfTeam(winnerSide);
    default:
      return 0;
  }
}

void TBracketScorer::TeamsOfGame(const std::string& columnName, int32_t& team1, int32_t& team2) const {
  team1 = 0;
  team2 = 0;
  const int32_t game = StrToInt(columnName.empty() ? std::string() : columnName.substr(1));
  if (game >= 1 && game <= 32) {
    team1 = 2 * game - 1;
    team2 = 2 * game;
    return;
  }
  if (game <= 32) return;
  for (int32_t k = 1; k <= 62; ++k) {
    if (FNextGame[k] == game) {
      team1 = FScored[k];
      team2 = FScored[k + 1];
      return;
    }
  }
}

int32_t TBracketScorer::CountPossiblePicks(const TBracket& picks, int32_t firstGame, int32_t gameCount,
                                           const TEliminatedTeams& eliminated) const {
  int32_t possible = 0;
  for (int32_t g = RangeBegin(firstGame); g < RangeEnd(firstGame, gameCount); ++g) {
    const int32_t result = FScored[g];
    const int32_t pick = picks[g];
    if (result == 0) {
      // An undecided game can still pay only for a pick of a team that is still in.
      if (pick >= 1 && pick <= HighestTeamNumber && !eliminated[pick]) ++possible;
    } else if (result > 0) {
      if (pick == result) ++possible;
    }
    // -1 (no play-in game) and any other negative value can never pay.
  }
  return possible;
}

TPlayerScore TBracketScorer::ScorePlayer(const TBracket& picks, const std::array<int32_t, 7>& roundValues,
                                         bool playInEnabled, const TEliminatedTeams& eliminated) const {
  TPlayerScore score;
  int64_t total = 0;
  int64_t possible = 0;
  int64_t bonusTotal = 0;
  // The play-in game pays no bonus, so round 0's bonus is not kept.
  const int32_t firstRound = playInEnabled ? 0 : 1;
  for (int32_t round = firstRound; round <= 6; ++round) {
    const int32_t first = FirstGameOfRound(round);
    const int32_t count = GameCountOfRound(round);
    int64_t bonus = 0;
    const int64_t points = ScoreRound(picks, roundValues[round], first, count, bonus);
    total += points;
    possible += int64_t{CountPossiblePicks(picks, first, count, eliminated)} * roundValues[round];
    score.Points[round] = points;
    if (round > 0) {
      score.Bonus[round] = bonus;
      bonusTotal += bonus;
    }
  }
  score.PointsTot = total;
  // The bonus already earned stays earned; no future bonus is predicted.
  score.Potential = possible + bonusTotal;
  score.BonusTot = bonusTotal;
  return score;
}

int32_t FirstGameOfRound(int32_t round) {
  return round >= 0 && round <= 6 ? RoundFirstGame[round] : 0;
}

int32_t GameCountOfRound(int32_t round) {
  return round >= 0 && round <= 6 ? RoundGameCount[round] : 0;
}

TEliminatedTeams EliminatedTeams(const TBracket& results, bool playInEnabled, const TNextGameTable& nextGame,
                                 const TTeamFirstGameTable& teamFirstGame) {
  TEliminatedTeams eliminated{};
  const int32_t lastTeam = playInEnabled ? HighestTeamNumber : SlotCount;
  for (int32_t team = 1; team <= lastTeam; ++team) {
    int32_t game = teamFirstGame[team];
    // The walk is bounded: an unconfigured play-in entry (0) would otherwise lead back to itself.
    for (int32_t step = 0; step < LongestWalk && game >= 0 && game < GameCount; ++step) {
      const int32_t result = results[game];
      if (result == 0 || result == -1) break;
      if (result != team) {
        eliminated[team] = true;
        break;
      }
      game = nextGame[game];
    }
  }
  return eliminated;
}

}  // namespace kestrova
