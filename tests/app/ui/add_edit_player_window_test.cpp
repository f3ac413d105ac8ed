// The players window: adding, renaming and deleting the open tournament's pool players through
// the scripted prompter, with names required and unique within the tournament, and the results
// and what-if players protected.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <memory>

#include "app/ui/add_edit_player_window.h"
#include "app/ui/db/db_grid.h"
#include "app/ui/window_fixture.h"
#include "db/components/qorvex_table.h"

namespace kestrova::app_tests {
namespace {

// Clicks the buttons of the real players window and checks the outcome in the prompter's record,
// the grid and the Players table read by SQL. Set-up puts two players in the open tournament and
// one in another, so that a test can tell which tournament a rule covers. Answers are queued
// before the click, because the window asks its questions while the click is still running. Tests
// that loop over cases clear the prompter's record before each case, so that a check sees only its
// own click.
const char* const EmptyNameMessage = "Please enter the player's name.";

// Takes the name as the window reports it, trimmed and cut, not as typed: " bob " is reported as
// "bob".
std::string TakenNameMessage(const std::string& name) {
  return "A player named \"" + name + "\" is already in this tournament. Please choose another name.";
}

class AddEditPlayerWindowTest : public TWindowTest {
 protected:
  // The rows go in before the filter is set and the window is built, so the grid opens on them.
  void SetUp() override {
    TWindowTest::SetUp();
    AnnId = AddPlayer(TourneyId, "Ann");
    BobId = AddPlayer(TourneyId, "Bob");
    OtherTourneyId = AddTourney("Autumn Pool");
    AddPlayer(OtherTourneyId, "Cy");
    Module->FilterPoolPlayers();
    Window = std::make_unique<TfrmAddEditPlayer>(*Module, Prompter);
    Window->show();
    ProcessEvents();
  }

  // The window was built on the base's Module and Prompter, so it is destroyed before the base's
  // own tear-down runs.
  void TearDown() override {
    Window.reset();
    TWindowTest::TearDown();
  }

  // The names in the grid, in its order.
  std::vector<std::string> GridNames() {
    // Lets pending Qt events run first, so that a queued grid update has reached the model before
    // its rows are read.
    ProcessEvents();
    const TDBGridModel& model = Window->gridPlayers->Model();
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row) names.push_back(model.CellText(row, 0));
    return names;
  }

  std::vector<std::vector<std::string>> Players() {
    return Select("SELECT TourneyId, Name, TypeFlag FROM Players WHERE TypeFlag = 'P' ORDER BY Id");
  }

  // Selects through the grid as a user would, then checks that the table's current record
  // followed, since Edit and Delete act on that record.
  void SelectPlayer(const std::string& name) {
    const std::vector<std::string> names = GridNames();
    const auto found = std::find(names.begin(), names.end(), name);
    ASSERT_NE(found, names.end()) << name;
    // GridNames has one entry per grid row, so the position found is the row number: "Bob" in
    // {"Ann", "Bob"} gives row 1.
    Window->gridPlayers->selectRow(static_cast<int>(found - names.begin()));
    ASSERT_EQ(Module->tblPlayers->FieldByName("Name").AsString(), name);
  }

  std::string TourneyText() const { return std::to_string(TourneyId); }

  // The ids find a player by SQL whatever a test has renamed it to.
  int32_t AnnId = 0;
  int32_t BobId = 0;
  int32_t OtherTourneyId = 0;
  std::unique_ptr<TfrmAddEditPlayer> Window;
};

TEST_F(AddEditPlayerWindowTest, ShowsTheTournamentsPoolPlayersOnly) {
  EXPECT_EQ(Window->windowTitle(), "Add/Edit Player");
  EXPECT_TRUE(Window->lblNote->text().contains('\n'));
  EXPECT_EQ(GridNames(), (std::vector<std::string>{"Ann", "Bob"}));
  // With typing in the cells off, a name cannot change in the grid without passing the checks
  // behind Add and Edit.
  EXPECT_EQ(Window->gridPlayers->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// What Add does with each answer of the input box.
struct TAddCase {
  const char* Name;
  TScriptedPrompter::TInputAnswer Answer;
  std::vector<std::string> Messages;
  // The whole grid after the case. The cases share one window and build on each other, so each
  // list also holds what earlier cases added.
  std::vector<std::string> GridAfter;
};

TEST_F(AddEditPlayerWindowTest, AddTakesANewUniqueName) {
  // The order matters: the last name is 33 characters long, is cut to 30 and then collides with
  // the one added just before it. The results player's name is refused although the grid does not
  // show that player, so the check reaches past the filter, while "Cy" is accepted because its
  // other owner plays in another tournament.
  const std::vector<TAddCase> cases = {
      {"a new name with an accent", {true, "Zo\xEB"}, {}, {"Ann", "Bob", "Zo\xEB"}},
      {"cancelled", {false, "Dee"}, {}, {"Ann", "Bob", "Zo\xEB"}},
      {"empty", {true, ""}, {EmptyNameMessage}, {"Ann", "Bob", "Zo\xEB"}},
      {"blanks only", {true, "   "}, {EmptyNameMessage}, {"Ann", "Bob", "Zo\xEB"}},
      {"a name taken, other case and blanks", {true, " bob "}, {TakenNameMessage("bob")}, {"Ann", "Bob", "Zo\xEB"}},
      {"the results player's name", {true, "** ACTUAL RESULTS **"}, {TakenNameMessage("** ACTUAL RESULTS **")},
       {"Ann", "Bob", "Zo\xEB"}},
      {"a name of another tournament", {true, "Cy"}, {}, {"Ann", "Bob", "Zo\xEB", "Cy"}},
      {"thirty characters", {true, "Abcdefghijklmnopqrstuvwxyz0123"}, {},
       {"Ann", "Bob", "Zo\xEB", "Cy", "Abcdefghijklmnopqrstuvwxyz0123"}},
      {"the same thirty characters and more",
       {true, "Abcdefghijklmnopqrstuvwxyz0123456"},
       {TakenNameMessage("Abcdefghijklmnopqrstuvwxyz0123")},
       {"Ann", "Bob", "Zo\xEB", "Cy", "Abcdefghijklmnopqrstuvwxyz0123"}},
  };
  for (const TAddCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Prompter.Shown.clear();
    Prompter.InputAnswers.push_back(c.Answer);
    Window->btnAdd->click();
    EXPECT_EQ(Prompter.Shown.front(), "input: Add Player|Enter Player Name");
    EXPECT_EQ(Prompter.Messages(), c.Messages);
    // A cancelled or refused Add must not leave the table in the middle of an insert.
    EXPECT_EQ(Module->tblPlayers->State(), dsBrowse);
    EXPECT_TRUE(Window->gridPlayers->isEnabled());
    EXPECT_EQ(GridNames(), c.GridAfter);
  }
  // The new players belong to the open tournament as pool players.
  EXPECT_EQ(Select("SELECT TourneyId, TypeFlag FROM Players WHERE Name = 'Zo\xEB'"),
            (std::vector<std::vector<std::string>>{{TourneyText(), "P"}}));
  // One is the other tournament's Cy from set-up, the second the one just added.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Players WHERE Name = 'Cy'"), (std::vector<std::vector<std::string>>{{"2"}}));
}

struct TEditCase {
  const char* Name;
  TScriptedPrompter::TInputAnswer Answer;
  std::vector<std::string> Messages;
  // The name stored after the case; it carries over into the next one.
  std::string NameAfter;
};

// "BOB" collides with Bob, but "ANN" is accepted for Ann, so the check ignores case and leaves out
// the row being renamed.
TEST_F(AddEditPlayerWindowTest, EditRenamesToAUniqueName) {
  const std::vector<TEditCase> cases = {
      {"cancelled", {false, "Anne"}, {}, "Ann"},
      {"empty", {true, ""}, {EmptyNameMessage}, "Ann"},
      {"another player's name", {true, "BOB"}, {TakenNameMessage("BOB")}, "Ann"},
      {"its own name in other case", {true, "ANN"}, {}, "ANN"},
      {"a new name", {true, "Ann\xE9"}, {}, "Ann\xE9"},
  };
  for (const TEditCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Prompter.Shown.clear();
    Prompter.InputAnswers.push_back(c.Answer);
    // Ann is found by id because her name changes along the cases.
    Module->tblPlayers->Locate("Id", Variant(AnnId), {});
    Window->btnEdit->click();
    EXPECT_EQ(Prompter.Shown.front(), "input: Edit Player Name|Edit Player Name");
    EXPECT_EQ(Prompter.Messages(), c.Messages);
    EXPECT_EQ(Module->tblPlayers->State(), dsBrowse);
    EXPECT_EQ(Select("SELECT Name FROM Players WHERE Id = " + std::to_string(AnnId)),
              (std::vector<std::vector<std::string>>{{c.NameAfter}}));
  }
  EXPECT_EQ(GridNames(), (std::vector<std::string>{"Ann\xE9", "Bob"}));
}

// Checks that Edit works on the row selected in the grid: Bob becomes Bobby and Ann, the first
// row, keeps her name.
TEST_F(AddEditPlayerWindowTest, EditShowsTheCurrentName) {
  SelectPlayer("Bob");
  Prompter.InputAnswers.push_back({true, "Bobby"});
  Window->btnEdit->click();
  EXPECT_EQ(GridNames(), (std::vector<std::string>{"Ann", "Bobby"}));
}

TEST_F(AddEditPlayerWindowTest, ResultsAndWhatIfPlayersCanNeitherBeRenamedNorDeleted) {
  TQORVEXTable& players = *Module->tblPlayers;
  // The filter hides these two players, so it is lifted to let Locate reach them.
  players.SetFiltered(false);
  for (int32_t id : {Module->ResultsPlayerId, Module->WhatIfPlayerId}) {
    SCOPED_TRACE(id);
    Prompter.Shown.clear();
    ASSERT_TRUE(players.Locate("Id", Variant(id), {}));
    Window->btnEdit->click();
    Window->btnDelete->click();
    // Comparing the whole record also shows that neither button went on to ask anything after its
    // refusal.
    EXPECT_EQ(Prompter.Shown, (std::vector<std::string>{"message: Editing of [Results] or [WhatIf] not allowed!",
                                                        "message: Deletion of [Results] or [WhatIf] not allowed!"}));
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Players WHERE TypeFlag <> 'P'"),
            (std::vector<std::vector<std::string>>{{"2"}}));
}

// No answer is queued, so a question here would fail the test by itself.
TEST_F(AddEditPlayerWindowTest, DeleteWithoutBracketsAsksNothing) {
  SelectPlayer("Bob");
  Window->btnDelete->click();
  EXPECT_TRUE(Prompter.Shown.empty());
  EXPECT_EQ(GridNames(), std::vector<std::string>{"Ann"});
  EXPECT_TRUE(Select("SELECT Id FROM Players WHERE Id = " + std::to_string(BobId)).empty());
}

// Both tournaments hold picks under Ann's id, so a delete that matched the player alone would take
// the other tournament's row too.
TEST_F(AddEditPlayerWindowTest, DeleteWithBracketsAsksAndRemovesThisTournamentsBracketsOnly) {
  AddPicks(TourneyId, AnnId, "P", FirstFeederWins());
  // A row of another tournament that happens to carry the same player id stays.
  AddPicks(OtherTourneyId, AnnId, "P", FirstFeederWins());
  const std::string question =
      "question: This Player has Pick record(s) -- \nAre you sure you wish to delete all data for this Player?";
  // Selects by player only, so it finds two rows before the delete and the other tournament's one
  // after it.
  const std::string annBrackets = "SELECT TourneyId FROM Picks2 WHERE PlayerId = " + std::to_string(AnnId);

  SelectPlayer("Ann");
  Prompter.YesNoAnswers.push_back(false);
  Window->btnDelete->click();
  EXPECT_EQ(Prompter.Shown, std::vector<std::string>{question});
  EXPECT_EQ(GridNames(), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(Select(annBrackets).size(), 2u);

  Prompter.Shown.clear();
  SelectPlayer("Ann");
  Prompter.YesNoAnswers.push_back(true);
  Window->btnDelete->click();
  EXPECT_EQ(Prompter.Shown, std::vector<std::string>{question});
  EXPECT_EQ(GridNames(), std::vector<std::string>{"Bob"});
  EXPECT_EQ(Select(annBrackets), (std::vector<std::vector<std::string>>{{std::to_string(OtherTourneyId)}}));
}

TEST_F(AddEditPlayerWindowTest, EditAndDeleteDoNothingWithoutPlayers) {
  // Empties the grid through the window itself; neither player has picks, so no question comes up.
  for (const char* name : {"Ann", "Bob"}) {
    SelectPlayer(name);
    Window->btnDelete->click();
  }
  ASSERT_TRUE(GridNames().empty());
  // With no current player, an input box would fail the test for want of a queued answer.
  Window->btnEdit->click();
  Window->btnDelete->click();
  EXPECT_TRUE(Prompter.Shown.empty());
}

TEST_F(AddEditPlayerWindowTest, CloseClosesTheWindow) {
  Window->btnClose->click();
  // Closing only hides the window; the fixture still owns it until tear-down.
  EXPECT_FALSE(Window->isVisible());
}

}  // namespace
}  // namespace kestrova::app_tests
