// Shared by the data module's tests: a fresh pool folder made the working directory for the test
// (the previous one restored afterwards), a private folder for query results, the scripted
// prompter, and helpers that start and stop the data module and write rows through its tables.
// Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "app/scripted_prompter.h"
#include "db/components/qorvex_query.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "memtable/rvx_mem_table.h"
#include "platform/data/field.h"
#include "platform/io/strings.h"
#include "test_support/temp_directory.h"

namespace kestrova::app_tests {

using TPicks = std::array<int32_t, 64>;

class TDataModuleTest : public ::testing::Test {
 protected:
  // A table's filter switched off while a row is added, so that the new row stays current; on
  // again afterwards when it was on.
  class TUnfiltered {
   public:
    explicit TUnfiltered(TDataSet& table) : FTable(table), FWasFiltered(table.Filtered()) {
      FTable.SetFiltered(false);
    }
    ~TUnfiltered() { FTable.SetFiltered(FWasFiltered); }
    TUnfiltered(const TUnfiltered&) = delete;
    TUnfiltered& operator=(const TUnfiltered&) = delete;

   private:
    TDataSet& FTable;
    bool FWasFiltered;
  };

  void SetUp() override {
    FSavedDirectory = std::filesystem::current_path();
    // The engine session takes the working directory when it starts: it must start in the pool.
    ::Session().SetActive(false);
    std::filesystem::current_path(Pool.Path());
  }

  void TearDown() override {
    Stop();
    std::filesystem::current_path(FSavedDirectory);
  }

  // Creates the data module, as the program's start does; one that runs is stopped first, since
  // two data modules would both name their database "DATA_NCAA".
  TdmodMain& Start() {
    if (Module) Stop();
    Module = MakeComponent<TdmodMain>(Prompter, Private.Path());
    return *Module;
  }
  // Frees the data module and stops the engine session, as the program's end does.
  void Stop() {
    Module.reset();
    ::Session().SetActive(false);
  }
  TdmodMain& Restart() {
    Stop();
    return Start();
  }
  // Opens the four tables, as showing the main window does.
  void OpenTables() {
    Module->tblTeams->Open();
    Module->tblPlayers->Open();
    Module->tblPicks2->Open();
    Module->tblTourneys->Open();
  }

  // Runs a statement on a query of its own.
  void Exec(const std::string& sql) {
    TQORVEXQuery& query = Query();
    query.SQL().Add(sql);
    query.ExecSQL();
    query.Close();
  }
  // The tournament table as it was before the upset-bonus columns, empty, in place of the one the
  // start made.
  void MakeTourneysWithoutBonusColumns() {
    Exec("DROP TABLE Tourneys");
    Exec("CREATE TABLE TOURNEYS (Id AUTOINC NOT NULL, Name VARCHAR(50), StatusFlag VARCHAR(1), r0p INTEGER, "
         "r1p INTEGER NOT NULL, r2p INTEGER NOT NULL, r3p INTEGER NOT NULL, r4p INTEGER NOT NULL, "
         "r5p INTEGER NOT NULL, r6p INTEGER NOT NULL, NarrowRptFlag VARCHAR(1), PlayInFlag VARCHAR(1), "
         "PlayInRegion INTEGER, PRIMARY KEY (Id))");
  }
  // The rows of a SELECT, each as the texts of its fields.
  std::vector<std::vector<std::string>> Select(const std::string& sql) {
    TQORVEXQuery& query = Query();
    query.SQL().Add(sql);
    query.Open();
    std::vector<std::vector<std::string>> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < query.FieldCount(); ++i) row.push_back(query.Fields()[i].AsString());
      rows.push_back(row);
    }
    query.Close();
    return rows;
  }

  // A tournament row; its Id.
  int32_t AddTourney(const std::string& name, const std::array<int32_t, 7>& points = {1, 1, 2, 3, 5, 7, 10},
                     bool playIn = false, int32_t playInRegion = 1) {
    TQORVEXTable& table = *Module->tblTourneys;
    if (!table.Active()) table.Open();
    TUnfiltered unfiltered(table);
    table.Append();
    table.FieldByName("Name").SetAsString(name);
    table.FieldByName("StatusFlag").SetAsString(" ");
    for (int round = 0; round <= 6; ++round)
      table.FieldByName("r" + std::to_string(round) + "p").SetAsInteger(points[round]);
    table.FieldByName("PlayInFlag").SetAsString(playIn ? "Y" : "N");
    table.FieldByName("PlayInRegion").SetAsInteger(playInRegion);
    table.FieldByName("NarrowRptFlag").SetAsString("N");
    table.Post();
    const int32_t id = table.FieldByName("Id").AsInteger();
    return id;
  }
  // A player row; its Id.
  int32_t AddPlayer(int32_t tourneyId, const std::string& name, const std::string& type = "P") {
    TQORVEXTable& table = *Module->tblPlayers;
    if (!table.Active()) table.Open();
    TUnfiltered unfiltered(table);
    table.Append();
    table.FieldByName("TourneyId").SetAsInteger(tourneyId);
    table.FieldByName("Name").SetAsString(name);
    table.FieldByName("TypeFlag").SetAsString(type);
    table.Post();
    const int32_t id = table.FieldByName("Id").AsInteger();
    return id;
  }
  // A bracket row; games whose pick is 0 are left unwritten.
  void AddPicks(int32_t tourneyId, int32_t playerId, const std::string& type, const TPicks& picks) {
    TQORVEXTable& table = *Module->tblPicks2;
    if (!table.Active()) table.Open();
    TUnfiltered unfiltered(table);
    table.Append();
    table.FieldByName("TourneyId").SetAsInteger(tourneyId);
    table.FieldByName("PlayerId").SetAsInteger(playerId);
    table.FieldByName("PlayerType").SetAsString(type);
    for (int game = 0; game < 64; ++game)
      if (picks[game] != 0) table.FieldByName("g" + std::to_string(game)).SetAsInteger(picks[game]);
    table.Post();
  }

  // Opens the tournament as the main window does: the id, the play-in flag, the pseudo-players,
  // tblTourneys on its row and the placement.
  void OpenTourney(int32_t id, bool playIn) {
    TdmodMain& m = *Module;
    m.CurrentTourneyId = id;
    m.PlayInEnabled = playIn;
    m.BadTeamsBuilt = false;
    m.LoadPseudoPlayerIds(id);
    m.tblTourneys->SetFiltered(false);
    m.tblTourneys->SetFilter("Id = " + std::to_string(id));
    m.tblTourneys->SetFiltered(true);
    m.FilterPoolPlayers();
    m.ConfigurePlayIn();
  }

  // The rows of memStandings in its current order: one field's texts.
  std::vector<std::string> StandingsColumn(const std::string& field) {
    std::vector<std::string> values;
    TrvxMemTable& table = *Module->memStandings;
    for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldByName(field).AsString());
    return values;
  }

  test_support::TTempDirectory Pool{"kestrova-pool"};
  test_support::TTempDirectory Private{"kestrova-private"};
  TScriptedPrompter Prompter;
  TComponentPtr<TdmodMain> Module;

 private:
  TQORVEXQuery& Query() {
    auto* query = CreateComponent<TQORVEXQuery>(*Module);
    query->SetDatabaseName("DATA_NCAA");
    query->SetMaxRowCount(-1);
    return *query;
  }

  std::filesystem::path FSavedDirectory;
};

// A whole bracket without the play-in game: the odd slot wins each first-round game, and each
// later game goes to the winner of its first feeder game.
inline TPicks FirstFeederWins() {
  TPicks picks{};
  picks[0] = -1;
  for (int game = 1; game <= 32; ++game) picks[game] = 2 * game - 1;
  for (int game = 33; game <= 63; ++game) picks[game] = picks[2 * (game - 32) - 1];
  return picks;
}

}  // namespace kestrova::app_tests
