/*
 * Pins the exact layout of two plain-text exports, a player's bracket sheet and the standings
 * table, by comparing whole lines, trailing blanks included. The heading and bracket functions
 * append lines to a vector the caller passes in, while RankingTextLine returns one string. Fixed
 * examples come first and settle PadToWidth and the line positions; the two seeded random tests
 * then rebuild the expected text from a small model of their own. Those models and many of the
 * fixed expectations call PadToWidth themselves, so a fault in padding is best looked for in the
 * first test.
 */
#include "app/pool/text_exports.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/pool/bracket_numbering.h"

namespace kestrova {
namespace {

// A bracket whose every game shows a name that says where it belongs ("r2g7"), so a column out
// of place shows in the text.
TPicksTextBracket NamedBracket(const std::string& player, const std::string& playIn) {
  TPicksTextBracket bracket;
  bracket.PlayerName = player;
  bracket.Picks[0] = playIn;
  // Starts at 1 because index 0 holds the play-in winner, which the caller supplies and which has
  // no place in the columns.
  for (int32_t game = 1; game < GameCount; ++game) bracket.Picks[game] = GameToReportField(game);
  return bracket;
}

TEST(TextExportsTest, PadToWidthFillsShortTextsAndKeepsLongOnesWhole) {
  struct TCase {
    std::string Text;
    std::size_t Width;
    std::string Expected;
  };
  // The pairs around width 20 mark the boundary: 20 characters gain nothing, and 21 come back
  // uncut. Width counts bytes, so the single byte \xE9 takes one position and "Jos\xE9" at width 6
  // gains two blanks.
  const TCase cases[] = {
      {"", 3, "   "},
      {"7", 3, "7  "},
      {"100", 3, "100"},
      {"1000", 3, "1000"},
      {"   ", 20, std::string(20, ' ')},
      {"Duke", 0, "Duke"},
      {"abcdefghijklmnopqrst", 20, "abcdefghijklmnopqrst"},
      {"abcdefghijklmnopqrstu", 20, "abcdefghijklmnopqrstu"},
      {"Jos\xE9", 6, "Jos\xE9  "},
  };
  for (const TCase& c : cases) EXPECT_EQ(PadToWidth(c.Text, c.Width), c.Expected) << c.Text << "/" << c.Width;
}

TEST(TextExportsTest, PicksHeadingNamesTheTournamentBetweenBlankLines) {
  std::vector<std::string> lines;
  AppendPicksTextHeading("Office Pool 2027", lines);
  // The blank lines here are 60 spaces, not empty strings, so an export that wrote "" would fail.
  const std::vector<std::string> expected = {std::string(60, ' '), std::string(60, ' '),
                                             "Tournament Name: Office Pool 2027", std::string(60, ' ')};
  EXPECT_EQ(lines, expected);
}

TEST(TextExportsTest, PlayersBracketHas47LinesOr49WithThePlayInGame) {
  const TPicksTextBracket bracket = NamedBracket("Ann", "Team66");
  std::vector<std::string> without;
  AppendPicksTextBracket(bracket, false, without);
  EXPECT_EQ(without.size(), 47u);
  std::vector<std::string> with;
  AppendPicksTextBracket(bracket, true, with);
  // ASSERT rather than EXPECT, since the lines below index into the vector and would read past its
  // end if it were short.
  ASSERT_EQ(with.size(), 49u);
  EXPECT_EQ(with[4], "Play-In Winner: Team66");
  EXPECT_EQ(with[5], "       ");
  // Apart from the two play-in lines the layouts are the same.
  std::vector<std::string> withoutPlayIn = with;
  // Erases indexes 4 and 5, the winner line and the blank one after it; the end iterator is
  // exclusive.
  withoutPlayIn.erase(withoutPlayIn.begin() + 4, withoutPlayIn.begin() + 6);
  EXPECT_EQ(withoutPlayIn, without);
}

TEST(TextExportsTest, PlayInLineEndsAfterTheColonWithoutAWinner) {
  std::vector<std::string> lines;
  AppendPicksTextBracket(NamedBracket("Ann", ""), true, lines);
  // The blank after the colon stays even when no name follows it.
  EXPECT_EQ(lines[4], "Play-In Winner: ");
}

TEST(TextExportsTest, BracketColumnsPutEachGameOnItsLine) {
  std::vector<std::string> lines;
  AppendPicksTextBracket(NamedBracket("Ann", ""), false, lines);
  EXPECT_EQ(lines[0], std::string(60, '='));
  EXPECT_EQ(lines[1], "   ");
  EXPECT_EQ(lines[2], "Player: Ann");
  EXPECT_EQ(lines[3], "   ");
  EXPECT_EQ(lines[4], "Round 1               Round 2               Round 3");
  EXPECT_EQ(lines[5], std::string(64, '-'));
  // Line k of the bracket: round 1 game k; round 2 on odd lines; round 3 on every fourth.
  for (int32_t k = 1; k <= 32; ++k) {
    std::string expected = PadToWidth("r1g" + std::to_string(k), 20);
    if (k % 2 == 1) expected += "  " + PadToWidth("r2g" + std::to_string((k + 1) / 2), 20);
    if (k % 4 == 1) expected += "  " + PadToWidth("r3g" + std::to_string((k + 3) / 4), 20);
    EXPECT_EQ(lines[5 + k], expected) << "bracket line " << k;
  }
  EXPECT_EQ(lines[38], "   ");
  EXPECT_EQ(lines[39], "Final Four            Finals                Champion");
  EXPECT_EQ(lines[40], std::string(64, '-'));
  // The same stepping as above on four lines: the r5 games stand beside r4g1 and r4g3, and the
  // champion r6g1 shares the first line.
  EXPECT_EQ(lines[41],
            PadToWidth("r4g1", 20) + "  " + PadToWidth("r5g1", 20) + "  " + PadToWidth("r6g1", 20));
  EXPECT_EQ(lines[42], PadToWidth("r4g2", 20));
  EXPECT_EQ(lines[43], PadToWidth("r4g3", 20) + "  " + PadToWidth("r5g2", 20));
  EXPECT_EQ(lines[44], PadToWidth("r4g4", 20));
  EXPECT_EQ(lines[45], "   ");
  EXPECT_EQ(lines[46], "   ");
}

TEST(TextExportsTest, TwentyCharacterNameIsFollowedDirectlyByTheColumnGap) {
  TPicksTextBracket bracket = NamedBracket("Ann", "");
  bracket.Picks[1] = "Abcdefghijklmnopqrst";  // 20 characters
  bracket.Picks[33] = "   ";                  // no pick
  bracket.Picks[49] = "Middle Tennessee St.";
  std::vector<std::string> lines;
  AppendPicksTextBracket(bracket, false, lines);
  // The blank pick still fills its column: a gap of 2 plus 20 blanks makes the 22 spaces, then
  // another gap of 2 puts the third name at offset 44. The total is 20 + 2 + 20 + 2 + 20 = 64, the
  // length of the dashed rule.
  EXPECT_EQ(lines[6], "Abcdefghijklmnopqrst" + std::string(22, ' ') + "  Middle Tennessee St.");
  EXPECT_EQ(lines[6].size(), 64u);
  // Every bracket line with three columns is 64 characters, so the columns stay aligned.
  for (int32_t k = 1; k <= 32; k += 4) EXPECT_EQ(lines[5 + k].size(), 64u) << k;
}

TEST(TextExportsTest, LongerNameWidensOnlyItsOwnLine) {
  TPicksTextBracket bracket = NamedBracket("Ann", "");
  bracket.Picks[3] = "A name of twenty-five ch";
  std::vector<std::string> lines;
  AppendPicksTextBracket(bracket, false, lines);
  EXPECT_EQ(lines[8], "A name of twenty-five ch  " + PadToWidth("r2g2", 20));
  EXPECT_EQ(lines[10],
            PadToWidth("r1g5", 20) + "  " + PadToWidth("r2g3", 20) + "  " + PadToWidth("r3g2", 20));
}

TEST(TextExportsTest, RankingHeadingDependsOnThePlayInGame) {
  std::vector<std::string> with;
  AppendRankingTextHeading(true, with);
  // The first line is an empty string, unlike the space-filled blanks of the picks heading. The PI
  // column takes 6 characters, which is why the rule is 77 long here and 71 without it.
  const std::vector<std::string> expectedWith = {
      "", "Player                         PI    R1    R2    R3    R4    SF    F    TOTAL",
      std::string(77, '-')};
  EXPECT_EQ(with, expectedWith);
  std::vector<std::string> without;
  AppendRankingTextHeading(false, without);
  const std::vector<std::string> expectedWithout = {
      "", "Player                         R1    R2    R3    R4    SF    F    TOTAL", std::string(71, '-')};
  EXPECT_EQ(without, expectedWithout);
}

TEST(TextExportsTest, RankingLinesPadEveryColumn) {
  struct TCase {
    const char* Name;
    TRankingTextRow Row;
    bool PlayIn;
    std::string Expected;
  };
  // Points[0] is the play-in round and Points[1] to Points[6] are the columns R1 to F. An empty
  // optional leaves its column blank, while a zero prints "0". A value such as 1000 keeps its full
  // gap, so what follows moves right by one instead of the gap shrinking.
  const TCase cases[] = {
      {"plain",
       {"Ann", {std::nullopt, 10, 20, 12, 20, 14, 10}, 96},
       false,
       "Ann                            10    20    12    20    14    10     96 "},
      {"play-in",
       {"Ann", {3, 10, 20, 12, 20, 14, 10}, 99},
       true,
       "Ann                            3     10    20    12    20    14    10     99 "},
      {"single digits and zero",
       {"Bob", {0, 0, 5, 0, 0, 0, 0}, 5},
       true,
       "Bob                            0     0     5     0     0     0     0      5  "},
      {"thousand points shift the rest of the line",
       {"Cy", {std::nullopt, 1000, 20, 0, 0, 0, 0}, 1020},
       false,
       "Cy                             1000   20    0     0     0     0      1020"},
      {"empty play-in points with the play-in game",
       {"Di", {std::nullopt, 1, 2, 3, 4, 5, 6}, 21},
       true,
       "Di                                   1     2     3     4     5     6      21 "},
      {"thirty-character name",
       {"Abcdefghijklmnopqrstuvwxyz0123", {std::nullopt, 1, 2, 3, 4, 5, 6}, 21},
       false,
       "Abcdefghijklmnopqrstuvwxyz0123 1     2     3     4     5     6      21 "},
      {"accented name",
       {"Ren\xE9", {std::nullopt, 1, 2, 3, 4, 5, 6}, 21},
       false,
       "Ren\xE9                           1     2     3     4     5     6      21 "},
  };
  for (const TCase& c : cases) EXPECT_EQ(RankingTextLine(c.Row, c.PlayIn), c.Expected) << c.Name;
}

TEST(TextExportsTest, TotalValuesStartTwoPositionsRightOfTheHeadingsWord) {
  std::vector<std::string> heading;
  AppendRankingTextHeading(false, heading);
  const std::string line = RankingTextLine({"Ann", {std::nullopt, 1, 2, 3, 4, 5, 6}, 21}, false);
  // The round values 1 to 6 stand apart, so the first "21" in the line can only be the total. It
  // starts at 31 + 5 * 6 + 3 + 4 = 68, and the heading's word at 66.
  EXPECT_EQ(line.find("21"), heading[1].find("TOTAL") + 2);
}

// Random brackets of names up to a column's width: every game's name is found again at its
// line and column, and the text is exactly the blanks and names the layout puts there.
TEST(TextExportsTest, RandomBracketsReadBackColumnByColumn) {
  // A fixed seed makes a failing run repeat with the same names.
  std::mt19937 random(20270315);
  const auto randomName = [&] {
    std::uniform_int_distribution<int> length(0, 20);
    // Starting above the space character means names hold no blanks, so each blank in a line comes
    // from the layout. Bytes up to 0xFF also cover accented single-byte letters.
    std::uniform_int_distribution<int> byte(0x21, 0xFF);
    std::string name(static_cast<size_t>(length(random)), ' ');
    for (char& c : name) c = static_cast<char>(byte(random));
    return name;
  };
  // Where each game's column lies: the line after the heading lines, and the column's offset.
  struct TPlace {
    size_t Line;
    size_t Offset;
  };
  // Indexed by game number. Entry 0 stays zeroed and unread, because the play-in winner has its
  // own line and is checked separately.
  std::array<TPlace, GameCount> places{};
  for (int32_t k = 1; k <= 32; ++k) places[k] = {5 + static_cast<size_t>(k), 0};
  for (int32_t j = 1; j <= 16; ++j) places[32 + j] = {5 + static_cast<size_t>(2 * j - 1), 22};
  for (int32_t j = 1; j <= 8; ++j) places[48 + j] = {5 + static_cast<size_t>(4 * j - 3), 44};
  places[57] = {41, 0};
  places[58] = {42, 0};
  places[59] = {43, 0};
  places[60] = {44, 0};
  places[61] = {41, 22};
  places[62] = {43, 22};
  places[63] = {41, 44};
  for (int run = 0; run < 200; ++run) {
    TPicksTextBracket bracket;
    bracket.PlayerName = randomName();
    for (std::string& pick : bracket.Picks) pick = randomName();
    const bool playIn = run % 2 == 1;
    std::vector<std::string> lines;
    AppendPicksTextBracket(bracket, playIn, lines);
    ASSERT_EQ(lines.size(), playIn ? 49u : 47u);
    // The two play-in lines come before the columns, so they push each place down by 2.
    const size_t shift = playIn ? 2 : 0;
    if (playIn) {
      EXPECT_EQ(lines[4], "Play-In Winner: " + bracket.Picks[0]);
    }
    EXPECT_EQ(lines[2], "Player: " + bracket.PlayerName);
    // Rebuild each bracket line from the places and compare whole lines.
    std::vector<std::string> expected(lines.size());
    for (int32_t game = 1; game < GameCount; ++game) {
      std::string& line = expected[places[game].Line + shift];
      if (line.size() < places[game].Offset) line.append(places[game].Offset - line.size(), ' ');
      if (places[game].Offset > 0) line.replace(places[game].Offset - 2, 2, "  ");
      line += PadToWidth(bracket.Picks[game], 20);
    }
    // Only lines carrying picks are compared, since the rebuilt vector leaves headings and rules
    // empty.
    for (size_t i = 6 + shift; i <= 37 + shift; ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    for (size_t i = 41 + shift; i <= 44 + shift; ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  }
}

// Random standings rows: the values are found again, in order, at their columns' starts, and
// only a value wider than its column moves what follows.
TEST(TextExportsTest, RandomRankingLinesKeepTheirColumns) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> points(-5, 1200);
  // Lengths above 30 are included so that some names overflow their column and shift the whole
  // row.
  std::uniform_int_distribution<int> nameLength(0, 34);
  for (int run = 0; run < 500; ++run) {
    TRankingTextRow row;
    row.PlayerName = std::string(static_cast<size_t>(nameLength(random)), 'n');
    // Two draws per value: the first decides whether it is empty, about one time in seven, and the
    // second gives the points. Zeros, negatives and four-digit values therefore all remain
    // possible.
    for (auto& value : row.Points)
      value = points(random) % 7 == 0 ? std::nullopt : std::optional<int32_t>(points(random));
    row.PointsTot = points(random);
    const bool playIn = run % 2 == 0;
    // The plain model: each value left in a column of its width plus its gap, widened by a
    // longer value.
    std::string model = PadToWidth(row.PlayerName, 30) + " ";
    // Without the play-in game the model skips index 0 even though the row may hold points there,
    // so the line must ignore them too.
    for (size_t round = playIn ? 0 : 1; round <= 6; ++round) {
      model += PadToWidth(row.Points[round] ? std::to_string(*row.Points[round]) : "", 3);
      // The gap after the last round is one wider than the others, which sets the total apart.
      model += round == 6 ? "    " : "   ";
    }
    model += PadToWidth(std::to_string(*row.PointsTot), 3);
    EXPECT_EQ(RankingTextLine(row, playIn), model);
  }
}

}  // namespace
}  // namespace kestrova
