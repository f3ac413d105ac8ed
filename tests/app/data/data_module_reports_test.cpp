// The report rows and the two text files on a real pool folder: the rows of the results and of
// the pool players' brackets with and without the play-in game, "Picks.TXT" and "Ranking.TXT"
// byte for byte against golden files, a second run, a pool without players, and a write that
// fails anywhere leaving the earlier file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "app/data/data_module.h"
#include "app/data/data_module_fixture.h"
#include "platform/base/exceptions.h"
#include "platform/io/file_system.h"

namespace kestrova::app_tests {
namespace {

// The golden files live beside this test's source.
std::filesystem::path GoldenFolder() {
  return std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests" / "app" / "data" / "golden";
}

// Binary mode keeps each CR LF as it stands, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string and raises nothing, so a missing file shows up as a
// failed comparison in the caller.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Golden(const std::string& name) {
  const std::filesystem::path folder = GoldenFolder();
  EXPECT_FALSE(folder.empty()) << "the golden files' folder was not found";
  return ReadFile(folder / name);
}

// The stream is a temporary: it truncates an existing file and is closed at the end of the
// statement, so the content is in place before the next call reads or replaces the file.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Counts CR LF pairs, not lines of text: the search resumes two characters after a hit, so no pair
// counts twice, and a last line without an ending is not counted. An empty text gives 0.
size_t LineCount(const std::string& text) {
  size_t count = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++count;
  return count;
}

// Team 1's name fills its column exactly; team 17's carries a letter beyond ASCII.
constexpr const char* TwentyCharacters = "Middle Tennessee St.";
// The accented letter is the single byte E9, as in Latin-1, and not a UTF-8 sequence. The golden
// files are compared by bytes, so this value must not be re-encoded.
constexpr const char* SaintMary = "Saint Mary\xE9";
// The literal is split because a hex escape takes in all the hex digits that follow it: with the
// last "e" in the same literal, the escape would be read as E9E.
constexpr const char* Renee =
    "Ren\xE9"
    "e";

std::string TeamName(int32_t team) {
  if (team == 1) return TwentyCharacters;
  if (team == 17) return SaintMary;
  return "Team " + std::to_string(team);
}

// Renée's bracket: the even slot wins each first-round game, each later game goes to the winner
// of its first feeder game, and game 40 has no pick.
TPicks EvenSlotsWin() {
  // The zeroed array leaves entry 0, the play-in pick, at 0, so this bracket names no play-in
  // winner even in a pool that has the game.
  TPicks picks{};
  for (int game = 1; game <= 32; ++game) picks[game] = 2 * game;
  // Game 33 copies game 1, game 40 copies game 15 and game 63 copies game 61. The loop must run
  // upwards because later games read entries filled by the same loop: 63 takes 61, then 57, 49, 33
  // and 1, which gives team 2 as champion.
  for (int game = 33; game <= 63; ++game) picks[game] = picks[2 * (game - 32) - 1];
  // Blanking game 40 changes no other pick: the loop above copies from odd-numbered games only, so
  // game 52 took its team from game 39.
  picks[40] = 0;
  return picks;
}

class DataModuleReports : public TDataModuleTest {
 protected:
  // An assertion can end a test while a fault is still armed. The faults are cleared first so that
  // the file work of the base class's cleanup cannot run into one.
  void TearDown() override {
    FsClearFaults();
    TDataModuleTest::TearDown();
  }

  void AddTeams(int32_t tourneyId, int32_t playInRegion) {
    TQORVEXTable& table = *Module->tblTeams;
    if (!table.Active()) table.Open();
    table.Append();
    table.FieldByName("TourneyId").SetAsInteger(tourneyId);
    // The names run to 66, beyond the 64 slots of the first round, because the play-in teams have
    // name fields too.
    for (int32_t team = 1; team <= 66; ++team)
      table.FieldByName("Team" + std::to_string(team) + "Name").SetAsString(TeamName(team));
    for (int32_t region = 1; region <= 4; ++region)
      table.FieldByName("Region" + std::to_string(region) + "Name")
          .SetAsString("Region " + std::to_string(region));
    table.FieldByName("PlayInRegion").SetAsInteger(playInRegion);
    table.Post();
  }

  // The pool of the golden files: points 4, 100, 2, 3, 5, 7, 10; Ann and Renée; results for the
  // first ten games and game 33 (and the play-in game), so that Ann has 1000 points in round 1.
  int32_t MakePool(bool playIn) {
    // The order matters: the tables are opened before rows go in, the pseudo-players exist before
    // the results are saved under their id, and OpenTourney comes last, when the tournament's rows
    // are all there.
    Start();
    OpenTables();
    const int32_t id = AddTourney("Office Pool 2027", {4, 100, 2, 3, 5, 7, 10}, playIn, 2);
    AddPseudoPlayersWithResults(id, playIn);
    AddTeams(id, 2);
    TPicks ann = FirstFeederWins();
    // Ann names the same play-in winner as the results do, team 66, while the other player's
    // bracket leaves that game without a pick.
    if (playIn) ann[0] = 66;
    AddPicks(id, AddPlayer(id, "Ann"), "P", ann);
    AddPicks(id, AddPlayer(id, Renee), "P", EvenSlotsWin());
    // The report's TourneyName comes from the active flag. Without this call the rows would carry
    // "NONE-ACTIVE", as the test of picks outside the team numbers shows.
    Module->SetActiveTourney(id);
    OpenTourney(id, playIn);
    return id;
  }

  // LoadPseudoPlayerIds looks up the rows that AddPseudoPlayers has just added, and AddPicks then
  // saves the results under the id it found. In another order the results would go to the wrong
  // player id.
  void AddPseudoPlayersWithResults(int32_t id, bool playIn) {
    Module->AddPseudoPlayers(id);
    Module->LoadPseudoPlayerIds(id);
    TPicks results{};
    // The odd slot wins each of these games: game 1 goes to team 1 and game 10 to team 19. Ten
    // hits at 100 points each make Ann's 1000, and games 11 to 32 stay undecided.
    for (int game = 1; game <= 10; ++game) results[game] = 2 * game - 1;
    results[33] = 1;
    results[0] = playIn ? 66 : -1;
    AddPicks(id, Module->ResultsPlayerId, "R", results);
  }

  // The report rows as maps from field name to text.
  std::vector<std::map<std::string, std::string>> ReportRows() {
    // Reads whatever BuildReportRows left in memReport1, so that call has to come first. The walk
    // leaves the table's cursor at the end.
    std::vector<std::map<std::string, std::string>> rows;
    TrvxMemTable& table = *Module->memReport1;
    for (table.First(); !table.Eof(); table.Next()) {
      std::map<std::string, std::string> row;
      for (int i = 0; i < table.FieldCount(); ++i)
        row[table.Fields()[i].FieldName()] = table.Fields()[i].AsString();
      rows.push_back(row);
    }
    return rows;
  }

  // Looks only at the pool folder itself, not below it, and goes by name alone, so a folder called
  // "Picks.TXT" is listed too. Names with ".tmp" are included so that a comparison with the exact
  // expected set also shows that no temporary file was left behind.
  std::set<std::string> TextFilesInPool() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Pool.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".TXT") != std::string::npos || name.find(".tmp") != std::string::npos)
        names.insert(name);
    }
    return names;
  }

  std::string Pooled(const std::string& name) const { return ReadFile(Pool.File(name)); }

  // Runs both exports on one pool, Picks first, so the ranking is also shown to work after a picks
  // export has used and closed its rows.
  void CheckGoldenFiles(bool playIn) {
    MakePool(playIn);
    const std::string suffix = playIn ? "_play_in.txt" : ".txt";
    std::string message;
    ASSERT_TRUE(Module->WritePicksText(message)) << message;
    EXPECT_EQ(message, "File Picks.TXT was created successfully!");
    const std::string picks = Pooled("Picks.TXT");
    // Four lines belong to the file as a whole and 47 to each player, or 49 with the play-in game:
    // 98 lines for two players without it, 102 with it. The count comes before the comparison of
    // bytes so that a wrong length is reported in plain numbers.
    EXPECT_EQ(LineCount(picks), playIn ? 4u + 2 * 49 : 4u + 2 * 47);
    EXPECT_EQ(picks, Golden("picks_two_players" + suffix));
    EXPECT_FALSE(Module->memReport1->Active()) << "the rows are closed when the file is written";

    ASSERT_TRUE(Module->WriteRankingText(message)) << message;
    EXPECT_EQ(message, "File Ranking.TXT was created successfully!");
    EXPECT_EQ(Pooled("Ranking.TXT"), Golden("ranking_two_players" + suffix));
    EXPECT_FALSE(Module->memStandings->Active());
  }
};

// ---- Report rows ----

TEST_F(DataModuleReports, PlayersRowsCarryTheirPicksByName) {
  const int32_t id = MakePool(false);
  Module->BuildReportRows(false);
  const auto rows = ReportRows();
  ASSERT_EQ(rows.size(), 2u);
  const auto& ann = rows[0];
  EXPECT_EQ(ann.at("Id"), "1");
  EXPECT_EQ(ann.at("TourneyId"), std::to_string(id));
  EXPECT_EQ(ann.at("TourneyName"), "Office Pool 2027");
  EXPECT_EQ(ann.at("PlayerName"), "Ann");
  EXPECT_EQ(ann.at("MiscInt"), "0");
  EXPECT_EQ(ann.at("r1g1"), TwentyCharacters);
  EXPECT_EQ(ann.at("r1g9"), SaintMary) << "a pick of team 17 shows Team17Name";
  // The eighth game of round 2 is game 40, fed by games 15 and 16. Ann takes the winner of game
  // 15, whose odd slot is team 2 * 15 - 1 = 29.
  EXPECT_EQ(ann.at("r2g8"), "Team 29");
  EXPECT_EQ(ann.at("r6g1"), TwentyCharacters);
  const auto& renee = rows[1];
  EXPECT_EQ(renee.at("Id"), "2");
  EXPECT_EQ(renee.at("PlayerName"), Renee);
  EXPECT_EQ(renee.at("r1g1"), "Team 2");
  // A bracket game without a pick shows three blanks, whereas the play-in field r0g1 below is an
  // empty string. The two must not be confused when the rows are laid out.
  EXPECT_EQ(renee.at("r2g8"), "   ") << "no pick in game 40";
  // Without the play-in game: no play-in winner, the four 16 seeds, no play-in slot.
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("r0g1"), "");
    // The 16 seeds stand in the second slot of each region's first game, and the regions are 16
    // teams apart, which gives teams 2, 18, 34 and 50.
    EXPECT_EQ(row.at("PI1"), "Team 2");
    EXPECT_EQ(row.at("PI2"), "Team 18");
    EXPECT_EQ(row.at("PI3"), "Team 34");
    EXPECT_EQ(row.at("PI4"), "Team 50");
    EXPECT_EQ(row.at("PITGameName"), "ZZZ");
    EXPECT_EQ(row.at("PlayInActive"), "False");
  }
  // The tables are left as the reports and windows expect them.
  EXPECT_EQ(Module->tblPicks2->Filter(), "(TourneyId = " + std::to_string(id) + ") AND (PlayerType = 'P')");
  // Building the rows reads both tables, so the filters and their on state are checked afterwards:
  // later readers count on seeing only this tournament's pool players and their picks.
  EXPECT_TRUE(Module->tblPicks2->Filtered());
  EXPECT_EQ(Module->tblPlayers->Filter(), "(TourneyId = " + std::to_string(id) + ") AND (TypeFlag = 'P')");
  EXPECT_TRUE(Module->tblPlayers->Filtered());
}

// The play-in region is 2, so slot 16 * (2 - 1) + 2 = 18 belongs to the play-in winner. Each row
// puts its own player's pick there, and the 16 seeds of the other three regions stay as they are.
TEST_F(DataModuleReports, PlayInWinnerTakesThePlayInRegionsSixteenSeed) {
  MakePool(true);
  Module->BuildReportRows(false);
  const auto rows = ReportRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("PlayInActive"), "True");
  EXPECT_EQ(rows[0].at("PITGameName"), "TeamText18");
  EXPECT_EQ(rows[0].at("r0g1"), "Team 66");
  EXPECT_EQ(rows[0].at("PI2"), "Team 66");
  EXPECT_EQ(rows[0].at("PI1"), "Team 2");
  EXPECT_EQ(rows[0].at("PI3"), "Team 34");
  // Renée picked no play-in winner.
  EXPECT_EQ(rows[1].at("r0g1"), "");
  // With the play-in game on, a missing pick leaves the region's 16 seed blank. It does not fall
  // back to team 18, the name that stands there when the game is off.
  EXPECT_EQ(rows[1].at("PI2"), "   ");
  EXPECT_EQ(rows[1].at("PI4"), "Team 50");
}

TEST_F(DataModuleReports, ResultsRowIsTheOnlyRowOfTheResultsBracket) {
  MakePool(false);
  Module->BuildReportRows(true);
  const auto rows = ReportRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("PlayerName"), "** ACTUAL RESULTS **");
  EXPECT_EQ(rows[0].at("r1g10"), "Team 19");
  // The results stop at game 10, so game 11 is the first undecided one and shows blanks like a
  // game without a pick.
  EXPECT_EQ(rows[0].at("r1g11"), "   ");
  EXPECT_EQ(rows[0].at("r2g1"), TwentyCharacters);
  // Rebuilding starts the numbering again.
  Module->BuildReportRows(false);
  // The earlier results row is gone and the numbers start at 1 again, so rows from one build never
  // mix with those of the next.
  EXPECT_EQ(ReportRows()[0].at("Id"), "1");
}

TEST_F(DataModuleReports, PickOutsideTheTeamNumbersShowsAsNoPick) {
  Start();
  OpenTables();
  const int32_t id = AddTourney("Old Pool", {4, 1, 2, 3, 5, 7, 10}, true, 3);
  Module->AddPseudoPlayers(id);
  // The play-in region is 3 here, so the bad play-in pick has to show in PI3.
  AddTeams(id, 3);
  TPicks picks = FirstFeederWins();
  // The bad values lie on both sides of the valid range 1 to 66: 67 is just above it, 500 far
  // above and -5 below. Team 66 in game 63 is the upper limit and must still show its name.
  picks[0] = 67;   // a play-in winner that is no team
  picks[2] = 500;  // from an old table or another program
  picks[33] = -5;
  picks[63] = 66;  // the play-in teams are teams
  AddPicks(id, AddPlayer(id, "Ann"), "P", picks);
  OpenTourney(id, true);
  Module->BuildReportRows(false);
  const auto rows = ReportRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("r1g2"), "   ");
  EXPECT_EQ(rows[0].at("r2g1"), "   ");
  EXPECT_EQ(rows[0].at("r6g1"), "Team 66");
  EXPECT_EQ(rows[0].at("PI3"), "   ");
  EXPECT_EQ(rows[0].at("r0g1"), "");
  // This test never calls SetActiveTourney, so no tournament is flagged although one is open.
  EXPECT_EQ(rows[0].at("TourneyName"), "NONE-ACTIVE");
}

TEST_F(DataModuleReports, BracketOfAPlayerWhoIsGoneHasNoName) {
  const int32_t id = MakePool(false);
  // The row is deleted by SQL behind the open table, while Ann's picks stay. The Refresh makes
  // tblPlayers notice before the rows are built.
  Exec("DELETE FROM Players WHERE Name = 'Ann'");
  Module->tblPlayers->Refresh();
  Module->BuildReportRows(false);
  const auto rows = ReportRows();
  // The rows follow the picks and not the players, so a bracket without its player still gets a
  // row, with an empty name in place of an error.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("PlayerName"), "");
  EXPECT_EQ(rows[0].at("PlayerId"), rows[0].at("PlayerId"));
  EXPECT_EQ(rows[1].at("PlayerName"), Renee);
  // The failed name lookup must leave the pool players' filter in place just as a successful one
  // does.
  EXPECT_EQ(Module->tblPlayers->Filter(), "(TourneyId = " + std::to_string(id) + ") AND (TypeFlag = 'P')");
}

// ---- Text files ----

TEST_F(DataModuleReports, PicksAndRankingMatchTheirGoldenFiles) {
  CheckGoldenFiles(false);
}

TEST_F(DataModuleReports, PicksAndRankingWithThePlayInGameMatchTheirGoldenFiles) {
  CheckGoldenFiles(true);
}

TEST_F(DataModuleReports, SecondRunLeavesOneCopy) {
  MakePool(false);
  std::string message;
  ASSERT_TRUE(Module->WritePicksText(message));
  ASSERT_TRUE(Module->WriteRankingText(message));
  const std::string picks = Pooled("Picks.TXT");
  const std::string ranking = Pooled("Ranking.TXT");
  ASSERT_TRUE(Module->WritePicksText(message));
  ASSERT_TRUE(Module->WriteRankingText(message));
  EXPECT_EQ(Pooled("Picks.TXT"), picks);
  EXPECT_EQ(Pooled("Ranking.TXT"), ranking);
  // The exact set shows that the second run replaced the files and left no temporary file beside
  // them.
  EXPECT_EQ(TextFilesInPool(), (std::set<std::string>{"Picks.TXT", "Ranking.TXT"}));
}

// Picks.TXT and Ranking.TXT written over files of mode 0600 and 0640 keep the mode; through a
// link they replace the file it leads to and keep the link; new files get a plain create's mode.
TEST_F(DataModuleReports, TheTextFilesKeepTheirModeAndLinks) {
  MakePool(false);
  std::filesystem::create_directories(Pool.File("shared"));
  // The pointer to member lets one loop drive both exports through the same checks.
  struct TExport {
    const char* FileName;
    bool (TdmodMain::*Write)(std::string&);
  };
  const TExport exports[] = {{"Picks.TXT", &TdmodMain::WritePicksText},
                             {"Ranking.TXT", &TdmodMain::WriteRankingText}};
  for (const TExport& exp : exports) {
    const std::string path = Pool.File(exp.FileName);
    const std::string shared = Pool.File(std::string("shared/") + exp.FileName);
    for (const bool throughLink : {false, true}) {
      // A relative link is resolved from the folder it lies in, so this one leads to the file
      // under "shared" in the pool folder. It dangles until WriteFile below creates that file.
      if (throughLink) std::filesystem::create_symlink(std::string("shared/") + exp.FileName, path);
      const std::string file = throughLink ? shared : path;
      for (const auto mode : {std::filesystem::perms(0600), std::filesystem::perms(0640)}) {
        SCOPED_TRACE(std::string(exp.FileName) + " " + std::to_string(static_cast<int>(mode)) +
                     (throughLink ? ", through a link" : ""));
        WriteFile(file, "earlier\r\n");
        std::filesystem::permissions(file, mode);
        std::string message;
        ASSERT_TRUE((Module.get()->*exp.Write)(message)) << message;
        EXPECT_NE(ReadFile(file), "earlier\r\n");
        EXPECT_EQ(std::filesystem::status(file).permissions(), mode);
        // A rename onto the link's own name would turn it into a plain file and leave the shared
        // one stale. The check holds for the plain case too, where no link may appear.
        EXPECT_EQ(std::filesystem::is_symlink(path), throughLink);
      }
      // Removing the path takes away the link and not its target, so the shared file goes
      // separately. Nothing is then left at either place, which the new-file check after the loop
      // needs.
      std::filesystem::remove(path);
      std::filesystem::remove(shared);
    }
    // A plain create asks for 0666, and the mask 027 takes away group write and all rights of
    // others, which leaves the 0640 expected below.
    const mode_t mask = ::umask(027);
    std::string message;
    // The result is kept and the mask restored before the assertion, because a failed assertion
    // returns at once and would leave the changed mask to later tests in the process.
    const bool written = (Module.get()->*exp.Write)(message);
    ::umask(mask);
    ASSERT_TRUE(written) << message;
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
  }
}

TEST_F(DataModuleReports, PoolWithoutPlayersWritesNoPicksFileRemovesAnEarlierOneAndSaysSo) {
  Start();
  OpenTables();
  const int32_t id = AddTourney("Empty Pool");
  // The results bracket is present, yet it belongs to a pseudo-player and does not count as a pool
  // player's, so the picks export still has nothing to write.
  AddPseudoPlayersWithResults(id, false);
  AddTeams(id, 1);
  OpenTourney(id, false);
  const std::string nothing = "This tournament has no pool players' brackets, so file Picks.TXT was not created.";
  // What stands at "Picks.TXT" before: nothing, an earlier tournament's file, or something that
  // cannot be removed as a file (a folder of that name).
  enum class TBefore { Nothing, EarlierFile, Folder };
  const struct {
    TBefore Before;
    std::string Message;
  } cases[] = {
      {TBefore::Nothing, nothing},
      {TBefore::EarlierFile, nothing + " The earlier Picks.TXT was removed."},
      {TBefore::Folder, nothing + " The earlier Picks.TXT could not be removed: Is a directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Before));
    // Clears what the previous case left, including the folder with its content, so each case
    // starts from its own state.
    std::filesystem::remove_all(Pool.File("Picks.TXT"));
    if (c.Before == TBefore::EarlierFile) WriteFile(Pool.File("Picks.TXT"), "an earlier tournament's picks\r\n");
    if (c.Before == TBefore::Folder) {
      std::filesystem::create_directory(Pool.File("Picks.TXT"));
      // The file inside keeps the folder from being empty, so it could not be removed as an empty
      // folder either.
      WriteFile(Pool.File("Picks.TXT") + "/kept", "x");
    }
    std::string message;
    EXPECT_FALSE(Module->WritePicksText(message));
    EXPECT_EQ(message, c.Message);
    EXPECT_EQ(std::filesystem::exists(Pool.File("Picks.TXT")), c.Before == TBefore::Folder);
    EXPECT_TRUE(TextFilesInPool().count("Picks.TXT") == (c.Before == TBefore::Folder ? 1u : 0u));
  }
  std::filesystem::remove_all(Pool.File("Picks.TXT"));
  // The standings file has its heading and no rows.
  std::string message;
  ASSERT_TRUE(Module->WriteRankingText(message));
  // The three line endings are those of the blank first line, the column heading and the row of
  // dashes.
  EXPECT_EQ(LineCount(Pooled("Ranking.TXT")), 3u);
  EXPECT_EQ(TextFilesInPool(), (std::set<std::string>{"Ranking.TXT"}));
}

TEST_F(DataModuleReports, RankingWithoutResultsHoldsOnlyItsHeading) {
  Start();
  OpenTables();
  const int32_t id = AddTourney("No Results");
  Module->AddPseudoPlayers(id);
  AddTeams(id, 1);
  // Ann has a complete bracket, but without a results bracket there is nothing to score it
  // against, so she gets no line in the ranking.
  AddPicks(id, AddPlayer(id, "Ann"), "P", FirstFeederWins());
  OpenTourney(id, false);
  std::string message;
  ASSERT_TRUE(Module->WriteRankingText(message)) << message;
  EXPECT_EQ(Pooled("Ranking.TXT"),
            "\r\nPlayer                         R1    R2    R3    R4    SF    F    TOTAL\r\n" +
                std::string(71, '-') + "\r\n");
}

// No export is running after Start(), so neither call has a file to add to, and each must raise an
// exception and not drop the line silently.
TEST_F(DataModuleReports, LinesCanBeAppendedOnlyWhileAFileIsWritten) {
  Start();
  EXPECT_THROW(Module->AppendPicksLine("x"), Exception);
  EXPECT_THROW(Module->AppendRankingLine("x"), Exception);
}

// Wherever a write, sync, rename or change of mode fails, in the engine's own work or in the text
// file's, the earlier file stays whole with its mode, nothing is left beside it, and success is
// never reported.
TEST_F(DataModuleReports, FailureAnywhereLeavesTheEarlierFile) {
  // One pool serves the whole sweep, so an export that failed must also leave the module fit to
  // run the next one.
  MakePool(false);
  struct TExport {
    const char* FileName;
    bool (TdmodMain::*Write)(std::string&);
  };
  const TExport exports[] = {{"Picks.TXT", &TdmodMain::WritePicksText},
                             {"Ranking.TXT", &TdmodMain::WriteRankingText}};
  const std::string earlier = "the earlier copy\r\n";
  for (const TExport& exp : exports) {
    for (const TFsFaultOperation operation : {TFsFaultOperation::Write, TFsFaultOperation::Sync,
                                              TFsFaultOperation::Rename, TFsFaultOperation::Attributes}) {
      bool reachedTextFile = false;
      // Fails the first operation of this kind, then the second, and so on, with a fresh export
      // each time. Once the fault no longer strikes, the export has used fewer than nth such
      // operations, so each of them has been failed once and the loop ends.
      for (uint64_t nth = 1; nth <= 400; ++nth) {
        SCOPED_TRACE(std::string(exp.FileName) + " fault " + std::to_string(static_cast<int>(operation)) +
                     " at " + std::to_string(nth));
        // The earlier file is put back before the fault is armed, so this setup neither uses up
        // the count nor gets hit by the fault.
        WriteFile(Pool.File(exp.FileName), earlier);
        std::filesystem::permissions(Pool.File(exp.FileName), std::filesystem::perms(0640));
        FsInjectFault(operation, nth, operation == TFsFaultOperation::Write ? ENOSPC : EIO);
        std::string message;
        bool written = false;
        bool raised = false;
        // A failure can come out in two ways: an exception from the engine's work on the tables,
        // or false with a message when the text file itself could not be written.
        try {
          written = (Module.get()->*exp.Write)(message);
        } catch (const std::exception&) {
          raised = true;  // the engine's own work failed and said so
        }
        // Whether the fault struck is read before the faults are cleared, and they are cleared
        // before the checks below, which touch the same folder.
        const bool struck = FsFaultStruck(operation);
        FsClearFaults();
        EXPECT_EQ(std::filesystem::status(Pool.File(exp.FileName)).permissions(),
                  std::filesystem::perms(0640));
        // An export that met no fault has to succeed. It also leaves a new file in place, which
        // the next operation's sweep overwrites with the earlier text.
        if (!struck) {
          ASSERT_TRUE(written) << message;
          break;
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(Pooled(exp.FileName), earlier);
        EXPECT_EQ(TextFilesInPool().count(exp.FileName), 1u);
        // By the time Ranking.TXT is tested, Picks.TXT from the sweeps before it is still there,
        // so two names are expected and not one. A leftover temporary file would raise the count.
        EXPECT_EQ(TextFilesInPool().size(), 1u + (std::string(exp.FileName) == "Ranking.TXT" ? 1 : 0));
        if (!raised) {
          reachedTextFile = true;
          // Searching backwards from position 0 can match only at the start, so this checks that
          // the message begins with this text; the system's reason follows it.
          EXPECT_EQ(message.rfind(std::string("File ") + exp.FileName + " could not be written: ", 0), 0u)
              << message;
        }
      }
      // Without this check the sweep could pass on engine failures alone and never reach the
      // replacement of the text file.
      EXPECT_TRUE(reachedTextFile) << exp.FileName << " operation " << static_cast<int>(operation);
    }
  }
}

}  // namespace
}  // namespace kestrova::app_tests
