/*
 * Checks the fixed arithmetic that ties teams, games, seeds, column names and report names
 * together. Slots 1 to 64 meet in pairs in games 1 to 32, the winners go on through games 33 to
 * 63, and teams 65 and 66 play game 0. The table builders fill every entry but 0 of the arrays
 * they are given; in the next-game table that entry is written by ConfigurePlayIn, according to
 * the region. Names are checked in both directions, "g56" to "r3g8" and back.
 */
#include "app/pool/bracket_numbering.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/base/exceptions.h"

namespace kestrova {
namespace {

TEST(BracketNumberingTest, NextGameTableLinksEveryGameToItsSuccessor) {
  TNextGameTable nextGame;
  // The odd value shows which entries the builder writes: entry 0 must still hold it afterwards.
  nextGame.fill(1234);
  BuildNextGameTable(nextGame);
  EXPECT_EQ(nextGame[0], 1234) << "entry 0 belongs to the play-in placement";
  struct TCase {
    int32_t Game;
    int32_t Next;
  };
  // The next game is 32 plus half the game number, rounded up: 31 and 32 both give 32 + 16 = 48.
  // The final has no next game and holds -1.
  const TCase cases[] = {{1, 33}, {2, 33}, {3, 34}, {31, 48}, {32, 48}, {33, 49}, {48, 56},
                         {49, 57}, {56, 60}, {57, 61}, {60, 62}, {61, 63}, {62, 63}, {63, -1}};
  for (const TCase& c : cases) EXPECT_EQ(nextGame[c.Game], c.Next) << "game " << c.Game;
  // Games 2k-1 and 2k are the two feeders of game 32+k.
  for (int32_t k = 1; k <= 31; ++k) {
    // With k from 1 to 31 this covers games 1 to 62, each exactly once; only the final is left to
    // the table above.
    EXPECT_EQ(nextGame[2 * k - 1], 32 + k);
    EXPECT_EQ(nextGame[2 * k], 32 + k);
  }
}

TEST(BracketNumberingTest, TeamFirstGameTablePlacesSlotPairsAndPlayInTeams) {
  TTeamFirstGameTable teamFirstGame;
  teamFirstGame.fill(-7);
  BuildTeamFirstGameTable(teamFirstGame);
  EXPECT_EQ(teamFirstGame[0], -7);
  // Whole-number division puts slots 1 and 2 into game 1, and 63 and 64 into game 32.
  for (int32_t t = 1; t <= 64; ++t) EXPECT_EQ(teamFirstGame[t], (t + 1) / 2) << "team " << t;
  EXPECT_EQ(teamFirstGame[64], 32);
  EXPECT_EQ(teamFirstGame[65], 0);
  EXPECT_EQ(teamFirstGame[66], 0);
}

TEST(BracketNumberingTest, SeedOfTeamFollowsTheRegionOrder) {
  struct TCase {
    int32_t Team;
    int32_t Seed;
  };
  // Neighbouring slots meet in the first round and their seeds add up to 17: 1 and 16, 8 and 9, 5
  // and 12. The pattern repeats every 16 slots, so slot 34 is the second of the third region and
  // has seed 16. Both play-in teams are 16 seeds, and a number outside 1 to 66 gives 0.
  const TCase cases[] = {{1, 1},   {2, 16},  {3, 8},   {4, 9},   {5, 5},  {6, 12},  {7, 4},   {8, 13},
                         {9, 6},   {10, 11}, {11, 3},  {12, 14}, {13, 7}, {14, 10}, {15, 2},  {16, 15},
                         {17, 1},  {18, 16}, {31, 2},  {34, 16}, {50, 16}, {64, 15}, {65, 16}, {66, 16},
                         {0, 0},   {-1, 0},  {67, 0},  {1000, 0}};
  for (const TCase& c : cases) EXPECT_EQ(SeedOfTeam(c.Team), c.Seed) << "team " << c.Team;
  // Every region holds each seed once.
  for (int32_t region = 0; region < 4; ++region) {
    std::set<int32_t> seeds;
    for (int32_t k = 1; k <= 16; ++k) seeds.insert(SeedOfTeam(16 * region + k));
    // Sixteen different whole numbers with lowest 1 and highest 16 can only be 1 to 16, so the
    // three checks together prove that no seed is missing or doubled.
    EXPECT_EQ(seeds.size(), 16u);
    EXPECT_EQ(*seeds.begin(), 1);
    EXPECT_EQ(*seeds.rbegin(), 16);
  }
}

TEST(BracketNumberingTest, RoundOfGameByColumnName) {
  struct TCase {
    const char* Name;
    int32_t Round;
  };
  // Only the number after the first character counts, so "x5" is in round 1 like "g5". A result of
  // 0 means either the play-in or a number outside the bracket, such as 64 or -1.
  const TCase cases[] = {{"g0", 0},  {"g1", 1},  {"g32", 1}, {"g33", 2}, {"g48", 2}, {"g49", 3},
                         {"g56", 3}, {"g57", 4}, {"g60", 4}, {"g61", 5}, {"g62", 5}, {"g63", 6},
                         {"g64", 0}, {"g-1", 0}, {"g100", 0}, {"x5", 1}};
  for (const TCase& c : cases) EXPECT_EQ(RoundOfGame(c.Name), c.Round) << c.Name;
}

TEST(BracketNumberingTest, RoundOfGameRaisesForANameWithoutANumber) {
  // No digits, letters after the digits and a number too large for 32 bits all raise, unlike a
  // readable number out of range, which gives 0.
  for (const char* name : {"g", "", "gx", "g1a", "g99999999999"}) {
    EXPECT_THROW(RoundOfGame(name), EConvertError) << "'" << name << "'";
  }
}

TEST(BracketNumberingTest, GameToReportFieldNamesEachRound) {
  struct TCase {
    int32_t Game;
    const char* Field;
  };
  // The number after the second "g" counts from the round's first game: round 2 starts at 33, so
  // game 48 is "r2g16". A game outside 0 to 63 gives an empty name.
  const TCase cases[] = {{0, "r0g1"},  {1, "r1g1"},  {32, "r1g32"}, {33, "r2g1"}, {48, "r2g16"},
                         {49, "r3g1"}, {56, "r3g8"}, {57, "r4g1"},  {60, "r4g4"}, {61, "r5g1"},
                         {62, "r5g2"}, {63, "r6g1"}, {64, ""},      {-1, ""},     {1000, ""}};
  for (const TCase& c : cases) EXPECT_EQ(GameToReportField(c.Game), c.Field) << "game " << c.Game;
}

TEST(BracketNumberingTest, ReportFieldToGameAcceptsOnlyTheExactNames) {
  struct TCase {
    const char* Field;
    const char* Column;
  };
  // Round 3 starts at game 49, so "r3g8" is 49 + 8 - 1 = 56. "r1g33" does not run over into round
  // 2, and other letter case, blanks, a leading zero or a plus sign give an empty result too.
  const TCase cases[] = {{"r3g8", "g56"}, {"r0g1", "g0"},  {"r6g1", "g63"}, {"r1g32", "g32"},
                         {"R3g8", ""},    {"r3G8", ""},    {"r1g33", ""},   {"r3g9", ""},
                         {"r0g2", ""},    {"r7g1", ""},    {" r3g8", ""},   {"r3g8 ", ""},
                         {"r3g08", ""},   {"r3g+8", ""},   {"", ""},        {"g56", ""}};
  for (const TCase& c : cases) EXPECT_EQ(ReportFieldToGame(c.Field), c.Column) << "'" << c.Field << "'";
  EXPECT_EQ(ReportFieldToGame("r1g32"), "g32");
}

TEST(BracketNumberingTest, ReportNamesRoundTripForEveryGame) {
  std::set<std::string> names;
  for (int32_t game = 0; game < GameCount; ++game) {
    const std::string field = GameToReportField(game);
    ASSERT_FALSE(field.empty()) << game;
    names.insert(field);
    EXPECT_EQ(ReportFieldToGame(field), "g" + std::to_string(game));
    EXPECT_EQ(GameColumn(game), "g" + std::to_string(game));
    // The second character of a report name is the round, always one digit, so the round found
    // from the column name can be compared with it directly.
    EXPECT_EQ(RoundOfGame(GameColumn(game)), field[1] - '0') << field;
  }
  // A set drops duplicates, so 64 names mean that no two games share one.
  EXPECT_EQ(names.size(), 64u);
}

TEST(BracketNumberingTest, PlayInPlacementPerRegion) {
  struct TCase {
    int32_t Region;
    const char* Slot;
    const char* RegionText;
    const char* GameLabel;
    int32_t NextGame0;
  };
  // Region r has its play-in slot at 16 * (r - 1) + 2 and that slot's first game at 8 * (r - 1) +
  // 1, so region 3 gives slot 34 and game 17. A region outside 1 to 4 is treated as region 1.
  const TCase cases[] = {{1, "TeamText2", "1", "g1", 1},     {2, "TeamText18", "2", "g9", 9},
                         {3, "TeamText34", "3", "g17", 17},  {4, "TeamText50", "4", "g25", 25},
                         {0, "TeamText2", "1", "g1", 1},     {5, "TeamText2", "1", "g1", 1},
                         {-3, "TeamText2", "1", "g1", 1}};
  for (const TCase& c : cases) {
    TPlayInPlacement placement;
    TNextGameTable nextGame{};
    ConfigurePlayIn(true, c.Region, placement, nextGame);
    EXPECT_EQ(placement.TeamCount, 66);
    EXPECT_EQ(placement.PlayInSlotLabel, c.Slot) << c.Region;
    EXPECT_EQ(placement.PlayInRegionText, c.RegionText) << c.Region;
    EXPECT_EQ(placement.PlayInGameLabel, c.GameLabel) << c.Region;
    EXPECT_EQ(nextGame[0], c.NextGame0) << c.Region;
  }
}

TEST(BracketNumberingTest, PlayInGameLabelIsTheFirstGameOfTheSixteenSeedSlot) {
  TTeamFirstGameTable teamFirstGame{};
  BuildTeamFirstGameTable(teamFirstGame);
  for (int32_t region = 1; region <= 4; ++region) {
    TPlayInPlacement placement;
    TNextGameTable nextGame{};
    ConfigurePlayIn(true, region, placement, nextGame);
    // "TeamText" has eight characters, so the rest of the label is the slot number.
    const int32_t slot = std::stoi(placement.PlayInSlotLabel.substr(8));
    EXPECT_EQ(SeedOfTeam(slot), 16);
    EXPECT_EQ(nextGame[0], teamFirstGame[slot]);
    EXPECT_EQ(PlayInSlotOfRegion(region), slot);
  }
  // The four 16-seed slots of the regions are the only play-in slots among the team numbers.
  for (int32_t team = -1; team <= TeamNumberCount; ++team) {
    // Teams 65 and 66 have seed 16 as well, so the limit to SlotCount is needed to keep them from
    // counting as slots.
    const bool regionSixteen = team >= 1 && team <= SlotCount && SeedOfTeam(team) == 16;
    EXPECT_EQ(IsPlayInSlotNumber(team), regionSixteen) << "team " << team;
  }
}

TEST(BracketNumberingTest, SwitchingThePlayInOffKeepsRegionAndGameLabel) {
  TPlayInPlacement placement;
  TNextGameTable nextGame{};
  BuildNextGameTable(nextGame);
  ConfigurePlayIn(true, 3, placement, nextGame);
  EXPECT_EQ(nextGame[0], 17);
  EXPECT_EQ(placement.PlayInSlotLabel, "TeamText34");
  // The region passed while switching off is ignored: the text stays "3" and the game label "g17".
  // Only the slot label and entry 0 of the table are reset, to "ZZZ" and -1.
  ConfigurePlayIn(false, 2, placement, nextGame);
  EXPECT_EQ(placement.TeamCount, 66);
  EXPECT_EQ(placement.PlayInSlotLabel, "ZZZ");
  EXPECT_EQ(nextGame[0], -1);
  EXPECT_EQ(placement.PlayInRegionText, "3");
  EXPECT_EQ(placement.PlayInGameLabel, "g17");
  EXPECT_EQ(nextGame[1], 33) << "the rest of the table is untouched";
}

TEST(BracketNumberingTest, PlayInOffFromCreationLeavesLabelsEmpty) {
  TPlayInPlacement placement;
  TNextGameTable nextGame{};
  // A new placement has no earlier region to keep, so its two texts stay empty even though region
  // 4 is passed. The table starts as zeros, so the -1 below was written by this call.
  ConfigurePlayIn(false, 4, placement, nextGame);
  EXPECT_EQ(placement.PlayInSlotLabel, "ZZZ");
  EXPECT_EQ(placement.PlayInRegionText, "");
  EXPECT_EQ(placement.PlayInGameLabel, "");
  EXPECT_EQ(nextGame[0], -1);
}

}  // namespace
}  // namespace kestrova
