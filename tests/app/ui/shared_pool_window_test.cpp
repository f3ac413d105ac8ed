// Two copies of the program on one pool folder: this test's program through its real windows,
// and a peer program in a process of its own that changes the tables in between. Every window
// shows the rows as stored when it opens and after a command of its own, whichever copy saved
// them, and a row the peer holds is refused without anything being overwritten.
#include <gtest/gtest.h>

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

TEST_F(SharedPoolWindowTest, ResultsThePeerHoldsAreRefusedAndNothingIsOverwritten) {
  PeerSetsTeams("Team");
  ASSERT_TRUE(Peer->Exec("INSERT INTO Picks2 (TourneyId, PlayerId, PlayerType, g1) VALUES (" + Id() + ", " +
                         std::to_string(Module().ResultsPlayerId) + ", 'R', 1)"));
  ASSERT_TRUE(Peer->Hold("PlayerType = 'R'"));
  Main().mnuSetupResults->trigger();
  EXPECT_FALSE(Windows().frmBracket->isVisible());
  ASSERT_EQ(Errors.size(), 1u) << "the lock is reported";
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

}  // namespace
}  // namespace kestrova::app_tests
