// The bracket window offscreen: clicks on its labels, the stored picks, the questions on changing
// player and on Close, the exchange buttons and the file chooser. With KESTROVA_SCREENSHOT_DIR set
// to a folder, the bracket tests also save pictures of the window there.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/data_module_fixture.h"
#include "app/kvx_file_encoder.h"
#include "app/ui/bracket_window.h"
#include "app/ui/db/db_edit.h"
#include "app/ui/db/db_lookup_combo_box.h"
#include "app/ui/dialog_prompter.h"
#include "app/ui/import_window.h"
#include "app/ui/ui_test_support.h"
#include "platform/io/file_system.h"

namespace kestrova::app_tests {
namespace {

// A press and release of a mouse button in the middle of a widget, as the user's click.
void MouseClick(QWidget* widget, Qt::MouseButton button) {
  // The centre is computed in halves of a pixel and mapped to the screen, so the event carries
  // matching local and global positions whatever size the layout gave the widget.
  const QPointF pos(widget->width() / 2.0, widget->height() / 2.0);
  const QPointF global = widget->mapToGlobal(pos);
  // The button is given twice: once as the button that changed and once as the buttons held down
  // after the event. The release therefore names the button but reports NoButton as still held.
  // sendEvent delivers at once, so the handlers have run when this helper returns.
  QMouseEvent press(QEvent::MouseButtonPress, pos, global, button, button, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, pos, global, button, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// Typing into a focused edit, key by key.
void TypeText(QWidget* widget, const std::string& text) {
  widget->setFocus();
  for (const char c : text) {
    // The key code is counted from Key_0, so '5' becomes Key_5, while the text carries the
    // character itself. The callers pass digits; other characters belong in QTest::keyClicks, as
    // the tie-break test does.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (c - '0'), Qt::NoModifier, QString(QChar(c)));
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_0 + (c - '0'), Qt::NoModifier, QString(QChar(c)));
    QCoreApplication::sendEvent(widget, &release);
  }
}

// Returns the one QApplication of the process, making it on the first call if nothing else has. Qt
// allows a single instance, so a later call finds it through instance() and returns before
// reaching the statics.
QApplication& App() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // static like the application itself; locals would be gone after the first call.
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// The fixture of all tests here. A test calls Prepare() first, which fills the database and makes
// the windows, then ShowResults() or ShowPlayerMode(), then clicks through the helpers and
// compares the labels with the rows read back by StoredPicks() and StoredColumn().
class BracketWindowTest : public TDataModuleTest {
 protected:
  void SetUp() override {
    // Widgets need a QApplication, so it has to exist before a test gets as far as Prepare().
    App();
    TDataModuleTest::SetUp();
  }
  void TearDown() override {
    // Both windows were built on the data module that the base fixture started, so they are
    // destroyed before the base TearDown runs. They are still null when a test ends before
    // Prepare() has made them.
    if (Import) Import.reset();
    if (Window) Window.reset();
    TDataModuleTest::TearDown();
  }

  // A tournament with its teams ("Team 1" .. "Team 66", records "n-1"), two pool players and
  // the pseudo-players; the bracket window made over it.
  void Prepare(bool playIn, int32_t region = 1) {
    TdmodMain& m = Start();
    OpenTables();
    TourneyId = AddTourney("Pool", {1, 1, 2, 3, 5, 7, 10}, playIn, region);
    m.AddPseudoPlayers(TourneyId);
    TQORVEXTable& teams = *m.tblTeams;
    // One row holds the whole field of a tournament: names in Team1Name to Team66Name and records
    // in T1Rec to T66Rec. Teams 65 and 66 are the play-in pair and are named even when the
    // tournament has no play-in.
    teams.Append();
    teams.FieldByName("TourneyId").SetAsInteger(TourneyId);
    for (int n = 1; n <= 66; ++n) {
      teams.FieldByName("Team" + std::to_string(n) + "Name").SetAsString(TeamName(n));
      teams.FieldByName("T" + std::to_string(n) + "Rec").SetAsString(std::to_string(n) + "-1");
    }
    for (int r = 1; r <= 4; ++r) teams.FieldByName("Region" + std::to_string(r) + "Name").SetAsString("Region " + std::to_string(r));
    teams.FieldByName("PlayInRegion").SetAsInteger(region);
    teams.Post();
    Alice = AddPlayer(TourneyId, "Alice Able");
    Bob = AddPlayer(TourneyId, "Bob Baker");
    // The tournament is opened after its teams and players are stored and before the windows are
    // made over the module.
    OpenTourney(TourneyId, playIn);
    // WindowPrompter is dereferenced here, so a test that wants other dialogs must set it before
    // calling Prepare(). The import window takes the scripted Prompter in either case.
    Window = std::make_unique<TfrmBracket>(m, *WindowPrompter);
    Import = std::make_unique<TfrmImport>(m, Prompter);
    Window->SetImportWindow(Import.get());
    Prompter.Shown.clear();  // what the start said about the configuration file
  }

  static std::string TeamName(int n) { return "Team " + std::to_string(n); }

  // The results row in edit state and the window shown in results mode, as the main window does.
  void ShowResults(bool whatIf = false) {
    // Finds the row of type 'R' or 'W' for this tournament, makes it if there is none, and leaves
    // it in edit state for the window. A second call in the same test finds the row of the first,
    // so stored picks carry over from one showing to the next.
    TQORVEXTable& picks = *Module->tblPicks2;
    const std::string type = whatIf ? "W" : "R";
    Module->ReadStoredRows(picks);
    // The old filter may come from an earlier call for the other type, so it is switched off
    // before its text is replaced.
    picks.SetFiltered(false);
    picks.SetFilter("(TourneyId = " + std::to_string(TourneyId) + ") and (PlayerType = '" + type + "')");
    picks.SetFiltered(true);
    picks.First();
    // At the end directly after First() means that no row passes the filter. The new row is
    // appended with the filter off, then the filter is set again and First() moves to the row just
    // posted.
    if (picks.Eof()) {
      picks.SetFiltered(false);
      picks.Append();
      picks.FieldByName("TourneyId").SetAsInteger(TourneyId);
      picks.FieldByName("PlayerId").SetAsInteger(whatIf ? Module->WhatIfPlayerId : Module->ResultsPlayerId);
      picks.FieldByName("PlayerType").SetAsString(type);
      picks.Post();
      picks.SetFiltered(true);
      picks.First();
    }
    picks.Edit();
    // Both modes are set before show(), and on each call, because closing the window clears
    // ResultsMode again, as the first test checks.
    Window->ResultsMode = !whatIf;
    Window->WhatIfMode = whatIf;
    Window->show();
    // Handles the events that showing the window has queued, so a test finds it laid out and
    // ready.
    QApplication::processEvents();
  }

  void ShowPlayerMode() {
    // Removes the filter that ShowResults() may have left, which would hide the rows of pool
    // players. No row is put in edit state here; that comes with choosing a player.
    Module->tblPicks2->SetFiltered(false);
    Window->ResultsMode = false;
    Window->WhatIfMode = false;
    Window->show();
    QApplication::processEvents();
  }

  // A failed ASSERT leaves this helper but not the test that called it, so the checks after it
  // still run and may fail too.
  void ChoosePlayer(const std::string& name) { ASSERT_TRUE(Window->dblcPlayer->ChooseText(name)); }

  void LeftClick(QWidget* label) { MouseClick(label, Qt::LeftButton); }
  void RightClick(QWidget* label) { MouseClick(label, Qt::RightButton); }
  // Teams are numbered by their slot in the bracket, and slots 2k-1 and 2k meet in game k: team 7
  // goes into game 4 and team 18 into game 9. Numbers 65 and 66 are the play-in labels.
  void ClickTeam(int n) { LeftClick(Window->TeamText[static_cast<size_t>(n)]); }
  // A left click on a game sends its winner on. The winner of first-round game k goes to game 32 +
  // (k + 1) / 2 in whole numbers, and the later rounds follow the same formula: 1 to 33, 33 to 49,
  // 49 to 57, 57 to 61, 61 to 63, the final.
  void Advance(int game) { LeftClick(Window->g[static_cast<size_t>(game)]); }
  void Undo(int game) { RightClick(Window->g[static_cast<size_t>(game)]); }
  std::string GameText(int game) { return Window->g[static_cast<size_t>(game)]->text().toStdString(); }

  // The stored picks of a player, read by a query.
  TPicks StoredPicks(int32_t playerId) {
    // A player without a row gives all zeros, the same as a row with nothing picked. A test that
    // must tell the two apart uses StoredColumn().
    const auto rows = Select("SELECT * FROM Picks2 WHERE PlayerId = " + std::to_string(playerId));
    TPicks picks{};
    if (rows.empty()) return picks;
    // The columns are named one by one, g0 to g63, so that the position in the result is the game
    // number whatever the order of columns in the table.
    const auto all = Select("SELECT g0" + [] {
      std::string columns;
      for (int g = 1; g < 64; ++g) columns += ", g" + std::to_string(g);
      return columns;
    }() + " FROM Picks2 WHERE PlayerId = " + std::to_string(playerId));
    // An empty column counts as 0, no pick; std::stoi would throw on an empty string.
    for (int g = 0; g < 64; ++g) picks[static_cast<size_t>(g)] = all[0][static_cast<size_t>(g)].empty() ? 0 : std::stoi(all[0][static_cast<size_t>(g)]);
    return picks;
  }
  std::string StoredColumn(int32_t playerId, const std::string& column) {
    const auto rows = Select("SELECT " + column + " FROM Picks2 WHERE PlayerId = " + std::to_string(playerId));
    // The marker keeps a missing row apart from a row whose column is empty, which comes back as
    // "".
    return rows.empty() ? "(no row)" : rows[0][0];
  }

  void Grab(const std::string& name) {
    // Without the variable, or with it empty, nothing is saved and the test goes on. With it, a
    // picture that cannot be written fails the test.
    const char* folder = std::getenv("KESTROVA_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    QApplication::processEvents();
    QDir().mkpath(QString::fromLocal8Bit(folder));
    const QString file = QString::fromLocal8Bit(folder) + '/' + QString::fromStdString(name) + QStringLiteral(".png");
    EXPECT_TRUE(Window->grab().save(file, "PNG")) << file.toStdString();
  }

  // A bracket filled by clicks: the lower slot wins every game up to the final.
  void FillByClicks() {
    // The odd teams 1 to 63 fill games 1 to 32 and the odd games 1 to 61 are then advanced, 63
    // clicks in all. The games must go upwards: game 1 puts team 1 into game 33 before game 33 is
    // clicked itself. Team 1 ends in the final and team 33 in game 62.
    for (int n = 1; n <= 63; n += 2) ClickTeam(n);
    for (int game = 1; game < 63; game += 2) Advance(game);
  }
  // Player mode with Alice's whole bracket and tie-break entered, nothing saved yet.
  void FillAlicesBracket() {
    Prepare(false);
    ShowPlayerMode();
    ChoosePlayer("Alice Able");
    FillByClicks();
    // Selecting everything first makes the typed digits replace what the box shows instead of
    // joining it.
    Window->dbeTiePoints->selectAll();
    TypeText(Window->dbeTiePoints, "150");
  }

  // The ids are set by Prepare() and are 0 until then.
  int32_t TourneyId = 0;
  int32_t Alice = 0;
  int32_t Bob = 0;
  // The window's questions and messages: the script, or real dialogs that a test answers.
  TPrompter* WindowPrompter = &Prompter;
  std::unique_ptr<TfrmBracket> Window;
  std::unique_ptr<TfrmImport> Import;
};

// Results mode from an empty bracket to the stored row: the captions, the controls that are on or
// off, three clicks, and saving through Close.
TEST_F(BracketWindowTest, ResultsModeShowsTheBracketAndSavesClicks) {
  Prepare(false);
  ShowResults();
  EXPECT_EQ(Window->windowTitle(), "Bracket");
  EXPECT_EQ(Window->lblHeading->text(), "ACTUAL RESULTS");
  EXPECT_FALSE(Window->dblcPlayer->isVisible());
  EXPECT_TRUE(Window->dbeTiePoints->isEnabled());
  EXPECT_FALSE(Window->btnExport->isEnabled());
  EXPECT_FALSE(Window->btnImport->isEnabled());
  EXPECT_TRUE(Window->EditEnabled);
  EXPECT_EQ(Window->TeamText[5]->text(), "Team 5");
  EXPECT_EQ(Window->TeamText[5]->toolTip(), "Record: 5-1");
  // Seeds repeat every 16 slots. Slot 2 is the second of region 1, the opponent of seed 1; slot 31
  // is the fifteenth of region 2, seed 2.
  EXPECT_EQ(Window->SeedPanel[2]->text(), "16");
  EXPECT_EQ(Window->SeedPanel[31]->text(), "2");
  EXPECT_EQ(Window->RegionName[3]->text(), "Region 3  R3");
  EXPECT_EQ(GameText(0), "PLAYIN-TBA");
  Grab("bracket-results-empty");

  ClickTeam(2);
  // Team 3 goes into game 2, and advancing game 2 puts it into game 33, while team 2 stays in game
  // 1 alone.
  ClickTeam(3);
  Advance(2);
  EXPECT_EQ(GameText(1), "Team 2");
  EXPECT_EQ(GameText(33), "Team 3");
  EXPECT_TRUE(Window->BracketChanged());
  // Set by hand so that a change can be seen: saving must clear the flag. The next test sets it
  // too and expects it to survive the answer No.
  Module->BadTeamsBuilt = true;
  // The answer has to be waiting before the click, because click() runs the whole of Close,
  // question included, before it returns.
  Prompter.YesNoAnswers = {true};
  Window->btnClose->click();
  EXPECT_EQ(Prompter.Shown.back(), "question: Save changes?");
  EXPECT_FALSE(Window->isVisible());
  EXPECT_FALSE(Window->ResultsMode);
  EXPECT_FALSE(Module->BadTeamsBuilt);
  const TPicks stored = StoredPicks(Module->ResultsPlayerId);
  // Game 0 is stored as -1 in a tournament without a play-in, and a game not picked as 0.
  EXPECT_EQ(stored[0], -1);
  EXPECT_EQ(stored[1], 2);
  EXPECT_EQ(stored[2], 3);
  EXPECT_EQ(stored[33], 3);
  EXPECT_EQ(stored[34], 0);
}

TEST_F(BracketWindowTest, AnsweringNoKeepsTheStoredRow) {
  Prepare(false);
  ShowResults(true);
  EXPECT_EQ(Window->lblHeading->text(), "\"WHAT IF\" RESULTS");
  ClickTeam(7);
  Window->dbeTiePoints->selectAll();
  TypeText(Window->dbeTiePoints, "88");
  Window->dbeTiePoints->UpdateRecord();
  Module->BadTeamsBuilt = true;
  Prompter.YesNoAnswers = {false};
  Window->btnClose->click();
  EXPECT_EQ(Prompter.Shown.back(), "question: Save changes?");
  EXPECT_TRUE(Module->BadTeamsBuilt);
  // Both the click on team 7 and the typed 88 must be gone. The row itself remains, made by
  // ShowResults(), so the tie-break reads as empty and not as "(no row)".
  EXPECT_EQ(StoredPicks(Module->WhatIfPlayerId), TPicks{});
  EXPECT_EQ(StoredColumn(Module->WhatIfPlayerId, "TiePoints"), "");
  EXPECT_NE(Module->tblPicks2->State(), dsEdit);
}

TEST_F(BracketWindowTest, ClosingWithoutChangesAsksNothing) {
  Prepare(false);
  ShowResults();
  Advance(5);  // an empty game: nothing to advance
  Undo(63);
  Prompter.YesNoAnswers = {false};
  Window->btnClose->click();
  // The right click on the final changed the bracket.
  EXPECT_EQ(Prompter.Shown, std::vector<std::string>{"question: Save changes?"});
  // The answer No must also have ended the changed state, so a second showing closed at once asks
  // nothing.
  Prompter.Shown.clear();
  ShowResults();
  Window->btnClose->click();
  EXPECT_TRUE(Prompter.Shown.empty());
  EXPECT_FALSE(Window->isVisible());
}

TEST_F(BracketWindowTest, TheFrameAndEscapeGoThroughClose) {
  Prepare(false);
  ShowResults();
  // Escape is sent while nothing has changed, when Close would not even ask; the window has to
  // stay open all the same.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(Window.get(), &escape);
  EXPECT_TRUE(Window->isVisible());
  ClickTeam(1);
  Prompter.YesNoAnswers = {true};
  // Closing by the window system takes the same way as the Close button: it asks, and Yes stores
  // the pick.
  Window->close();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_EQ(StoredPicks(Module->ResultsPlayerId)[1], 1);
  // With CustomizeWindowHint the frame shows just the buttons asked for by flags, so leaving out
  // WindowCloseButtonHint leaves the frame without a close button.
  EXPECT_TRUE(Window->windowFlags() & Qt::CustomizeWindowHint);
  EXPECT_FALSE(Window->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(BracketWindowTest, ClicksFollowTheBracketRules) {
  Prepare(false);
  ShowResults();
  ClickTeam(1);
  Advance(1);
  Advance(33);
  ClickTeam(2);  // replaces 1 in games 1, 33 and 49
  EXPECT_EQ(GameText(1), "Team 2");
  EXPECT_EQ(GameText(33), "Team 2");
  EXPECT_EQ(GameText(49), "Team 2");
  Undo(1);  // refused: game 33 holds the team
  EXPECT_EQ(GameText(1), "Team 2");
  // Undoing has to run from the latest round back: game 33 is free once 49 is empty, and game 1
  // once 33 is empty.
  Undo(49);
  Undo(33);
  Undo(1);
  EXPECT_EQ(GameText(1), "");
  // The tag holds the team number of a game, so an emptied label must go back to 0 and not just
  // lose its text.
  EXPECT_EQ(Window->g[1]->property("tag").toInt(), 0);
}

TEST_F(BracketWindowTest, PlayInTeamsGoThroughTheirSlot) {
  // The play-in winner takes the second slot of its region, 16 * (region - 1) + 2. For region 2
  // that is slot 18, which has no name until the play-in is decided.
  Prepare(true, 2);
  ShowResults();
  EXPECT_TRUE(Window->lblPlayInCaption->isEnabled());
  EXPECT_TRUE(Window->TeamText[65]->isEnabled());
  EXPECT_EQ(Window->TeamText[18]->text(), "");
  EXPECT_EQ(Window->SeedPanel[65]->text(), "A");
  EXPECT_EQ(Window->SeedPanel[66]->text(), "B");
  ClickTeam(18);  // the slot itself: nothing
  EXPECT_FALSE(Window->BracketChanged());
  ClickTeam(65);
  EXPECT_EQ(Window->TeamText[18]->text(), "Team 65");
  EXPECT_EQ(Window->TeamText[18]->toolTip(), "Record: 65-1");
  // Slot 18 now stands for team 65, so a click on it puts 65, not 18, into game 9. Advancing game
  // 9 takes the team to game 37.
  LeftClick(Window->TeamText[18]);
  EXPECT_EQ(GameText(9), "Team 65");
  Advance(9);
  // Changing the play-in winner must replace the team in all places it has reached: the slot, game
  // 9 and game 37. Game 0 stores the winner itself, 66.
  ClickTeam(66);
  EXPECT_EQ(Window->TeamText[18]->text(), "Team 66");
  EXPECT_EQ(GameText(9), "Team 66");
  EXPECT_EQ(GameText(37), "Team 66");
  Prompter.YesNoAnswers = {true};
  Window->btnClose->click();
  const TPicks stored = StoredPicks(Module->ResultsPlayerId);
  EXPECT_EQ(stored[0], 66);
  EXPECT_EQ(stored[9], 66);
  EXPECT_EQ(stored[37], 66);
}

TEST_F(BracketWindowTest, WithoutPlayInThePanelsAreGrey) {
  Prepare(false);
  ShowResults();
  EXPECT_FALSE(Window->lblPlayInCaption->isEnabled());
  EXPECT_FALSE(Window->TeamText[65]->isEnabled());
  // Slot 18 is an ordinary team here, so the click goes straight into game 9.
  ClickTeam(18);
  EXPECT_EQ(GameText(9), "Team 18");
}

TEST_F(BracketWindowTest, StoredPicksOutsideTheTeamsShowEmpty) {
  Prepare(false);
  TPicks picks{};
  picks[0] = -1;
  // Teams end at 66, so 99 names none and must show as an empty game. The row is stored before
  // ShowResults(), which then finds it and makes no new one.
  picks[1] = 99;
  picks[2] = 3;
  AddPicks(TourneyId, Module->ResultsPlayerId, "R", picks);
  ShowResults();
  EXPECT_EQ(GameText(1), "");
  EXPECT_EQ(GameText(2), "Team 3");
  ClickTeam(1);
  EXPECT_EQ(GameText(1), "Team 1");
}

TEST_F(BracketWindowTest, PlayerModeLoadsAndSavesOnChangingPlayer) {
  Prepare(false);
  ShowPlayerMode();
  EXPECT_TRUE(Window->dblcPlayer->isVisible());
  EXPECT_FALSE(Window->lblHeading->isVisible());
  EXPECT_EQ(Window->dblcPlayer->Text(), "(Select a player...)");
  EXPECT_FALSE(Window->dbeTiePoints->isEnabled());
  ClickTeam(1);  // no player yet: clicks do nothing
  EXPECT_EQ(GameText(1), "");
  ASSERT_EQ(Window->dblcPlayer->EntryCount(), 2);  // pool players only
  Grab("bracket-player-empty");

  ChoosePlayer("Alice Able");
  EXPECT_TRUE(Window->EditEnabled);
  EXPECT_TRUE(Window->dbeTiePoints->isEnabled());
  EXPECT_TRUE(Window->btnExport->isEnabled());
  EXPECT_TRUE(Window->btnImport->isEnabled());
  EXPECT_EQ(StoredColumn(Alice, "PlayerType"), "P");  // the row made on first choice
  FillByClicks();
  EXPECT_EQ(GameText(63), "Team 1");
  Window->dbeTiePoints->selectAll();
  TypeText(Window->dbeTiePoints, "150");
  Window->dbeTiePoints->UpdateRecord();
  Grab("bracket-player-filled");

  Prompter.YesNoAnswers = {true};
  ChoosePlayer("Bob Baker");
  EXPECT_EQ(Prompter.Shown.back(), "question: Save changes before selecting new player?");
  // The picks are read from the old player's row after the change, which shows that saving came
  // before the new player was loaded.
  EXPECT_EQ(StoredPicks(Alice)[63], 1);
  EXPECT_EQ(StoredPicks(Alice)[0], -1);
  EXPECT_EQ(StoredColumn(Alice, "TiePoints"), "150");
  EXPECT_EQ(GameText(63), "");  // Bob's empty bracket
  // Goes into game 2 of Bob's bracket and is then discarded. Game 2 shows Team 3 after the return
  // to Alice, so the label was loaded afresh and does not keep Bob's click.
  ClickTeam(4);
  Prompter.YesNoAnswers = {false};
  ChoosePlayer("Alice Able");
  EXPECT_EQ(StoredPicks(Bob), TPicks{});
  EXPECT_EQ(GameText(63), "Team 1");
  EXPECT_EQ(GameText(2), "Team 3");
  Prompter.Shown.clear();
  Window->btnClose->click();
  EXPECT_TRUE(Prompter.Shown.empty());
}

TEST_F(BracketWindowTest, ExportThenImportFromTheWindow) {
  Prepare(false);
  ShowPlayerMode();
  ChoosePlayer("Alice Able");
  FillByClicks();
  // Choosing the player already shown asks the question as well, which makes it a way to save
  // without leaving her.
  Prompter.YesNoAnswers = {true};
  ChoosePlayer("Alice Able");  // saves
  // A folder of the player's file name: the error box names the file, and nothing is left.
  std::filesystem::create_directory(Pool.File("Alice_Able.KVX"));
  {
    // Collects the error of the failed export for the length of this block, so it can be compared
    // instead of ending the test.
    TExceptionCapture errors;
    Window->btnExport->click();
    ASSERT_EQ(errors.Messages.size(), 1u);
    // rfind with position 0 tests how the message begins; the rest is the reason given by the
    // system, which differs between platforms.
    EXPECT_EQ(errors.Messages[0].rfind("Cannot write file \"Alice_Able.KVX\". ", 0), 0u) << errors.Messages[0];
  }
  EXPECT_FALSE(std::filesystem::exists(Pool.File("Alice_Able.$$$")));
  // The folder has to go, or the second export would meet the same name and fail again.
  std::filesystem::remove(Pool.File("Alice_Able.KVX"));
  Window->btnExport->click();
  EXPECT_EQ(Prompter.Messages().back(), "File \"Alice_Able.KVX\" was created --\nSend this file to your Kestrova administrator.");
  ASSERT_TRUE(std::filesystem::exists(Pool.File("Alice_Able.KVX")));

  ChoosePlayer("Bob Baker");
  // The chooser answers from a timer once it is shown: it lists the file, which is chosen.
  QTimer::singleShot(0, Import.get(), [this] {
    // On a wrong list the chooser must still be closed, or the click that opened it would not
    // return and the test would hang instead of failing.
    if (Import->lstFiles->count() != 1) {
      ADD_FAILURE() << "files listed: " << Import->lstFiles->count();
      Import->btnCancel->click();
      return;
    }
    EXPECT_EQ(Import->lstFiles->item(0)->text(), "Alice_Able.KVX");
    EXPECT_EQ(Import->windowTitle(), "Import Player Pick File (.KVX)");
    Import->btnImport->click();  // nothing chosen yet: nothing happens
    EXPECT_TRUE(Import->isVisible());
    Import->lstFiles->setCurrentRow(0);
    Import->btnImport->click();
  });
  // Does not return until the chooser is closed, so the timer that works the chooser is set before
  // this click and fires while it is open.
  Window->btnImport->click();
  const std::vector<std::string> messages = Prompter.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            "To avoid confusion (and accidental overwriting of data),\nEXPORTing will now be disabled for this session");
  EXPECT_EQ(messages.back(),
            "KVX File \"" + FsPathAsText(Pool.File("Alice_Able.KVX")) + "\" loaded successfully!");
  // The import stores the picks itself: Bob's row matches Alice's with no question and no Close in
  // between, and the bracket counts as unchanged.
  EXPECT_EQ(StoredPicks(Bob), StoredPicks(Alice));
  EXPECT_EQ(GameText(63), "Team 1");
  EXPECT_FALSE(Window->BracketChanged());
  EXPECT_FALSE(Window->btnExport->isEnabled());
  EXPECT_TRUE(Window->ExportDisabled);

  // Closing the chooser by its frame is Cancel: the previous file is not imported again.
  Prompter.YesNoAnswers = {true};
  ChoosePlayer("Alice Able");
  ClickTeam(2);
  QTimer::singleShot(0, Import.get(), [this] { Import->close(); });
  // Taken before the click and compared after it, so a message shown during the cancelled import
  // would be noticed.
  const size_t shown = Prompter.Shown.size();
  Window->btnImport->click();
  EXPECT_TRUE(Import->ImportCancelled);
  EXPECT_EQ(Prompter.Shown.size(), shown);  // no second warning, no import message
  // The unsaved click on team 2 is still shown, so cancelling did not reload the bracket.
  EXPECT_EQ(GameText(1), "Team 2");
  EXPECT_FALSE(Window->btnExport->isEnabled());  // also for another player
  Prompter.YesNoAnswers = {false};
  Window->btnClose->click();

  // Shown again, the export is back.
  ShowPlayerMode();
  ChoosePlayer("Alice Able");
  EXPECT_TRUE(Window->btnExport->isEnabled());
  EXPECT_FALSE(Window->ExportDisabled);
}

TEST_F(BracketWindowTest, ScreenshotsOfTheFilledBrackets) {
  Prepare(true, 3);
  ShowResults();
  Grab("bracket-results-playin-empty");
  ClickTeam(66);
  LeftClick(Window->TeamText[34]);
  FillByClicks();
  // FillByClicks() has put team 33 into game 17, the game of slot 34, so the slot is clicked again
  // to give it to team 66. The final is untouched: game 17 leads to game 62, while team 1 comes
  // through game 61.
  LeftClick(Window->TeamText[34]);  // the play-in winner takes its first-round game back
  Grab("bracket-results-playin-filled");
  Prompter.YesNoAnswers = {true};
  Window->btnClose->click();
  const TPicks stored = StoredPicks(Module->ResultsPlayerId);
  EXPECT_EQ(stored[0], 66);
  EXPECT_EQ(stored[17], 66);
  EXPECT_EQ(stored[63], 1);
  ShowResults(true);
  Grab("bracket-whatif-playin-empty");
  ClickTeam(65);
  LeftClick(Window->TeamText[34]);
  FillByClicks();
  Grab("bracket-whatif-playin-filled");
  Prompter.YesNoAnswers = {false};
  Window->btnClose->click();
  // The window fits a 1366x768 screen with its frame.
  EXPECT_LE(Window->sizeHint().width(), 1366 - 16);
  EXPECT_LE(Window->sizeHint().height(), 768 - 70);
}


// ---- Questions: every answer, and the keys on the real question box ----

TEST_F(BracketWindowTest, EachAnswerToSaveChangesOnClose) {
  Prepare(false);
  struct TCase {
    TAnswer Answer;
    int Team;          // clicked into game 1
    int StoredAfter;   // game 1 as stored once the window is left
  };
  // Each case starts from what the one before stored.
  const TCase cases[] = {{anYes, 1, 1}, {anNo, 2, 1}, {anCancel, 2, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Answer);
    ShowResults();
    ClickTeam(c.Team);
    Window->dbeTiePoints->selectAll();
    // The tie-break differs with the team, 11 for team 1 and 12 for team 2, so the value kept
    // after Cancel cannot be mistaken for the one stored in the first case.
    TypeText(Window->dbeTiePoints, std::to_string(10 + c.Team));
    Prompter.Answers = {c.Answer};
    Window->btnClose->click();
    EXPECT_EQ(Prompter.Shown.back(), "question: Save changes?");
    EXPECT_EQ(Prompter.QuestionKinds.back(), qkSaveChanges);
    if (c.Answer == anCancel) {
      // Back in the bracket: nothing saved, nothing discarded, still editable.
      EXPECT_TRUE(Window->isVisible());
      EXPECT_EQ(StoredPicks(Module->ResultsPlayerId)[1], 1);
      EXPECT_EQ(GameText(1), "Team 2");
      EXPECT_EQ(Window->dbeTiePoints->text().toStdString(), "12");
      EXPECT_TRUE(Window->BracketChanged());
      EXPECT_EQ(Module->tblPicks2->State(), dsEdit);
      ClickTeam(3);
      EXPECT_EQ(GameText(2), "Team 3");
      // Cancel has left the window open, so it is closed with Yes here; the two checks after the
      // branch then hold for the three answers alike.
      Prompter.Answers = {anYes};
      Window->btnClose->click();
      EXPECT_EQ(StoredPicks(Module->ResultsPlayerId)[2], 3);
      EXPECT_EQ(StoredColumn(Module->ResultsPlayerId, "TiePoints"), "12");
    }
    EXPECT_FALSE(Window->isVisible());
    EXPECT_EQ(StoredPicks(Module->ResultsPlayerId)[1], c.StoredAfter);
  }
}

TEST_F(BracketWindowTest, CancellingTheChangeOfPlayerKeepsThePlayerAndHerChanges) {
  FillAlicesBracket();
  Prompter.Answers = {anCancel};
  ChoosePlayer("Bob Baker");
  EXPECT_EQ(Prompter.Shown.back(), "question: Save changes before selecting new player?");
  EXPECT_EQ(Prompter.QuestionKinds.back(), qkSaveChanges);
  EXPECT_EQ(Window->dblcPlayer->Text(), "Alice Able") << "the player chosen before stays";
  // The list and the players table must agree: if the table had already moved to Bob, a later save
  // could go to the wrong player.
  EXPECT_EQ(Module->tblPlayers->FieldByName("Name").AsString(), "Alice Able");
  EXPECT_TRUE(Window->EditEnabled);
  EXPECT_EQ(GameText(63), "Team 1");
  EXPECT_EQ(Window->dbeTiePoints->text().toStdString(), "150");
  EXPECT_EQ(StoredPicks(Alice), TPicks{}) << "nothing saved";
  // Replaces team 3 in game 2. Team 1 holds game 33, so nothing further on changes, and the final
  // is still team 1 when the bracket is saved.
  ClickTeam(4);  // still editable
  EXPECT_EQ(GameText(2), "Team 4");
  Prompter.Answers = {anYes};
  ChoosePlayer("Bob Baker");
  EXPECT_EQ(Window->dblcPlayer->Text(), "Bob Baker");
  EXPECT_EQ(StoredPicks(Alice)[63], 1);
  EXPECT_EQ(StoredPicks(Alice)[2], 4);
  EXPECT_EQ(StoredColumn(Alice, "TiePoints"), "150");
  Window->btnClose->click();
}

// ---- Stepping through the closed player list ----

// What a user does to the player list while it is closed.
enum class TListStep { Down, Up, End, Home, PageDown, PageUp, WheelDown, WheelUp, LetterB };

void StepList(QWidget* list, TListStep step) {
  // One notch of a wheel is 120 units; a negative angle turns towards the user and moves down the
  // list.
  const auto wheel = [list](int angle) {
    const QPointF pos(list->width() / 2.0, list->height() / 2.0);
    QWheelEvent event(pos, list->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list, &event);
  };
  switch (step) {
    case TListStep::Down: QTest::keyClick(list, Qt::Key_Down); break;
    case TListStep::Up: QTest::keyClick(list, Qt::Key_Up); break;
    case TListStep::End: QTest::keyClick(list, Qt::Key_End); break;
    case TListStep::Home: QTest::keyClick(list, Qt::Key_Home); break;
    case TListStep::PageDown: QTest::keyClick(list, Qt::Key_PageDown); break;
    case TListStep::PageUp: QTest::keyClick(list, Qt::Key_PageUp); break;
    case TListStep::WheelDown: wheel(-120); break;
    case TListStep::WheelUp: wheel(120); break;
    case TListStep::LetterB: QTest::keyClick(list, 'b'); break;
  }
}

TEST_F(BracketWindowTest, SteppingThroughTheClosedPlayerListAsksAndLoadsLikeChoosingFromIt) {
  FillAlicesBracket();
  // Just two players are in the list, so a name other than Alice's is taken for Bob's. A player
  // must be chosen before this is used.
  const auto idOf = [this](const std::string& name) { return name == "Alice Able" ? Alice : Bob; };
  // Games 1 to 63 as the window shows them; g0 is not a pick without a play-in game.
  const auto shownGames = [this] {
    TPicks picks{};
    for (int game = 1; game < 64; ++game) picks[static_cast<size_t>(game)] = Window->Model().GameTag(game);
    return picks;
  };
  const auto storedGames = [this](int32_t playerId) {
    TPicks picks = StoredPicks(playerId);
    // The stored g0 is -1 without a play-in while shownGames() leaves it 0, so it is cleared to
    // let the two be compared whole.
    picks[0] = 0;
    return picks;
  };
  const auto tieBreak = [this] { return Window->dbeTiePoints->text().toStdString(); };
  struct TCase {
    TListStep Step;
    int Click;                     // a team clicked first (0: none), a change to the bracket shown
    std::optional<TAnswer> Answer;  // to "Save changes before selecting new player?"; none: not asked
    const char* PlayerAfter;
  };
  // Each case starts where the one before left; Alice's whole bracket is entered, not saved.
  const TCase cases[] = {
      {TListStep::Down, 0, anCancel, "Alice Able"}, {TListStep::Down, 0, anYes, "Bob Baker"},
      {TListStep::Up, 4, anNo, "Alice Able"},       {TListStep::End, 0, {}, "Bob Baker"},
      {TListStep::Home, 0, {}, "Alice Able"},       {TListStep::PageDown, 6, anYes, "Bob Baker"},
      {TListStep::PageUp, 0, {}, "Alice Able"},     {TListStep::WheelDown, 8, anCancel, "Alice Able"},
      {TListStep::WheelDown, 0, anNo, "Bob Baker"}, {TListStep::WheelUp, 2, anYes, "Alice Able"},
      {TListStep::LetterB, 0, {}, "Bob Baker"},     {TListStep::Down, 0, {}, "Bob Baker"},
  };
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(index++);
    if (c.Click != 0) ClickTeam(c.Click);
    // The player shown, the picks, the tie-break and the stored row are noted after the click but
    // before the step, so they include the change that the question is about.
    const int32_t before = idOf(Window->dblcPlayer->Text());
    const TPicks shownBefore = shownGames();
    const std::string tieBefore = tieBreak();
    const TPicks storedBefore = storedGames(before);
    Prompter.Shown.clear();
    if (c.Answer) Prompter.Answers = {*c.Answer};
    StepList(Window->dblcPlayer, c.Step);

    EXPECT_EQ(Prompter.Shown, c.Answer ? std::vector<std::string>{"question: Save changes before selecting new player?"}
                                       : std::vector<std::string>{});
    EXPECT_EQ(Window->dblcPlayer->Text(), c.PlayerAfter);
    EXPECT_EQ(Module->tblPlayers->FieldByName("Name").AsString(), c.PlayerAfter);
    EXPECT_TRUE(Window->EditEnabled);
    EXPECT_EQ(Module->tblPicks2->State(), dsEdit);
    const int32_t after = idOf(c.PlayerAfter);
    // Saving writes to the row in edit state, so this row must follow the player shown; otherwise
    // one player's picks would be stored under the other.
    EXPECT_EQ(Module->tblPicks2->FieldByName("PlayerId").AsInteger(), after) << "the row edited is the player's shown";
    if (c.Answer == anCancel) {
      // The player chosen before stays, with the changes shown, unsaved and still editable.
      EXPECT_EQ(shownGames(), shownBefore);
      EXPECT_EQ(tieBreak(), tieBefore);
      EXPECT_EQ(storedGames(before), storedBefore);
      // The checks below expect the shown bracket to match the stored one, which is not so while
      // cancelled changes are still open.
      continue;
    }
    EXPECT_EQ(shownGames(), storedGames(after)) << "the chosen player's bracket is loaded";
    EXPECT_EQ(tieBreak(), StoredColumn(after, "TiePoints"));
    // After Yes the old player's row holds what was shown; after No, or when nothing was asked, it
    // is as it was.
    EXPECT_EQ(storedGames(before), c.Answer == anYes ? shownBefore : storedBefore);
    if (c.Answer == anYes) {
      EXPECT_EQ(StoredColumn(before, "TiePoints"), tieBefore);
    }
  }
  // A save after all that stores the picks under the player shown, and only there.
  ClickTeam(10);
  Prompter.Answers = {anYes};
  Window->btnClose->click();
  // Bob is shown at the end, so team 10 goes into his game 5. Alice's game 5 keeps team 9 from her
  // first filling.
  EXPECT_EQ(StoredPicks(Bob)[5], 10);
  EXPECT_EQ(StoredPicks(Alice)[5], 9);
  EXPECT_EQ(StoredPicks(Alice)[63], 1);
  EXPECT_EQ(StoredColumn(Alice, "TiePoints"), "150");
}

// Answers the question box once it is up: `answer` gets the box.
void AnswerQuestionBox(const std::function<void(QMessageBox&)>& answer) {
  // Must be called before the action that opens the box, since that action blocks until the box is
  // answered. The timer fires inside the box's own event loop; if no box is up yet, it sets itself
  // again. The callback is captured by value because this function returns long before it runs.
  QTimer::singleShot(0, [answer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      AnswerQuestionBox(answer);
      return;
    }
    answer(*box);
  });
}

TEST_F(BracketWindowTest, EnterOnTheRealQuestionSavesAWholeBracketAndEscapeReturnsToIt) {
  TDialogPrompter dialogs;
  // Has to come before FillAlicesBracket(), which makes the window with whatever prompter is set
  // at that moment.
  WindowPrompter = &dialogs;
  FillAlicesBracket();

  // Changing player: Escape keeps Alice and her picks.
  std::vector<QString> buttons;
  AnswerQuestionBox([&](QMessageBox& box) {
    // The texts go into a local vector by reference, which is sound because the box is answered
    // before ChoosePlayer() returns. If the box never came up, the vector stays empty and the
    // count check fails.
    for (QAbstractButton* button : box.buttons()) buttons.push_back(button->text());
    EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Yes));
    QTest::keyClick(&box, Qt::Key_Escape);
  });
  ChoosePlayer("Bob Baker");
  EXPECT_EQ(buttons.size(), 3u) << "Yes, No and Cancel";
  EXPECT_EQ(Window->dblcPlayer->Text(), "Alice Able");
  EXPECT_EQ(GameText(63), "Team 1");
  EXPECT_EQ(StoredPicks(Alice), TPicks{});
  // The same from the Down key on the closed list.
  AnswerQuestionBox([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
  QTest::keyClick(Window->dblcPlayer, Qt::Key_Down);
  EXPECT_EQ(Window->dblcPlayer->Text(), "Alice Able");
  // The text drawn by the combo box is compared as well as Text(), since the Down key acts on the
  // box's own current entry.
  EXPECT_EQ(Window->dblcPlayer->currentText().toStdString(), "Alice Able");
  EXPECT_EQ(GameText(63), "Team 1");
  EXPECT_EQ(StoredPicks(Alice), TPicks{});

  // Close: Escape returns to the bracket, Enter saves all 63 picks and the tie-break.
  AnswerQuestionBox([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
  Window->btnClose->click();
  EXPECT_TRUE(Window->isVisible());
  EXPECT_EQ(StoredPicks(Alice), TPicks{});
  // Return presses the default button, which the first box showed to be Yes.
  AnswerQuestionBox([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
  Window->btnClose->click();
  EXPECT_FALSE(Window->isVisible());
  TPicks expected = FirstFeederWins();
  // Compares all 64 entries, so a pick lost or moved anywhere in the bracket is found, not just a
  // wrong final.
  EXPECT_EQ(StoredPicks(Alice), expected);
  EXPECT_EQ(StoredColumn(Alice, "TiePoints"), "150");
}

// ---- The tie-break box ----

TEST_F(BracketWindowTest, TieBreakTakesDigitsOnlyUpTo999) {
  Prepare(false);
  ShowResults();
  TDBEdit& edit = *Window->dbeTiePoints;
  struct TCase {
    const char* Typed;
    const char* Shown;
  };
  // A key that does not fit is dropped alone and typing goes on: "1000" stops at "100" because the
  // fourth digit is refused, and "12a3" gives "123".
  const TCase cases[] = {{"0", "0"},     {"999", "999"}, {"1000", "100"}, {"abc", ""},
                         {"12a3", "123"}, {"-5", "5"},   {"4.5", "45"},   {" 7", "7"}};
  for (const TCase& c : cases) {
    edit.setFocus();
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClicks(&edit, QString::fromLatin1(c.Typed));
    EXPECT_EQ(edit.text().toStdString(), c.Shown) << c.Typed;
  }
  // Pasted text: digits only are taken, anything else is refused whole.
  for (const auto& [pasted, shown] : std::vector<std::pair<const char*, const char*>>{
           {"42", "42"}, {"4x2", ""}, {"1234", ""}, {"Total: 150", ""}}) {
    // The box is emptied before each paste, so a refused text shows as "" and not as the value
    // before it. Unlike typing, pasting "1234" does not leave the first three digits.
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QApplication::clipboard()->setText(QString::fromLatin1(pasted));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text().toStdString(), shown) << pasted;
  }
  edit.selectAll();
  QTest::keyClicks(&edit, QStringLiteral("x77"));
  // No entry traps the window: Close asks its question and leaves.
  Prompter.Answers = {anYes};
  Window->btnClose->click();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_EQ(StoredColumn(Module->ResultsPlayerId, "TiePoints"), "77");
}

TEST_F(BracketWindowTest, AStoredTieBreakOutsideTheBoxRangeIsShownAndKept) {
  Prepare(false);
  AddPicks(TourneyId, Module->ResultsPlayerId, "R", TPicks{});
  // Counts up so that the second round clicks team 2 into game 1, where team 1 is stored by then;
  // both rounds thus have a real change to save.
  int team = 0;
  for (const char* stored : {"2147483647", "-5"}) {
    ++team;
    // Written by SQL because the box cannot produce these values: it takes three digits at most
    // and no minus sign. The first one is the largest signed 32-bit integer.
    Exec(std::string("UPDATE Picks2 SET TiePoints = ") + stored + " WHERE PlayerType = 'R'");
    ShowResults();
    EXPECT_EQ(Window->dbeTiePoints->text().toStdString(), stored);
    Window->btnClose->click();  // nothing changed: nothing asked, nothing refused
    EXPECT_FALSE(Window->isVisible()) << stored;
    EXPECT_TRUE(Prompter.Shown.empty()) << stored;
    ShowResults();
    ClickTeam(team);
    Prompter.Answers = {anYes};
    Window->btnClose->click();
    EXPECT_FALSE(Window->isVisible()) << stored;
    // Saving a changed pick must write the tie-break back as it was, not cut it to the range of
    // the box.
    EXPECT_EQ(StoredColumn(Module->ResultsPlayerId, "TiePoints"), stored);
    EXPECT_EQ(StoredPicks(Module->ResultsPlayerId)[1], team);
    // The next round expects no question on its first Close, so the one from this round has to be
    // cleared.
    Prompter.Shown.clear();
  }
}

}  // namespace
}  // namespace kestrova::app_tests
