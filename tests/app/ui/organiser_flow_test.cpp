// The whole program as a new organiser uses it, through the real windows offscreen, in an empty
// pool folder: a new tournament with points and an upset bonus, the example team file imported,
// three players and their brackets clicked in (one of them imported from another's ".KVX" file),
// the actual results clicked through round 2, the standings read in both orders against values
// worked out by hand, the reports written to PDF, the text files compared with golden copies, and a
// second start on the same folder that finds everything again. Once without and once with the
// play-in game. With KESTROVA_SCREENSHOT_DIR set, each step's window is saved there as a picture.
// The golden text files are written by golden/make_golden.py from the team file and the clicks
// below, by the files' layout, without the program's code.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/report/fr_report.h"
#include "app/ui/add_edit_player_window.h"
#include "app/ui/add_edit_teams_window.h"
#include "app/ui/add_edit_tourney_window.h"
#include "app/ui/bracket_window.h"
#include "app/ui/busy_cursor.h"
#include "app/ui/db/db_check_box.h"
#include "app/ui/db/db_edit.h"
#include "app/ui/db/db_grid.h"
#include "app/ui/db/db_lookup_combo_box.h"
#include "app/ui/import_window.h"
#include "app/ui/program_fixture.h"
#include "app/ui/report_preview.h"
#include "app/ui/standings_window.h"
#include "app/ui/ui_test_support.h"
#include "platform/io/file_system.h"

namespace kestrova::app_tests {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// One standings line as the window shows it: name, play-in, rounds 1 and 2, total, possible.
struct TStanding {
  std::string Name;
  std::string PlayIn;
  std::string Round1;
  std::string Round2;
  std::string Total;
  std::string Possible;
  bool operator==(const TStanding&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TStanding& s) {
  return out << s.Name << " " << s.PlayIn << "/" << s.Round1 << "/" << s.Round2 << "/" << s.Total << "/" << s.Possible;
}

// One walk through the program: with the play-in game or without, in a pool folder of a given
// name.
struct TFlow {
  const char* Name;
  bool PlayIn;
  const char* PoolPrefix;
  const char* Suffix;  // of the pictures' names
};

void PrintTo(const TFlow& flow, std::ostream* out) { *out << flow.Name; }

class OrganiserFlowTest : public TProgramTest, public ::testing::WithParamInterface<TFlow> {
 protected:
  OrganiserFlowTest() : TProgramTest(GetParam().PoolPrefix) {}

  void SetUp() override {
    TProgramTest::SetUp();
    // A prepared report is written to PDF through the preview window instead of being shown.
    SetPreviewShower([this](TfrReport& report, QWidget* parent, const QString& documentName) {
      TfrmReportPreview preview(report, parent, documentName);
      const std::string file = "report" + std::to_string(Pdfs.size() + 1) + ".pdf";
      ASSERT_TRUE(preview.SaveAsPdf(QString::fromStdString(Pool.File(file))));
      Pdfs.push_back({file, report.PageCount()});
      // Kept beside the pictures, to be looked at.
      if (const char* folder = std::getenv("KESTROVA_SCREENSHOT_DIR"); folder != nullptr && *folder != '\0')
        std::filesystem::copy_file(Pool.File(file), std::filesystem::path(folder) / ("flow-" + file.substr(0, file.size() - 4) + Suffix() + ".pdf"),
                                   std::filesystem::copy_options::overwrite_existing);
    });
  }
  void TearDown() override {
    SetPreviewShower({});
    TProgramTest::TearDown();
  }

  bool PlayIn() const { return GetParam().PlayIn; }
  std::string Suffix() const { return GetParam().Suffix; }

  void Picture(QWidget& window, const std::string& name) {
    const char* folder = std::getenv("KESTROVA_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QDir().mkpath(QString::fromLocal8Bit(folder));
    const QString file = QString::fromLocal8Bit(folder) + "/flow-" + QString::fromStdString(name + Suffix()) + ".png";
    EXPECT_TRUE(window.grab().save(file, "PNG")) << file.toStdString();
  }

  static void LeftClick(QWidget* label) {
    const QPointF pos(label->width() / 2.0, label->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, pos, label->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(label, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, label->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(label, &release);
  }

  TfrmBracket& Bracket() const { return *Windows().frmBracket; }
  void ClickTeam(int team) { LeftClick(Bracket().TeamText[static_cast<size_t>(team)]); }
  void Advance(int game) { LeftClick(Bracket().g[static_cast<size_t>(game)]); }
  std::string GameText(int game) const { return Bracket().g[static_cast<size_t>(game)]->text().toStdString(); }

  // A bracket by clicks: every first-round game to its upper team, except game 1 when
  // `firstGameToLower`; then the winner of every odd game moves on, up to the champion. With the
  // play-in game, `playInWinner` wins it.
  void ClickBracket(bool firstGameToLower, int playInWinner) {
    if (PlayIn()) ClickTeam(playInWinner);
    for (int game = 1; game <= 32; ++game) ClickTeam(game == 1 && firstGameToLower ? 2 : 2 * game - 1);
    for (int game = 1; game < 63; game += 2) Advance(game);
  }

  // The stored picks g0..g63 of a player.
  std::vector<std::string> StoredPicks(const std::string& playerName) {
    std::string columns = "g0";
    for (int g = 1; g < 64; ++g) columns += ", g" + std::to_string(g);
    const TRows rows = Select("SELECT " + columns + " FROM Picks2 WHERE PlayerId = " + PlayerId(playerName));
    return rows.size() == 1 ? rows[0] : std::vector<std::string>{};
  }
  std::string PlayerId(const std::string& name) {
    const TRows rows = Select("SELECT Id FROM Players WHERE Name = '" + name + "'");
    return rows.size() == 1 ? rows[0][0] : "0";
  }

  // The standings window's lines, as shown.
  std::vector<TStanding> ShownStandings() {
    ProcessEvents();
    const TDBGridModel& model = Windows().frmStandings->gridStandings->Model();
    std::vector<TStanding> lines;
    for (int row = 0; row < model.rowCount(); ++row)
      lines.push_back({model.CellText(row, 0), model.CellText(row, 1), model.CellText(row, 2), model.CellText(row, 3),
                       model.CellText(row, 8), model.CellText(row, 9)});
    return lines;
  }

  // The standings worked out by hand (see RunFlow), in order of points, then of possible points.
  std::vector<TStanding> ByPoints() const {
    const std::string p = PlayIn() ? "1" : "";
    const std::string n = PlayIn() ? "0" : "";
    const int extra = PlayIn() ? 1 : 0;
    return {{"Bob", p, "35", "93", std::to_string(128 + extra), std::to_string(171 + extra)},
            {"Cid", n, "31", "96", "127", "195"},
            {"Ann", p, "30", "93", std::to_string(123 + extra), std::to_string(166 + extra)}};
  }
  std::vector<TStanding> ByPossible() const {
    const std::vector<TStanding> points = ByPoints();
    return {points[1], points[0], points[2]};
  }

  void CheckStandingsWindow(const std::string& pictureName) {
    TfrmStandings& window = *Windows().frmStandings;
    const int busyBefore = TBusyCursor::TimesShown();
    WhileModal(&window, [&] {
      EXPECT_EQ(ShownStandings(), ByPoints());
      Picture(window, pictureName);
      window.chkSort->click();
      EXPECT_EQ(ShownStandings(), ByPossible());
      Picture(window, pictureName + "-possible");
      window.chkSort->click();
      EXPECT_EQ(ShownStandings(), ByPoints());
      window.Button1->click();
    }, [&] { Main().sbStandings->trigger(); });
    // Computed on showing and on each change of order, each time under the busy cursor.
    EXPECT_GE(TBusyCursor::TimesShown(), busyBefore + 3);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }

  // The text file as it must be written, wherever the pool folder is.
  std::filesystem::path Golden(const std::string& name) const {
    const std::string suffix = PlayIn() ? "-playin" : "";
    return std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests" / "app" / "ui" / "golden" /
           (name + suffix + ".TXT");
  }

  void RunFlow();

  struct TPdf {
    std::string File;
    int Pages;
  };
  std::vector<TPdf> Pdfs;
};

// The hand-worked pool. Points per correct pick: play-in 1, round 1 1, round 2 3 (changed from the
// default 2); a flat upset bonus of 4 in rounds 1 and 2. Slots are seeded 1, 16, 8, 9, 5, 12, 4,
// 13, 6, 11, 3, 14, 7, 10, 2, 15 in each region.
// Actual results: every first-round game to the upper slot (the better seed) except game 2, where
// slot 4 (seed 9) beats slot 3 (seed 8): one upset. Round 2: the winner of every odd first-round
// game moves on, so in each region seed 1 beats seed 9 (no upset), 5 beats 4, 6 beats 3 and 7
// beats 2: twelve upsets in all.
// Cid: upper slots everywhere, odd games' winners onward: round 1 31 correct = 31; round 2 16 x 3
//   + 12 x 4 = 96; total 127; every later pick still alive: 8 x 3 + 4 x 5 + 2 x 7 + 10 = 68 more,
//   possible 195.
// Ann: as Cid but slot 2 in game 1, and that team on to the title: round 1 30; round 2 15 x 3 +
//   48 = 93; total 123; alive later: 7 x 3 + 3 x 5 + 1 x 7 = 43, possible 166.
// Bob: Ann's file imported, then slot 4 in game 2: round 1 31 + 4 = 35; round 2 93; total 128,
//   possible 171.
// With the play-in game: Ann (and so Bob) pick team 65, Cid team 66, and 65 wins: one more point
// for Ann and Bob.
void OrganiserFlowTest::RunFlow() {
  // The shipped examples in the pool folder, as the README tells an organiser.
  const std::filesystem::path examples = std::filesystem::path(KESTROVA_SOURCE_DIR) / "docs" / "examples";
  for (const char* name : {"KVCONFIG.XML", "KVTEAMS2026.XML"})
    std::filesystem::copy_file(examples / name, Pool.File(name));
  Start();
  Picture(Main(), "01-main-closed");
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_TRUE(Select("SELECT Id FROM Tourneys").empty());

  // ---- New Tournament
  TfrmAddEditTourney& tourney = *Windows().frmAddEditTourney;
  WhileModal(&tourney, [&] {
    TypeInto(tourney.edtName, "Office Pool 2026");
    tourney.edtName->UpdateRecord();
    TypeInto(tourney.edtPoints[2], "3");
    tourney.edtPoints[2]->UpdateRecord();
    if (PlayIn()) tourney.chkPlayIn->click();
    tourney.rbFlatPoints->click();
    tourney.chkBonus[0]->setChecked(true);
    tourney.chkBonus[1]->setChecked(true);
    TypeInto(tourney.edtFlatPoints, "4");
    Picture(tourney, "02-new-tournament");
    tourney.btnSave->click();
  }, [&] { Main().mnuFileNew->trigger(); });
  EXPECT_EQ(Select("SELECT Name, StatusFlag, r0p, r1p, r2p, r3p, r6p, PlayInFlag, BonusMode, Bonus1Enabled, "
                   "Bonus2Enabled, Bonus3Enabled, BonusFlatPoints FROM Tourneys"),
            (TRows{{"Office Pool 2026", "A", "1", "1", "3", "3", "10", PlayIn() ? "Y" : "", "1", "1", "1", "0", "4"}}));
  const std::string id = Select("SELECT Id FROM Tourneys")[0][0];
  EXPECT_EQ(Select("SELECT Name, TypeFlag FROM Players WHERE TourneyId = " + id),
            (TRows{{"** ACTUAL RESULTS **", "R"}, {"** WHAT IF **", "W"}}));

  OpenActiveTourney();
  ASSERT_EQ(Module().CurrentTourneyId, std::stoi(id));
  EXPECT_EQ(Module().PlayInEnabled, PlayIn());
  Picture(Main(), "03-main-open");

  // ---- Teams/Regions from the example team file
  TfrmAddEditTeams& teams = *Windows().frmAddEditTeams;
  WhileModal(&teams, [&] {
    Prompter.YesNoAnswers.push_back(true);
    const int busyBefore = TBusyCursor::TimesShown();
    teams.btnImport->click();
    EXPECT_EQ(TBusyCursor::TimesShown(), busyBefore + 1) << "the import shows the busy cursor";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "and takes it down again";
    EXPECT_EQ(Prompter.Messages().back(), "Team Import complete!");
    Picture(teams, "04-teams");
    teams.btnSave->click();
  }, [&] { Main().mnuSetupTeams->trigger(); });
  EXPECT_EQ(Select("SELECT Region1Name, Team1Name, Team2Name, Team3Name, Team4Name, T1Rec FROM Teams WHERE TourneyId = " + id),
            (TRows{{"Eastbrook", "Harbor State", "Pine Ridge", "Cold Lake", "Mesa Tech", "28-5"}}));

  // ---- Three players
  TfrmAddEditPlayer& players = *Windows().frmAddEditPlayer;
  WhileModal(&players, [&] {
    for (const char* name : {"Ann", "Bob", "Cid"}) {
      Prompter.InputAnswers.push_back({true, name});
      players.btnAdd->click();
    }
    Picture(players, "05-players");
    players.btnClose->click();
  }, [&] { Main().mnuSetupPlayers->trigger(); });
  EXPECT_EQ(Select("SELECT Name FROM Players WHERE TourneyId = " + id + " AND TypeFlag = 'P' ORDER BY Name"),
            (TRows{{"Ann"}, {"Bob"}, {"Cid"}}));

  // ---- Picks: Ann and Cid clicked, Ann's exported and imported for Bob, who changes one game
  WhileModal(&Bracket(), [&] {
    ASSERT_TRUE(Bracket().dblcPlayer->ChooseText("Ann"));
    ClickBracket(true, 65);
    EXPECT_EQ(GameText(63), "Pine Ridge") << "Ann's champion";
    Picture(Bracket(), "06-bracket-ann");
    Prompter.YesNoAnswers.push_back(true);  // save Ann's picks on changing player
    ASSERT_TRUE(Bracket().dblcPlayer->ChooseText("Cid"));
    ClickBracket(false, 66);
    Prompter.YesNoAnswers.push_back(true);
    ASSERT_TRUE(Bracket().dblcPlayer->ChooseText("Ann"));
    Bracket().btnExport->click();
    EXPECT_EQ(Prompter.Messages().back(), "File \"Ann.KVX\" was created --\nSend this file to your Kestrova administrator.");
    ASSERT_TRUE(Bracket().dblcPlayer->ChooseText("Bob"));
    TfrmImport& import = *Windows().frmImport;
    WhileModal(&import, [&] {
      ASSERT_EQ(import.lstFiles->count(), 1);
      EXPECT_EQ(import.lstFiles->item(0)->text(), "Ann.KVX");
      import.lstFiles->setCurrentRow(0);
      import.btnImport->click();
    }, [&] { Bracket().btnImport->click(); });
    EXPECT_EQ(Prompter.Messages().back(),
              "KVX File \"" + FsPathAsText(Pool.File("Ann.KVX")) + "\" loaded successfully!");
    ClickTeam(4);
    Picture(Bracket(), "07-bracket-bob");
    Prompter.YesNoAnswers.push_back(true);  // save Bob's picks on Close
    Bracket().btnClose->click();
  }, [&] { Main().sbPicks->trigger(); });
  EXPECT_TRUE(std::filesystem::exists(Pool.File("Ann.KVX")));
  const std::vector<std::string> ann = StoredPicks("Ann");
  const std::vector<std::string> bob = StoredPicks("Bob");
  const std::vector<std::string> cid = StoredPicks("Cid");
  ASSERT_EQ(ann.size(), 64u);
  ASSERT_EQ(bob.size(), 64u);
  ASSERT_EQ(cid.size(), 64u);
  EXPECT_EQ(ann[1], "2");
  EXPECT_EQ(ann[63], "2");
  EXPECT_EQ(cid[1], "1");
  EXPECT_EQ(cid[63], "1");
  EXPECT_EQ(bob[2], "4");
  for (size_t g = 0; g < 64; ++g) {
    if (g != 2) {
      EXPECT_EQ(bob[g], ann[g]) << "Bob's imported pick of game " << g;
    }
  }
  EXPECT_EQ(ann[0], PlayIn() ? "65" : "-1");
  EXPECT_EQ(cid[0], PlayIn() ? "66" : "-1");

  // ---- Actual results through round 2
  WhileModal(&Bracket(), [&] {
    EXPECT_EQ(Bracket().lblHeading->text(), "ACTUAL RESULTS");
    if (PlayIn()) ClickTeam(65);
    for (int game = 1; game <= 32; ++game) ClickTeam(game == 2 ? 4 : 2 * game - 1);
    for (int game = 1; game <= 31; game += 2) Advance(game);
    Picture(Bracket(), "08-results");
    Prompter.YesNoAnswers.push_back(true);
    Bracket().btnClose->click();
  }, [&] { Main().sbActualResults->trigger(); });
  const TRows results = Select("SELECT g0, g1, g2, g3, g33, g34, g48, g49 FROM Picks2 WHERE PlayerType = 'R'");
  EXPECT_EQ(results, (TRows{{PlayIn() ? "65" : "-1", "1", "4", "5", "1", "5", "61", "0"}}));

  // ---- Standings, both orders
  CheckStandingsWindow("09-standings");

  // ---- Reports to PDF
  Prompter.Shown.clear();
  const int busyBefore = TBusyCursor::TimesShown();
  Main().CurrentStandings1->trigger();
  Main().PlayerPicks1->trigger();
  EXPECT_GE(TBusyCursor::TimesShown(), busyBefore + 2) << "preparing a report shows the busy cursor";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_EQ(Pdfs.size(), 2u);
  EXPECT_EQ(Pdfs[1].Pages, 3) << "a page per player";
  for (const TPdf& pdf : Pdfs) {
    const std::string text = ReadFile(Pool.File(pdf.File));
    EXPECT_EQ(text.substr(0, 5), "%PDF-") << pdf.File;
    EXPECT_GT(text.size(), 2000u) << pdf.File;
  }

  // ---- Text files against the golden copies
  Main().CreatePicksTextFile1->trigger();
  Main().CreateStandingsTextFile1->trigger();
  EXPECT_EQ(Prompter.Messages(), (std::vector<std::string>{"File Picks.TXT was created successfully!",
                                                           "File Ranking.TXT was created successfully!"}));
  for (const char* name : {"Picks", "Ranking"}) {
    const std::string written = ReadFile(Pool.File(std::string(name) + ".TXT"));
    if (const char* keep = std::getenv("KESTROVA_GOLDEN_OUT"); keep != nullptr && *keep != '\0')
      std::ofstream(std::filesystem::path(keep) / Golden(name).filename(), std::ios::binary) << written;
    EXPECT_EQ(written, ReadFile(Golden(name))) << name;
  }
  EXPECT_TRUE(Errors.empty()) << Errors.front();

  // ---- Close, end, start again
  Main().mnuFileClose->trigger();
  Main().mnuFileExit->trigger();
  EXPECT_FALSE(Main().isVisible());
  Restart();
  OpenActiveTourney();
  ASSERT_EQ(Module().CurrentTourneyId, std::stoi(id));
  EXPECT_EQ(StoredPicks("Ann"), ann);
  EXPECT_EQ(StoredPicks("Bob"), bob);
  EXPECT_EQ(StoredPicks("Cid"), cid);
  EXPECT_EQ(Select("SELECT g0, g1, g2, g3, g33, g34, g48, g49 FROM Picks2 WHERE PlayerType = 'R'"), results);
  CheckStandingsWindow("10-standings-again");
  Main().mnuFileClose->trigger();
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_P(OrganiserFlowTest, FromFirstStartToStandingsAndBackAgain) { RunFlow(); }

// A pool folder may be named in any script, as a user's home folder is: the program reads, writes,
// imports, exports and prints there as anywhere else.
INSTANTIATE_TEST_SUITE_P(PlayInGame, OrganiserFlowTest,
                         ::testing::Values(TFlow{"WithoutPlayIn", false, "kestrova-pool", ""},
                                           TFlow{"WithPlayIn", true, "kestrova-pool", "-playin"},
                                           TFlow{"WithPlayInInAFolderWithAnAccent", true,
                                                 "kestrova-pool-Caf\xC3\xA9", "-playin-accent"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace kestrova::app_tests
