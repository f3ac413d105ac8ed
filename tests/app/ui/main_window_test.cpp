// The main window: its caption, the enabled state of every menu item and tool button in both
// states, the status panel, and the commands New, Open, Close, Exit and the standings button.
#include "app/ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <string>
#include <vector>

#include "app/ui/add_edit_tourney_window.h"
#include "app/ui/db/db_edit.h"
#include "app/ui/db/db_lookup_combo_box.h"
#include "app/ui/db/db_radio_group.h"
#include "app/ui/program_fixture.h"
#include "app/ui/select_tourney_window.h"
#include "memtable/rvx_mem_table.h"

namespace kestrova::app_tests {
namespace {

// Checks the main window in its two states, with no tournament open and with one open, and the
// commands that lead from one to the other. The tests add tournaments to the table, trigger the
// window's actions and answer the modal windows through callbacks that run while those are up.
// They then compare the enabled flags, the status panel, the data module's current tournament and
// the stored rows. A tournament has to be added before it can be opened, and closed again before
// the window agrees to exit.
constexpr const char* CaptionText = "Kestrova 7.02 - FREE NCAA Basketball Tournament Tracker";

class MainWindowTest : public TProgramTest {
 protected:
  // Looked up on each call instead of being kept, so that no reference from before a Restart is
  // held.
  TfrmSelectTourney& SelectWindow() const { return *Windows().frmSelectTourney; }
  TfrmAddEditTourney& TourneyWindow() const { return *Windows().frmAddEditTourney; }

  // Open Tournament, answered in the selection window by `answer`.
  void Open(const std::function<void()>& answer) {
    // The trigger returns only when the selection window has closed, so `answer` must end by
    // closing it, with OK or Cancel.
    WhileModal(&SelectWindow(), answer, [&] { Main().mnuFileOpen->trigger(); });
  }
  // Accepts the window's first choice, which is the active tournament. With none active, OK is
  // refused and the window stays open, so this needs a tournament added as active.
  void OpenActive() {
    Open([&] { SelectWindow().btnOK->click(); });
  }
  void OpenOther(const std::string& name) {
    Open([&] {
      // The list of tournaments is disabled while the active one is chosen, so the choice is
      // switched before a name is picked.
      SelectWindow().rgChoice->Button(TfrmSelectTourney::ActivateDifferent)->click();
      ASSERT_TRUE(SelectWindow().cboTourney->ChooseText(name));
      SelectWindow().btnOK->click();
    });
  }
  std::string Status() const { return Main().panStatus->text().toStdString(); }
  // The status panel's text colour as its style sheet names it.
  bool StatusIn(const char* colour) const {
    // The whole declaration is looked for, as in "color: red;", so the spacing in the style sheet
    // matters.
    return Main().panStatus->styleSheet().contains(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
  }
  std::vector<std::string> ActiveFlags() {
    std::vector<std::string> names;
    // The query sets no order, so a test that expects two names relies on the order in which the
    // rows are returned.
    for (const auto& row : Select("SELECT Name FROM Tourneys WHERE StatusFlag = 'A'")) names.push_back(row[0]);
    return names;
  }
};

TEST_F(MainWindowTest, CaptionCarriesTheWebAddressOnlyWhenOneIsSet) {
  Start();
  EXPECT_EQ(Main().windowTitle().toStdString(), CaptionText);
  Settings.WebAddress = "www.example.org";
  // The caption is checked again only after a restart with the new setting.
  Restart();
  EXPECT_EQ(Main().windowTitle().toStdString(), std::string(CaptionText) + " (www.example.org)");
}

TEST_F(MainWindowTest, MenuItemsCarryTheirCaptionsAndAccelerators) {
  Start();
  // The ampersand marks the accelerator key and is part of the text compared. The tool buttons
  // have none.
  const struct {
    QAction* action;
    const char* caption;
  } items[] = {
      {Main().mnuFileNew, "&New Tournament"},
      {Main().mnuFileOpen, "&Open Tournament"},
      {Main().mnuFileClose, "&Close Tournament"},
      {Main().mnuFileExit, "E&xit"},
      {Main().DownloadCurrentConfig1, "&Download Current Config"},
      {Main().mnuSetupTourney, "Tournament &Settings"},
      {Main().mnuSetupTeams, "&Teams/Regions"},
      {Main().mnuSetupPlayers, "&Players"},
      {Main().mnuSetupPicks, "Player Pic&ks"},
      {Main().mnuSetupResults, "Actual &Results Bracket"},
      {Main().mnuWhatIf, "\"&What If\" Results Bracket"},
      {Main().mnuReports->menuAction(), "&Reports"},
      {Main().BlankBracket1, "&Blank Bracket"},
      {Main().CurrentStandings1, "&Current Standings"},
      {Main().PlayerPicks1, "&Player Picks"},
      {Main().ResultsBracket1, "&Results Bracket"},
      {Main().CreatePicksTextFile1, "Create Pic&ks Text File"},
      {Main().CreateStandingsTextFile1, "Create &Standings Text File"},
      {Main().Contents1, "&Contents"},
      {Main().About1, "&About"},
      {Main().sbExit, "Exit Kestrova"},
      {Main().sbOpen, "Open Tournament"},
      {Main().sbClose, "Close Tournament"},
      {Main().sbSettings, "Tournament Settings"},
      {Main().sbPlayers, "Add/Edit Players"},
      {Main().sbPicks, "Player Picks"},
      {Main().sbActualResults, "Actual Results"},
      {Main().sbStandings, "Current Standings"},
      {Main().sbHelp, "Help"},
  };
  for (const auto& item : items) EXPECT_EQ(item.action->text().toStdString(), item.caption);
  for (QAction* button : {Main().sbExit, Main().sbOpen, Main().sbClose, Main().sbSettings, Main().sbPlayers,
                          Main().sbPicks, Main().sbActualResults, Main().sbStandings, Main().sbHelp}) {
    EXPECT_EQ(button->toolTip(), button->text()) << "every tool button has its hint";
    // An icon whose picture cannot be loaded may be null, which would leave the button without a
    // picture.
    EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
  }
}

TEST_F(MainWindowTest, EveryItemAndButtonFollowsTheTwoStates) {
  Start();
  const int32_t id = AddTourney("Spring Pool", true);
  // The two flags of each row are the expected enabled state without and with an open tournament.
  // Exit belongs to the closed state, like New and Open; the configuration download, the help
  // items and About stay enabled in both.
  const struct {
    const char* name;
    QAction* action;
    bool closed;
    bool open;
  } table[] = {
      {"mnuFileNew", Main().mnuFileNew, true, false},
      {"mnuFileOpen", Main().mnuFileOpen, true, false},
      {"mnuFileClose", Main().mnuFileClose, false, true},
      {"mnuFileExit", Main().mnuFileExit, true, false},
      {"DownloadCurrentConfig1", Main().DownloadCurrentConfig1, true, true},
      {"mnuSetupTourney", Main().mnuSetupTourney, false, true},
      {"mnuSetupTeams", Main().mnuSetupTeams, false, true},
      {"mnuSetupPlayers", Main().mnuSetupPlayers, false, true},
      {"mnuSetupPicks", Main().mnuSetupPicks, false, true},
      {"mnuSetupResults", Main().mnuSetupResults, false, true},
      {"mnuWhatIf", Main().mnuWhatIf, false, true},
      {"mnuReports", Main().mnuReports->menuAction(), false, true},
      {"Contents1", Main().Contents1, true, true},
      {"About1", Main().About1, true, true},
      {"sbExit", Main().sbExit, true, false},
      {"sbOpen", Main().sbOpen, true, false},
      {"sbClose", Main().sbClose, false, true},
      {"sbSettings", Main().sbSettings, false, true},
      {"sbPlayers", Main().sbPlayers, false, true},
      {"sbPicks", Main().sbPicks, false, true},
      {"sbActualResults", Main().sbActualResults, false, true},
      {"sbStandings", Main().sbStandings, false, true},
      {"sbHelp", Main().sbHelp, true, true},
  };
  // Reads the same table for either state, so a new action needs just one row to be checked in
  // both.
  const auto expectState = [&](bool open) {
    for (const auto& row : table)
      EXPECT_EQ(row.action->isEnabled(), open ? row.open : row.closed) << row.name << (open ? " open" : " closed");
    // The table covers the menu's action. The menu itself is a separate widget and is checked
    // here.
    EXPECT_EQ(Main().mnuReports->isEnabled(), open);
  };

  expectState(false);
  EXPECT_EQ(Status(), "TOURNAMENT CLOSED");
  EXPECT_TRUE(StatusIn("red"));

  OpenActive();
  EXPECT_EQ(Module().CurrentTourneyId, id);
  expectState(true);
  EXPECT_EQ(Status(), "OPEN:  Spring Pool");
  EXPECT_TRUE(StatusIn("lime"));

  // Closes by the tool button, while other tests use the menu item, so both ways are covered.
  Main().sbClose->trigger();
  expectState(false);
  EXPECT_EQ(Status(), "TOURNAMENT CLOSED");
  EXPECT_TRUE(StatusIn("red"));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(MainWindowTest, OpenWithoutTournamentsSaysSoAndStaysClosed) {
  Start();
  // No answer is prepared, because without tournaments the selection window must not open and the
  // command returns at once.
  Main().mnuFileOpen->trigger();
  EXPECT_EQ(Prompter.Messages().back(), "No tournaments found -- Please use \"File/New Tournament\" from menu");
  EXPECT_EQ(Module().CurrentTourneyId, 0);
  EXPECT_FALSE(SelectWindow().isVisible());
  EXPECT_EQ(Status(), "TOURNAMENT CLOSED");
}

TEST_F(MainWindowTest, OpenOffersTheActiveTournamentAndOpensIt) {
  Start();
  AddTourney("Office 2025", false);
  // The third argument turns on the play-in game, which PlayInEnabled has to reflect after
  // opening.
  const int32_t active = AddTourney("Office 2026", true, true);
  Open([&] {
    EXPECT_EQ(SelectWindow().rgChoice->ItemIndex(), TfrmSelectTourney::UseCurrentActive);
    EXPECT_EQ(SelectWindow().edtActiveName->text().toStdString(), "Office 2026");
    EXPECT_FALSE(SelectWindow().cboTourney->isEnabled());
    // The filter on one tournament must be off while choosing and on again afterwards, as checked
    // below.
    EXPECT_FALSE(Tourneys().Filtered()) << "every tournament is offered";
    SelectWindow().btnOK->click();
  });
  TdmodMain& m = Module();
  EXPECT_EQ(m.CurrentTourneyId, active);
  EXPECT_TRUE(m.PlayInEnabled);
  EXPECT_FALSE(m.BadTeamsBuilt);
  EXPECT_GT(m.ResultsPlayerId, 0);
  EXPECT_GT(m.WhatIfPlayerId, 0);
  // Actual results and what-if results belong to two separate pseudo players, so their Ids must
  // differ.
  EXPECT_NE(m.ResultsPlayerId, m.WhatIfPlayerId);
  EXPECT_TRUE(Tourneys().Filtered());
  EXPECT_EQ(Tourneys().Filter(), "Id = " + std::to_string(active));
  EXPECT_EQ(Tourneys().FieldByName("Id").AsInteger(), active);
  // The pseudo players carry other type flags, so this filter leaves just the pool players of the
  // open tournament.
  EXPECT_EQ(m.tblPlayers->Filter(), "(TourneyId = " + std::to_string(active) + ") AND (TypeFlag = 'P')");
  EXPECT_EQ(Status(), "OPEN:  Office 2026");
  EXPECT_EQ(ActiveFlags(), std::vector<std::string>{"Office 2026"});
}

TEST_F(MainWindowTest, OpenActivatesAnotherTournament) {
  Start();
  const int32_t other = AddTourney("Office 2025", false);
  AddTourney("Office 2026", true);
  OpenOther("Office 2025");
  EXPECT_EQ(Module().CurrentTourneyId, other);
  EXPECT_FALSE(Module().PlayInEnabled);
  EXPECT_EQ(Status(), "OPEN:  Office 2025");
  // Opening moves the active mark: the chosen tournament gains it and the former one loses it.
  EXPECT_EQ(ActiveFlags(), std::vector<std::string>{"Office 2025"}) << "the other tournament is no longer active";
}

TEST_F(MainWindowTest, OpenWithNoActiveTournamentStartsOnActivatingAnother) {
  Start();
  AddTourney("Office 2025", false);
  Open([&] {
    EXPECT_EQ(SelectWindow().rgChoice->ItemIndex(), TfrmSelectTourney::ActivateDifferent);
    EXPECT_TRUE(SelectWindow().cboTourney->isEnabled());
    EXPECT_EQ(SelectWindow().cboTourney->Text(), "(Select tournament...)");
    // OK without a selection only gives a message, so the callback has to press Cancel afterwards
    // to end the modal window.
    SelectWindow().btnOK->click();
    EXPECT_EQ(Prompter.Messages().back(), "Please select a tournament!");
    EXPECT_TRUE(SelectWindow().isVisible()) << "the window stays";
    SelectWindow().btnCancel->click();
  });
  EXPECT_EQ(Module().CurrentTourneyId, 0) << "cancelling leaves no tournament open";
  EXPECT_EQ(Status(), "TOURNAMENT CLOSED");
  EXPECT_FALSE(Tourneys().Filtered());
  EXPECT_TRUE(ActiveFlags().empty());
}

TEST_F(MainWindowTest, CloseReturnsToTheClosedState) {
  Start();
  AddTourney("Office 2026", true);
  OpenActive();
  // Set by hand, since it is false after opening and the check below would otherwise pass without
  // any reset.
  Module().BadTeamsBuilt = true;
  Main().mnuFileClose->trigger();
  EXPECT_EQ(Module().CurrentTourneyId, 0);
  EXPECT_FALSE(Module().BadTeamsBuilt);
  EXPECT_FALSE(Tourneys().Filtered());
  EXPECT_EQ(Status(), "TOURNAMENT CLOSED");
}

TEST_F(MainWindowTest, ExitIsRefusedWhileATournamentIsOpen) {
  Start();
  AddTourney("Office 2026", true);
  OpenActive();
  int closedSignals = 0;
  // Counts the signal, to show that a refused close sends none and the real one sends exactly one.
  QObject::connect(&Main(), &TfrmMain::Closed, [&] { ++closedSignals; });
  // QWidget::close returns false when the close event is ignored.
  EXPECT_FALSE(Main().close());
  EXPECT_EQ(Prompter.Messages().back(), "Please close the open tournament first!");
  EXPECT_TRUE(Main().isVisible());
  // A refused close must leave the database connected, as the open tournament still needs it.
  EXPECT_TRUE(Module().DatabaseMain != nullptr && Tourneys().Active());
  EXPECT_EQ(closedSignals, 0);

  Main().mnuFileClose->trigger();
  // Exit is enabled only in the closed state, so the tournament is closed first.
  Main().mnuFileExit->trigger();
  EXPECT_FALSE(Main().isVisible());
  EXPECT_EQ(closedSignals, 1);
  EXPECT_FALSE(Tourneys().Active()) << "the database is disconnected";
}

TEST_F(MainWindowTest, ClosingTheWindowNeverWritesAnExchangeFile) {
  Start();
  // Both tables are given a file and made persistent, so that merely closing them could write it.
  // Neither file may exist after the window has closed.
  for (TrvxMemTable* table : {Module().memPicks, Module().memPicksImp}) {
    table->SetPersistentFile(Pool.File(table == Module().memPicks ? "Ann.KVX" : "Bob.KVX"));
    table->SetPersistent(true);
    table->Open();
  }
  EXPECT_TRUE(Main().close());
  EXPECT_FALSE(Module().memPicks->Active());
  EXPECT_FALSE(Module().memPicksImp->Active());
  EXPECT_FALSE(Module().memReport1->Active());
  EXPECT_FALSE(std::filesystem::exists(Pool.File("Ann.KVX")));
  EXPECT_FALSE(std::filesystem::exists(Pool.File("Bob.KVX")));
}

TEST_F(MainWindowTest, NewTournamentIsSavedWithItsDefaultsAndPseudoPlayers) {
  Start();
  // An active tournament exists beforehand, to show that saving a new one leaves its mark alone.
  const int32_t first = AddTourney("Office 2025", true);
  WhileModal(
      &TourneyWindow(),
      [&] {
        EXPECT_TRUE(TourneyWindow().NewMode);
        EXPECT_EQ(TourneyWindow().edtName->text().toStdString(), "New Basketball Tournament");
        // Index 6 holds the points for round 6, stored as r6p.
        EXPECT_EQ(TourneyWindow().edtPoints[6]->text().toStdString(), "10");
        TourneyWindow().btnSave->click();
      },
      [&] { Main().mnuFileNew->trigger(); });
  // Leaving out the first Id selects just the tournament made through the window.
  const auto rows = Select("SELECT Id, Name, StatusFlag, r0p, r1p, r2p, r3p, r4p, r5p, r6p FROM Tourneys WHERE Id <> " +
                           std::to_string(first));
  ASSERT_EQ(rows.size(), 1u);
  // The new Id is not known in advance, so it is compared with itself. The last seven values are
  // the default points for the play-in game and rounds 1 to 6.
  EXPECT_EQ(rows[0], (std::vector<std::string>{rows[0][0], "New Basketball Tournament", "A", "1", "1", "2", "3", "5",
                                                "7", "10"}));
  const std::string newId = rows[0][0];
  EXPECT_EQ(Select("SELECT Name, TypeFlag FROM Players WHERE TourneyId = " + newId),
            (std::vector<std::vector<std::string>>{{"** ACTUAL RESULTS **", "R"}, {"** WHAT IF **", "W"}}));
  EXPECT_EQ(Module().CurrentTourneyId, 0) << "no tournament is opened";
  // Both are marked active at this point. Opening one of them is what takes the mark from the
  // other.
  EXPECT_EQ(ActiveFlags(), (std::vector<std::string>{"Office 2025", "New Basketball Tournament"}));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(MainWindowTest, NewTournamentCancelledAddsNothing) {
  Start();
  WhileModal(&TourneyWindow(), [&] { TourneyWindow().btnCancel->click(); },
             [&] { Main().mnuFileNew->trigger(); });
  // Neither the tournament nor its two pseudo players may be left behind.
  EXPECT_TRUE(Select("SELECT Id FROM Tourneys").empty());
  EXPECT_TRUE(Select("SELECT Id FROM Players").empty());
  // Browse state shows that the insert begun for the new tournament is no longer pending.
  EXPECT_EQ(Tourneys().State(), dsBrowse);
}

TEST_F(MainWindowTest, StandingsNeedTheTeams) {
  Start();
  AddTourney("Office 2026", true);
  // The tournament is opened without any teams, so the button must give the message instead of the
  // standings window.
  OpenActive();
  Main().sbStandings->trigger();
  EXPECT_EQ(Prompter.Messages().back(), "Please set up TEAMS/REGIONS before attempting this operation");
}

TEST_F(MainWindowTest, TournamentOfAnOldTableOpensAfterTheUpgrade) {
  Start();
  // The old table is put in place while the program runs. The restart that follows makes the
  // program meet it at start, before the tournament is opened.
  ReplaceWithOldTourneysTable();
  Restart();
  OpenActiveTourney();
  EXPECT_EQ(Status(), "OPEN:  Pool 2009");
  WhileModal(
      &TourneyWindow(),
      [&] {
        EXPECT_TRUE(TourneyWindow().rbNoBonus->isChecked()) << "an old tournament has no upset bonus";
        // Saved without changing anything, so the zeros read below are what the window stores for
        // a tournament that had no bonus settings.
        TourneyWindow().btnSave->click();
      },
      [&] { Main().mnuSetupTourney->trigger(); });
  EXPECT_EQ(Select("SELECT BonusMode, Bonus1Enabled, BonusFlatPoints FROM Tourneys"),
            (std::vector<std::vector<std::string>>{{"0", "0", "0"}}));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

}  // namespace
}  // namespace kestrova::app_tests
