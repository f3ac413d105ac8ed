/*
 * Drives a bracket model with clicks written as short strings and compares the stored picks with
 * expected ones, by table, by hand-made brackets and by random play. In the table and random tests
 * the play-in is set first, then the team labels and the games are filled, and only then come the
 * clicks, whose result is read with StoreBracket. Games 1 to 32 are the first round, each later
 * game takes the winners of two earlier ones, and 63 is the final. Entry 0 is the play-in: -1 when
 * there is none, 0 while undecided, else team 65 or 66. BracketIsConsistent serves as a second
 * judge of the results.
 */
#include "app/pool/bracket_model.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace kestrova {
namespace {

// One step of a click sequence: a left click on a team slot ("t5"), a left or right mouse button
// on a game ("L33", "R33") or on the play-in slot ("Lp", "Rp").
void Apply(TBracketModel& model, const std::string& step) {
  // The order of the tests matters: "Lp" and "Rp" must be caught before the last branch, where
  // std::stoi would throw on "p". "t66" becomes ClickTeam(66), and "R33" becomes MouseResponse(33,
  // false), as true stands for the left button.
  if (step[0] == 't') {
    model.ClickTeam(std::stoi(step.substr(1)));
  } else if (step == "Lp" || step == "Rp") {
    model.MouseResponseSpecial(step[0] == 'L');
  } else {
    model.MouseResponse(std::stoi(step.substr(1)), step[0] == 'L');
  }
}

// One click sequence, starting from an empty bracket, and what it must leave. A game not listed in
// Games must be empty. Changed tells whether any step marked the bracket, so it can be true
// although every game ends empty, as in "UndoAfterLaterUndone".
struct TClickCase {
  const char* Name;
  bool PlayIn;
  int32_t PlayInSlot;
  std::vector<std::string> Steps;
  std::map<int32_t, int32_t> Games;  // expected non-empty games besides g0
  int32_t StoredG0;
  bool Changed;
};

class BracketModelClicks : public ::testing::TestWithParam<TClickCase> {};

TEST_P(BracketModelClicks, LeaveTheExpectedTags) {
  const TClickCase& c = GetParam();
  TBracketModel model;
  model.SetPlayIn(c.PlayIn, c.PlayInSlot);
  model.FillTeamLabels();
  model.FillGameLabels(TBracketPicks{});
  for (const std::string& step : c.Steps) Apply(model, step);
  const TBracketPicks stored = model.StoreBracket();
  // Starts at 1 because entry 0 has its own expected value, which is -1 and not 0 when there is no
  // play-in.
  for (int32_t g = 1; g < GameCount; ++g) {
    const auto it = c.Games.find(g);
    EXPECT_EQ(stored[static_cast<size_t>(g)], it == c.Games.end() ? 0 : it->second) << "game " << g;
  }
  EXPECT_EQ(stored[0], c.StoredG0);
  EXPECT_EQ(model.BracketChanged, c.Changed);
  EXPECT_TRUE(BracketIsConsistent(stored, c.PlayIn, c.PlayInSlot));
}

// A left click on a game sends its winner on to the next game, and a right click empties it unless
// the next game is decided. In "WinnerAdvancesTwice", "t3" puts team 3 into game 2, "L2" into game
// 33 and "L33" into game 49. A new winner replaces the old one downstream only as long as each
// next game holds the old one. In "PlayInBAfterOneSeedWonStaysOut" game 1 holds team 1, so 66
// replaces 65 in the play-in but goes no further.
const TClickCase kClickCases[] = {
    {"NothingClicked", false, 2, {}, {}, -1, false},
    {"TeamIntoFirstGame", false, 2, {"t1"}, {{1, 1}}, -1, true},
    {"SecondTeamReplacesFirst", false, 2, {"t1", "t2"}, {{1, 2}}, -1, true},
    {"WinnerAdvancesTwice", false, 2, {"t3", "L2", "L33"}, {{2, 3}, {33, 3}, {49, 3}}, -1, true},
    // Replacing downstream: 1 won games 1, 33 and 49; 2 replaces it in all three.
    {"ReplaceRunsDownstream", false, 2, {"t1", "L1", "L33", "t2"}, {{1, 2}, {33, 2}, {49, 2}}, -1, true},
    // It stops at the first game that holds another team.
    {"ReplaceStopsAtOtherTeam",
     false,
     2,
     {"t1", "L1", "t3", "L2", "L33", "t2"},
     {{1, 2}, {2, 3}, {33, 3}, {49, 3}},
     -1,
     true},
    {"ReplaceStopsAtEmptyGame", false, 2, {"t1", "L1", "R33", "t2"}, {{1, 2}}, -1, true},
    {"UndoRefusedWhileLaterGameDecided", false, 2, {"t1", "L1", "R1"}, {{1, 1}, {33, 1}}, -1, true},
    // The later game holding the other feeder's winner still refuses the undo.
    {"UndoRefusedWhileLaterGameHoldsOtherFeeder", false, 2, {"t1", "t3", "L2", "R1"}, {{1, 1}, {2, 3}, {33, 3}}, -1, true},
    {"UndoAfterLaterUndone", false, 2, {"t1", "L1", "R33", "R1"}, {}, -1, true},
    {"FinalAlwaysUndoes", false, 2, {"R63"}, {}, -1, true},
    {"LeftClickOnEmptyGameChangesNothing", false, 2, {"L5", "L40", "L63"}, {}, -1, false},
    {"LeftClickOnFinalChangesNothing", false, 2, {"t1", "L1", "L33", "L49", "L57", "L61", "L63"},
     {{1, 1}, {33, 1}, {49, 1}, {57, 1}, {61, 1}, {63, 1}}, -1, true},
    {"PlayInPanelsIgnoredWithoutPlayIn", false, 2, {"t65", "t66"}, {}, -1, false},
    {"SlotTwoIsOrdinaryWithoutPlayIn", false, 2, {"t2"}, {{1, 2}}, -1, true},
    {"PlayInUndecidedStoresZero", true, 2, {}, {}, 0, false},
    {"PlayInTeamAIntoSlot", true, 2, {"t65"}, {}, 65, true},
    {"PlayInSlotClickDoesNothing", true, 18, {"t18"}, {}, 0, false},
    {"PlayInSlotAdvances", true, 18, {"t66", "Lp"}, {{9, 66}}, 66, true},
    {"PlayInSlotEmptyDoesNotAdvance", true, 34, {"Lp"}, {}, 0, false},
    // A then B: B replaces A in the slot, its first-round game and later.
    {"PlayInAThenB", true, 2, {"t65", "Lp", "L1", "L33", "t66"}, {{1, 66}, {33, 66}, {49, 66}}, 66, true},
    {"PlayInAThenBNotAdvanced", true, 50, {"t65", "t66"}, {}, 66, true},
    {"PlayInBAfterOneSeedWonStaysOut", true, 2, {"t65", "t1", "t66"}, {{1, 1}}, 66, true},
    {"PlayInSlotRightClearsWhenGameEmpty", true, 2, {"t65", "Rp"}, {}, 0, true},
    {"PlayInSlotRightRefusedWhenGameDecided", true, 2, {"t65", "Lp", "Rp"}, {{1, 65}}, 65, true},
    {"PlayInSlotRightRefusedWhenOneSeedWon", true, 2, {"t65", "t1", "Rp"}, {{1, 1}}, 65, true},
    {"OtherSixteenSeedsOrdinaryWithPlayIn", true, 2, {"t18", "t34", "t50"}, {{9, 18}, {17, 34}, {25, 50}}, 0, true},
};

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(Table, BracketModelClicks, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BracketModel, ClickingTheTeamAlreadyThereChangesNothing) {
  TBracketModel model;
  TBracketPicks stored{};
  stored[1] = 1;
  // Game 33 is where the winner of game 1 goes, so both the click on team 1 and the left click on
  // game 1 find their target already holding team 1.
  stored[33] = 1;
  model.FillGameLabels(stored);
  model.ClickTeam(1);
  EXPECT_FALSE(model.BracketChanged);
  model.MouseResponse(1, true);
  EXPECT_FALSE(model.BracketChanged);
  EXPECT_EQ(model.GameTag(33), 1);
}

TEST(BracketModel, StoredPicksOutsideTheTeamsLoadEmpty) {
  struct Case {
    bool PlayIn;
    int32_t G0;
    int32_t G5;
    int32_t ExpectG0;
    int32_t ExpectG5;
  };
  // Without a play-in, entry 0 loads as -1 whatever was stored; with one, only 65 and 66 are kept
  // and anything else becomes 0. Game 5 keeps 66 when there is a play-in although slots 9 and 10
  // feed it: loading looks at the range of the team number, not at where the team came from.
  const Case cases[] = {
      {false, 65, 67, -1, 0}, {false, 0, -1, -1, 0},   {false, 7, 9, -1, 9},  {true, 3, 1000, 0, 0},
      {true, 66, 66, 66, 66}, {true, -1, -5, 0, 0},    {true, 65, 10, 65, 10},
  };
  for (const Case& c : cases) {
    TBracketModel model;
    model.SetPlayIn(c.PlayIn, 2);
    model.FillTeamLabels();
    TBracketPicks stored{};
    stored[0] = c.G0;
    stored[5] = c.G5;
    model.FillGameLabels(stored);
    EXPECT_EQ(model.GameTag(0), c.ExpectG0);
    EXPECT_EQ(model.GameTag(5), c.ExpectG5);
    if (c.PlayIn) {
      // Loading entry 0 also puts the play-in winner into its slot, which is empty while the
      // play-in is undecided.
      EXPECT_EQ(model.SlotTag(2), c.ExpectG0);
    }
    // Dropping a stored value while loading, such as 67 to 0, does not count as a change by the
    // user.
    EXPECT_FALSE(model.BracketChanged);
  }
}

TEST(BracketModel, TeamLabelsHoldTheirOwnTeamsButThePlayInSlot) {
  TBracketModel model;
  model.SetPlayIn(true, 34);
  model.FillTeamLabels();
  for (int32_t n = 1; n <= 66; ++n) EXPECT_EQ(model.SlotTag(n), n == 34 ? 0 : n) << n;
  for (int32_t g = 0; g < GameCount; ++g) EXPECT_EQ(model.GameTag(g), 0);
  // The play-in winner goes on to the first game of its slot: (34 + 1) / 2 is 17 in whole numbers.
  EXPECT_EQ(model.NextGame()[0], 17);
  model.SetPlayIn(false, 34);
  model.FillTeamLabels();
  // With the play-in switched off and the labels filled again, slot 34 is an ordinary team once
  // more.
  EXPECT_EQ(model.SlotTag(34), 34);
  EXPECT_EQ(model.NextGame()[0], -1);
}

TEST(BracketModel, LoadedBracketStoresItselfAgain) {
  TBracketModel model;
  model.SetPlayIn(true, 18);
  model.FillTeamLabels();
  TBracketPicks stored{};
  stored[0] = 66;
  stored[9] = 66;
  // The picks need not follow from one another to be kept: game 9 leads to game 37, while game 45
  // is fed by 25 and 26, and still every value comes back as it was loaded.
  stored[45] = 66;
  model.FillGameLabels(stored);
  EXPECT_EQ(model.SlotTag(18), 66);
  EXPECT_EQ(model.StoreBracket(), stored);
}

TEST(BracketConsistency, JudgesFeeders) {
  TBracketPicks picks{};
  picks[0] = -1;
  EXPECT_TRUE(BracketIsConsistent(picks, false, 2));
  picks[1] = 3;  // game 1 is between slots 1 and 2
  EXPECT_FALSE(BracketIsConsistent(picks, false, 2));
  picks[1] = 2;
  EXPECT_TRUE(BracketIsConsistent(picks, false, 2));
  EXPECT_FALSE(BracketIsConsistent(picks, true, 2));  // slot 2 is the play-in winner's then
  picks[0] = 65;
  picks[1] = 65;
  EXPECT_TRUE(BracketIsConsistent(picks, true, 2));
  EXPECT_FALSE(BracketIsConsistent(picks, false, 2));
  // Games 1 and 2 feed game 33. Team 4 could reach it only by winning game 2, which is empty,
  // while 65 below comes from game 1.
  picks[33] = 4;  // game 2 undecided
  EXPECT_FALSE(BracketIsConsistent(picks, true, 2));
  picks[33] = 65;
  EXPECT_TRUE(BracketIsConsistent(picks, true, 2));
}

// Random clicks over random tournaments never leave a winner that did not come from its feeders,
// and every click that changes the stored values marks the bracket changed.
TEST(BracketModel, RandomClicksKeepTheBracketConsistent) {
  // The fixed seed and plain remainders, in place of library distributions, give the same clicks
  // on every run, so the round and click printed on a failure can be found again.
  std::mt19937 random(4040);
  const int32_t slots[] = {2, 18, 34, 50};
  for (int round = 0; round < 300; ++round) {
    TBracketModel model;
    const bool playIn = random() % 2 == 0;
    const int32_t slot = slots[random() % 4];
    model.SetPlayIn(playIn, slot);
    model.FillTeamLabels();
    model.FillGameLabels(TBracketPicks{});
    for (int click = 0; click < 400; ++click) {
      const TBracketPicks before = model.StoreBracket();
      // Cleared before each click, so the flag checked below speaks of this click alone.
      model.BracketChanged = false;
      // Values 2 and 3 both reach the default branch, so about half of the clicks go to games, and
      // two thirds of those are left clicks.
      switch (random() % 4) {
        case 0:
          // Gives 1 to 66, so teams 65 and 66 are also clicked when there is no play-in and must
          // then do nothing.
          model.ClickTeam(static_cast<int32_t>(random() % 66) + 1);
          break;
        case 1:
          model.MouseResponseSpecial(random() % 2 == 0);
          break;
        default:
          model.MouseResponse(static_cast<int32_t>(random() % 63) + 1, random() % 3 != 0);
          break;
      }
      const TBracketPicks after = model.StoreBracket();
      ASSERT_TRUE(BracketIsConsistent(after, playIn, slot)) << "round " << round << " click " << click;
      // A change of the bracket always marks it changed.
      if (after != before) {
        // Checked in this direction only: a right click on an empty final marks the bracket
        // changed without changing a pick.
        ASSERT_TRUE(model.BracketChanged);
      }
      if (playIn) {
        ASSERT_TRUE(after[0] == 0 || after[0] == 65 || after[0] == 66);
      } else {
        ASSERT_EQ(after[0], -1);
      }
    }
  }
}

}  // namespace
}  // namespace kestrova
