// The numbering every part of the program shares: team numbers and their seeds, games and their
// rounds, where a winner plays next and where a team starts, the stored and the report names of a
// game, and the placement of the play-in game. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestrova {

// Team numbers 1-64 are the bracket slots (sixteen per region), 65 and 66 the play-in teams.
inline constexpr int32_t SlotCount = 64;
inline constexpr int32_t TeamNumberCount = 67;  // indexes 0..66
// Games 0 (play-in) to 63 (final).
inline constexpr int32_t GameCount = 64;

// Indexed by game 0..63: the game the winner plays next, -1 after the final. Entry 0 is the play-in
// placement's (0 until it is configured).
using TNextGameTable = std::array<int32_t, GameCount>;
// Indexed by team 0..66: the team's first game (0, the play-in game, for 65 and 66).
using TTeamFirstGameTable = std::array<int32_t, TeamNumberCount>;

// Fills entries 1..63; entry 0 is left alone.
void BuildNextGameTable(TNextGameTable& nextGame);
// Fills entries 1..66.
void BuildTeamFirstGameTable(TTeamFirstGameTable& teamFirstGame);

// The seed of a team number: 1-16 for the slots, 16 for 65 and 66, 0 otherwise.
int32_t SeedOfTeam(int32_t team);
// The round 0..6 of a stored column name "g<n>"; a name whose number is no integer raises the
// platform's conversion error; any number outside 1..63 gives 0.
int32_t RoundOfGame(const std::string& columnName);
// "r0g1", "r1g1".."r6g1" for games 0..63; empty for any other number.
std::string GameToReportField(int32_t game);
// "g0".."g63" for the 64 report names, compared exactly; empty for anything else.
std::string ReportFieldToGame(const std::string& reportField);
// The stored column name of a game: "g" followed by the number.
std::string GameColumn(int32_t game);

// The 16-seed slot of a region 1..4, the one the play-in winner takes: 2, 18, 34, 50.
constexpr int32_t PlayInSlotOfRegion(int32_t region) { return 16 * (region - 1) + 2; }
// Whether the slot is one of those four.
constexpr bool IsPlayInSlotNumber(int32_t slot) {
  return slot >= 2 && slot <= PlayInSlotOfRegion(4) && (slot - 2) % 16 == 0;
}

// Where the play-in game sits, as the bracket editor and the reports name it.
struct TPlayInPlacement {
  int32_t TeamCount = 0;
  std::string PlayInSlotLabel;   // "TeamText2" .. "TeamText50", or "ZZZ" without the play-in game
  std::string PlayInRegionText;  // "1".."4"; kept while the play-in game is off
  std::string PlayInGameLabel;   // "g1", "g9", "g17", "g25"; kept while the play-in game is off
};

// Sets the placement and nextGame[0] from whether the tournament has the play-in game and its
// region (any value but 2, 3 and 4 is region 1).
void ConfigurePlayIn(bool playInEnabled, int32_t playInRegion, TPlayInPlacement& placement,
                     TNextGameTable& nextGame);

}  // namespace kestrova
