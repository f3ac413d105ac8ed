// The main window's bracket commands: Player Picks, Actual Results Bracket and What If Results
// Bracket show the bracket window in their mode, the results rows are made on first use, and
// saving the results makes the eliminated teams be worked out again.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <string>

#include "app/ui/bracket_window.h"
#include "app/ui/db/db_lookup_combo_box.h"
#include "app/ui/import_window.h"
#include "app/ui/program_fixture.h"

namespace kestrova::app_tests {
namespace {

// Drives the main window's bracket commands through their real actions and checks both what the
// bracket window shows and what is left in Picks2 once it has closed. Each test first calls
// OpenTourney, which starts the program and sets TourneyId, the key that RowsOfType and the player
// rows rely on. The work inside a window is done in callbacks that run while it is modal, and the
// stored rows are read back by SQL afterwards.
class MainWindowBracketsTest : public TProgramTest {
 protected:
  TfrmBracket& Bracket() const { return *Windows().frmBracket; }

  // A tournament opened through the menu; with teams unless said otherwise.
  void OpenTourney(bool withTeams = true, bool playIn = false) {
    // The teams row is posted before the tournament is opened, so opening it already finds the
    // names. Slot n gets the name "Tn", from T1 to T66. The messages shown so far are dropped
    // last, which lets a test compare Prompter.Shown with exactly what its own commands caused.
    Start();
    TourneyId = AddTourney("Spring Pool", true, playIn);
    if (withTeams) {
      TQORVEXTable& teams = *Module().tblTeams;
      teams.Append();
      teams.FieldByName("TourneyId").SetAsInteger(TourneyId);
      for (int n = 1; n <= 66; ++n) teams.FieldByName("Team" + std::to_string(n) + "Name").SetAsString("T" + std::to_string(n));
      teams.Post();
    }
    OpenActiveTourney();
    // A failed ASSERT here leaves only this helper; the calling test still runs on.
    ASSERT_EQ(Module().CurrentTourneyId, TourneyId);
    Prompter.Shown.clear();
  }

  int RowsOfType(const std::string& type) {
    return static_cast<int>(
        Select("SELECT Id FROM Picks2 WHERE TourneyId = " + std::to_string(TourneyId) + " AND PlayerType = '" + type + "'")
            .size());
  }

  // Sends the press and the release straight to the widget, at its centre, and both are handled
  // before this returns. The release carries NoButton as its held buttons, because the left one is
  // no longer down by then.
  static void LeftClick(QWidget* label) {
    const QPointF pos(label->width() / 2.0, label->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, pos, label->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, label->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(label, &release);
  }

  int32_t TourneyId = 0;
};

TEST_F(MainWindowBracketsTest, EveryBracketCommandNeedsTheTeams) {
  OpenTourney(false);
  for (QAction* action : {Main().mnuSetupPicks, Main().sbPicks, Main().mnuSetupResults, Main().sbActualResults,
                          Main().mnuWhatIf}) {
    // Cleared on each pass because the comparison below is exact: one message per command, and
    // nothing carried over from the command before.
    Prompter.Shown.clear();
    action->trigger();
    EXPECT_EQ(Prompter.Shown, std::vector<std::string>{"message: Please set up TEAMS/REGIONS before attempting this operation"})
        << action->text().toStdString();
  }
  // A refused command must not have made the results row on its way.
  EXPECT_EQ(RowsOfType("R"), 0);
}

TEST_F(MainWindowBracketsTest, ResultsRowIsMadeOnFirstUseOnly) {
  OpenTourney();
  for (int use = 0; use < 2; ++use) {
    // The last argument opens the window and the middle one runs while it is modal, so the code
    // runs in the reverse of its written order. The checks after the call see the state once the
    // window has closed.
    WhileModal(
        &Bracket(),
        [&] {
          EXPECT_TRUE(Bracket().ResultsMode);
          EXPECT_EQ(Bracket().lblHeading->text(), "ACTUAL RESULTS");
          EXPECT_EQ(Module().tblPicks2->State(), dsEdit);
          Bracket().btnClose->click();
        },
        [&] { Main().mnuSetupResults->trigger(); });
    EXPECT_EQ(RowsOfType("R"), 1);
    // The table is shared through the data module, so a filter left on would hide rows from its
    // next user.
    EXPECT_FALSE(Module().tblPicks2->Filtered());
  }
  // Not limited to this tournament, unlike RowsOfType, so a stray results row under another one
  // would fail the count too.
  const auto rows = Select("SELECT PlayerId FROM Picks2 WHERE PlayerType = 'R'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::to_string(Module().ResultsPlayerId));
  EXPECT_TRUE(Prompter.Shown.empty());
  EXPECT_FALSE(Bracket().ResultsMode);
}

TEST_F(MainWindowBracketsTest, SavingTheResultsMakesTheEliminatedTeamsStale) {
  OpenTourney();
  // Set by hand so that the save has something to clear; the what-if test sets it too and expects
  // it to stay.
  Module().BadTeamsBuilt = true;
  Prompter.YesNoAnswers = {true};
  WhileModal(
      &Bracket(),
      [&] {
        LeftClick(Bracket().TeamText[4]);
        Bracket().btnClose->click();
      },
      [&] { Main().sbActualResults->trigger(); });
  EXPECT_FALSE(Module().BadTeamsBuilt);
  const auto rows = Select("SELECT g2, g0 FROM Picks2 WHERE PlayerType = 'R'");
  ASSERT_EQ(rows.size(), 1u);
  // Clicking label 4 stores 4 in g2, while g0, which was not clicked, reads -1. The what-if test
  // stores 6 in g3 the same way.
  EXPECT_EQ(rows[0][0], "4");
  EXPECT_EQ(rows[0][1], "-1");
}

TEST_F(MainWindowBracketsTest, WhatIfHasItsOwnRow) {
  OpenTourney();
  Prompter.YesNoAnswers = {true};
  Module().BadTeamsBuilt = true;
  WhileModal(
      &Bracket(),
      [&] {
        EXPECT_TRUE(Bracket().WhatIfMode);
        EXPECT_EQ(Bracket().lblHeading->text(), "\"WHAT IF\" RESULTS");
        LeftClick(Bracket().TeamText[6]);
        Bracket().btnClose->click();
      },
      [&] { Main().mnuWhatIf->trigger(); });
  EXPECT_TRUE(Module().BadTeamsBuilt);  // what-if results leave the actual eliminations alone
  EXPECT_EQ(RowsOfType("W"), 1);
  EXPECT_EQ(RowsOfType("R"), 0);
  const auto rows = Select("SELECT PlayerId, g3 FROM Picks2 WHERE PlayerType = 'W'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::to_string(Module().WhatIfPlayerId));
  EXPECT_EQ(rows[0][1], "6");
}

TEST_F(MainWindowBracketsTest, PlayerPicksShowsThePlayerList) {
  OpenTourney();
  WhileModal(
      &Bracket(),
      [&] {
        EXPECT_FALSE(Bracket().ResultsMode);
        EXPECT_FALSE(Bracket().WhatIfMode);
        EXPECT_TRUE(Bracket().dblcPlayer->isVisible());
        EXPECT_FALSE(Bracket().EditEnabled);
        Bracket().btnClose->click();
      },
      [&] { Main().sbPicks->trigger(); });
  EXPECT_FALSE(Module().tblPicks2->Filtered());
  EXPECT_TRUE(Prompter.Shown.empty());
}

// The import goes through the program's one chooser; closing it by its frame imports nothing.
TEST_F(MainWindowBracketsTest, ImportUsesTheProgramsChooser) {
  OpenTourney();
  TQORVEXTable& players = *Module().tblPlayers;
  players.Append();
  players.FieldByName("TourneyId").SetAsInteger(TourneyId);
  players.FieldByName("Name").SetAsString("Carol");
  players.FieldByName("TypeFlag").SetAsString("P");
  players.Post();
  TfrmImport& chooser = *Windows().frmImport;
  // A name is already in place before the chooser opens, so a cancelled choice has to be known by
  // ImportCancelled and not by an empty name.
  chooser.ImportFileName = "/nowhere/Earlier.KVX";
  WhileModal(
      &Bracket(),
      [&] {
        ASSERT_TRUE(Bracket().dblcPlayer->ChooseText("Carol"));
        ExpectFitsTheSmallestScreen(Bracket(), "bracket");
        // The chooser runs as a second modal window inside the bracket window's own callback; the
        // bracket window can be closed only after this inner call returns.
        WhileModal(&chooser, [&] {
          ExpectFitsTheSmallestScreen(chooser, "import");
          chooser.close();
        }, [&] { Bracket().btnImport->click(); });
        Bracket().btnClose->click();
      },
      [&] { Main().mnuSetupPicks->trigger(); });
  EXPECT_TRUE(chooser.ImportCancelled);
  EXPECT_EQ(Prompter.Messages(), std::vector<std::string>{"To avoid confusion (and accidental overwriting of data),\n"
                                                          "EXPORTing will now be disabled for this session"});
}

}  // namespace
}  // namespace kestrova::app_tests
