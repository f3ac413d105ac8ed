// The program killed at a random moment while it saves what an organiser saves, each save made as
// its window makes it, over fresh and carried-on pool folders; in every other round it ends at a
// random write of its files instead, as a kill between two writes of a save would leave them, so
// that each of those rounds cuts a save part way. Then the next start, as the main
// window makes it: nothing is refused, a table the kill left out of step is repaired with a
// notice, every tournament opens, the standings are computed, every save that had returned is
// there, and the pool takes the next save.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/data/data_module_fixture.h"
#include "app/data/table_filter.h"
#include "app/data/table_repair_messages.h"
#include "platform/io/file_system.h"

namespace kestrova::app_tests {
namespace {

namespace fs = std::filesystem;

// Kills per run; raise it by hand (KESTROVA_KILLED_SAVES_ROUNDS) to look harder.
constexpr int DefaultRounds = 8;
// The kill lands within this many milliseconds of the first save, which covers a few dozen saves,
// or of the start in some of the rounds that begin in an empty folder: each third round does, the
// others carry on the folder as the last round left it.
constexpr int KillWithinMs = 100;
constexpr int FreshEvery = 3;
// The rounds that end the saver at a write pick it among its first writes after the start, which
// cover a few dozen saves.
constexpr int EndWithinWrites = 120;

int Rounds() {
  const char* text = std::getenv("KESTROVA_KILLED_SAVES_ROUNDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : DefaultRounds;
}

// One save as the saver announced it before it began ("B key value") and whether it returned
// ("E id", the id of a row it made).
struct TSave {
  std::string Key;
  std::string Value;
  bool Returned = false;
  int32_t Id = 0;
};

// ---- The saver: a program of its own on the pool folder, killed at some moment ----

class TSaver {
 public:
  TSaver(int out, uint32_t seed, const std::string& privateDir)
      : FOut(out), FRandom(seed), FModule(MakeComponent<TdmodMain>(FPrompter, privateDir)) {}

  // Saves until it is killed, or until its endAtWrite-th write of a file after the start (0: none)
  // ends the process before that write.
  void Run(int round, uint64_t endAtWrite) {
    TdmodMain& m = *FModule;
    // As showing the main window does.
    m.tblTeams->Open();
    m.tblPlayers->Open();
    m.tblPicks2->Open();
    m.tblTourneys->Open();
    int32_t tourney = m.ActiveTourneyId();
    if (tourney == 0) tourney = NewTourney("Pool " + std::to_string(round));
    OpenTourney(tourney);
    Say("R");
    if (endAtWrite > 0) FsInjectFault(TFsFaultOperation::Write, endAtWrite, FsFaultEndsProcess);
    for (int n = 0; n < 100000; ++n) {
      const std::string tag = std::to_string(round) + "." + std::to_string(n);
      const int kind = static_cast<int>(FRandom() % 20);
      if (kind < 7 || FPlayers.empty()) AddPlayer("Player " + tag);
      else if (kind < 10) RenamePlayer(FPlayers[FRandom() % FPlayers.size()], "Renamed " + tag);
      else if (kind < 14) SavePicks(FPlayers[FRandom() % FPlayers.size()], n);
      else if (kind < 17) SaveResult(1 + static_cast<int>(FRandom() % 32), n);
      else if (kind < 19) SaveTeams("Team " + tag);
      else NewTourney("Tournament " + tag);
    }
  }

 private:
  void Say(const std::string& line) {
    const std::string text = line + '\n';
    if (::write(FOut, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
  }
  void Begin(const std::string& key, const std::string& value) { Say("B " + key + " " + value); }
  void Returned(int32_t id = 0) { Say("E " + std::to_string(id)); }

  // As the tournament settings window saves a new tournament in its new mode.
  int32_t NewTourney(const std::string& name) {
    TdmodMain& m = *FModule;
    TQORVEXTable& tourneys = *m.tblTourneys;
    const bool filtered = tourneys.Filtered();
    tourneys.SetFiltered(false);
    Begin("tourney", name);
    tourneys.Insert();
    tourneys.FieldByName("Name").SetAsString(name);
    tourneys.FieldByName("StatusFlag").SetAsString("A");
    for (int round = 0; round <= 6; ++round) tourneys.FieldByName("r" + std::to_string(round) + "p").SetAsInteger(round + 1);
    tourneys.FieldByName("PlayInFlag").SetAsString("N");
    tourneys.FieldByName("PlayInRegion").SetAsInteger(1);
    tourneys.Post();
    const int32_t id = tourneys.FieldByName("Id").AsInteger();
    m.AddPseudoPlayers(id);
    Returned(id);
    tourneys.SetFiltered(filtered);
    return id;
  }

  // As the select window opens a tournament.
  void OpenTourney(int32_t id) {
    TdmodMain& m = *FModule;
    m.CurrentTourneyId = id;
    m.BadTeamsBuilt = false;
    m.LoadPseudoPlayerIds(id);
    FilterTable(*m.tblTourneys, "Id = " + std::to_string(id));
    m.PlayInEnabled = false;
    m.ConfigurePlayIn();
    m.FilterPoolPlayers();
    for (m.tblPlayers->First(); !m.tblPlayers->Eof(); m.tblPlayers->Next())
      FPlayers.push_back(m.tblPlayers->FieldByName("Id").AsInteger());
  }

  // As the players window's Add and Edit.
  void AddPlayer(const std::string& name) {
    TQORVEXTable& players = *FModule->tblPlayers;
    Begin("player-name", name);
    players.Append();
    players.FieldByName("TourneyId").SetAsInteger(FModule->CurrentTourneyId);
    players.FieldByName("Name").SetAsString(name);
    players.FieldByName("TypeFlag").SetAsString("P");
    players.Post();
    const int32_t id = players.FieldByName("Id").AsInteger();
    Returned(id);
    FPlayers.push_back(id);
  }
  void RenamePlayer(int32_t id, const std::string& name) {
    TQORVEXTable& players = *FModule->tblPlayers;
    if (!players.Locate("Id", Variant(id), {})) return;
    Begin("player " + std::to_string(id), name);
    players.Edit();
    players.FieldByName("Name").SetAsString(name);
    players.Post();
    Returned();
  }

  // As the bracket editor saves a player's whole bracket, made or found by its filter.
  void SavePicks(int32_t playerId, int tiePoints) {
    TdmodMain& m = *FModule;
    TQORVEXTable& picks = *m.tblPicks2;
    FilterTable(picks, "(TourneyId = " + std::to_string(m.CurrentTourneyId) + ") and (PlayerId = " +
                           std::to_string(playerId) + ")");
    picks.First();
    Begin("picks " + std::to_string(playerId), std::to_string(tiePoints));
    if (picks.Eof()) {
      picks.SetFiltered(false);
      picks.Insert();
      picks.FieldByName("TourneyId").SetAsInteger(m.CurrentTourneyId);
      picks.FieldByName("PlayerId").SetAsInteger(playerId);
      picks.FieldByName("PlayerType").SetAsString("P");
    } else {
      picks.Edit();
    }
    const TPicks bracket = FirstFeederWins();
    for (int game = 1; game < 64; ++game) picks.FieldByName("g" + std::to_string(game)).SetAsInteger(bracket[game]);
    picks.FieldByName("TiePoints").SetAsInteger(tiePoints);
    picks.Post();
    Returned();
    picks.SetFiltered(false);
  }

  // As the results command makes the results row on first use and the bracket editor posts each
  // game's winner as it is clicked.
  void SaveResult(int game, int serial) {
    TdmodMain& m = *FModule;
    TQORVEXTable& picks = *m.tblPicks2;
    const std::string tourney = std::to_string(m.CurrentTourneyId);
    FilterTable(picks, "(TourneyId = " + tourney + ") and (PlayerType = 'R')");
    picks.First();
    const int32_t winner = 2 * game - 1 + serial % 2;
    Begin("game " + tourney + "." + std::to_string(game), std::to_string(winner));
    if (picks.Eof()) {
      picks.SetFiltered(false);
      picks.Insert();
      picks.FieldByName("TourneyId").SetAsInteger(m.CurrentTourneyId);
      picks.FieldByName("PlayerId").SetAsInteger(m.ResultsPlayerId);
      picks.FieldByName("PlayerType").SetAsString("R");
      picks.Post();
      picks.SetFiltered(true);
      picks.First();
    }
    picks.Edit();
    picks.FieldByName("g" + std::to_string(game)).SetAsInteger(winner);
    picks.Post();
    Returned();
    picks.SetFiltered(false);
  }

  // As the teams command finds or makes the tournament's row and the teams window posts it.
  void SaveTeams(const std::string& name) {
    TdmodMain& m = *FModule;
    TQORVEXTable& teams = *m.tblTeams;
    m.FilterOpenTourneyTeams();
    Begin("teams " + std::to_string(m.CurrentTourneyId), name);
    if (teams.Eof()) {
      teams.Insert();
      teams.FieldByName("TourneyId").SetAsInteger(m.CurrentTourneyId);
      for (int region = 1; region <= 4; ++region)
        teams.FieldByName("Region" + std::to_string(region) + "Name").SetAsString("Region #" + std::to_string(region));
      teams.FieldByName("PlayInRegion").SetAsInteger(1);
    } else {
      teams.Edit();
    }
    for (int team = 1; team <= 64; ++team) teams.FieldByName("Team" + std::to_string(team) + "Name").SetAsString(name);
    teams.Post();
    Returned();
  }

  int FOut;
  std::mt19937 FRandom;
  TScriptedPrompter FPrompter;
  TComponentPtr<TdmodMain> FModule;
  std::vector<int32_t> FPlayers;
};

// ---- The parent: the kill, then the next start and the check ----

class KilledSaves : public TDataModuleTest {
 protected:
  // Starts the saver, kills it after delayMs or has it end at its endAtWrite-th write (when not
  // 0), and gives the saves it announced in order.
  std::vector<TSave> SaveAndKill(int round, uint32_t seed, bool duringStart, int delayMs, uint64_t endAtWrite) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      ::alarm(60);
      try {
        test_support::TTempDirectory privateDir{"kestrova-saver-private"};
        TSaver(pipeFds[1], seed, privateDir.Path()).Run(round, endAtWrite);
      } catch (...) {
        ::_exit(4);  // a refused save is a failure: the parent finds it unreturned and no kill
      }
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    // Some kills land in the start itself; the others once the saver is under way.
    std::string text;
    const auto readSome = [&] {
      char buffer[4096];
      const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
      if (got > 0) text.append(buffer, static_cast<size_t>(got));
      return got > 0;
    };
    if (!duringStart && endAtWrite == 0)
      while (text.find("R\n") == std::string::npos && readSome()) {
      }
    if (endAtWrite == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (endAtWrite == 0) {
      EXPECT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == FsFaultEndExitCode) << "the saver's end: " << status;
    }
    while (readSome()) {
    }
    ::close(pipeFds[0]);
    std::vector<TSave> saves;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("B ", 0) == 0) {
        // "B key value": the key is one word or two ("player 7"), the value the rest.
        const std::string rest = line.substr(2);
        const std::size_t first = rest.find(' ');
        const bool twoWords = rest.compare(0, first, "tourney") != 0 && rest.compare(0, first, "player-name") != 0;
        const std::size_t split = twoWords ? rest.find(' ', first + 1) : first;
        saves.push_back({rest.substr(0, split), rest.substr(split + 1)});
      } else if (line.rfind("E ", 0) == 0 && !saves.empty()) {
        saves.back().Returned = true;
        saves.back().Id = std::stoi(line.substr(2));
      }
    }
    return saves;
  }

  // Adds the returned saves to the model of what the pool holds; the one cut by the kill may
  // have reached the tables or not.
  void Note(const std::vector<TSave>& saves) {
    FInFlight.clear();
    for (const TSave& save : saves) {
      std::string key = save.Key;
      if (key == "player-name") key = "player " + std::to_string(save.Id);
      if (key == "tourney") key = "tourney " + std::to_string(save.Id);
      if (save.Returned) FModel[key] = save.Value;
      else FInFlight[key] = save.Value;
    }
  }

  // What the tables hold, by the keys of the model.
  std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> stored;
    const auto read = [&](const std::string& kind, const std::string& sql) {
      for (const auto& row : Select(sql)) stored[kind + " " + row[0]] = row[1];
    };
    read("player", "SELECT Id, Name FROM Players");
    read("tourney", "SELECT Id, Name FROM Tourneys");
    read("picks", "SELECT PlayerId, TiePoints FROM Picks2 WHERE PlayerType = 'P'");
    read("teams", "SELECT TourneyId, Team1Name FROM Teams");
    std::string games = "SELECT TourneyId";
    for (int game = 1; game <= 32; ++game) games += ", g" + std::to_string(game);
    for (const auto& row : Select(games + " FROM Picks2 WHERE PlayerType = 'R'"))
      for (int game = 1; game <= 32; ++game) stored["game " + row[0] + "." + std::to_string(game)] = row[game];
    return stored;
  }

  // The next start, as the main window makes it; the repaired tables' notices are counted.
  void StartAgainAndCheck(int round) {
    ASSERT_NO_THROW(Start());
    for (const std::string& message : Prompter.Messages()) {
      if (message.rfind("WARNING:  No Current Configuration", 0) == 0) continue;
      bool notice = false;
      for (const char* table : {"TOURNEYS.DAT", "PLAYERS.DAT", "Teams.DAT", "Picks2"})
        notice = notice || message == TableRepairedNotice(table);
      EXPECT_TRUE(notice) << message;
      ++Repaired;
    }
    for (TQORVEXTable* table : {Module->tblTourneys, Module->tblPlayers, Module->tblTeams, Module->tblPicks2})
      EXPECT_TRUE(table->VerifyTable()) << table->TableName();
    Prompter.Shown.clear();
    OpenTables();
    // Every tournament opens with its pseudo-players.
    for (const auto& row : Select("SELECT Id FROM Tourneys")) OpenTourney(std::stoi(row[0]), false);
    for (const std::string& message : Prompter.Messages())
      EXPECT_EQ(message.rfind("WARNING:  No Current Configuration", 0), 0u) << message;
    int32_t active = Module->ActiveTourneyId();
    if (active == 0) {
      active = AddTourney("Pool");
      Module->AddPseudoPlayers(active);
    }
    OpenTourney(active, false);
    (void)Module->TeamsAreSetUp();
    Module->ComputeStandings(false);
    const std::map<std::string, std::string> tables = Stored();
    for (const auto& [key, value] : FModel) {
      const auto found = tables.find(key);
      const std::string stored = found == tables.end() ? std::string() : found->second;
      const auto cut = FInFlight.find(key);
      if (cut != FInFlight.end() && stored == cut->second) continue;
      EXPECT_EQ(stored, value) << key << " in round " << round;
    }
    // The cut save that reached the tables stays there: the later rounds expect it.
    for (const auto& [key, value] : FInFlight) {
      const auto found = tables.find(key);
      if (found != tables.end() && found->second == value) FModel[key] = value;
    }
    // The next save.
    const std::string name = "After " + std::to_string(round);
    const int32_t id = AddPlayer(active, name);
    FModel["player " + std::to_string(id)] = name;
    EXPECT_EQ(Stored()["player " + std::to_string(id)], name);
    Stop();
  }

  std::map<std::string, std::string> FModel;
  std::map<std::string, std::string> FInFlight;
  int Repaired = 0;
};

TEST_F(KilledSaves, EveryReturnedSaveIsThereAtTheNextStart) {
  std::mt19937 random(20261218);
  int saves = 0;
  for (int round = 0; round < Rounds(); ++round) {
    if (round % FreshEvery == 0) {
      for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry.path());
      FModel.clear();
    }
    const uint32_t seed = static_cast<uint32_t>(random());
    const bool duringStart = round > 0 && round % FreshEvery == 0;
    const int delayMs = static_cast<int>(random() % KillWithinMs);
    const uint64_t endAtWrite = round % 2 == 1 ? 1 + random() % EndWithinWrites : 0;
    const std::vector<TSave> announced = SaveAndKill(round, seed, duringStart, delayMs, endAtWrite);
    saves += static_cast<int>(announced.size());
    Note(announced);
    StartAgainAndCheck(round);
    if (HasFatalFailure()) return;
  }
  std::cout << Rounds() << " kills, " << saves << " saves begun, " << Repaired << " tables repaired\n";
}

}  // namespace
}  // namespace kestrova::app_tests
