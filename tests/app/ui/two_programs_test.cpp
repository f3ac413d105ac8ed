// Two programs on one pool folder, each in a process of its own (the test program started again
// in one of the child roles below, bounded by an alarm): a writer posts a player's picks
// and the results row again and again, each post a whole consistent bracket, while a reader
// opened on the same folder reads the rows, computes the standings and writes the reports and the
// text files. Neither may lose a change or call the other's tables damaged, and the reader must
// see whole rows only, never a mix of two posts, and at the end the last posted one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "app/report/fr_report.h"
#include "app/ui/kestrova_application.h"
#include "app/ui/program_fixture.h"
#include "app/ui/report_preview.h"
#include "memtable/rvx_mem_table.h"
#include "test_support/child_role.h"

namespace kestrova::app_tests {
namespace {

constexpr const char* PoolVariable = "KESTROVA_TWO_PROGRAMS_POOL";
constexpr const char* ReportVariable = "KESTROVA_TWO_PROGRAMS_REPORT";
// The writer's posts; the reader stops once it has seen the last one.
constexpr int PostCount = 40;

// Post k of Ann's picks: every first-round game to its upper team when k is even, to its lower team
// when k is odd, with k as the tie points. The results row is the upper teams, its tie points k.
int AnnPick(int game, int post) { return post % 2 == 0 ? 2 * game - 1 : 2 * game; }

// The two roles, each played by a program of its own on the shared pool folder.
class TTwoProgramsRole : public TProgramTest {
 public:
  // The role's exit status: 0 when it ran through with no error shown, 2 without a shared pool.
  int Play(bool writer) {
    // The application object the tests run under, made as the test program makes it.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    TKestrovaApplication application(argc, argv);
    SetUp();
    const int status = !EnterSharedPool() ? 2 : writer ? Write() : Read();
    TearDown();
    return status;
  }

 private:
  void TestBody() override {}

  // The shared pool folder made the working directory before the engine session starts.
  bool EnterSharedPool() {
    const char* pool = std::getenv(PoolVariable);
    if (pool == nullptr) return false;
    ::Session().SetActive(false);
    std::filesystem::current_path(pool);
    return true;
  }
  void Report(const std::vector<std::string>& lines) {
    std::ofstream out(std::getenv(ReportVariable));
    for (const std::string& line : lines) out << line << "\n";
    for (const std::string& error : Errors) out << "error: " << error << "\n";
    for (const std::string& shown : Prompter.Shown) out << "shown: " << shown << "\n";
  }
  // Moves a dataset of the data module to the row of the player (or the results row).
  void PostRow(TQORVEXTable& picks, const std::string& filter, int post, bool results) {
    picks.SetFiltered(false);
    picks.SetFilter(filter);
    picks.SetFiltered(true);
    picks.First();
    picks.Edit();
    for (int game = 1; game <= 32; ++game)
      picks.FieldByName("g" + std::to_string(game)).SetAsInteger(results ? 2 * game - 1 : AnnPick(game, post));
    picks.FieldByName("TiePoints").SetAsInteger(post);
    picks.Post();
    picks.SetFiltered(false);
  }

  int Write() {
    Start();
    OpenActiveTourney();
    const std::string ann = Select("SELECT Id FROM Players WHERE Name = 'Ann'")[0][0];
    TQORVEXTable& picks = *Module().tblPicks2;
    for (int post = 1; post <= PostCount; ++post) {
      PostRow(picks, "PlayerId = " + ann, post, false);
      PostRow(picks, "PlayerType = 'R'", post, true);
      QCoreApplication::processEvents();
    }
    Main().mnuFileClose->trigger();
    Report({"posted " + std::to_string(PostCount)});
    return Errors.empty() ? 0 : 3;
  }

  int Read() {
    // Reports are written to PDF instead of being shown.
    SetPreviewShower([](TfrReport& report, QWidget* parent, const QString& documentName) {
      TfrmReportPreview preview(report, parent, documentName);
      preview.SaveAsPdf(QStringLiteral("standings.pdf"));
    });
    Start();
    OpenActiveTourney();
    std::vector<std::string> lines;
    int lastSeen = -1;
    int mixes = 0;
    int rounds = 0;
    std::string columns = "TiePoints";
    for (int game = 1; game <= 32; ++game) columns += ", g" + std::to_string(game);
    const std::string annId = Select("SELECT Id FROM Players WHERE Name = 'Ann'")[0][0];
    while (lastSeen < PostCount) {
      ++rounds;
      const auto ann = Select("SELECT " + columns + " FROM Picks2 WHERE PlayerId = " + annId);
      if (ann.size() != 1) {
        lines.push_back("rows of Ann: " + std::to_string(ann.size()));
        break;
      }
      const int post = std::stoi(ann[0][0]);
      for (int game = 1; game <= 32; ++game)
        if (ann[0][static_cast<size_t>(game)] != std::to_string(AnnPick(game, post))) {
          ++mixes;
          lines.push_back("mixed row at post " + std::to_string(post) + ", game " + std::to_string(game));
          break;
        }
      if (post < lastSeen) lines.push_back("went back from post " + std::to_string(lastSeen) + " to " + std::to_string(post));
      lastSeen = post;
      // The standings: Ann's first round (2 points a game) is all right or all wrong, never between.
      if (!Module().ComputeStandings(false)) lines.push_back("standings not computed");
      TrvxMemTable& standings = *Module().memStandings;
      for (standings.First(); !standings.Eof(); standings.Next())
        if (standings.FieldByName("PlayerName").AsString() == "Ann") {
          const int points = standings.FieldByName("Points1").AsInteger();
          if (points != 0 && points != 64) lines.push_back("Ann's first round scored " + std::to_string(points));
        }
      std::string message;
      if (!Module().WriteRankingText(message)) lines.push_back("ranking: " + message);
      if (!Module().WritePicksText(message)) lines.push_back("picks: " + message);
      QCoreApplication::processEvents();
    }
    Main().CurrentStandings1->trigger();
    Main().mnuFileClose->trigger();
    lines.push_back("last seen " + std::to_string(lastSeen));
    lines.push_back("mixes " + std::to_string(mixes));
    lines.push_back(rounds > 1 ? "read while writing" : "read once");
    Report(lines);
    SetPreviewShower({});
    return Errors.empty() ? 0 : 3;
  }
};

[[maybe_unused]] const bool WriterRole =
    test_support::RegisterChildRole("two-programs-writer", [] { return TTwoProgramsRole().Play(true); });
[[maybe_unused]] const bool ReaderRole =
    test_support::RegisterChildRole("two-programs-reader", [] { return TTwoProgramsRole().Play(false); });

class TwoProgramsTest : public TProgramTest {
 protected:
  // Starts the test program again as `role` on the pool; its process id.
  pid_t Launch(const std::string& role, const std::string& reportFile) {
    return test_support::StartChildRole(
        "two-programs-" + role,
        {std::string(PoolVariable) + "=" + Pool.Path(), std::string(ReportVariable) + "=" + reportFile}, 240);
  }
  static int Wait(pid_t pid) { return test_support::WaitForChild(pid); }
  static std::string Read(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(TwoProgramsTest, ReaderSeesWholeRowsWhileTheWriterPosts) {
  // The pool: a tournament with its teams, Ann, and her bracket and the results row at post 0.
  Start();
  const int32_t id = AddTourney("Shared Pool", true);
  TQORVEXTable& teams = *Module().tblTeams;
  teams.Append();
  teams.FieldByName("TourneyId").SetAsInteger(id);
  for (int n = 1; n <= 66; ++n) teams.FieldByName("Team" + std::to_string(n) + "Name").SetAsString("Team " + std::to_string(n));
  teams.Post();
  TQORVEXTable& players = *Module().tblPlayers;
  players.Append();
  players.FieldByName("TourneyId").SetAsInteger(id);
  players.FieldByName("Name").SetAsString("Ann");
  players.FieldByName("TypeFlag").SetAsString("P");
  players.Post();
  const int32_t ann = players.FieldByName("Id").AsInteger();
  OpenActiveTourney();
  TQORVEXTable& picks = *Module().tblPicks2;
  for (const bool results : {false, true}) {
    picks.Append();
    picks.FieldByName("TourneyId").SetAsInteger(id);
    picks.FieldByName("PlayerId").SetAsInteger(results ? Module().ResultsPlayerId : ann);
    picks.FieldByName("PlayerType").SetAsString(results ? "R" : "P");
    for (int game = 1; game <= 32; ++game)
      picks.FieldByName("g" + std::to_string(game)).SetAsInteger(results ? 2 * game - 1 : AnnPick(game, 0));
    picks.FieldByName("TiePoints").SetAsInteger(0);
    picks.Post();
  }
  Main().mnuFileClose->trigger();
  Parts.reset();
  ::Session().SetActive(false);

  const std::string writerReport = Private.File("writer.txt");
  const std::string readerReport = Private.File("reader.txt");
  const pid_t reader = Launch("reader", readerReport);
  const pid_t writer = Launch("writer", writerReport);
  const int writerStatus = Wait(writer);
  const int readerStatus = Wait(reader);
  const std::string writerText = Read(writerReport);
  const std::string readerText = Read(readerReport);
  EXPECT_EQ(writerStatus, 0) << writerText;
  EXPECT_EQ(readerStatus, 0) << readerText;
  EXPECT_NE(writerText.find("posted 40"), std::string::npos) << writerText;
  EXPECT_NE(readerText.find("last seen 40"), std::string::npos) << readerText;
  EXPECT_NE(readerText.find("mixes 0"), std::string::npos) << readerText;
  for (const char* bad : {"error: ", "went back", "scored", "rows of Ann", "not computed", "ranking: ", "picks: "}) {
    EXPECT_EQ(writerText.find(bad), std::string::npos) << writerText;
    EXPECT_EQ(readerText.find(bad), std::string::npos) << readerText;
  }
  EXPECT_TRUE(std::filesystem::exists(Pool.File("Ranking.TXT")));
  EXPECT_TRUE(std::filesystem::exists(Pool.File("Picks.TXT")));
  EXPECT_TRUE(std::filesystem::exists(Pool.File("standings.pdf")));

  // Nothing was lost: this program, started again, finds the writer's last post in both rows.
  Start();
  EXPECT_EQ(Select("SELECT TiePoints, g1, g32 FROM Picks2 WHERE PlayerId = " + std::to_string(ann)),
            (std::vector<std::vector<std::string>>{{"40", "1", "63"}}));
  EXPECT_EQ(Select("SELECT TiePoints, g1, g32 FROM Picks2 WHERE PlayerType = 'R'"),
            (std::vector<std::vector<std::string>>{{"40", "1", "63"}}));
}

}  // namespace
}  // namespace kestrova::app_tests
