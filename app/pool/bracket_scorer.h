// Scoring one bracket against a scored bracket (the actual or the what-if results): points per
// round, the upset bonus, the points still possible, and the teams the actual results have
// eliminated. A bracket is the 64 team numbers of games 0..63. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/pool/bracket_numbering.h"

namespace kestrova {

using TBracket = std::array<int32_t, GameCount>;
// Indexed by team number 0..66: true for a team the actual results have eliminated.
using TEliminatedTeams = std::array<bool, TeamNumberCount>;

// A tournament's upset bonus: mode 0 none, 1 flat points, 2 seed difference, 3 seed of the
// winner; a round's bonus counts when its switch (index 1..6) holds 1.
struct TBonusSettings {
  int32_t BonusMode = 0;
  std::array<int32_t, 7> BonusEnabled{};
  int32_t BonusFlatPoints = 0;
};

// One player's standings row. Sums are 64 bits wide: a stored point value may be any 32-bit
// integer (a table written by another program), and 63 games of them never overflow 64 bits.
struct TPlayerScore {
  std::array<int64_t, 7> Points{};  // rounds 0..6, each with its round's bonus
  std::array<int64_t, 7> Bonus{};   // rounds 1..6 (0 is never paid)
  int64_t PointsTot = 0;
  int64_t Potential = 0;  // the most points the player can still end with, bonus earned included
  int64_t BonusTot = 0;
};

// Scores brackets against one scored bracket.
class TBracketScorer {
 public:
  TBracketScorer(const TBracket& scored, const TBonusSettings& bonus, const TNextGameTable& nextGame);

  // value x correct picks + their bonus; the bonus is handed out.
  int64_t ScoreRound(const TBracket& picks, int32_t roundValue, int32_t firstGame, int32_t gameCount,
                     int64_t& bonus) const;
  int32_t CountCorrectPicks(const TBracket& picks, int32_t firstGame, int32_t gameCount, int64_t& bonusSum) const;
  // The bonus of one correctly picked game, by its stored column name.
  int32_t UpsetBonus(const std::string& columnName, int32_t winner) const;
  // The two teams that meet in a game according to the scored bracket (0 while undecided).
  void TeamsOfGame(const std::string& columnName, int32_t& team1, int32_t& team2) const;
  // Games of the range that can still earn points for these picks.
  int32_t CountPossiblePicks(const TBracket& picks, int32_t firstGame, int32_t gameCount,
                             const TEliminatedTeams& eliminated) const;
  // The whole standings row of one player: rounds 1..6 always, round 0 with the play-in game.
  TPlayerScore ScorePlayer(const TBracket& picks, const std::array<int32_t, 7>& roundValues, bool playInEnabled,
                           const TEliminatedTeams& eliminated) const;

 private:
  const TBracket& FScored;
  TBonusSettings FBonus;
  const TNextGameTable& FNextGame;
};

// The first game and the game count of round 0..6.
int32_t FirstGameOfRound(int32_t round);
int32_t GameCountOfRound(int32_t round);

// The teams the actual results have eliminated: teams 1..64, and 65, 66 with the play-in game.
TEliminatedTeams EliminatedTeams(const TBracket& results, bool playInEnabled, const TNextGameTable& nextGame,
                                 const TTeamFirstGameTable& teamFirstGame);

}  // namespace kestrova
