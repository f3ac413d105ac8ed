// The main window's Reports menu: the teams check, the template each report takes by the narrow
// flag and the play-in game, the results row the blank bracket makes, the file each report's
// preview proposes to save it as, a template that is missing and cannot be written, and the two
// text files' messages.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/report/fr_report.h"
#include "app/ui/exception_guard.h"
#include "app/ui/program_fixture.h"
#include "app/ui/report_preview.h"
#include "app/ui/select_tourney_window.h"

namespace kestrova::app_tests {
namespace {

// Runs the report commands of the main window and checks what they would show, write or say. A
// test starts the program through the fixture, puts teams, players and brackets straight into the
// data module's tables, opens the tournament by its menu command and then triggers report actions.
// A recorder installed before each test takes the place of the preview window and fills two lists,
// which the tests compare with the expected templates and page counts. The data has to be in the
// tables before the reports run, because a tournament without teams gets a message instead of a
// report.
constexpr const char* TeamsNotSetUp = "Please set up TEAMS/REGIONS before attempting this operation";

class MainWindowReportsTest : public TProgramTest {
 protected:
  void SetUp() override {
    TProgramTest::SetUp();
    // The preview is not shown: what would be shown is recorded.
    SetPreviewShower([this](TfrReport& report, QWidget*, const QString&) {
      // Only copies are kept, since the report belongs to the caller and is not held beyond this
      // call.
      Shown.push_back(report.FileName());
      // Both lists grow together, so entry i of each belongs to the same report until a test
      // clears one of them.
      ShownPages.push_back(report.PageCount());
    });
  }
  void TearDown() override {
    // The recorder captured this fixture, so it must be dropped before the fixture is destroyed.
    // An empty shower brings back the real preview window.
    SetPreviewShower({});
    TProgramTest::TearDown();
  }

  // A tournament with its teams and two pool players' brackets, opened through the menu.
  int32_t OpenPool(bool playIn, const std::string& narrowFlag) {
    Start();
    const int32_t id = AddTourney("Office 2026", true, playIn);
    // Edit changes the current row, so this relies on AddTourney leaving the table on the
    // tournament it added.
    Tourneys().Edit();
    Tourneys().FieldByName("NarrowRptFlag").SetAsString(narrowFlag);
    Tourneys().Post();
    // Without the teams each report command would stop at the TeamsNotSetUp message.
    AddTeams(id);
    for (const char* name : {"Ann", "Bob"}) AddBracket(id, AddPlayer(id, name), "P");
    Open();
    // Messages from starting and opening are dropped, so that a test can compare the whole list
    // with what its own command said.
    Prompter.Shown.clear();
    return id;
  }

  void Open() {
    // The menu command does not return until the selection window closes, so the click on OK is
    // handed over to run while that window is up. OK takes the active tournament, which is why the
    // tests add theirs as active.
    TfrmSelectTourney& window = *Windows().frmSelectTourney;
    WhileModal(
        &window, [&] { window.btnOK->click(); }, [&] { Main().mnuFileOpen->trigger(); });
  }

  void AddTeams(int32_t id) {
    TQORVEXTable& table = *Module().tblTeams;
    // The table may still be filtered for another tournament, so the filter is lifted before the
    // row is added. It is not put back here.
    table.SetFiltered(false);
    table.Append();
    table.FieldByName("TourneyId").SetAsInteger(id);
    // Slots 1 to 64 fill the 32 first-round games. 65 and 66 are the two teams of the play-in
    // game.
    for (int team = 1; team <= 66; ++team)
      table.FieldByName("Team" + std::to_string(team) + "Name").SetAsString("Team " + std::to_string(team));
    table.Post();
  }

  int32_t AddPlayer(int32_t id, const std::string& name) {
    TQORVEXTable& table = *Module().tblPlayers;
    table.Append();
    table.FieldByName("TourneyId").SetAsInteger(id);
    table.FieldByName("Name").SetAsString(name);
    table.FieldByName("TypeFlag").SetAsString("P");
    table.Post();
    // Nothing above sets the Id, so it is read after Post, from the row that is still current.
    return table.FieldByName("Id").AsInteger();
  }

  void AddBracket(int32_t id, int32_t playerId, const char* type) {
    TQORVEXTable& table = *Module().tblPicks2;
    table.Append();
    table.FieldByName("TourneyId").SetAsInteger(id);
    table.FieldByName("PlayerId").SetAsInteger(playerId);
    table.FieldByName("PlayerType").SetAsString(type);
    // Game g is played by slots 2g - 1 and 2g, so this picks the upper team each time: 1 in game
    // 1, 63 in game 32. Later rounds stay without a pick.
    for (int game = 1; game <= 32; ++game)
      table.FieldByName("g" + std::to_string(game)).SetAsInteger(2 * game - 1);
    table.Post();
  }

  // Counts by query, so the answer does not depend on where a table stands or how it is filtered.
  size_t ResultsRows(int32_t id) {
    return Select("SELECT Id FROM Picks2 WHERE TourneyId = " + std::to_string(id) + " AND PlayerType = 'R'")
        .size();
  }

  std::vector<std::string> Shown;
  std::vector<int> ShownPages;
};

TEST_F(MainWindowReportsTest, EveryCommandNeedsTheTeams) {
  Start();
  const int32_t id = AddTourney("Office 2026", true);
  Open();
  for (QAction* command :
       {Main().BlankBracket1, Main().CurrentStandings1, Main().PlayerPicks1, Main().ResultsBracket1,
        Main().CreatePicksTextFile1, Main().CreateStandingsTextFile1}) {
    // Cleared for each command, so that the exact comparison below also proves that it gave one
    // message and no more.
    Prompter.Shown.clear();
    command->trigger();
    EXPECT_EQ(Prompter.Messages(), std::vector<std::string>{TeamsNotSetUp}) << command->text().toStdString();
  }
  EXPECT_TRUE(Shown.empty());
  // Blank Bracket normally adds this row, so the teams check has to come before that step.
  EXPECT_EQ(ResultsRows(id), 0u);
  EXPECT_FALSE(std::filesystem::exists("Picks.TXT"));
  EXPECT_FALSE(std::filesystem::exists("Ranking.TXT"));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(MainWindowReportsTest, TemplatesFollowTheNarrowFlagExactly) {
  struct TCase {
    const char* Flag;
    const char* Bracket;
    const char* Picks;
  };
  // The comparison is case-sensitive: a capital Y alone selects the templates ending in N, while
  // y, N and an empty flag give the ordinary ones.
  const TCase cases[] = {{"Y", "KVBracketN.frf", "KVPicksN.frf"},
                         {"y", "KVBracket.frf", "KVPicks.frf"},
                         {"N", "KVBracket.frf", "KVPicks.frf"},
                         {"", "KVBracket.frf", "KVPicks.frf"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("NarrowRptFlag \"") + c.Flag + "\"");
    OpenPool(false, c.Flag);
    Shown.clear();
    Main().BlankBracket1->trigger();
    Main().PlayerPicks1->trigger();
    Main().ResultsBracket1->trigger();
    Main().CurrentStandings1->trigger();
    // Player picks and results bracket share a template, and the standings keep theirs whatever
    // the flag says.
    EXPECT_EQ(Shown, (std::vector<std::string>{c.Bracket, c.Picks, c.Picks, "KVStandings.frf"}));
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    Main().mnuFileClose->trigger();
    // The program and its database session are let go before their files are deleted. The next
    // pass then starts in an empty folder, without this pass's tournament still marked active.
    Parts.reset();
    ::Session().SetActive(false);
    for (const auto& entry : std::filesystem::directory_iterator(Pool.Path()))
      std::filesystem::remove_all(entry);
  }
}

TEST_F(MainWindowReportsTest, StandingsWithThePlayInGameTakeTheirOwnTemplate) {
  OpenPool(true, "N");
  Main().CurrentStandings1->trigger();
  EXPECT_EQ(Shown, std::vector<std::string>{"KVStandings2.frf"});
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(MainWindowReportsTest, PlayerPicksHaveAPagePerPlayer) {
  OpenPool(false, "N");
  Main().PlayerPicks1->trigger();
  // Stops the test here if nothing was shown, because the next line reads the first entry.
  ASSERT_EQ(ShownPages.size(), 1u);
  EXPECT_EQ(ShownPages[0], 2);
}

TEST_F(MainWindowReportsTest, BlankBracketMakesTheMissingResultsRowAndResultsBracketDoesNot) {
  const int32_t id = OpenPool(false, "N");
  // This has to run while there is no results row. After a blank bracket the row would exist and
  // the count would prove nothing.
  Main().ResultsBracket1->trigger();
  EXPECT_EQ(ResultsRows(id), 0u);
  Main().BlankBracket1->trigger();
  EXPECT_EQ(ResultsRows(id), 1u);
  const auto rows =
      Select("SELECT PlayerId FROM Picks2 WHERE TourneyId = " + std::to_string(id) + " AND PlayerType = 'R'");
  // The row must belong to the player the module holds as the results player.
  EXPECT_EQ(rows[0][0], std::to_string(Module().ResultsPlayerId));
  Main().BlankBracket1->trigger();
  EXPECT_EQ(ResultsRows(id), 1u) << "a second blank bracket makes no second row";
  EXPECT_EQ(Shown, (std::vector<std::string>{"KVPicks.frf", "KVBracket.frf", "KVBracket.frf"}));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// Each report saved as PDF from its preview, one after the other, as an organiser does: Save as
// PDF, and Enter on the name proposed. The player picks and the results bracket print from one
// template, yet neither proposes the other's file, so that Enter never offers to replace a report
// saved before.
TEST_F(MainWindowReportsTest, EveryReportProposesAPdfOfItsOwn) {
  OpenPool(false, "N");
  SetPreviewShower({});  // the preview window itself
  // Triggers one report command, saves through its preview and returns the proposed file name.
  // Both trigger and the click on the button block in a modal window, so one timer finds the
  // preview and a second, started inside the first, finds the file dialog.
  const auto savedAsProposed = [&](QAction* command) {
    QString proposed;
    bool previewShown = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* preview = qobject_cast<TfrmReportPreview*>(QApplication::activeModalWidget());
      // The timer can fire before the preview is up. The flag keeps a later tick from handling the
      // same preview twice.
      if (preview == nullptr || previewShown) return;
      previewShown = true;
      poll.stop();
      QPushButton* pdf = nullptr;
      for (QPushButton* button : preview->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Save as PDF...")) pdf = button;
      bool dialogShown = false;
      QTimer dialogPoll;
      dialogPoll.setInterval(5);
      QObject::connect(&dialogPoll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialogShown) return;
        dialogShown = true;
        dialogPoll.stop();
        // This is the object name Qt gives the name field of its own file dialog. A native dialog
        // would have no such child.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name != nullptr) proposed = name->text();
        // Enter on a file that exists would ask to replace it: that is the fault itself.
        if (name == nullptr || proposed.isEmpty() || QFileInfo::exists(proposed)) {
          ADD_FAILURE() << "proposed \"" << proposed.toStdString() << "\", a file saved before";
          dialog->reject();
          return;
        }
        QTest::keyClick(name, Qt::Key_Return);
        // An accepted dialog is hidden by now. One that is still open is rejected, or its event
        // loop would keep the test waiting.
        if (dialog->isVisible()) {
          ADD_FAILURE() << "the dialog did not take the name proposed";
          dialog->reject();
        }
      });
      if (pdf != nullptr) {
        // Started before the click, which returns only after the dialog has closed.
        dialogPoll.start();
        pdf->click();
        dialogPoll.stop();
      }
      EXPECT_TRUE(dialogShown) << "Save as PDF... showed no file dialog";
      // Closing the preview is what lets the command's trigger below return.
      preview->reject();
    });
    poll.start();
    command->trigger();
    poll.stop();
    EXPECT_TRUE(previewShown) << "no preview was shown";
    return proposed.toStdString();
  };
  std::vector<std::string> proposed;
  // The two reports that share a template come first, so a shared proposal would meet the file
  // just saved and fail.
  for (QAction* command :
       {Main().PlayerPicks1, Main().ResultsBracket1, Main().BlankBracket1, Main().CurrentStandings1}) {
    SCOPED_TRACE(command->text().remove('&').toStdString());
    proposed.push_back(savedAsProposed(command));
    EXPECT_TRUE(std::filesystem::exists(proposed.back())) << "saved";
  }
  EXPECT_EQ(proposed, (std::vector<std::string>{"PlayerPicks.pdf", "ResultsBracket.pdf", "BlankBracket.pdf",
                                                "CurrentStandings.pdf"}));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(MainWindowReportsTest, MissingTemplateIsReportedInsteadOfShowingAnotherReport) {
  OpenPool(false, "N");
  // A report is shown first, so that there is an earlier one that could wrongly appear again when
  // the next template fails.
  Main().BlankBracket1->trigger();
  ASSERT_EQ(Shown, std::vector<std::string>{"KVBracket.frf"});
  // A folder where the template should be: the file can be neither read nor written anew.
  std::filesystem::create_directory("KVPicks.frf");
  Prompter.Shown.clear();
  Main().PlayerPicks1->trigger();
  EXPECT_EQ(Shown, std::vector<std::string>{"KVBracket.frf"}) << "the bracket is not shown again";
  EXPECT_EQ(Prompter.Messages(),
            std::vector<std::string>{
                "The report template KVPicks.frf is missing from the pool folder and could not "
                "be written anew, so the report cannot be shown."});
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// A template the organiser edited is refused with its own words quoted, as written: the report
// layer's messages are UTF-8, and the error box must not read them as Windows-1252.
TEST_F(MainWindowReportsTest, RefusedTemplateIsQuotedInTheErrorBoxAsWritten) {
  OpenPool(false, "N");
  std::ofstream("KVPicks.frf") << "report \"Picks\"\nGröße 12\n";
  // Errors go to the real message box here, because its text is what is being checked.
  Application().SetOnException([](TComponent*, const std::exception& error) { ShowExceptionBox(error); });
  QString shown;
  // The box blocks the trigger below, so its text is read from a timer that fires in the box's own
  // event loop.
  QTimer::singleShot(0, [&] {
    auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(message, nullptr);
    shown = message->text();
    message->accept();
  });
  Main().PlayerPicks1->trigger();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("\"Größe\""))) << shown.toStdString();
  // The number in brackets is the line of the template: the word it refuses stands on the second
  // line.
  EXPECT_TRUE(shown.startsWith(QStringLiteral("KVPicks.frf(2): "))) << shown.toStdString();
  EXPECT_TRUE(Shown.empty());
}

TEST_F(MainWindowReportsTest, DeletedTemplateIsWrittenAgainFromTheBuiltInCopy) {
  OpenPool(false, "N");
  Main().PlayerPicks1->trigger();
  // The first preview must have left the file there, or removing it would test nothing.
  ASSERT_TRUE(std::filesystem::exists("KVPicks.frf"));
  std::filesystem::remove("KVPicks.frf");
  Main().PlayerPicks1->trigger();
  EXPECT_EQ(Shown, (std::vector<std::string>{"KVPicks.frf", "KVPicks.frf"}));
  EXPECT_TRUE(std::filesystem::exists("KVPicks.frf"));
}

TEST_F(MainWindowReportsTest, TextFileCommandsSayWhatTheyWrote) {
  OpenPool(true, "N");
  Main().CreatePicksTextFile1->trigger();
  Main().CreateStandingsTextFile1->trigger();
  EXPECT_EQ(Prompter.Messages(), (std::vector<std::string>{"File Picks.TXT was created successfully!",
                                                           "File Ranking.TXT was created successfully!"}));
  // Opened as binary, so the bytes are counted as they were written, without line end conversion.
  std::ifstream picks("Picks.TXT", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(picks)), std::istreambuf_iterator<char>());
  size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  // Two brackets give 4 + 2 * 49 = 102 line ends.
  EXPECT_EQ(lines, 4u + 2 * 49) << "two players' brackets with the play-in game";
  EXPECT_TRUE(std::filesystem::exists("Ranking.TXT"));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(MainWindowReportsTest, PicksFileOfAPoolWithoutPlayersIsNotClaimed) {
  Start();
  const int32_t id = AddTourney("Office 2026", true);
  AddTeams(id);
  Open();
  // Another tournament's file would look current.
  std::ofstream("Picks.TXT") << "an earlier tournament's picks\r\n";
  Main().CreatePicksTextFile1->trigger();
  // Only the last message is compared, as the list was not cleared after opening.
  EXPECT_EQ(Prompter.Messages().back(),
            "This tournament has no pool players' brackets, so file Picks.TXT was not created. The earlier "
            "Picks.TXT was removed.");
  EXPECT_FALSE(std::filesystem::exists("Picks.TXT"));
}

}  // namespace
}  // namespace kestrova::app_tests
