// Two copies of the program on one pool folder: this test's program through its real windows,
// and a peer program in a process of its own that changes the tables in between. Every window
// shows the rows as stored when it opens and after a command of its own, whichever copy saved
// them, and a row the peer holds is refused, in words that say where it is open, without anything
// being overwritten.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "app/peer_program.h"
#include "app/ui/add_edit_player_window.h"
#include "app/ui/add_edit_teams_window.h"
#include "app/ui/add_edit_tourney_window.h"
#include "app/ui/bracket_window.h"
#include "app/ui/db/db_edit.h"
#include "app/ui/db/db_grid.h"
#include "app/ui/db/db_lookup_combo_box.h"
#include "app/ui/program_fixture.h"
#include "app/ui/ui_test_support.h"

namespace kestrova::app_tests {
namespace {

class SharedPoolWindowTest : public TProgramTest {
 protected:
  void SetUp() override {
    TProgramTest::SetUp();
    // The peer starts before this program opens anything.
    Peer = std::make_unique<TPeerProgram>();
    Start();
    TourneyId = AddTourney("Shared Pool", true);
    OpenActiveTourney();
  }
  void TearDown() override {
    Peer.reset();
    TProgramTest::TearDown();
  }

  std::string Id() const { return std::to_string(TourneyId); }
  void PeerAddsPlayer(const std::string& name) {
    ASSERT_TRUE(Peer->Exec("INSERT INTO Players (TourneyId, Name, TypeFlag) VALUES (" + Id() + ", '" + name + "', 'P')"));
  }
  // The peer's Teams row of the tournament, team n named "<prefix> n".
  void PeerSetsTeams(const std::string& prefix) {
    std::string columns = "TourneyId, PlayInRegion";
    std::string values = Id() + ", 1";
    for (int n = 1; n <= 66; ++n) {
      columns += ", Team" + std::to_string(n) + "Name";
      values += ", '" + prefix + " " + std::to_string(n) + "'";
    }
    ASSERT_TRUE(Peer->Exec("INSERT INTO Teams (" + columns + ") VALUES (" + values + ")"));
  }
  std::vector<std::string> PlayerGrid() {
    ProcessEvents();
    const TDBGridModel& model = Windows().frmAddEditPlayer->gridPlayers->Model();
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row) names.push_back(model.CellText(row, 0));
    return names;
  }
  static std::vector<std::string> Entries(TDBLookupComboBox& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.EntryCount(); ++i) texts.push_back(list.EntryText(i));
    return texts;
  }

  std::unique_ptr<TPeerProgram> Peer;
  int32_t TourneyId = 0;
};

TEST_F(SharedPoolWindowTest, PlayersWindowListsThePeersPlayersWhenShownAndAfterEachCommand) {
  TfrmAddEditPlayer& window = *Windows().frmAddEditPlayer;
  WhileModal(&window, [&] { window.btnClose->click(); }, [&] { Main().mnuSetupPlayers->trigger(); });
  PeerAddsPlayer("Beth");
  WhileModal(
      &window,
      [&] {
        EXPECT_EQ(PlayerGrid(), std::vector<std::string>{"Beth"}) << "shown again, the window lists her";
        PeerAddsPlayer("Cara");
        // Adding her here is refused as a duplicate, and the list then shows her.
        Prompter.InputAnswers = {{true, "Cara"}};
        window.btnAdd->click();
        EXPECT_EQ(Prompter.Messages().back(),
                  "A player named \"Cara\" is already in this tournament. Please choose another name.");
        EXPECT_EQ(PlayerGrid(), (std::vector<std::string>{"Beth", "Cara"}));
        window.btnClose->click();
      },
      [&] { Main().mnuSetupPlayers->trigger(); });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(SharedPoolWindowTest, SelectionWindowOffersATournamentThePeerAdded) {
  Main().mnuFileClose->trigger();
  TfrmSelectTourney& window = *Windows().frmSelectTourney;
  WhileModal(&window, [&] { window.btnCancel->click(); }, [&] { Main().mnuFileOpen->trigger(); });
  ASSERT_TRUE(Peer->Exec("INSERT INTO Tourneys (Name, StatusFlag, r1p, r2p, r3p, r4p, r5p, r6p) "
                         "VALUES ('Peer Pool', ' ', 1, 2, 3, 5, 7, 10)"));
  WhileModal(
      &window,
      [&] {
        EXPECT_EQ(Entries(*window.cboTourney), (std::vector<std::string>{"Shared Pool", "Peer Pool"}));
        window.btnCancel->click();
      },
      [&] { Main().mnuFileOpen->trigger(); });
}

TEST_F(SharedPoolWindowTest, SettingsShowWhatThePeerSaved) {
  ASSERT_TRUE(Peer->Exec("UPDATE Tourneys SET r3p = 9, Name = 'Renamed Pool' WHERE Id = " + Id()));
  TfrmAddEditTourney& window = *Windows().frmAddEditTourney;
  WhileModal(
      &window,
      [&] {
        EXPECT_EQ(window.edtPoints[3]->text().toStdString(), "9");
        EXPECT_EQ(window.edtName->text().toStdString(), "Renamed Pool");
        window.btnSave->click();
      },
      [&] { Main().mnuSetupTourney->trigger(); });
  EXPECT_EQ(Select("SELECT r3p FROM Tourneys WHERE Id = " + Id()), (std::vector<std::vector<std::string>>{{"9"}}));
  EXPECT_EQ(Main().panStatus->text().toStdString(), "OPEN:  Renamed Pool");
}

TEST_F(SharedPoolWindowTest, TeamsThePeerSavedAreEditedNotMadeTwice) {
  PeerSetsTeams("Peer");
  TfrmAddEditTeams& window = *Windows().frmAddEditTeams;
  WhileModal(
      &window,
      [&] {
        EXPECT_EQ(window.edtTeams[1]->text().toStdString(), "Peer 1");
        TypeInto(window.edtTeams[1], QStringLiteral("Mine 1"));
        window.btnSave->click();
      },
      [&] { Main().mnuSetupTeams->trigger(); });
  EXPECT_EQ(Select("SELECT Team1Name, Team2Name FROM Teams WHERE TourneyId = " + Id()),
            (std::vector<std::vector<std::string>>{{"Mine 1", "Peer 2"}}));
}

TEST_F(SharedPoolWindowTest, BracketListsThePeersPlayersAndShowsTheirStoredPicks) {
  PeerSetsTeams("Team");
  PeerAddsPlayer("Beth");
  TfrmBracket& window = *Windows().frmBracket;
  WhileModal(
      &window,
      [&] {
        EXPECT_EQ(Entries(*window.dblcPlayer), std::vector<std::string>{"Beth"}) << "the teams and Beth are seen";
        // While the window is open the peer adds Cara and saves Beth's first pick: opening the
        // list offers Cara, and choosing Beth shows her pick as stored.
        PeerAddsPlayer("Cara");
        ASSERT_TRUE(Peer->Exec("INSERT INTO Picks2 (TourneyId, PlayerId, PlayerType, g1) SELECT TourneyId, Id, 'P', 2 "
                               "FROM Players WHERE Name = 'Beth'"));
        ASSERT_TRUE(window.dblcPlayer->ChooseText("Beth"));
        EXPECT_EQ(Entries(*window.dblcPlayer), (std::vector<std::string>{"Beth", "Cara"}));
        EXPECT_EQ(window.g[1]->text().toStdString(), "Team 2");
        window.btnClose->click();
      },
      [&] { Main().mnuSetupPicks->trigger(); });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Select("SELECT g1 FROM Picks2 WHERE PlayerType = 'P'"), (std::vector<std::vector<std::string>>{{"2"}}))
      << "one bracket of Beth's, not a second one";
}

// The refusal of a row the peer holds: the user's words first, then the engine's.
std::string InUseMessage(const std::string& what, const std::string& table) {
  return what + " open in another copy of Kestrova. Close it there and try again.\n\nQORVEX Engine Error # 10258 "
                "Record in the table '" + table + "' is in use by another user";
}

TEST_F(SharedPoolWindowTest, ResultsThePeerHoldsAreRefusedAndNothingIsOverwritten) {
  PeerSetsTeams("Team");
  ASSERT_TRUE(Peer->Exec("INSERT INTO Picks2 (TourneyId, PlayerId, PlayerType, g1) VALUES (" + Id() + ", " +
                         std::to_string(Module().ResultsPlayerId) + ", 'R', 1)"));
  ASSERT_TRUE(Peer->Hold("PlayerType = 'R'"));
  Main().mnuSetupResults->trigger();
  EXPECT_FALSE(Windows().frmBracket->isVisible());
  ASSERT_EQ(Errors.size(), 1u) << "the lock is reported";
  EXPECT_EQ(Errors[0], InUseMessage("The actual results are", "Picks2"));
  EXPECT_FALSE(Module().tblPicks2->Filtered()) << "the brackets are left unfiltered, as after the window";
  EXPECT_EQ(Module().tblPicks2->State(), dsBrowse);
  EXPECT_EQ(Select("SELECT g1 FROM Picks2 WHERE PlayerType = 'R'"), (std::vector<std::vector<std::string>>{{"1"}}));
  ASSERT_TRUE(Peer->Release());

  // Released, the results open as the peer stored them.
  TfrmBracket& window = *Windows().frmBracket;
  WhileModal(
      &window,
      [&] {
        EXPECT_EQ(window.g[1]->text().toStdString(), "Team 1");
        window.btnClose->click();
      },
      [&] { Main().mnuSetupResults->trigger(); });
  EXPECT_EQ(Select("SELECT g1 FROM Picks2 WHERE PlayerType = 'R'"), (std::vector<std::vector<std::string>>{{"1"}}));
}

// A player's bracket the peer holds: choosing that player is refused in the user's words, and the
// window goes back to the player chosen before (or to none) with that bracket as stored, still
// editable; nothing of either bracket is changed or lost.
TEST_F(SharedPoolWindowTest, ABracketThePeerHoldsIsRefusedAndTheWindowGoesBackToThePlayerBefore) {
  PeerSetsTeams("Team");
  PeerAddsPlayer("Alice Brennan");
  PeerAddsPlayer("Bob Stone");
  const auto bracket = [&](const std::string& name, const std::string& values) {
    ASSERT_TRUE(Peer->Exec("INSERT INTO Picks2 (TourneyId, PlayerId, PlayerType, g1, g2, TiePoints) SELECT TourneyId, "
                           "Id, 'P', " + values + " FROM Players WHERE Name = '" + name + "'"));
  };
  bracket("Alice Brennan", "1, 3, 145");
  bracket("Bob Stone", "2, 0, 90");
  const std::string alice = Select("SELECT Id FROM Players WHERE Name = 'Alice Brennan'").at(0).at(0);
  const std::string bob = Select("SELECT Id FROM Players WHERE Name = 'Bob Stone'").at(0).at(0);
  const std::string stored = "SELECT g1, g2, g3, TiePoints FROM Picks2 WHERE PlayerId = ";
  ASSERT_TRUE(Peer->Hold("PlayerId = " + alice));
  Prompter.Shown.clear();

  TfrmBracket& window = *Windows().frmBracket;
  const auto click = [&](int team) { QTest::mouseClick(window.TeamText[static_cast<size_t>(team)], Qt::LeftButton); };
  const auto shows = [&](const std::string& player, const std::string& g1, const std::string& g2,
                         const std::string& tieBreak) {
    EXPECT_EQ(window.dblcPlayer->Text(), player);
    EXPECT_EQ(window.dblcPlayer->currentText().toStdString(), player == "(Select a player...)" ? "" : player);
    EXPECT_EQ(window.g[1]->text().toStdString(), g1);
    EXPECT_EQ(window.g[2]->text().toStdString(), g2);
    EXPECT_EQ(window.dbeTiePoints->text().toStdString(), tieBreak);
  };
  WhileModal(
      &window,
      [&] {
        // Chosen first, with no one chosen before: the window stays as it opened.
        ASSERT_TRUE(window.dblcPlayer->ChooseText("Alice Brennan"));
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_EQ(Errors[0], InUseMessage("Alice Brennan's bracket is", "Picks2"));
        shows("(Select a player...)", "", "", "");
        EXPECT_FALSE(window.dbeTiePoints->isEnabled());
        EXPECT_FALSE(window.btnExport->isEnabled());
        EXPECT_FALSE(window.btnImport->isEnabled());
        click(1);
        EXPECT_EQ(window.g[1]->text().toStdString(), "") << "no bracket to click in";

        // Bob chosen and changed, then Alice: Bob's change is saved on the question, the refusal
        // brings Bob back, and his bracket is still his to edit.
        Errors.clear();
        ASSERT_TRUE(window.dblcPlayer->ChooseText("Bob Stone"));
        EXPECT_TRUE(Errors.empty()) << Errors.front();
        shows("Bob Stone", "Team 2", "", "90");
        click(3);
        Prompter.Answers = {anYes};
        ASSERT_TRUE(window.dblcPlayer->ChooseText("Alice Brennan"));
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_EQ(Errors[0], InUseMessage("Alice Brennan's bracket is", "Picks2"));
        shows("Bob Stone", "Team 2", "Team 3", "90");
        EXPECT_TRUE(window.EditEnabled);
        EXPECT_TRUE(window.dbeTiePoints->isEnabled());
        EXPECT_TRUE(window.btnExport->isEnabled());
        EXPECT_TRUE(window.btnImport->isEnabled());
        click(5);
        EXPECT_EQ(window.g[3]->text().toStdString(), "Team 5");
        Prompter.Answers = {anYes};
        window.btnClose->click();
      },
      [&] { Main().mnuSetupPicks->trigger(); });
  EXPECT_EQ(Prompter.Shown, (std::vector<std::string>{"question: Save changes before selecting new player?",
                                                      "question: Save changes?"}));
  EXPECT_EQ(Select(stored + bob), (std::vector<std::vector<std::string>>{{"2", "3", "5", "90"}}));
  EXPECT_EQ(Select(stored + alice), (std::vector<std::vector<std::string>>{{"1", "3", "", "145"}}));

  // Closed in the peer, Alice's bracket opens here as stored.
  ASSERT_TRUE(Peer->Release());
  Errors.clear();
  WhileModal(
      &window,
      [&] {
        ASSERT_TRUE(window.dblcPlayer->ChooseText("Alice Brennan"));
        shows("Alice Brennan", "Team 1", "Team 3", "145");
        window.btnClose->click();
      },
      [&] { Main().mnuSetupPicks->trigger(); });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// The teams and the settings the peer holds: their windows are not shown, the refusal says what
// is open elsewhere, and the stored row is as the peer left it.
TEST_F(SharedPoolWindowTest, TeamsAndSettingsThePeerHoldsAreRefusedInTheUsersWords) {
  PeerSetsTeams("Peer");
  struct TCase {
    const char* Table;
    std::string Filter;
    QAction* Command;
    QWidget* Window;
    const char* What;
  };
  const TCase cases[] = {
      {"Teams", "TourneyId = " + Id(), Main().mnuSetupTeams, Windows().frmAddEditTeams, "The teams of this tournament are"},
      {"Tourneys", "Id = " + Id(), Main().mnuSetupTourney, Windows().frmAddEditTourney, "This tournament's settings are"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    ASSERT_TRUE(Peer->HoldRow(c.Table, c.Filter));
    bool shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (c.Window->isVisible()) {
        shown = true;
        c.Window->hide();
      }
    });
    watch.start(5);
    c.Command->trigger();
    watch.stop();
    EXPECT_FALSE(shown);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Errors[0].starts_with(std::string(c.What) +
                                      " open in another copy of Kestrova. Close it there and try again.\n\n"
                                      "QORVEX Engine Error # 10258 "))
        << Errors[0];
    Errors.clear();
    ASSERT_TRUE(Peer->Release());
  }
  EXPECT_EQ(Select("SELECT Team1Name FROM Teams WHERE TourneyId = " + Id()),
            (std::vector<std::vector<std::string>>{{"Peer 1"}}));
  EXPECT_EQ(Select("SELECT Name FROM Tourneys WHERE Id = " + Id()),
            (std::vector<std::vector<std::string>>{{"Shared Pool"}}));
}

}  // namespace
}  // namespace kestrova::app_tests
