// The windows as a user sees them: the main window closed and open, the tournament settings,
// the selection, the players and the standings, each grabbed while shown and required to fit a
// 1366x768 screen. With KESTROVA_SCREENSHOT_DIR set (scripts/screenshots.sh sets it under Xvfb)
// the pictures are also saved there as PNG files.
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "app/ui/add_edit_player_window.h"
#include "app/ui/add_edit_tourney_window.h"
#include "app/ui/main_window.h"
#include "app/ui/program_fixture.h"
#include "app/ui/select_tourney_window.h"
#include "app/ui/standings_window.h"
#include "memtable/rvx_mem_table.h"

namespace kestrova::app_tests {
namespace {

class WindowPictures : public TProgramTest {
 protected:
  // Shows a modal window through `showing`, takes its picture, and closes it.
  void ModalPicture(QDialog& window, const char* name, const std::function<void()>& showing) {
    WhileModal(
        &window,
        [&] {
          ProcessEvents();
          TakePicture(window, name);
          window.reject();
        },
        showing);
  }
  static void ProcessEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  int32_t AddPlayer(int32_t tourneyId, const std::string& name) {
    TQORVEXTable& players = *Module().tblPlayers;
    players.Append();
    players.FieldByName("TourneyId").SetAsInteger(tourneyId);
    players.FieldByName("Name").SetAsString(name);
    players.FieldByName("TypeFlag").SetAsString("P");
    players.Post();
    return players.FieldByName("Id").AsInteger();
  }
  // A bracket in which the lower slot wins every first-round game and the first feeder every
  // later game, but for `upsets` first-round games that go the other way.
  void AddPicks(int32_t tourneyId, int32_t playerId, const std::string& type, int upsets) {
    TQORVEXTable& picks = *Module().tblPicks2;
    picks.Append();
    picks.FieldByName("TourneyId").SetAsInteger(tourneyId);
    picks.FieldByName("PlayerId").SetAsInteger(playerId);
    picks.FieldByName("PlayerType").SetAsString(type);
    std::array<int, 64> games{};
    for (int game = 1; game <= 32; ++game) games[static_cast<size_t>(game)] = 2 * game - (game <= upsets ? 0 : 1);
    for (int game = 33; game <= 63; ++game)
      games[static_cast<size_t>(game)] = games[static_cast<size_t>(2 * (game - 32) - 1)];
    for (int game = 1; game <= 63; ++game)
      picks.FieldByName("g" + std::to_string(game)).SetAsInteger(games[static_cast<size_t>(game)]);
    picks.Post();
  }
  void AddTeams(int32_t tourneyId) {
    TQORVEXTable& teams = *Module().tblTeams;
    teams.Append();
    teams.FieldByName("TourneyId").SetAsInteger(tourneyId);
    for (int team = 1; team <= 64; ++team)
      teams.FieldByName("Team" + std::to_string(team) + "Name").SetAsString("Team " + std::to_string(team));
    for (int region = 1; region <= 4; ++region)
      teams.FieldByName("Region" + std::to_string(region) + "Name").SetAsString("Region #" + std::to_string(region));
    teams.FieldByName("PlayInRegion").SetAsInteger(1);
    teams.Post();
  }
};

TEST_F(WindowPictures, EveryMainWindowFitsASmallScreen) {
  Start();
  ProcessEvents();
  TakePicture(Main(), "main-closed");

  const int32_t id = AddTourney("Office Pool 2026", true);
  AddTeams(id);
  const char* names[] = {"Avery Quinn", "Blake Moreno", "Casey Lindqvist", "Dana Okafor", "Emery Castellanos"};
  int upsets = 0;
  for (const char* name : names) AddPicks(id, AddPlayer(id, name), "P", upsets += 3);
  ModalPicture(*Windows().frmSelectTourney, "select-tournament", [&] { Main().mnuFileOpen->trigger(); });

  OpenActiveTourney();
  AddPicks(id, Module().ResultsPlayerId, "R", 5);
  ProcessEvents();
  TakePicture(Main(), "main-open");
  ModalPicture(*Windows().frmAddEditTourney, "tournament-settings", [&] { Main().mnuSetupTourney->trigger(); });
  ModalPicture(*Windows().frmAddEditPlayer, "players", [&] { Main().mnuSetupPlayers->trigger(); });
  ModalPicture(*Windows().frmStandings, "standings", [&] { Main().sbStandings->trigger(); });
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

}  // namespace
}  // namespace kestrova::app_tests
