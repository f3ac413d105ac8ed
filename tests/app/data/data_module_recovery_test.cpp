// A pool that a crash, a power cut or a killed program left behind: the next start repairs a
// table whose files are out of step and says which, takes empty files left by a first start for
// no tables, and completes a tournament saved without its pseudo-players.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/data/data_module_fixture.h"
#include "app/data/table_repair_messages.h"
#include "platform/base/exceptions.h"
#include "platform/io/file_system.h"
#include "test_support/child_process.h"

namespace kestrova::app_tests {
namespace {

namespace fs = std::filesystem;

class DataModuleRecovery : public TDataModuleTest {
 protected:
  // A pool with one tournament and its pseudo-players and `players` pool players, left stopped.
  void MakePool(int players) {
    Start();
    OpenTables();
    const int32_t tourney = AddTourney("Spring");
    Module->AddPseudoPlayers(tourney);
    for (int n = 1; n <= players; ++n) AddPlayer(tourney, "Player " + std::to_string(n));
    Stop();
  }

  // What the program showed but the warning of a pool folder without a configuration file.
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    for (const std::string& message : Prompter.Messages())
      if (message.rfind("WARNING:  No Current Configuration", 0) != 0) messages.push_back(message);
    return messages;
  }

  std::vector<std::string> PoolPlayerNames() {
    std::vector<std::string> names;
    for (const auto& row : Select("SELECT Name, Id FROM Players WHERE TypeFlag = 'P' ORDER BY Id"))
      names.push_back(row[0]);
    return names;
  }

  static std::vector<std::string> Numbered(int first, int last) {
    std::vector<std::string> names;
    for (int n = first; n <= last; ++n) names.push_back("Player " + std::to_string(n));
    return names;
  }
};

std::string ReadFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Cuts the file short by `bytes`.
void CutShort(const fs::path& file, std::uintmax_t bytes) { fs::resize_file(file, fs::file_size(file) - bytes); }

// Puts zeros over `count` bytes of the file from `from` on, as a disk that lost them leaves it.
void ZeroBytes(const fs::path& file, std::size_t from, std::size_t count) {
  std::string bytes = ReadFile(file);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), count, '\0');
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The damage a write cut by a kill leaves, each of which the next start repairs: the players
// saved before are all there (but the one whose record the cut reached only in part) and the
// tables take the next save.
TEST_F(DataModuleRecovery, StartRepairsATableACutWriteLeftOutOfStep) {
  // The damage: the data header counts a record that the data file does not hold whole.
  {
    for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove(entry.path());
    Prompter.Shown.clear();
    MakePool(8);
    CutShort("PLAYERS.DAT", 7);
    ASSERT_NO_THROW(Start());
    EXPECT_EQ(Messages(), std::vector<std::string>{TableRepairedNotice("PLAYERS.DAT")});
    OpenTables();
    // Every save that returned; the cut one may be there or not.
    std::vector<std::string> names = PoolPlayerNames();
    if (names.size() == 9 && names.back() == "Player 9") names.pop_back();
    const std::vector<std::string> returned = Numbered(1, 8);
    EXPECT_TRUE(names == returned || names == Numbered(1, 7)) << ::testing::PrintToString(names);
    AddPlayer(1, "Player 10");
    EXPECT_EQ(PoolPlayerNames().back(), "Player 10");
    Restart();
    EXPECT_EQ(Messages().size(), 1u) << "the repaired table opens with no repair";
    Stop();
  }
}

// Damage of the disk that the repair mends: the start neither takes the table for a missing one
// (which would make it anew, without its players) nor leaves it unrepaired. A data header that
// lost its version byte, alone or with the bytes before it; an index file cut short of its header
// (of no bytes, say), or whose header is zeros. The start repairs the players table and says so,
// every player is there, and the table takes the next save.
TEST_F(DataModuleRecovery, StartRepairsALostVersionByteAndALostIndexHeader) {
  const struct {
    const char* What;
    void (*Damage)();
  } cases[] = {
      {"data version byte", [] { ZeroBytes("PLAYERS.DAT", 8, 1); }},
      {"first 9 data bytes", [] { ZeroBytes("PLAYERS.DAT", 0, 9); }},
      {"index of no bytes", [] { fs::resize_file("PLAYERS.IDX", 0); }},
      {"index of 100 bytes", [] { fs::resize_file("PLAYERS.IDX", 100); }},
      {"index of 2,048 bytes", [] { fs::resize_file("PLAYERS.IDX", 2048); }},
      {"index header of zeros", [] { ZeroBytes("PLAYERS.IDX", 0, 4096); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove(entry.path());
    Prompter.Shown.clear();
    MakePool(8);
    c.Damage();
    ASSERT_NO_THROW(Start());
    EXPECT_EQ(Messages(), std::vector<std::string>{TableRepairedNotice("PLAYERS.DAT")});
    OpenTables();
    EXPECT_EQ(PoolPlayerNames(), Numbered(1, 8));
    AddPlayer(1, "Player 9");
    EXPECT_EQ(PoolPlayerNames(), Numbered(1, 9));
    Restart();
    EXPECT_EQ(Messages().size(), 1u) << "the repaired table opens with no repair";
    Stop();
  }
}

TEST_F(DataModuleRecovery, NoticeNamesTheTableAsTheOrganiserKnowsIt) {
  EXPECT_EQ(TableRepairedNotice("PLAYERS.DAT"),
            "The players table (PLAYERS) was not closed properly (Kestrova or the computer stopped while it was "
            "being saved) and has been repaired.\n\nPlease check that the last changes made before then are there.");
  EXPECT_EQ(TableDescription("Teams.DAT"), "teams table (Teams)");
  EXPECT_EQ(TableDescription("/pool/Picks2"), "brackets table (Picks2)");
  EXPECT_EQ(TableDescription("TOURNEYS"), "tournaments table (TOURNEYS)");
}

// A table whose header is cut short, or lost with the first field's definition, cannot be
// repaired: the start ends with what to do (never making the table anew without its players), and
// the files are left as they were for the organiser to copy.
TEST_F(DataModuleRecovery, TableThatCannotBeRepairedEndsTheStartSayingWhatToDo) {
  const struct {
    const char* What;
    void (*Damage)();
  } cases[] = {
      {"data file of 100 bytes", [] { fs::resize_file("PLAYERS.DAT", 100); }},
      {"first 512 data bytes zeros", [] { ZeroBytes("PLAYERS.DAT", 0, 512); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove(entry.path());
    Prompter.Shown.clear();
    MakePool(3);
    c.Damage();
    const std::string damaged = ReadFile("PLAYERS.DAT");
    try {
      Start();
      ADD_FAILURE() << "the start went on" << ::testing::PrintToString(Messages());
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message().rfind(
                    "The players table (PLAYERS) was not closed properly and could not be repaired, "
                    "so Kestrova cannot open this pool.\n\nIf another copy of Kestrova is open",
                    0),
                0u)
          << error.Message();
      EXPECT_NE(
          error.Message().find("put back the files whose names begin with PLAYERS from your latest copy"),
          std::string::npos);
      EXPECT_NE(error.Message().find("\n["), std::string::npos) << "the database's own words follow";
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(ReadFile("PLAYERS.DAT"), damaged);
    Stop();
  }
}

// A first start killed while it made the tables leaves empty files: they are no tables, and the
// next start makes them.
TEST_F(DataModuleRecovery, EmptyFilesOfAFirstStartAreMadeIntoTables) {
  const std::vector<std::vector<const char*>> cases = {{"TOURNEYS.DAT", "TOURNEYS.IDX"}, {"PLAYERS.DAT"}};
  for (const auto& files : cases) {
    SCOPED_TRACE(files.front());
    for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove(entry.path());
    for (const char* file : files) std::ofstream{file};
    Prompter.Shown.clear();
    ASSERT_NO_THROW(Start());
    OpenTables();
    const int32_t tourney = AddTourney("Spring");
    Module->AddPseudoPlayers(tourney);
    AddPlayer(tourney, "Ann");
    EXPECT_EQ(PoolPlayerNames(), std::vector<std::string>{"Ann"});
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    Stop();
  }
}

// A pool whose tournament table comes from before the bonus columns, its start ended at each change
// it makes to the folder in turn (the upgrade's new table, its journal and moves among them): the
// next start finds every tournament with its name and settings, upgraded, and says nothing but
// what a pool without a configuration file always hears; no file of the cut upgrade is left but
// the backups.
TEST_F(DataModuleRecovery, StartCutAtAnyChangeOfTheTournamentTablesUpgradeKeepsEveryTournament) {
  Start();
  MakeTourneysWithoutBonusColumns();
  Exec("INSERT INTO Tourneys (Name, r1p, r2p, r3p, r4p, r5p, r6p, PlayInFlag) VALUES ('Spring', 1, 2, 3, 5, 7, 10, 'Y')");
  Exec("INSERT INTO Tourneys (Name, r1p, r2p, r3p, r4p, r5p, r6p, PlayInFlag) VALUES ('March', 1, 1, 1, 1, 1, 1, 'N')");
  Stop();
  test_support::TTempDirectory saved{"kestrova-old-pool"};
  for (const auto& entry : fs::directory_iterator(fs::current_path()))
    fs::copy_file(entry.path(), saved.File(entry.path().filename().string()));
  const std::vector<std::vector<std::string>> upgraded = {{"March", "N", "1", "0", "0", "0"},
                                                          {"Spring", "Y", "10", "0", "0", "0"}};
  int kills = 0;
  for (uint64_t change = 1; !HasFailure(); ++change) {
    SCOPED_TRACE("change " + std::to_string(change));
    for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove(entry.path());
    for (const auto& entry : fs::directory_iterator(saved.Path()))
      fs::copy_file(entry.path(), fs::current_path() / entry.path().filename());
    const int status = test_support::RunInChild([&] {
      FsInjectFault(TFsFaultOperation::Change, change, FsFaultEndsProcess);
      Start();
      Stop();
      FsClearFaults();
      return 0;
    });
    if (status != FsFaultEndExitCode) {
      EXPECT_EQ(status, 0);
      break;
    }
    ++kills;
    Prompter.Shown.clear();
    ASSERT_NO_THROW(Start());
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    EXPECT_EQ(Select("SELECT Name, PlayInFlag, r6p, BonusMode, Bonus6Enabled, BonusFlatPoints FROM Tourneys "
                     "ORDER BY Name"),
              upgraded);
    Stop();
    for (const auto& entry : fs::directory_iterator(fs::current_path())) {
      const std::string extension = entry.path().extension().string();
      for (const char* left : {".JNL", ".DNW", ".INW", ".BNW"}) EXPECT_NE(extension, left) << entry.path();
    }
  }
  EXPECT_GT(kills, 5);
}

// A tournament saved without one or both of its pseudo-players (the program stopped between the
// saves) is completed when it is opened, once, and opens as any other.
TEST_F(DataModuleRecovery, TournamentSavedWithoutItsPseudoPlayersIsCompletedAtOpen) {
  Start();
  OpenTables();
  const int32_t bare = AddTourney("Bare");
  const int32_t half = AddTourney("Half");
  const int32_t results = AddPlayer(half, "** ACTUAL RESULTS **", "R");
  for (int32_t tourney : {bare, half, bare, half}) {
    OpenTourney(tourney, false);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    EXPECT_GT(Module->ResultsPlayerId, 0);
    EXPECT_GT(Module->WhatIfPlayerId, 0);
    EXPECT_EQ(Module->PlayerNameById(Module->ResultsPlayerId), "** ACTUAL RESULTS **");
    EXPECT_EQ(Module->PlayerNameById(Module->WhatIfPlayerId), "** WHAT IF **");
    EXPECT_TRUE(Module->ComputeStandings(false) || !Module->TeamsAreSetUp());
  }
  EXPECT_EQ(Module->ResultsPlayerId, results) << "the one there is kept";
  EXPECT_EQ(Select("SELECT TourneyId, TypeFlag FROM Players ORDER BY TourneyId, TypeFlag"),
            (std::vector<std::vector<std::string>>{{"1", "R"}, {"1", "W"}, {"2", "R"}, {"2", "W"}}));
}

}  // namespace
}  // namespace kestrova::app_tests
