// Names typed or pasted into the boxes whose text goes into a table, through the real windows and
// the real input box, and what the tables hold afterwards. A name holding characters the tables
// cannot hold (they keep Windows-1252) is refused when it would be stored: the message names the
// characters, the window stays with the box focused and its text as typed, and nothing is stored
// until the user changes it. Names in Windows-1252 are stored as they are. No box takes more
// characters than its column keeps, so a name typed too long is stored as the box shows it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/add_edit_player_window.h"
#include "app/ui/add_edit_teams_window.h"
#include "app/ui/add_edit_tourney_window.h"
#include "app/ui/db/db_edit.h"
#include "app/ui/db/db_grid.h"
#include "app/ui/dialog_prompter.h"
#include "app/ui/exception_guard.h"
#include "app/ui/program_fixture.h"
#include "app/ui/qt_text.h"
#include "app/ui/text_not_kept.h"

namespace kestrova::app_tests {
namespace {

// The boxes whose text is stored, each in its window.
enum TBox {
  bxTourneyName,     // Tournament Settings of the open tournament
  bxNewTourneyName,  // File / New Tournament
  bxTeamName,        // Teams/Regions: the first team of region 1
  bxRegionName,      // Teams/Regions: region 3
  bxPlayInTeam,      // Teams/Regions: the second play-in team
  bxAddPlayer,       // Players / Add: the input box
  bxEditPlayer,      // Players / Edit of the first player: the input box
};

enum TEntry { enTyped, enPasted };

// How the user means to store the name: Enter (the window's default button), Tab out of the box
// and then the Save or OK button, or Escape.
enum TFinish { fnEnter, fnTabThenSave, fnEscape };

// What the user does after a refusal: changes the name and stores it, or leaves with Escape.
enum TAfter { afChange, afEscape };

struct TCase {
  TBox Box;
  TEntry Entry;
  const char* Text;     // UTF-8
  TFinish Finish;
  const char* Refusal;  // the message, UTF-8; empty: stored
  TAfter After;
  const char* Stored;   // the column afterwards, Windows-1252; empty: as before
};

// The scripted prompter of the window tests, but with the program's real input box.
class TInputBoxPrompter : public TScriptedPrompter {
 public:
  bool InputQuery(const std::string& title, const std::string& prompt, std::string& text, int maxLength) override {
    Shown.push_back("input: " + title + "|" + prompt);
    return FDialogs.InputQuery(title, prompt, text, maxLength);
  }

 private:
  TDialogPrompter FDialogs;
};

void Paste(QLineEdit* box, const QString& text) {
  box->setFocus();
  box->selectAll();
  QApplication::clipboard()->setText(text);
  QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
  QCoreApplication::sendEvent(box, &paste);
}

// Acts on the input box that `showing` brings up, from the box's own event loop. A box left open
// is closed (and the test fails).
void WhileInputBox(const std::function<void(QInputDialog&)>& action, const std::function<void()>& showing) {
  bool acted = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (acted || box == nullptr) return;
    acted = true;
    poll.stop();
    action(*box);
    if (box->isVisible()) {
      ADD_FAILURE() << "the input box stayed open";
      box->reject();
    }
  });
  poll.start();
  showing();
  poll.stop();
  EXPECT_TRUE(acted) << "no input box was shown";
}

class UnkeptTextWindowsTest : public TProgramTest {
 protected:
  void SetUp() override {
    TProgramTest::SetUp();
    // (The fixture puts back the display from before it.)
    Application().SetOnException([this](TComponent*, const std::exception& error) {
      if (const auto* refusal = dynamic_cast<const ETextNotKept*>(&error))
        Refusals.push_back(refusal->Text());
      else
        Errors.push_back(error.what());
    });
    Parts = std::make_unique<TProgramParts>(Dialogs, Settings, Private.Path());
    Main().show();
    ASSERT_TRUE(Main().TablesOpened());
    Tourney = AddTourney("Office 2026", true, true);
    OpenActiveTourney();
    Exec("INSERT INTO Players (TourneyId, Name, TypeFlag) VALUES (" + std::to_string(Tourney) + ", 'Ann', 'P')");
    AnnId = std::stoi(Select("SELECT MAX(Id) FROM Players")[0][0]);
    // What starting showed (no configuration file) is not the windows'.
    Dialogs.Shown.clear();
  }

  // Opens the box's window as the user does and runs `inBox` with the box, its window and the
  // button that stores; the window must be closed when it returns.
  void InBox(TBox box, const std::function<void(QLineEdit*, QWidget*, QAbstractButton*)>& inBox) {
    TfrmAddEditTourney& tourney = *Windows().frmAddEditTourney;
    TfrmAddEditTeams& teams = *Windows().frmAddEditTeams;
    TfrmAddEditPlayer& players = *Windows().frmAddEditPlayer;
    switch (box) {
      case bxTourneyName:
        WhileModal(&tourney, [&] { inBox(tourney.edtName, &tourney, tourney.btnSave); },
                   [&] { Main().mnuSetupTourney->trigger(); });
        return;
      case bxNewTourneyName:
        // A new tournament is made with none open; then the tournament of the other cases is
        // opened again.
        Main().mnuFileClose->trigger();
        WhileModal(&tourney, [&] { inBox(tourney.edtName, &tourney, tourney.btnSave); },
                   [&] { Main().mnuFileNew->trigger(); });
        Exec("UPDATE Tourneys SET StatusFlag = ' '");
        Exec("UPDATE Tourneys SET StatusFlag = 'A' WHERE Id = " + std::to_string(Tourney));
        OpenActiveTourney();
        return;
      case bxTeamName:
      case bxRegionName:
      case bxPlayInTeam: {
        QLineEdit* edit = box == bxTeamName ? teams.edtTeams[1] : box == bxRegionName ? teams.edtRegions[3] : teams.edtTeams[66];
        WhileModal(&teams, [&] { inBox(edit, &teams, teams.btnSave); }, [&] { Main().mnuSetupTeams->trigger(); });
        return;
      }
      case bxAddPlayer:
      case bxEditPlayer:
        WhileModal(
            &players,
            [&] {
              if (box == bxEditPlayer) {
                ASSERT_TRUE(Module().tblPlayers->Locate("Id", Variant(AnnId), {}));
              }
              WhileInputBox(
                  [&](QInputDialog& input) {
                    inBox(input.findChild<QLineEdit*>(), &input,
                          input.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
                  },
                  [&] { (box == bxAddPlayer ? players.btnAdd : players.btnEdit)->click(); });
              players.btnClose->click();
            },
            [&] { Main().mnuSetupPlayers->trigger(); });
        return;
    }
  }

  // The column the box stores, as the table holds it; "<none>" before there is one.
  std::string StoredValue(TBox box) {
    const std::string tourney = std::to_string(Tourney);
    std::vector<std::vector<std::string>> rows;
    switch (box) {
      case bxTourneyName: rows = Select("SELECT Name FROM Tourneys WHERE Id = " + tourney); break;
      case bxNewTourneyName: rows = Select("SELECT Name, Id FROM Tourneys WHERE Id > " + tourney + " ORDER BY Id"); break;
      case bxTeamName: rows = Select("SELECT Team1Name FROM Teams WHERE TourneyId = " + tourney); break;
      case bxRegionName: rows = Select("SELECT Region3Name FROM Teams WHERE TourneyId = " + tourney); break;
      case bxPlayInTeam: rows = Select("SELECT Team66Name FROM Teams WHERE TourneyId = " + tourney); break;
      case bxAddPlayer:
        rows = Select("SELECT Name, Id FROM Players WHERE TypeFlag = 'P' AND Id > " + std::to_string(AnnId) + " ORDER BY Id");
        break;
      case bxEditPlayer: rows = Select("SELECT Name FROM Players WHERE Id = " + std::to_string(AnnId)); break;
    }
    return rows.empty() ? "<none>" : rows.back()[0];
  }

  // Every row of the tables a name can reach.
  std::vector<std::vector<std::string>> Tables() {
    std::vector<std::vector<std::string>> all;
    for (const char* table : {"Tourneys ORDER BY Id", "Teams ORDER BY TourneyId", "Players ORDER BY Id"})
      for (const auto& row : Select(std::string("SELECT * FROM ") + table)) all.push_back(row);
    return all;
  }

  TInputBoxPrompter Dialogs;
  std::vector<QString> Refusals;
  int32_t Tourney = 0;
  int32_t AnnId = 0;
};

constexpr const char* Julia =
    "The characters \"Ю\", \"л\", \"и\", \"я\", \"П\", \"е\", \"т\", \"р\", \"о\", \"в\" and \"а\" cannot be kept in a "
    "name here; please use others.";
constexpr const char* Yulia = "The characters \"Ю\", \"л\", \"и\" and \"я\" cannot be kept in a name here; please use others.";

TEST_F(UnkeptTextWindowsTest, NamesTheTablesCannotHoldAreRefusedAndOthersStored) {
  const TCase cases[] = {
      {bxTourneyName, enTyped, "Пул Юлии 2026", fnEnter,
       "The characters \"П\", \"у\", \"л\", \"Ю\" and \"и\" cannot be kept in a name here; please use others.",
       afChange, ""},
      {bxTourneyName, enPasted, "José Núñez Pool", fnEnter, "", afChange, "Jos\xE9 N\xFA\xF1" "ez Pool"},
      {bxTourneyName, enTyped, "Zoë € Pool", fnTabThenSave, "", afChange, "Zo\xEB \x80 Pool"},
      {bxTourneyName, enPasted, "Pool 😀", fnTabThenSave,
       "The character \"😀\" cannot be kept in a name here; please use another.", afEscape, ""},
      {bxTourneyName, enPasted, "Пул", fnEscape, "", afChange, ""},
      {bxNewTourneyName, enPasted, "Юлия Петрова", fnTabThenSave, Julia, afChange, ""},
      {bxNewTourneyName, enTyped, "Ångström Cup", fnEnter, "", afChange, "\xC5ngstr\xF6m Cup"},
      {bxNewTourneyName, enTyped, "Юлия", fnEnter, Yulia, afEscape, ""},
      {bxTeamName, enTyped, "Юлия", fnEnter, Yulia, afChange, ""},
      {bxTeamName, enPasted, "Núñez State", fnTabThenSave, "", afChange, "N\xFA\xF1" "ez State"},
      {bxTeamName, enPasted, "Zo\xE2\x80\x8Bë", fnEnter,
       "The character U+200B (invisible) cannot be kept in a name here; please use another.", afChange, ""},
      {bxRegionName, enPasted, "Юг", fnTabThenSave,
       "The characters \"Ю\" and \"г\" cannot be kept in a name here; please use others.", afChange, ""},
      {bxRegionName, enTyped, "Señor", fnEnter, "", afChange, "Se\xF1or"},
      {bxRegionName, enTyped, "Юг", fnEnter,
       "The characters \"Ю\" and \"г\" cannot be kept in a name here; please use others.", afEscape, ""},
      {bxPlayInTeam, enPasted, "Ιωνία", fnEnter,
       "The characters \"Ι\", \"ω\", \"ν\", \"ί\" and \"α\" cannot be kept in a name here; please use others.",
       afChange, ""},
      {bxPlayInTeam, enTyped, "Mesa €", fnTabThenSave, "", afChange, "Mesa \x80"},
      {bxAddPlayer, enPasted, "Юлия Петрова", fnEnter, Julia, afChange, ""},
      // Not "already in this tournament": no name of question marks was stored to match it.
      {bxAddPlayer, enTyped, "Анна Иванова", fnEnter,
       "The characters \"А\", \"н\", \"а\", \"И\", \"в\" and \"о\" cannot be kept in a name here; please use others.",
       afEscape, ""},
      {bxAddPlayer, enPasted, "José Núñez", fnEnter, "", afChange, "Jos\xE9 N\xFA\xF1" "ez"},
      {bxAddPlayer, enTyped, "Zoë Ångström", fnTabThenSave, "", afChange, "Zo\xEB \xC5ngstr\xF6m"},
      {bxAddPlayer, enPasted, "Jose\xCC\x81 Zoe\xCC\x88", fnEnter, "", afChange, "Jos\xE9 Zo\xEB"},
      {bxAddPlayer, enPasted, "Юлия", fnEscape, "", afChange, ""},
      {bxEditPlayer, enPasted, "Юлия", fnTabThenSave, Yulia, afChange, ""},
      {bxEditPlayer, enTyped, "Ann €", fnEnter, "", afChange, "Ann \x80"},
  };
  int number = 0;
  for (const TCase& c : cases) {
    ++number;
    const QString text = QString::fromUtf8(c.Text);
    SCOPED_TRACE("case " + std::to_string(number) + " \"" + c.Text + "\"");
    const std::string before = StoredValue(c.Box);
    const auto tablesBefore = Tables();
    const size_t refusals = Refusals.size();
    // What the user changes a refused name to.
    const std::string changed = "Fixed " + std::to_string(number);
    InBox(c.Box, [&](QLineEdit* box, QWidget* window, QAbstractButton* save) {
      // (The offscreen platform does not make a window active by itself.)
      window->activateWindow();
      ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
      if (c.Entry == enTyped)
        TypeInto(box, text);
      else
        Paste(box, text);
      ASSERT_EQ(box->text(), text);
      switch (c.Finish) {
        case fnEnter:
          KeyClick(box, Qt::Key_Return);
          break;
        case fnTabThenSave:
          KeyClick(box, Qt::Key_Tab);
          EXPECT_FALSE(box->hasFocus());
          EXPECT_EQ(Refusals.size(), refusals) << "leaving the box says nothing";
          save->click();
          break;
        case fnEscape:
          KeyClick(box, Qt::Key_Escape);
          if (window->isVisible()) KeyClick(window, Qt::Key_Escape);
          break;
      }
      if (*c.Refusal == '\0') {
        EXPECT_FALSE(window->isVisible());
        return;
      }
      ASSERT_EQ(Refusals.size(), refusals + 1);
      EXPECT_EQ(Refusals.back(), QString::fromUtf8(c.Refusal));
      EXPECT_TRUE(window->isVisible()) << "the window stays";
      EXPECT_EQ(QApplication::focusWidget(), box) << "the box has the focus";
      EXPECT_EQ(box->text(), text) << "the box holds the text as typed";
      EXPECT_EQ(box->selectedText(), UnkeptCharacters(text).front().Character) << "the first such character selected";
      EXPECT_EQ(Tables(), tablesBefore) << "nothing stored";
      if (c.After == afChange) {
        TypeInto(box, QString::fromStdString(changed));
        KeyClick(box, Qt::Key_Return);
      } else {
        KeyClick(box, Qt::Key_Escape);
        if (window->isVisible()) KeyClick(window, Qt::Key_Escape);
      }
      EXPECT_FALSE(window->isVisible());
    });
    EXPECT_EQ(Refusals.size(), refusals + (*c.Refusal != '\0' ? 1 : 0));
    std::string expected = c.Stored;
    if (*c.Refusal != '\0' && c.After == afChange) expected = changed;
    if (expected.empty()) {
      EXPECT_EQ(StoredValue(c.Box), before) << "nothing stored";
      EXPECT_EQ(Tables(), tablesBefore) << "nothing stored";
    } else {
      EXPECT_EQ(StoredValue(c.Box), expected);
    }
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    Errors.clear();
  }
  // Only the players' own messages went through the prompter: none of them was about a name.
  EXPECT_TRUE(Dialogs.Messages().empty()) << Dialogs.Messages().front();
}

// A name typed past the size of its column, key by key: the box stops at the column's size, and
// what Enter stores is what the box shows, never a longer text cut without a word.
TEST_F(UnkeptTextWindowsTest, EveryNameBoxTakesNoMoreThanItsColumnKeeps) {
  struct TLengthCase {
    TBox Box;
    int ColumnSize;
  };
  const TLengthCase cases[] = {{bxTourneyName, 50}, {bxNewTourneyName, 50}, {bxTeamName, 20}, {bxRegionName, 15},
                               {bxPlayInTeam, 20},  {bxAddPlayer, 30},      {bxEditPlayer, 30}};
  int number = 0;
  for (const TLengthCase& c : cases) {
    ++number;
    // Ten characters more than the column keeps; each case's own, as players' names must differ.
    QString typed = QStringLiteral("Case %1 ").arg(number);
    for (int i = 0; typed.size() < c.ColumnSize + 10; ++i) typed += QChar('a' + i % 26);
    SCOPED_TRACE(typed.toStdString());
    QString shown;
    InBox(c.Box, [&](QLineEdit* box, QWidget* window, QAbstractButton*) {
      window->activateWindow();
      ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
      TypeInto(box, typed);
      shown = box->text();
      EXPECT_EQ(shown.toStdString(), typed.left(c.ColumnSize).toStdString()) << "the box stops at the column's size";
      KeyClick(box, Qt::Key_Return);
      EXPECT_FALSE(window->isVisible());
    });
    EXPECT_EQ(StoredValue(c.Box), shown.toStdString()) << "stored as the box showed it";
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    Errors.clear();
  }
  EXPECT_TRUE(Refusals.empty());
  EXPECT_TRUE(Dialogs.Messages().empty()) << Dialogs.Messages().front();
}

// The refusal as the running program shows it: a warning box over the window, titled as the
// program, naming the characters; closing it leaves the user in the box with the text as typed.
// With KESTROVA_SCREENSHOT_DIR set, the window with the box over it is saved as
// "refused-name.png".
TEST_F(UnkeptTextWindowsTest, RefusalIsAWarningOverTheWindow) {
  Application().SetOnException([](TComponent*, const std::exception& error) { ShowExceptionBox(error); });
  TfrmAddEditTourney& window = *Windows().frmAddEditTourney;
  bool answered = false;
  InBox(bxTourneyName, [&](QLineEdit* box, QWidget*, QAbstractButton*) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }));
    TypeInto(box, QString::fromUtf8("Пул Юлии 2026"));
    QTimer::singleShot(0, [&] {
      auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(message, nullptr);
      answered = true;
      EXPECT_EQ(message->icon(), QMessageBox::Warning);
      EXPECT_EQ(message->windowTitle(), "Kestrova");
      EXPECT_EQ(message->parentWidget(), &window);
      EXPECT_EQ(message->text(), QString::fromUtf8("The characters \"П\", \"у\", \"л\", \"Ю\" and \"и\" cannot be kept "
                                                   "in a name here; please use others."));
      if (const char* folder = std::getenv("KESTROVA_SCREENSHOT_DIR"); folder != nullptr && *folder != '\0') {
        QPixmap picture = window.grab();
        QPainter painter(&picture);
        painter.drawPixmap(window.mapFromGlobal(message->mapToGlobal(QPoint(0, 0))), message->grab());
        painter.end();
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(folder) + QStringLiteral("/refused-name.png"), "PNG"));
      }
      KeyClick(message, Qt::Key_Return);
    });
    KeyClick(box, Qt::Key_Return);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(window.isVisible());
    // The box the window gives the focus back to when it is active again.
    EXPECT_EQ(window.focusWidget(), box);
    EXPECT_EQ(box->text(), QString::fromUtf8("Пул Юлии 2026"));
    EXPECT_EQ(box->selectedText(), QString::fromUtf8("П"));
    KeyClick(box, Qt::Key_Escape);
    KeyClick(&window, Qt::Key_Escape);
  });
  EXPECT_EQ(StoredValue(bxTourneyName), "Office 2026");
}

}  // namespace
}  // namespace kestrova::app_tests
