// The data module's creation: its components and their settings (every save made durable), the
// tables made at a pool folder's first start, the tournament table's upgrade, and its end.
#include "app/data/data_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/data/data_module_fixture.h"
#include "db/components/qorvex_database.h"
#include "db/engine/power_cut_watch.h"
#include "memtable/rvx_binary_stream_format.h"
#include "platform/data/data_source.h"
#include "platform/data/field_def.h"
#include "platform/io/file_system.h"
#include "platform/io/memory_stream.h"

namespace kestrova::app_tests {
namespace {

// The names come back in field order, so a comparison with an expected list checks the order and
// the absence of extra fields too. The stored tables are opened before this is called; the memory
// tables can be read unopened, as memBadTeams and memPicks are below.
std::vector<std::string> FieldNames(TDataSet& dataSet) {
  std::vector<std::string> names;
  for (int i = 0; i < dataSet.FieldCount(); ++i) names.push_back(dataSet.Fields()[i].FieldName());
  return names;
}

// Both ends are included: "Bonus", 1, 6, "Enabled" gives the six names Bonus1Enabled to
// Bonus6Enabled. With first above last the list is empty.
std::vector<std::string> Numbered(const std::string& prefix, int first, int last, const std::string& suffix) {
  std::vector<std::string> names;
  for (int n = first; n <= last; ++n) names.push_back(prefix + std::to_string(n) + suffix);
  return names;
}

// Keeps the order of the parts and of the names within them, and drops no duplicates, so a table's
// expected columns can be written as fixed names around numbered runs.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Gives 64 names, with game 0, the play-in game, first. The report table and the exchange tables
// both take their game fields from this sequence, so a change in GameToReportField shows up in the
// tests of both.
std::vector<std::string> GameReportNames() {
  std::vector<std::string> names;
  for (int game = 0; game < 64; ++game) names.push_back(GameToReportField(game));
  return names;
}

// Whether the folder holds the file, under any spelling of its name.
bool HasFile(const std::string& name) {
  // The lookup writes the spelling it found into actual, which is not needed here; a result of 0
  // means the file was found.
  std::string actual;
  return FsLookupName(name, actual) == 0;
}

std::vector<std::string> Files(const std::string& directory) {
  std::vector<TFsDirEntry> entries;
  FsListDirectory(directory, entries);
  std::vector<std::string> names;
  for (const TFsDirEntry& entry : entries) names.push_back(entry.Name);
  return names;
}

using DataModuleCreation = TDataModuleTest;

TEST_F(DataModuleCreation, EveryComponentHasItsNameAndSettings) {
  TdmodMain& m = Start();
  // Each name is spelled like the member that holds the component. The loop below checks that a
  // lookup by name and the member pointer lead to the same object, and that the module owns it.
  const std::vector<std::pair<const char*, TComponent*>> named = {
      {"DatabaseMain", m.DatabaseMain}, {"tblTourneys", m.tblTourneys}, {"dsTourneys", m.dsTourneys},
      {"tblPlayers", m.tblPlayers},     {"dsPlayers", m.dsPlayers},     {"tblTeams", m.tblTeams},
      {"dsTeams", m.dsTeams},           {"tblPicks2", m.tblPicks2},     {"dsPicks2", m.dsPicks2},
      {"qMisc1", m.qMisc1},             {"qMisc2", m.qMisc2},           {"qMisc3", m.qMisc3},
      {"qMisc4", m.qMisc4},             {"memStandings", m.memStandings}, {"dsStandings", m.dsStandings},
      {"memReport1", m.memReport1},     {"dsReport1", m.dsReport1},     {"memBadTeams", m.memBadTeams},
      {"memPicks", m.memPicks},         {"memPicksImp", m.memPicksImp},
      {"memPicksBinaryFormat", m.memPicksBinaryFormat},
  };
  for (const auto& [name, component] : named) {
    SCOPED_TRACE(name);
    // A null member ends the test here, since the next lines call methods on it.
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->Name(), name);
    EXPECT_EQ(m.FindComponent(name), component);
    EXPECT_EQ(component->Owner(), &m);
  }

  EXPECT_EQ(m.DatabaseMain->DatabaseName(), "DATA_NCAA");
  EXPECT_EQ(m.DatabaseMain->SessionName(), "Default");
  EXPECT_EQ(m.DatabaseMain->Directory(), "");
  EXPECT_TRUE(m.DatabaseMain->Connected());
  EXPECT_EQ(::Session().PrivateDir(), Private.Path());

  // The table names are compared as they are spelled, case included. Picks2 is named without an
  // extension, yet its files are Picks2.DAT and Picks2.IDX, as the first-start test shows.
  const std::vector<std::tuple<TQORVEXTable*, const char*, TDataSource*>> tables = {
      {m.tblTourneys, "TOURNEYS.DAT", m.dsTourneys},
      {m.tblPlayers, "PLAYERS.DAT", m.dsPlayers},
      {m.tblTeams, "Teams.DAT", m.dsTeams},
      {m.tblPicks2, "Picks2", m.dsPicks2},
  };
  for (const auto& [table, name, source] : tables) {
    EXPECT_EQ(table->TableName(), name);
    EXPECT_EQ(table->DatabaseName(), "DATA_NCAA");
    EXPECT_EQ(source->DataSet(), table);
    EXPECT_FALSE(table->Active());
  }
  for (TQORVEXQuery* query : {m.qMisc1, m.qMisc2, m.qMisc3, m.qMisc4}) {
    EXPECT_EQ(query->DatabaseName(), "DATA_NCAA");
    EXPECT_EQ(query->MaxRowCount(), -1);
    EXPECT_EQ(query->ParamCount(), 0);
    EXPECT_FALSE(query->Active());
  }
  EXPECT_EQ(m.dsStandings->DataSet(), m.memStandings);
  EXPECT_EQ(m.dsReport1->DataSet(), m.memReport1);
  EXPECT_FALSE(m.memStandings->Active());
  EXPECT_FALSE(m.memBadTeams->Active());
  EXPECT_FALSE(m.memPicks->Active());
  EXPECT_FALSE(m.memPicksImp->Active());
  // Both exchange tables share one format component, so what memPicks writes and memPicksImp reads
  // has the same layout, and a change to the format's settings reaches both.
  EXPECT_EQ(m.memPicks->PersistentFormat(), m.memPicksBinaryFormat);
  EXPECT_EQ(m.memPicksImp->PersistentFormat(), m.memPicksBinaryFormat);
}

TEST_F(DataModuleCreation, EverySaveIsOnDiskWhenItReturns) {
  TdmodMain& m = Start();
  EXPECT_TRUE(::Session().ForceBufferFlush());
  OpenTables();
  const int32_t tourney = AddTourney("Durable");
  const int32_t player = AddPlayer(tourney, "Ann Archer");
  const int32_t results = AddPlayer(tourney, "** RESULTS **", "R");
  AddPicks(tourney, player, "P", FirstFeederWins());
  AddPicks(tourney, results, "R", TPicks{});
  // A row of the table, which the key finds, changed and saved as the windows save it.
  struct TSave {
    // What labels a failure, Table with Key and Value finds the row, File is the name given to the
    // watch, and Change runs between Edit and Post. The results row is a Picks2 row like a
    // player's, found by the id of the results player.
    const char* What;
    TQORVEXTable* Table;
    const char* File;
    const char* Key;
    int32_t Value;
    std::function<void(TQORVEXTable&)> Change;
  };
  const TSave saves[] = {
      {"a player's name", m.tblPlayers, "PLAYERS", "Id", player,
       [](TQORVEXTable& t) { t.FieldByName("Name").SetAsString("Ann B. Archer"); }},
      {"a player's picks", m.tblPicks2, "Picks2", "PlayerId", player,
       [](TQORVEXTable& t) { t.FieldByName("g33").SetAsInteger(3); }},
      {"a result", m.tblPicks2, "Picks2", "PlayerId", results,
       [](TQORVEXTable& t) { t.FieldByName("g1").SetAsInteger(1); }},
  };
  // Resolves symbolic links and relative parts, so the watch gets the folder's real path. The
  // folder must exist, or canonical throws.
  const std::string folder = std::filesystem::canonical(Pool.Path()).string();
  for (const TSave& save : saves) {
    TQORVEXTable& table = *save.Table;
    // A filter left on the table could hide the row from Locate.
    table.SetFiltered(false);
    ASSERT_TRUE(table.Locate(save.Key, Variant(save.Value), {})) << save.What;
    // Created after Locate and just before Edit, so only this one save falls within its life. Each
    // pass of the loop makes its own watch, and no fault carries over to the next save.
    test_support::TPowerCutWatch watch(folder, save.File, false);
    table.Edit();
    save.Change(table);
    table.Post();
    // Asked directly after Post, with the table still open: a later Close or another save could
    // write what Post had left behind and hide the fault. Comparing with an empty list prints the
    // faults themselves on failure.
    EXPECT_EQ(watch.Faults(), std::vector<std::string>{}) << save.What;
  }
}

TEST_F(DataModuleCreation, StateStartsEmptyAndTheLinkTablesAreFilled) {
  TdmodMain& m = Start();
  EXPECT_EQ(m.CurrentTourneyId, 0);
  EXPECT_EQ(m.ResultsPlayerId, 0);
  EXPECT_EQ(m.WhatIfPlayerId, 0);
  EXPECT_FALSE(m.PlayInEnabled);
  EXPECT_FALSE(m.BadTeamsBuilt);
  EXPECT_EQ(m.TeamCount, 0);
  EXPECT_EQ(m.PlayInSlotLabel, "");
  EXPECT_EQ(m.PlayInRegionText, "");
  EXPECT_EQ(m.PlayInGameLabel, "");
  EXPECT_EQ(m.NextGame[0], 0);
  // Games 1 to 32 are round 1, and two neighbouring games feed one later game: 1 and 2 lead to 33,
  // and 61 and 62 lead to 63. Game 63 is the final, so its entry is -1 and must not be used as an
  // index.
  EXPECT_EQ(m.NextGame[1], 33);
  EXPECT_EQ(m.NextGame[62], 63);
  EXPECT_EQ(m.NextGame[63], -1);
  // Round 1 game g is played by slots 2g - 1 and 2g, so slot 64 starts in game 32. Slot 65 starts
  // in game 0, the play-in game.
  EXPECT_EQ(m.TeamFirstGame[64], 32);
  EXPECT_EQ(m.TeamFirstGame[65], 0);
}

TEST_F(DataModuleCreation, MemoryTablesCarryTheirFieldsAndIndexes) {
  TdmodMain& m = Start();
  EXPECT_EQ(FieldNames(*m.memStandings),
            Join({{"PlayerId", "PlayerName"}, Numbered("Points", 0, 6, ""), {"PointsTot", "Potential"},
                  Numbered("Bonus", 0, 6, ""), {"BonusTot"}}));
  EXPECT_EQ(m.memStandings->FieldByName("PlayerName").Size(), 30);
  ASSERT_EQ(m.memStandings->IndexDefs().Count(), 2);
  EXPECT_EQ(m.memStandings->IndexDefs()[0].Name(), "IndexPointsDesc");
  EXPECT_EQ(m.memStandings->IndexDefs()[0].Fields(), "PointsTot");
  EXPECT_TRUE(m.memStandings->IndexDefs()[0].Options().Contains(ixDescending));
  EXPECT_EQ(m.memStandings->IndexDefs()[1].Name(), "IndexPotentialDesc");
  EXPECT_EQ(m.memStandings->IndexDefs()[1].Fields(), "Potential");
  EXPECT_TRUE(m.memStandings->IndexDefs()[1].Options().Contains(ixDescending));
  // Until another index is chosen the standings are ordered by points, not by possible points.
  EXPECT_EQ(m.memStandings->IndexFieldNames(), "PointsTot");

  // The report rows are open from the start, with the 77 fields the templates read.
  EXPECT_TRUE(m.memReport1->Active());
  const std::vector<std::string> report =
      Join({{"Id", "TourneyId", "TourneyName", "PlayerId", "PlayerName", "TieBreakPoints", "MiscInt"},
            GameReportNames(),
            {"PlayInActive", "PITGameName", "PI1", "PI2", "PI3", "PI4"}});
  // Checks the expected list itself before the table is compared with it: 7 leading fields, 64
  // games and 6 play-in fields make 77.
  EXPECT_EQ(report.size(), 77u);
  EXPECT_EQ(FieldNames(*m.memReport1), report);
  EXPECT_TRUE(m.memReport1->FieldByName("TourneyId").Required());
  EXPECT_TRUE(m.memReport1->FieldByName("PlayerId").Required());
  EXPECT_EQ(m.memReport1->FieldByName("TourneyName").Size(), 50);
  EXPECT_EQ(m.memReport1->FieldByName("r6g1").Size(), 20);
  EXPECT_EQ(m.memReport1->FieldByName("PlayInActive").DataType(), ftBoolean);
  EXPECT_EQ(m.memReport1->RecordCount(), 0);

  EXPECT_EQ(FieldNames(*m.memBadTeams), (std::vector<std::string>{"TeamNumber", "TeamName"}));
  EXPECT_EQ(m.memBadTeams->FieldByName("TeamName").Size(), 20);

  // The exchange record, in the exchange file's order and display widths.
  for (TrvxMemTable* table : {m.memPicks, m.memPicksImp}) {
    // Read without opening either table, so the fields must exist from the module's creation.
    const std::vector<std::string> names = FieldNames(*table);
    EXPECT_EQ(names, Join({{"Id", "PlayerName", "TiePoints"}, GameReportNames()}));
    for (int i = 0; i < table->FieldCount(); ++i) {
      TField& field = table->Fields()[i];
      SCOPED_TRACE(field.FieldName());
      // Field 1 is PlayerName, the one string; the other 66 fields are integers.
      EXPECT_EQ(field.DataType(), i == 1 ? ftString : ftInteger);
      // The widths are more than a display matter: they are part of the field definitions written
      // to the exchange file, so changing one changes the file's bytes.
      EXPECT_EQ(field.DisplayWidth(), i == 1 ? 30 : 10);
      EXPECT_EQ(field.FieldKind(), fkData);
      EXPECT_FALSE(field.Required());
      EXPECT_TRUE(field.Visible());
    }
    EXPECT_EQ(table->FieldByName("PlayerName").Size(), 30);
    EXPECT_EQ(table->IndexDefs().Count(), 0);
  }
}

// The exchange record written through the module's format: a player of seven letters, a
// tie-break of 150, no play-in game and picks below 128 make a file of 2920 bytes whose field
// definitions begin with Id's name, type, size, display name, display width 10 and kind "Data".
TEST_F(DataModuleCreation, TheExchangeRecordHasTheExchangeFilesLayout) {
  TdmodMain& m = Start();
  TrvxMemTable& picks = *m.memPicks;
  picks.Open();
  picks.Append();
  picks.FieldByName("Id").SetAsInteger(1);
  picks.FieldByName("PlayerName").SetAsString("Abcdefg");
  picks.FieldByName("TiePoints").SetAsInteger(150);
  // The values are part of the expected size: a larger pick can take more bytes and would move the
  // offsets checked below.
  for (int game = 0; game < 64; ++game)
    picks.FieldByName(GameToReportField(game)).SetAsInteger(game == 0 ? -1 : game);
  // Posted before saving, so the stream gets a stored record and not one still being edited.
  picks.Post();
  TMemoryStream stream;
  picks.SaveToStreamViaFormat(stream, m.memPicksBinaryFormat);
  picks.Close();
  // Must hold before the raw bytes are read: the offsets up to 2569 below lie inside the buffer
  // only when the stream has its full size.
  ASSERT_EQ(stream.Size(), 2920);
  const std::vector<uint8_t> head{0x54, 0x50, 0x46, 0x30, 0x03, 0xFB, 0x00, 0x01, 0x06, 0x02, 0x49, 0x64, 0x06,
                                  0x07, 0x49, 0x6E, 0x74, 0x65, 0x67, 0x65, 0x72, 0x02, 0x00, 0x06, 0x02, 0x49,
                                  0x64, 0x06, 0x00, 0x02, 0x0A, 0x08, 0x08, 0x06, 0x04, 0x44, 0x61, 0x74, 0x61,
                                  0x06, 0x00};
  // Points into the stream's own buffer, so it is valid only while the stream lives and is not
  // written to again.
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + head.size()), head);
  // The empty index-definition list, then the data-type header of 67 fields.
  EXPECT_EQ(bytes[2565], 0x01);
  EXPECT_EQ(bytes[2566], 0x00);
  // Id, PlayerName and TiePoints plus the 64 games.
  EXPECT_EQ(bytes[2569], 67);
}

TEST_F(DataModuleCreation, FirstStartCreatesTheFourTablesWithTheirColumns) {
  TdmodMain& m = Start();
  for (const char* file : {"TOURNEYS.DAT", "TOURNEYS.IDX", "PLAYERS.DAT", "PLAYERS.IDX", "Teams.DAT", "Teams.IDX",
                           "Picks2.DAT", "Picks2.IDX"}) {
    EXPECT_TRUE(HasFile(file)) << file;
  }
  OpenTables();
  // 21 columns in all. The last eight, BonusMode, the six Enabled flags and BonusFlatPoints, are
  // those the upgrade test starts without.
  EXPECT_EQ(FieldNames(*m.tblTourneys),
            Join({{"Id", "Name", "StatusFlag"}, Numbered("r", 0, 6, "p"),
                  {"NarrowRptFlag", "PlayInFlag", "PlayInRegion", "BonusMode"}, Numbered("Bonus", 1, 6, "Enabled"),
                  {"BonusFlatPoints"}}));
  EXPECT_EQ(FieldNames(*m.tblPlayers),
            (std::vector<std::string>{"Id", "Name", "StatusFlag", "TourneyId", "TypeFlag"}));
  EXPECT_EQ(FieldNames(*m.tblTeams),
            Join({{"Id", "TourneyId"}, Numbered("Team", 1, 66, "Name"), Numbered("T", 1, 66, "Rec"),
                  Numbered("Region", 1, 4, "Name"), {"PlayInRegion"}}));
  // The order matters beyond this test: the standings tests read SELECT * rows by position,
  // PlayerId at index 2 and game n at index 6 + n.
  EXPECT_EQ(FieldNames(*m.tblPicks2),
            Join({{"Id", "TourneyId", "PlayerId", "StatusFlag", "TiePoints", "TieFlag"}, Numbered("g", 0, 63, ""),
                  {"PlayerType"}}));
  // Sizes and required columns.
  EXPECT_EQ(m.tblTourneys->FieldByName("Name").Size(), 50);
  EXPECT_EQ(m.tblPlayers->FieldByName("Name").Size(), 30);
  EXPECT_EQ(m.tblTeams->FieldByName("Team66Name").Size(), 20);
  EXPECT_EQ(m.tblTeams->FieldByName("T66Rec").Size(), 5);
  EXPECT_EQ(m.tblTeams->FieldByName("Region4Name").Size(), 15);
  EXPECT_EQ(m.tblPicks2->FieldByName("PlayerType").Size(), 1);
  for (const char* column : {"r1p", "r6p"}) EXPECT_TRUE(m.tblTourneys->FieldDefs().Find(column).Required());
  // Unlike r1p and r6p, r0p may stay empty; the inserts of the upgrade test below rely on this and
  // leave it out.
  EXPECT_FALSE(m.tblTourneys->FieldDefs().Find("r0p").Required());
  EXPECT_TRUE(m.tblPlayers->FieldDefs().Find("TourneyId").Required());
  EXPECT_TRUE(m.tblTeams->FieldDefs().Find("TourneyId").Required());
  for (const char* column : {"TourneyId", "PlayerId", "PlayerType"})
    EXPECT_TRUE(m.tblPicks2->FieldDefs().Find(column).Required()) << column;
  // A primary index on Id in each table.
  for (TQORVEXTable* table : {m.tblTourneys, m.tblPlayers, m.tblTeams, m.tblPicks2}) {
    // The index definitions are read from the table first, so the checks see what is stored with
    // it.
    table->IndexDefs().Update();
    ASSERT_GE(table->IndexDefs().Count(), 1) << table->TableName();
    EXPECT_EQ(table->IndexDefs()[0].Fields(), "Id") << table->TableName();
    EXPECT_TRUE(table->IndexDefs()[0].Options().Contains(ixPrimary)) << table->TableName();
  }
  // The pool folder holds the tables and nothing else of the program's.
  for (const std::string& file : Files(Pool.Path())) {
    // The test is case-sensitive, so an extension in lower case fails as well as a backup, a
    // temporary file or a settings file.
    EXPECT_TRUE(file.ends_with(".DAT") || file.ends_with(".IDX")) << file;
  }
}

TEST_F(DataModuleCreation, TablesThatExistAreNeverReplaced) {
  Start();
  OpenTables();
  const int32_t tourney = AddTourney("Spring");
  AddPlayer(tourney, "Ann");
  // The module is ended first so that the files are closed before they are deleted.
  Stop();
  // Without Players the next start creates it alone; Tourneys keeps its row.
  for (const char* file : {"PLAYERS.DAT", "PLAYERS.IDX"}) ASSERT_EQ(FsUnlink(Pool.File(file)), 0);
  Start();
  EXPECT_EQ(Select("SELECT Name FROM Tourneys"), (std::vector<std::vector<std::string>>{{"Spring"}}));
  // Ann was saved before the files were deleted, so an empty Players table shows it was newly
  // made.
  EXPECT_TRUE(Select("SELECT Name FROM Players").empty());
}

TEST_F(DataModuleCreation, AnOldTourneysTableGainsTheBonusColumnsOnce) {
  Start();
  // The tournament table as it was before the upgrade, with two tournaments.
  MakeTourneysWithoutBonusColumns();
  Exec("INSERT INTO Tourneys (Name, r1p, r2p, r3p, r4p, r5p, r6p) VALUES ('Spring', 1, 2, 3, 5, 7, 10)");
  Exec("INSERT INTO Tourneys (Name, r1p, r2p, r3p, r4p, r5p, r6p) VALUES ('March', 1, 1, 1, 1, 1, 1)");
  // The 21 columns of a new table less the eight bonus columns.
  EXPECT_EQ(Select("SELECT * FROM Tourneys").at(0).size(), 13u);

  Restart();
  const auto rows = Select("SELECT Name, BonusMode, Bonus1Enabled, Bonus2Enabled, Bonus3Enabled, Bonus4Enabled, "
                           "Bonus5Enabled, Bonus6Enabled, BonusFlatPoints, r6p FROM Tourneys");
  ASSERT_EQ(rows.size(), 2u);
  // Existing rows get a stored 0 in the new columns, where a null would read as an empty text. The
  // last value, r6p, shows that the old columns kept their data.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Spring", "0", "0", "0", "0", "0", "0", "0", "0", "10"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"March", "0", "0", "0", "0", "0", "0", "0", "0", "1"}));
  // The upgrade keeps the table as it was beside it.
  EXPECT_TRUE(HasFile("Tourneys.DBK"));
  EXPECT_TRUE(HasFile("Tourneys.IBK"));
  EXPECT_TRUE(HasFile("Tourneys.DAT"));
  EXPECT_TRUE(HasFile("Tourneys.IDX"));
  // One message for each of the two starts so far; the upgrade itself adds none.
  EXPECT_EQ(Prompter.Messages(),
            (std::vector<std::string>(2, "WARNING:  No Current Configuration XML file found!")));

  // The next start finds the columns and changes nothing.
  for (const char* file : {"Tourneys.DBK", "Tourneys.IBK"}) {
    std::string actual;
    // The backup may be on disk under another spelling, and a case-sensitive file system deletes
    // only the exact name, so the spelling found is the one unlinked.
    ASSERT_EQ(FsLookupName(Pool.File(file), actual), 0);
    ASSERT_EQ(FsUnlink(actual), 0);
  }
  Restart();
  // The backups were deleted above, so a second upgrade would have brought them back.
  EXPECT_FALSE(HasFile("Tourneys.DBK"));
  EXPECT_FALSE(HasFile("Tourneys.IBK"));
  EXPECT_EQ(Select("SELECT * FROM Tourneys").at(0).size(), 21u);
  // A null never equals 0 in SQL, so both rows counted here hold a real zero.
  EXPECT_EQ(Select("SELECT Name FROM Tourneys WHERE BonusMode = 0").size(), 2u);
}

TEST_F(DataModuleCreation, AMissingColumnOtherThanTheBonusIsLeftAlone) {
  Start();
  Exec("DROP TABLE Tourneys");
  // BonusMode is present, but the points columns and the other bonus columns are not. The start
  // must accept the table as it is, and the missing backup shows that no upgrade ran.
  Exec("CREATE TABLE TOURNEYS (Id AUTOINC NOT NULL, Name VARCHAR(50), BonusMode INTEGER, PRIMARY KEY (Id))");
  Restart();
  EXPECT_EQ(Select("SELECT * FROM Tourneys").size(), 0u);
  EXPECT_FALSE(HasFile("Tourneys.DBK"));
}

TEST_F(DataModuleCreation, EndingNeverWritesAnExchangeFile) {
  TdmodMain& m = Start();
  m.memPicks->SetPersistentFile(Pool.File("Ann.KVX"));
  // memPicks is persistent, open and holds a posted row when the module ends, while memPicksImp
  // below is persistent but never opened, so both states are covered.
  m.memPicks->SetPersistent(true);
  m.memPicks->Open();
  m.memPicks->Append();
  m.memPicks->FieldByName("Id").SetAsInteger(1);
  m.memPicks->Post();
  m.memPicksImp->SetPersistentFile(Pool.File("Bob.KVX"));
  m.memPicksImp->SetPersistent(true);
  // Ends the module, so the reference m must not be used after this.
  Stop();
  EXPECT_FALSE(FsExists(Pool.File("Ann.KVX")));
  EXPECT_FALSE(FsExists(Pool.File("Bob.KVX")));
}

TEST_F(DataModuleCreation, QueryResultsAreMadeInThePrivateFolder) {
  TdmodMain& m = Start();
  OpenTables();
  AddTourney("Spring");
  m.qMisc4->SQL().Add("SELECT Name FROM Tourneys ORDER BY Name");
  // The result stays open during the listing, since files that exist only while it is open would
  // be missed after Close.
  m.qMisc4->Open();
  // While the result is open, the pool folder holds only the tables.
  for (const std::string& file : Files(Pool.Path())) {
    EXPECT_TRUE(file.ends_with(".DAT") || file.ends_with(".IDX")) << file;
  }
  m.qMisc4->Close();
}

}  // namespace
}  // namespace kestrova::app_tests
