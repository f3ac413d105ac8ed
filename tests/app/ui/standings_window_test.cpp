// The standings window: its grid and captions, the two check boxes switching between total and
// possible points and between actual and what-if results, and the order kept between showings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/ui/db/db_grid.h"
#include "app/ui/standings_window.h"
#include "app/ui/window_fixture.h"

namespace kestrova::app_tests {
namespace {

class StandingsWindowTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    // The actual results decide the first round only: the odd slot wins each game.
    TPicks results{};
    results[0] = -1;
    for (int game = 1; game <= 32; ++game) results[game] = 2 * game - 1;
    AddPicks(TourneyId, Module->ResultsPlayerId, "R", results);
    // Ann picks the first round right and team 2, already out, for every later game: 32 points,
    // 32 possible.
    TPicks ann{};
    ann[0] = -1;
    for (int game = 1; game <= 32; ++game) ann[game] = 2 * game - 1;
    for (int game = 33; game <= 63; ++game) ann[game] = 2;
    // Bob picks half the first round right and team 1, still in, for every later game: 16
    // points, 116 possible.
    TPicks bob{};
    bob[0] = -1;
    for (int game = 1; game <= 32; ++game) bob[game] = game <= 16 ? 2 * game - 1 : 2 * game;
    for (int game = 33; game <= 63; ++game) bob[game] = 1;
    AddPicks(TourneyId, AddPlayer(TourneyId, "Ann"), "P", ann);
    AddPicks(TourneyId, AddPlayer(TourneyId, "Bob"), "P", bob);
    // What if Bob's bracket came true.
    AddPicks(TourneyId, Module->WhatIfPlayerId, "W", bob);
    Window = std::make_unique<TfrmStandings>(*Module, Prompter);
  }

  void TearDown() override {
    Window.reset();
    TWindowTest::TearDown();
  }

  // Shows the window as the main window's standings button does.
  void ShowAsTheMainWindowDoes() {
    ASSERT_TRUE(Module->ComputeStandings(false));
    Module->memStandings->First();
    Window->show();
    ProcessEvents();
  }

  std::vector<std::string> Column(int column) {
    ProcessEvents();
    const TDBGridModel& model = Window->gridStandings->Model();
    std::vector<std::string> values;
    for (int row = 0; row < model.rowCount(); ++row) values.push_back(model.CellText(row, column));
    return values;
  }

  std::unique_ptr<TfrmStandings> Window;
};

TEST_F(StandingsWindowTest, ShowsTheTenColumnsUnderTheirTitles) {
  ShowAsTheMainWindowDoes();
  EXPECT_EQ(Window->windowTitle(), "Current Standings");
  EXPECT_EQ(Window->chkWhatIf->text(), "Show Standings Based on \"What If\" Results");
  EXPECT_EQ(Window->chkSort->text(), "Sort list by POSSIBLE Points");
  EXPECT_EQ(Window->Button1->text(), "Close");
  const TDBGridModel& model = Window->gridStandings->Model();
  const QStringList titles = {"Player Name", "Play-In",    "Round 1", "Round 2", "Round 3",
                              "Round 4",     "SemiFinals", "Final",   "TOTAL",   "POSSIBLE"};
  ASSERT_EQ(model.columnCount(), titles.size());
  for (int i = 0; i < titles.size(); ++i) EXPECT_EQ(model.headerData(i, Qt::Horizontal).toString(), titles[i]);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(Column(1), (std::vector<std::string>{"", ""}));  // no play-in game
  EXPECT_EQ(Column(2), (std::vector<std::string>{"32", "16"}));
  EXPECT_EQ(Column(8), (std::vector<std::string>{"32", "16"}));
  EXPECT_EQ(Column(9), (std::vector<std::string>{"32", "116"}));
}

TEST_F(StandingsWindowTest, CheckBoxesSwitchTheOrderAndTheResults) {
  ShowAsTheMainWindowDoes();
  struct TStep {
    QCheckBox* Box;
    const char* IndexName;
    std::vector<std::string> Names;
    std::vector<std::string> Totals;
  };
  const std::vector<TStep> steps = {
      {Window->chkSort, "IndexPotentialDesc", {"Bob", "Ann"}, {"16", "32"}},
      {Window->chkSort, "IndexPointsDesc", {"Ann", "Bob"}, {"32", "16"}},
      {Window->chkWhatIf, "IndexPointsDesc", {"Bob", "Ann"}, {"132", "16"}},
      {Window->chkSort, "IndexPotentialDesc", {"Bob", "Ann"}, {"132", "16"}},
      {Window->chkWhatIf, "IndexPotentialDesc", {"Bob", "Ann"}, {"16", "32"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i].Box->click();
    EXPECT_EQ(Module->memStandings->IndexName(), steps[i].IndexName);
    EXPECT_EQ(StandingsColumn("PlayerName"), steps[i].Names);
    EXPECT_EQ(Column(0), steps[i].Names);
    EXPECT_EQ(Column(8), steps[i].Totals);
  }
}

TEST_F(StandingsWindowTest, CloseKeepsTheSortAndShowingAgainReturnsToTheActualResults) {
  ShowAsTheMainWindowDoes();
  Window->chkSort->click();
  Window->chkWhatIf->click();
  Window->Button1->click();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_FALSE(Module->memStandings->Active());
  EXPECT_TRUE(Window->chkSort->isChecked());

  ShowAsTheMainWindowDoes();
  EXPECT_FALSE(Window->chkWhatIf->isChecked());
  EXPECT_TRUE(Window->chkSort->isChecked());
  // The order chosen last is still in force, on the actual results.
  EXPECT_EQ(Module->memStandings->IndexName(), "IndexPotentialDesc");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Bob", "Ann"}));
  EXPECT_EQ(Column(8), (std::vector<std::string>{"16", "32"}));
}

TEST_F(StandingsWindowTest, EscapeLeavesAsCloseDoes) {
  ShowAsTheMainWindowDoes();
  QTest::keyClick(Window.get(), Qt::Key_Escape);
  EXPECT_FALSE(Window->isVisible());
  EXPECT_FALSE(Module->memStandings->Active());
}

}  // namespace
}  // namespace kestrova::app_tests
