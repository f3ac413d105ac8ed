/*
 * Checks the rules for exchanging a player's picks: the field list, the values of a bracket and
 * the name of the exported file. The bracket tests start from a bracket that passes, change part
 * of it and look at the returned text, where an empty string means accepted. Picks are indexed by
 * game: 0 is the play-in game, 1 to 32 the first round, and game g above 32 is fed by games
 * 2*(g-32)-1 and 2*(g-32). In the field list game g stands at position g + 3, after the id, the
 * player name and the tie-break points.
 */
#include "app/pool/exchange_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova {
namespace {

// A complete bracket in which the lower slot number wins every game; with the play-in game,
// team 65 wins it and the play-in region's 1 seed beats it.
TExchangeValues CompleteBracket(bool playIn) {
  TExchangeValues values;
  values.TiePoints = 150;
  // Without a play-in game the pick is -1, not 0; BadPicksAreRefused holds both sides of that
  // rule.
  values.Picks[0] = playIn ? 65 : -1;
  for (int32_t g = 1; g <= 32; ++g) values.Picks[static_cast<size_t>(g)] = 2 * g - 1;
  // Game 33 copies the pick of game 1, game 63 that of game 61. The loop must run upwards, since
  // it reads picks filled earlier.
  for (int32_t g = 33; g < GameCount; ++g) values.Picks[static_cast<size_t>(g)] = values.Picks[static_cast<size_t>(2 * (g - 32) - 1)];
  return values;
}

// The winner of a game changes, and with it every later game that the old winner had reached.
void ReplaceWinner(TExchangeValues& values, int32_t game, int32_t team) {
  const std::optional<int32_t> old = values.Picks[static_cast<size_t>(game)];
  values.Picks[static_cast<size_t>(game)] = team;
  for (int32_t g = game; g < 63;) {
    // Games 1 and 2 lead to 33, games 61 and 62 to 63. From game 9 the steps are 37, 51, 58 and
    // 61, where slot 17's run ends because slot 1 holds game 61.
    g = 33 + (g - 1) / 2;
    if (values.Picks[static_cast<size_t>(g)] != old) break;
    values.Picks[static_cast<size_t>(g)] = team;
  }
}

TEST(ExchangeFields, AreTheSixtySevenInOrder) {
  const auto& fields = ExchangeFields();
  ASSERT_EQ(fields.size(), 67u);
  EXPECT_EQ(fields[0].Name, "Id");
  EXPECT_EQ(fields[1].Name, "PlayerName");
  EXPECT_EQ(fields[1].Type, ftString);
  EXPECT_EQ(fields[2].Name, "TiePoints");
  EXPECT_EQ(fields[3].Name, "r0g1");
  EXPECT_EQ(fields[4].Name, "r1g1");
  EXPECT_EQ(fields[35].Name, "r1g32");
  EXPECT_EQ(fields[36].Name, "r2g1");
  EXPECT_EQ(fields[66].Name, "r6g1");
  EXPECT_EQ(CheckExchangeFieldList(fields), "");
}

TEST(ExchangeFields, OtherListsAreRefused) {
  struct Case {
    const char* Name;
    void (*Change)(std::vector<TExchangeFieldInfo>&);
  };
  const Case cases[] = {
      {"one missing", [](auto& f) { f.pop_back(); }},
      {"one more", [](auto& f) { f.push_back({"r7g1", ftInteger}); }},
      {"a stored column", [](auto& f) { f[5].Name = "PlayerId"; }},
      {"another case", [](auto& f) { f[10].Name = "R1G7"; }},
      {"swapped", [](auto& f) { std::swap(f[3], f[4]); }},
      {"name as integer", [](auto& f) { f[1].Type = ftInteger; }},
      {"pick as text", [](auto& f) { f[20].Type = ftString; }},
      {"pick as float", [](auto& f) { f[20].Type = ftFloat; }},
      {"tie-break as small integer", [](auto& f) { f[2].Type = ftSmallint; }},
      {"empty", [](auto& f) { f.clear(); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one edit never reaches the next.
    std::vector<TExchangeFieldInfo> fields = ExchangeFields();
    c.Change(fields);
    EXPECT_NE(CheckExchangeFieldList(fields), "") << c.Name;
  }
}

TEST(ExchangeValues, CompleteBracketsPass) {
  EXPECT_EQ(CheckExchangeValues(CompleteBracket(false), false, 2), "");
  EXPECT_EQ(CheckExchangeValues(CompleteBracket(true), true, 2), "");
  TExchangeValues values = CompleteBracket(false);
  values.TiePoints.reset();
  EXPECT_EQ(CheckExchangeValues(values, false, 2), "");
  // The smallest 32-bit integer, written as a difference because 2147483648 does not fit an int.
  // It passes, as null does.
  values.TiePoints = -2147483647 - 1;
  EXPECT_EQ(CheckExchangeValues(values, false, 2), "");
}

TEST(ExchangeValues, PlayInWinnerMayWinItsFirstRoundGame) {
  // The play-in winner's slot in each region, 2 + 16 * (region - 1). Slots 2g-1 and 2g meet in
  // game g, hence slot / 2 below.
  for (const int32_t slot : {2, 18, 34, 50}) {
    TExchangeValues values = CompleteBracket(true);
    const int32_t game = slot / 2;
    values.Picks[0] = 66;
    ReplaceWinner(values, game, 66);
    EXPECT_EQ(CheckExchangeValues(values, true, slot), "") << slot;
    // The slot's own number is no team of that game with the play-in game.
    ReplaceWinner(values, game, slot);
    EXPECT_NE(CheckExchangeValues(values, true, slot), "") << slot;
    // The loser of the play-in game did not play in it.
    ReplaceWinner(values, game, 65);
    EXPECT_NE(CheckExchangeValues(values, true, slot), "") << slot;
  }
}

TEST(ExchangeValues, BadPicksAreRefused) {
  struct Case {
    const char* Name;
    bool PlayIn;
    int32_t Game;
    std::optional<int32_t> Pick;
  };
  const Case cases[] = {
      {"null pick", false, 7, std::nullopt},
      {"zero pick", false, 7, 0},
      {"negative pick", false, 40, -1},
      {"pick 67", false, 63, 67},
      {"huge pick", false, 63, 2147483647},
      {"play-in pick without play-in", false, 0, 65},
      {"empty play-in without play-in", false, 0, 0},
      {"null play-in", true, 0, std::nullopt},
      {"undecided play-in", true, 0, 0},
      {"minus one with play-in", true, 0, -1},
      {"slot as play-in winner", true, 0, 2},
      {"winner from nowhere", false, 5, 20},
      {"later winner from nowhere", false, 33, 5},
      {"champion from nowhere", false, 63, 2},
      {"play-in team without play-in", false, 1, 65},
  };
  for (const Case& c : cases) {
    TExchangeValues values = CompleteBracket(c.PlayIn);
    // Set directly, not through ReplaceWinner, so later games may still name the old winner; the
    // test asks for some reason, not for a certain one.
    values.Picks[static_cast<size_t>(c.Game)] = c.Pick;
    EXPECT_NE(CheckExchangeValues(values, c.PlayIn, 2), "") << c.Name;
  }
}

TEST(ExchangeValues, TheReasonNamesTheGame) {
  TExchangeValues values = CompleteBracket(false);
  // Game 34 is fed by games 3 and 4, won by 5 and 7, so team 1 cannot win it. Game 49 still finds
  // its winner 1 in game 33, which leaves r2g2 as the one fault.
  values.Picks[34] = 1;
  EXPECT_EQ(CheckExchangeValues(values, false, 2), "The pick r2g2 names a team that did not play in that game.");
}

TEST(ExportFileName, ReplacesWhatCannotStandInAFileName) {
  // Names come in as Windows-1252 and leave as UTF-8: \xE9 becomes \xC3\xA9, while \x81, which has
  // no character there, becomes an underscore. Dots stay, slashes do not.
  const std::pair<std::string, std::string> cases[] = {
      {"Abcdefg", "Abcdefg.KVX"},
      {"John Q Public", "John_Q_Public.KVX"},
      {"../../etc/passwd", ".._.._etc_passwd.KVX"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i.KVX"},
      {std::string("tab\there\nnl\x7F", 12), "tab_here_nl_.KVX"},
      {"Jos\xE9 M\xFCller", "Jos\xC3\xA9_M\xC3\xBCller.KVX"},
      {"x\x81y", "x_y.KVX"},
      {"O'Neil & Sons (2)", "O'Neil_&_Sons_(2).KVX"},
      {"", ".KVX"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(ExportFileName(name), expected) << name;
}

}  // namespace
}  // namespace kestrova
